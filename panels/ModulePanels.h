#pragma once

#include "ModuleId.h"
#include "ReadBack.h"
#include "SettingsView.h"
#include "StatusLayout.h"
#include "UnitControl.h"
#include "panels/ModuleGroupBox.h"
#include "panels/StatusList.h"

#include <array>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QWidget;
class TPlusSpinEdit;

namespace tavro {

class EntryField;
class ModuleHandlers;
class PanelArea;
class Prompts;
class TranscriptView;

// The module panels of the main window, hidden as designed: one group box per module with its
// identification label, its status list, its setting controls and its Home button. The seven
// attenuator panels come from one table of addresses. The panels only show values and forward
// the operator's input to the handlers; what the status lists and titles show of the poll is
// UnitDisplay's.
class ModulePanels : public ReadBackView, public StatusView, public SettingsView {
public:
    struct Panel {
        ModuleGroupBox* group = nullptr;
        QLabel* idLabel = nullptr;
        StatusList* statusBox = nullptr;   // none for the module controller
        QPushButton* homeButton = nullptr; // none for the module controller
        TPlusSpinEdit* adj = nullptr;      // attenuators, laser attenuator, polarizer
        QCheckBox* shutterClose = nullptr; // attenuators AT to A5
    };

    // The panels go on `area`'s canvas, whose designed width the read-back sets.
    // `terminalGroup` and `transcript` are the window's command terminal, which the read-back
    // measures and clears.
    ModulePanels(PanelArea& area, QWidget& terminalGroup, TranscriptView& transcript);

    // Forwards the operator's input (and the program's changes of the spin edits and of the
    // wavelength) to the handlers; text that does not convert goes to the general error box.
    void connectHandlers(ModuleHandlers& handlers, Prompts& prompts);

    Panel& panel(ModuleId id) { return panels_.at(static_cast<std::size_t>(index(id))); }
    Panel& attenuator(int a) { return panel(attenuatorModule(a)); }

    // Shows the identification text of a module found by discovery.
    void showIdentification(ModuleId id, const QString& text);

    // Replaces the items of a module's status list by the captions of a layout.
    void setStatusLayout(ModuleId id, StatusLayout::Kind kind);

    QLabel* Thetalbl = nullptr;
    EntryField* SlitXPosEdit = nullptr;
    EntryField* SlitYPosEdit = nullptr;
    EntryField* SlitTPosEdit = nullptr;
    EntryField* IllumAdj1 = nullptr;
    EntryField* IllumAdj2 = nullptr;
    QGroupBox* WLSelector = nullptr;
    QButtonGroup* WLButtons = nullptr;
    QComboBox* FilterWheelPosAdj = nullptr;

    // ReadBackView
    int panelWidth(ModuleId id) const override;
    void placePanel(ModuleId id, int left, bool atTop) override;
    void setThetaShown(bool shown) override;
    void setFieldText(Field field, const QString& text) override;
    void setShutterBoxShown(int attenuator, bool shown) override;
    void setSpinValue(ModuleId id, double value) override;
    void selectWavelength(int index) override;
    void selectFilter(int index) override;
    int terminalGroupWidth() const override;
    void setWindowWidth(int width) override;
    void clearTerminal() override;

    // StatusView
    void showShutterClosed(int attenuator, bool closed) override;

    // SettingsView
    void showSettings(ModuleId id, const ModuleRegistry& registry) override;
    void showShutterAsked(int attenuator, bool closed) override;

private:
    void buildAperture(QGroupBox& group);
    void buildTubeLens(QGroupBox& group);
    void buildFilterWheel(QGroupBox& group);
    void buildModuleController(QGroupBox& group);
    void connectEntry(EntryField* field, std::function<void()> onEnter);

    PanelArea& area_;
    QWidget& terminalGroup_;
    TranscriptView& transcript_;
    std::array<Panel, kModuleIdCount> panels_{};
    // The filter wheel field's text when it last sent a command or was set by the read-back.
    QString filterText_;
};

} // namespace tavro
