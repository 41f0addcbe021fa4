#pragma once

#include <QStringList>

#include <array>

class QGroupBox;
class QLabel;
class QListWidget;
class QWidget;

namespace tavro {

// The module panels of the main window, hidden as designed: one group box per module kind with
// its identification label and its status list. The seven attenuator panels come from one
// table of addresses.
class ModulePanels {
public:
    enum Kind {
        Aperture,
        Attenuator,
        TubeLens,
        LaserAttenuator,
        Polarizer,
        FilterWheel,
        ModuleController
    };

    struct Panel {
        QGroupBox* group = nullptr;
        QLabel* idLabel = nullptr;
        QListWidget* statusBox = nullptr; // none for the module controller
    };

    explicit ModulePanels(QWidget& form);

    Panel& aperture() { return aperture_; }
    Panel& attenuator(int index) { return attenuators_.at(static_cast<std::size_t>(index)); }
    Panel& tubeLens() { return tubeLens_; }
    Panel& laserAttenuator() { return laserAttenuator_; }
    Panel& polarizer() { return polarizer_; }
    Panel& filterWheel() { return filterWheel_; }
    Panel& moduleController() { return moduleController_; }

    // The status captions of a module kind, in bit order (item i shows bit i).
    static QStringList statusCaptions(Kind kind);
    static QStringList cubeStatusCaptions();
    // Replaces the items of a status list; each item carries a tick box.
    static void setStatusItems(QListWidget& box, const QStringList& captions);

private:
    Panel aperture_;
    std::array<Panel, 7> attenuators_;
    Panel tubeLens_;
    Panel laserAttenuator_;
    Panel polarizer_;
    Panel filterWheel_;
    Panel moduleController_;
};

} // namespace tavro
