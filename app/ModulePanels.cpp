/*
 * Builds the module panels of the main form, one table entry per panel. Each build call makes a
 * group box at its design position and hides it, then adds an identification label along its
 * bottom edge that shows a placeholder text. Unless the entry names no status box, it also adds a
 * status list filled with the captions of the panel's kind as unchecked tick boxes. statusCaptions
 * and cubeStatusCaptions give those captions in bit order, and setStatusItems replaces a list's
 * items, so a caller can swap captions later. The constructor fills the seven attenuator panels
 * from an address table.
 */
#include "ModulePanels.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>

namespace tavro {

namespace {

// One panel's names and layout. width, height, designX and designY are pixels on the form, passed
// to setGeometry as x, y, width, height.
struct PanelSpec {
    QString name; // the module's part of the control names ("Aperture", "A3Attenuator")
    QString caption;
    int width;
    int height;
    int designX;
    int designY;
    QString idLabel;
    QString placeholder;
    QString statusBox; // empty: no status list
    // Picks the status captions, and for Aperture the wrapping two-column layout.
    ModulePanels::Kind kind;
};

const QString kAttenuatorPlaceholder = QStringLiteral("Attenuator,00000,0.0.00");

// The group box is a child of the form, which owns it; the label and list are children of the
// group, so Panel holds pointers it does not own. The label sits 8 px in and 22 px above the
// bottom, 16 px tall: for the 200x325 aperture panel that is y 303 and width 184.
ModulePanels::Panel build(QWidget& form, const PanelSpec& s) {
    ModulePanels::Panel p;
    p.group = new QGroupBox(s.caption, &form);
    p.group->setObjectName(s.name + QStringLiteral("Group"));
    p.group->setGeometry(s.designX, s.designY, s.width, s.height);
    p.group->hide();

    p.idLabel = new QLabel(s.placeholder, p.group);
    p.idLabel->setObjectName(s.idLabel);
    p.idLabel->setGeometry(8, s.height - 22, s.width - 16, 16);

    if (!s.statusBox.isEmpty()) {
        p.statusBox = new QListWidget(p.group);
        p.statusBox->setObjectName(s.statusBox);
        // The list starts at y 130 and is 158 px shorter than the group. For height 325 it is 167
        // px tall and ends at y 297, 6 px above the label.
        p.statusBox->setGeometry(8, 130, s.width - 16, s.height - 158);
        if (s.kind == ModulePanels::Aperture) {
            // Twenty-two items: two columns.
            p.statusBox->setFlow(QListView::TopToBottom);
            // With top-to-bottom flow, wrapping fills one column before starting the next. Adjust
            // lays the items out again when the list is resized.
            p.statusBox->setWrapping(true);
            p.statusBox->setResizeMode(QListView::Adjust);
        }
        // The module controller's entry has no status box name, so it gets no list; its kind has
        // no captions either.
        ModulePanels::setStatusItems(*p.statusBox, ModulePanels::statusCaptions(s.kind));
    }
    return p;
}

} // namespace

// Attenuator, tube lens and laser attenuator all start with the four motor captions as bits 0 to
// 3. The attenuator then has 10 items, with bit 4 "Shutter Active" and bit 9 "Motor Error". The
// tube lens fills bits 4 to 7 with "Spare", so its Motor Stalled and Motor Error also land on bits
// 8 and 9. The laser attenuator has them at bits 4 and 5. The module controller falls through to
// the empty list.
QStringList ModulePanels::statusCaptions(Kind kind) {
    const QStringList motor = {"Motor Active", "Motor Homing", "Motor Calibrated",
                               "Motor In Posiiton"};
    switch (kind) {
    case Aperture:
        return {"Reserved",       "X1 Active",      "X2 Active",      "Y1 Active",
                "Y2 Active",      "T Active",       "X1 Homing",      "X2 Homing",
                "Y1 Homing",      "Y2 Homing",      "T Homing",       "System Homing",
                "X1 Calibrated",  "X2 Calibrated",  "Y1 Calibrated",  "Y2 Calibrated",
                "T Calibrated",   "X1 In Position", "X2 In Position", "Y1 In Position",
                "Y2 In Position", "T In Position"};
    case Attenuator:
        return motor + QStringList{"Shutter Active", "Shutter Initialized", "Shutter Open",
                                   "Shutter Closed", "Motor Stalled",       "Motor Error"};
    case TubeLens:
        return motor +
               QStringList{"Spare", "Spare", "Spare", "Spare", "Motor Stalled", "Motor Error"};
    case LaserAttenuator:
        return motor + QStringList{"Motor Stalled", "Motor Error"};
    case Polarizer:
    case FilterWheel:
        return motor;
    case ModuleController:
        break;
    }
    return {};
}

// Eight captions, bits 0 to 7, not tied to any Kind.
QStringList ModulePanels::cubeStatusCaptions() {
    return {"Bus Active",  "Motor Active", "Homing",         "Motor Installed",
            "Motor Fault", "Limit A",      "Shutter Closed", "Limit B"};
}

// clear() deletes the old items. Each new item belongs to the box, can be ticked but not selected,
// and starts unchecked. An empty caption list leaves the box empty.
void ModulePanels::setStatusItems(QListWidget& box, const QStringList& captions) {
    box.clear();
    for (const QString& caption : captions) {
        auto* item = new QListWidgetItem(caption, &box);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

// Attenuators step 155 px from x 210, so AT is at 210 and A5 (i = 6) at 1140; their width of 150
// leaves 5 px between panels. The tube lens follows at 1295 (210 + 155 * 7) but 150 px lower. The
// filter wheel's 1776 is the polarizer's 1605 plus its width of 166 plus 5.
ModulePanels::ModulePanels(QWidget& form) {
    aperture_ = build(form, {"Aperture", "Motorized Aperture", 200, 325, 5, 0, "ApertureIDlbl",
                             "TavroSlit,00000,0.0.00,2.5mm", "ApertureStatusBox", Aperture});
    // Seven addresses, matching the loop count and the seven attenuator slots, so attenuator(i) is
    // the panel for addresses[i].
    static const char* const addresses[] = {"AT", "A0", "A1", "A2", "A3", "A4", "A5"};
    for (int i = 0; i < 7; ++i) {
        const QString a = QString::fromLatin1(addresses[i]);
        const QString name = a + QStringLiteral("Attenuator");
        // For "A3" this gives the caption "Motorized Attenuator (A3)" and the object names
        // A3AttenuatorGroup, A3AttenuatorIDlbl and A3AttenuatorStatusBox.
        attenuators_[static_cast<std::size_t>(i)] =
            build(form, {name, QStringLiteral("Motorized Attenuator (%1)").arg(a), 150, 325,
                         210 + 155 * i, 0, name + QStringLiteral("IDlbl"), kAttenuatorPlaceholder,
                         name + QStringLiteral("StatusBox"), Attenuator});
    }
    tubeLens_ = build(form, {"TubeLens", "Tube Lens", 150, 325, 1295, 150, "TLIDlbl",
                             "Tube Lens,00000,0.0.00", "TubeLensStausBox", TubeLens});
    laserAttenuator_ = build(form, {"LaserAttenuator", "Motorized Attenuator (Laser)", 150, 325,
                                    1450, 0, "LaserAttenuatorIDlbl", kAttenuatorPlaceholder,
                                    "LaserAttenuatorStatusBox", LaserAttenuator});
    polarizer_ =
        build(form, {"Polarizer", "Motorized Polarizer", 166, 325, 1605, 0, "PolarizerIDlbl",
                     "Rotating Polar,00000,0.0.00", "PolarizerStatusBox", Polarizer});
    filterWheel_ =
        build(form, {"FilterWheel", "Motorized Filter Wheel", 158, 325, 1776, 0, "FilterWheelIDlbl",
                     "Filter Wheel,00000,0.0.00", "FilterWheelStatusBox", FilterWheel});
    // The empty status box name leaves this panel with a group and label only. Its height of 143
    // puts the label at y 121.
    moduleController_ = build(form, {"ModuleController", "Module Controller", 157, 143, 350, 331,
                                     "ModuleControllerIDlbl", "Module Controller,00000,0.0.00", "",
                                     ModuleController});
}

} // namespace tavro
