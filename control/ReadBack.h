#pragma once

#include "ControlLimits.h"

#include "ModuleId.h"

#include <QString>

namespace tavro {

class LineExchange;
class Prompts;
struct ModuleRegistry;

// What the read-back asks of the window: placing panels in one row, showing the values read,
// and sizing the window. Setting a spin edit's value and selecting a wavelength notify their
// change handlers when the value moves (and so queue the set command); selecting a filter
// position and writing the typed entries notify nothing.
class ReadBackView {
public:
    enum class Field { SlitX, SlitY, SlitT, Illum1, Illum2 };

    virtual ~ReadBackView() = default;
    virtual int panelWidth(ModuleId id) const = 0;
    // Shows the panel with its left edge at `left`, moved to the top edge when `atTop`.
    virtual void placePanel(ModuleId id, int left, bool atTop) = 0;
    virtual void setThetaShown(bool shown) = 0;
    virtual void setFieldText(Field field, const QString& text) = 0;
    virtual void setShutterBoxShown(int attenuator, bool shown) = 0;
    // The spin edit of an attenuator, the laser attenuator or the polarizer.
    virtual void setSpinValue(ModuleId id, double value) = 0;
    // Index of the wavelength button (-1: none; beyond the last: the last).
    virtual void selectWavelength(int index) = 0;
    // Index of the filter entry (outside the list: none).
    virtual void selectFilter(int index) = 0;
    virtual int terminalGroupWidth() const = 0;
    virtual void setWindowWidth(int width) = 0;
    virtual void clearTerminal() = 0;
};

// A read-back without a window: the values go into the registry only (a command-line tool, a
// script's read, whose client shows them afterwards).
class QuietReadBackView : public ReadBackView {
public:
    int panelWidth(ModuleId) const override { return 0; }
    void placePanel(ModuleId, int, bool) override {}
    void setThetaShown(bool) override {}
    void setFieldText(Field, const QString&) override {}
    void setShutterBoxShown(int, bool) override {}
    void setSpinValue(ModuleId, double) override {}
    void selectWavelength(int) override {}
    void selectFilter(int) override {}
    int terminalGroupWidth() const override { return 0; }
    void setWindowWidth(int) override {}
    void clearTerminal() override {}
};

// After discovery: shows the panel of every module found, packed left to right, asks each
// module for its position or setting, stores the answers in the registry and the controls, and
// sizes the window. A reply whose fields or hexadecimal digits do not convert reads 0 there;
// the general error box names the module, the command and the reply, and the read-back goes on.
// A value outside its control's limits goes into the registry but not into the control: the
// control would hold its nearest limit and, notified of the change, send the motor there. The
// error box says so and the control keeps what it showed.
class ReadBack {
public:
    ReadBack(ModuleRegistry& registry, LineExchange& line, Prompts& prompts);

    void Initialize(ReadBackView& view);
    // The queries of one module, as Initialize asks them, into the registry and the view.
    void readModule(ModuleId id, ReadBackView& view);

private:
    void place(ReadBackView& view, ModuleId id, bool atTop = false);
    // Splits a reply of two numbers at its first ","; a field that does not convert reads 0.
    std::pair<double, double> readPair(const char* module, const std::string& command);
    void reportUnreadable(const char* module, const std::string& command, const std::string& reply);
    // True when `value` fits the control of `setting`; otherwise reports it and returns false.
    bool fitsControl(const QString& module, ControlLimits::Setting setting, double value);

    ModuleRegistry& registry_;
    LineExchange& line_;
    Prompts& prompts_;
    int x_ = 0;
};

} // namespace tavro
