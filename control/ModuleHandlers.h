#pragma once

#include "ModuleId.h"

#include <QString>

#include <optional>

namespace tavro {

class Prompts;
class UnitControl;
struct ModuleRegistry;

// What the operator's controls do, one handler per kind of action and module, whether the
// operator or the program (the read-back) changed the control: record the setting in the
// registry, build the command text and queue it. Only the polarizer's Home goes out at once.
// Replies are never evaluated here.
class ModuleHandlers {
public:
    // The outcome of Enter in a typed entry: the value went out; it lay outside its limits (the
    // field shows `fieldText`, the last accepted value, again); or a text did not convert (the
    // general error box has been shown; the field keeps its text). A size goes out with the
    // other size field's text, or with the last size as it is when the other field still shows
    // it; a text typed there outside the limits is replaced by the last size, which goes out in
    // its place (`otherFieldText` is what the other field shows from then on). Where that last
    // size lies outside the limits too, nothing goes out: the general error box says so and the
    // entry is refused with its own text kept.
    struct Entry {
        enum class Outcome { Sent, Refused, NotANumber };
        Outcome outcome;
        QString fieldText;
        std::optional<QString> otherFieldText{};
    };
    enum class SizeField { X, Y };

    ModuleHandlers(UnitControl& control, Prompts& prompts);

    // While the returned scope lives, what an entry has to say goes to `prompts` instead of the
    // panel's boxes: a script's request, whose reply carries it.
    class ReportScope {
    public:
        ReportScope(ModuleHandlers& handlers, Prompts& prompts)
            : handlers_(handlers), previous_(handlers.prompts_) {
            handlers_.prompts_ = &prompts;
        }
        ~ReportScope() { handlers_.prompts_ = previous_; }
        ReportScope(const ReportScope&) = delete;
        ReportScope& operator=(const ReportScope&) = delete;

    private:
        ModuleHandlers& handlers_;
        Prompts* previous_;
    };
    [[nodiscard]] ReportScope reportTo(Prompts& prompts) { return {*this, prompts}; }

    // How Enter reads a typed rotation or illumination level, without doing anything: Sent when
    // the text would go out, Refused when it lies outside the limits, NotANumber with the
    // general error box's text in `message`. Every client checks its values by these rules
    // before anything runs.
    struct Check {
        Entry::Outcome outcome;
        QString message{};
    };
    static Check thetaCheck(const QString& text);
    static Check illuminationCheck(const QString& text);

    // Every setting is checked against its limits (ControlLimits): a value outside them is
    // neither recorded nor queued, and the handler returns false.

    // Spin edits: the attenuators AT (0) to A5 (6), the laser attenuator, the polarizer.
    bool attenuatorChanged(int attenuator, double percent);
    bool laserAttenuatorChanged(double percent);
    bool polarizerAngleChanged(double angle);
    // Selections: index of the chosen entry. The filter wheel's -1 (no entry selected) sends
    // position 0, which the wheel takes as "none".
    bool filterWheelChanged(int index);
    bool wavelengthClicked(int index);
    // The operator's click on a cube attenuator's "Shutter Close" box, with its new state.
    void shutterClicked(int attenuator, bool ticked);
    // Every module's Home button.
    void homeClicked(ModuleId id);

    // Enter in the X or Y size field; both sizes are taken from the fields' current texts.
    Entry sizeEntered(SizeField field, const QString& xText, const QString& yText);
    // Enter in the rotation field.
    Entry thetaEntered(const QString& text);
    // Enter in the illumination field of channel 0 (Illum #1) or 1 (Illum #2). Only decimal
    // digits pass: the level goes out exactly as typed. A number that is not written in whole
    // digits ("12.5") gets the integer message.
    Entry illuminationEntered(int channel, const QString& text);
    void SetAperture(double xSize, double ySize);
    void SetTheta(double rotation);

    // The terminal's text, queued unchanged as 8-bit text.
    void terminalSend(const QString& text);

private:
    Entry notANumber(const QString& text, bool integer);
    Entry refusedOrNotANumber(const Check& check, const QString& text, double last);

    UnitControl& control_;
    ModuleRegistry& registry_;
    Prompts* prompts_;
};

} // namespace tavro
