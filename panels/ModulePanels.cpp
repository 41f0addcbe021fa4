/*
 * Builds every module's panel on the panel area's canvas from a table of specs, hidden until
 * placed, and wires its controls to ModuleHandlers. Values read back from the modules arrive
 * through `showSettings`, `showShutterClosed` and the select methods, which set controls without
 * the signals that stand for an operator's action. Tab runs through the panels in the table's
 * order, then through the terminal. The constructor must run before `connectHandlers`, which uses
 * the spin edits, shutter boxes, Home buttons and entry fields that the constructor made.
 */
#include "ModulePanels.h"

#include "ControlLimits.h"
#include "EntryField.h"
#include "ModuleHandlers.h"
#include "ModuleRegistry.h"
#include "Prompts.h"
#include "TPlusSpinEdit.h"
#include "TranscriptView.h"
#include "ValueFormat.h"
#include "panels/ModuleGroupBox.h"
#include "panels/PanelArea.h"
#include "panels/StatusList.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

#include <algorithm>
#include <utility>

namespace tavro {

namespace {

// One panel's design: its size and place on the canvas, the object names of its identification
// label, Home button and spin edit, the placeholder text that shows until `showIdentification`
// replaces it, and the spin edit's caption and range.
struct PanelSpec {
    ModuleId id;
    QString name; // the module's part of the control names ("Aperture", "A3Attenuator")
    QString caption;
    int width;
    int height;
    int designX;
    int designY;
    QString idLabel;
    QString placeholder;
    QString homeButton; // empty: none
    QString adj;        // spin edit; empty: none
    QString adjLabel;
    double adjMin;
    double adjMax;
};

const QString kAttenuatorPlaceholder = QStringLiteral("Attenuator,00000,0.0.00");

using Setting = ControlLimits::Setting;

// The panels in their row's order: aperture, seven attenuators, tube lens, laser attenuator,
// polarizer and filter wheel, then the module controller below at y 331. This order also sets the
// Tab order.
std::vector<PanelSpec> panelSpecs() {
    constexpr ControlLimits::Range percent = ControlLimits::fixed(Setting::AttenuatorPosition);
    constexpr ControlLimits::Range laser = ControlLimits::fixed(Setting::LaserAttenuatorPosition);
    constexpr ControlLimits::Range angle = ControlLimits::fixed(Setting::PolarizerAngle);
    std::vector<PanelSpec> specs;
    specs.push_back({ModuleId::Aperture, "Aperture", "Motorized Aperture", 200, 325, 5, 0,
                     "ApertureIDlbl", "TavroSlit,00000,0.0.00,2.5mm", "HomeAperturebtn", "", "", 0,
                     0});
    // Attenuators stand 155 pixels apart from x 210: a = 6 starts at 1140 and, 150 wide, ends
    // short of the tube lens at 1295. Names come from the address, as in "A3Attenuator" with the
    // caption "Motorized Attenuator (A3)".
    for (int a = 0; a < 7; ++a) {
        const ModuleId id = attenuatorModule(a);
        const QString address = QString::fromLatin1(CommandSet::addressName(addressOf(id)));
        const QString name = address + QStringLiteral("Attenuator");
        specs.push_back({id, name, QStringLiteral("Motorized Attenuator (%1)").arg(address), 150,
                         325, 210 + 155 * a, 0, name + QStringLiteral("IDlbl"),
                         kAttenuatorPlaceholder, name + QStringLiteral("Homebtn"),
                         name + QStringLiteral("Adj"), "Percentage", percent.min, percent.max});
    }
    specs.push_back({ModuleId::TubeLens, "TubeLens", "Tube Lens", 150, 325, 1295, 150, "TLIDlbl",
                     "Tube Lens,00000,0.0.00", "TubeLensHomebtn", "", "", 0, 0});
    specs.push_back({ModuleId::LaserAttenuator, "LaserAttenuator", "Motorized Attenuator (Laser)",
                     150, 325, 1450, 0, "LaserAttenuatorIDlbl", kAttenuatorPlaceholder,
                     "LaserAttenuatorHomebtn", "LaserAttenuatorAdj", "Percentage", laser.min,
                     laser.max});
    specs.push_back({ModuleId::Polarizer, "Polarizer", "Motorized Polarizer", 166, 325, 1605, 0,
                     "PolarizerIDlbl", "Rotating Polar,00000,0.0.00", "PolarizerHomebtn",
                     "PolarizerAngleAdj", "Angle", angle.min, angle.max});
    specs.push_back({ModuleId::FilterWheel, "FilterWheel", "Motorized Filter Wheel", 158, 325, 1776,
                     0, "FilterWheelIDlbl", "Filter Wheel,00000,0.0.00", "FilterWheelHomebtn", "",
                     "", 0, 0});
    specs.push_back({ModuleId::ModuleController, "ModuleController", "Module Controller", 157, 143,
                     350, 331, "ModuleControllerIDlbl", "Module Controller,00000,0.0.00", "", "",
                     "", 0, 0});
    return specs;
}

// What a Home button's tooltip calls its module: "aperture", "attenuator A3", "filter wheel".
QString homeName(const PanelSpec& s) {
    if (attenuatorIndex(s.id)) {
        return QStringLiteral("attenuator ") +
               QString::fromLatin1(CommandSet::addressName(addressOf(s.id)));
    }
    if (s.id == ModuleId::LaserAttenuator) {
        return QStringLiteral("laser attenuator");
    }
    // Other modules use their caption without "Motorized ", in lower case: "Motorized Filter
    // Wheel" gives "filter wheel".
    QString name = s.caption;
    name.remove(QStringLiteral("Motorized "));
    return name.toLower();
}

// The status lists sit below each panel's controls and above its identification label.
constexpr int kStatusTop = 142;

QLabel* label(const QString& text, QWidget* parent, int x, int y, int w = 60) {
    auto* l = new QLabel(text, parent);
    // Labels are always 18 pixels high; only the width varies, 60 unless given.
    l->setGeometry(x, y, w, 18);
    return l;
}

EntryField* entry(const QString& name, const QString& text, QWidget* parent, int x, int y) {
    auto* e = new EntryField(parent);
    e->setObjectName(name);
    e->setText(text);
    e->setGeometry(x, y, 80, 22);
    return e;
}

// Identification labels shrink from the panels' font down to this size before they are cut
// short.
constexpr int kSmallestPixels = 9;

int pixelsOf(const QFont& font) {
    // A font set in points has no pixel size (-1), so QFontInfo gives the size it resolves to.
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

// Shows `text` whole where it fits in the panels' font or a few pixels smaller, else cut short
// with "…"; the whole text is always one hover away and is what a screen reader reads.
void showWhole(QLabel& label, const QString& text) {
    // Starts each time from the application's default font, so a label shrunk for a long text
    // grows back for a shorter one.
    label.setFont(QFont());
    QFont font = label.font();
    const qreal room = label.contentsRect().width();
    // Shrinks one pixel at a time: a 12-pixel font whose text is too wide tries 11, 10 and 9, then
    // stops and the text is elided at 9.
    while (QFontMetricsF(font).horizontalAdvance(text) > room && pixelsOf(font) > kSmallestPixels) {
        font.setPixelSize(pixelsOf(font) - 1);
    }
    label.setFont(font);
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, room);
    label.setText(shown);
    label.setToolTip(text);
    // The tooltip always holds the whole text; the accessible name is set only when the shown text
    // was cut.
    label.setAccessibleName(shown == text ? QString() : text);
}

// The controls inside `area` that Tab stops at (not the parts of a control, such as a combo
// box's line edit), sorted by their top edge and then their left edge.
void appendInReadingOrder(QWidget& area, std::vector<QWidget*>& chain) {
    // True when `w` or any ancestor below `area` takes Tab focus and has no focus proxy; a null
    // widget gives false.
    const auto stops = [&area](const QWidget* w) {
        for (; w && w != &area; w = w->parentWidget()) {
            if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
                return true;
            }
        }
        return false;
    };
    std::vector<QWidget*> controls;
    for (QWidget* w : area.findChildren<QWidget*>()) {
        // Keeps only the outermost stop: a widget that stops while no ancestor below `area` does,
        // which drops the inner parts of a control.
        if (stops(w) && !stops(w->parentWidget())) {
            controls.push_back(w);
        }
    }
    // Positions are taken in the area's coordinates, so controls inside nested group boxes sort
    // together with the rest.
    const auto at = [&area](const QWidget* w) { return w->mapTo(&area, QPoint(0, 0)); };
    // Sorted by row first: a control at y 18, x 80 comes before one at y 40, x 10. The stable sort
    // keeps findChildren's order for equal positions.
    std::stable_sort(controls.begin(), controls.end(), [&](const QWidget* a, const QWidget* b) {
        const QPoint pa = at(a);
        const QPoint pb = at(b);
        return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
    });
    chain.insert(chain.end(), controls.begin(), controls.end());
}

} // namespace

ModulePanels::ModulePanels(PanelArea& area, QWidget& terminalGroup, TranscriptView& transcript)
    : area_(area), terminalGroup_(terminalGroup), transcript_(transcript) {
    for (const PanelSpec& s : panelSpecs()) {
        // `panel` gives the id's slot in `panels_`; each spec fills its own slot.
        Panel& p = panel(s.id);
        p.group = new ModuleGroupBox(s.caption, &area.canvas());
        p.group->setObjectName(s.name + QStringLiteral("Group"));
        p.group->setGeometry(s.designX, s.designY, s.width, s.height);
        // Hidden until `placePanel` shows it.
        p.group->hide();

        p.idLabel = new QLabel(p.group);
        p.idLabel->setObjectName(s.idLabel);
        // The identification label runs along the panel's foot, 8 pixels in from each side.
        p.idLabel->setGeometry(8, s.height - 22, s.width - 16, 16);
        showWhole(*p.idLabel, s.placeholder);

        // Only specs that name a spin edit get one: the attenuators, the laser attenuator and the
        // polarizer.
        if (!s.adj.isEmpty()) {
            QLabel* caption = label(s.adjLabel, p.group, 10, 20, 100);
            p.adj = new TPlusSpinEdit(p.group);
            // The caption names the spin edit to assistive technology.
            caption->setBuddy(p.adj);
            p.adj->setObjectName(s.adj);
            // Two decimals with a step of one, inside the spec's range from ControlLimits.
            p.adj->move(10, 40);
            p.adj->SetMinValue(s.adjMin);
            p.adj->SetMaxValue(s.adjMax);
            p.adj->SetIncrement(1);
            p.adj->SetDecimals(2);
        }
        // Only modules with an attenuator index get a Shutter Close box.
        if (attenuatorIndex(s.id)) {
            p.shutterClose = new QCheckBox(QStringLiteral("Shutter Close"), p.group);
            p.shutterClose->setObjectName(s.name + QStringLiteral("ShutterClose"));
            p.shutterClose->setGeometry(10, 84, 130, 20);
        }
        // Every spec but the module controller's names a Home button.
        if (!s.homeButton.isEmpty()) {
            p.homeButton = new QPushButton(QStringLiteral("Home"), p.group);
            p.homeButton->setObjectName(s.homeButton);
            p.homeButton->setGeometry(10, 112, 60, 26);
            // The tooltip quotes the home command for the module's address.
            const QString command = QString::fromStdString(CommandSet::home(addressOf(s.id)));
            p.homeButton->setToolTip(
                s.id == ModuleId::Polarizer
                    ? QStringLiteral("Moves the polarizer to its home (reference) position, at "
                                     "once, ahead of commands waiting in the queue (%1)")
                          .arg(command)
                    : QStringLiteral("Moves the %1 to its home (reference) position (%2)")
                          .arg(homeName(s), command));
        }
        // Only modules for which StatusLayout gives a kind (asked with an empty second argument)
        // get a status list.
        if (const auto kind = StatusLayout::kindOf(s.id, {})) {
            p.statusBox = new StatusList(p.group);
            p.statusBox->setObjectName(s.id == ModuleId::TubeLens
                                           ? QStringLiteral("TubeLensStausBox")
                                           : s.name + QStringLiteral("StatusBox"));
            // The list runs from y 142 to 26 pixels above the panel's foot: in a 325-high panel it
            // is 157 high and ends at 299, above the label at 303.
            p.statusBox->setGeometry(8, kStatusTop, s.width - 16, s.height - kStatusTop - 26);
            if (s.id == ModuleId::Aperture) {
                // Twenty-two items: two columns.
                p.statusBox->setFlow(QListView::TopToBottom);
                p.statusBox->setWrapping(true);
            }
            p.statusBox->setKind(*kind);
            p.statusBox->setToolTip(
                QStringLiteral("The module's status, read once a second (%1?):\na ticked line "
                               "is a bit that is set, a greyed list one without reply. Ctrl+H "
                               "shows its history.")
                    .arg(QString::fromStdString(CommandSet::status(addressOf(s.id)))));
        }
    }
    // These run after the loop because they use what it made, such as the tube lens's Home button.
    buildAperture(*panel(ModuleId::Aperture).group);
    buildTubeLens(*panel(ModuleId::TubeLens).group);
    buildFilterWheel(*panel(ModuleId::FilterWheel).group);
    buildModuleController(*panel(ModuleId::ModuleController).group);

    // Tab visits the panels in the row's order, then the terminal below them, and each from top
    // to bottom and left to right.
    std::vector<QWidget*> chain;
    for (const PanelSpec& s : panelSpecs()) {
        appendInReadingOrder(*panel(s.id).group, chain);
    }
    appendInReadingOrder(terminalGroup_, chain);
    // Each control is linked to the next, so the chain runs on across panels and into the
    // terminal.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    }
}

void ModulePanels::buildAperture(QGroupBox& group) {
    auto* size = new QGroupBox(QStringLiteral("Aperture Size"), &group);
    size->setObjectName(QStringLiteral("GroupBox9"));
    size->setGeometry(8, 16, 184, 92);
    QLabel* x = label(QStringLiteral("X Size:"), size, 10, 20);
    QLabel* y = label(QStringLiteral("Y Size:"), size, 10, 44);
    // Kept as a member so that `setThetaShown` can hide the Theta caption together with its field.
    Thetalbl = label(QStringLiteral("Theta:"), size, 10, 68);
    Thetalbl->setObjectName(QStringLiteral("Thetalbl"));
    SlitXPosEdit = entry(QStringLiteral("SlitXPosEdit"), QStringLiteral("0"), size, 80, 18);
    SlitYPosEdit = entry(QStringLiteral("SlitYPosEdit"), QStringLiteral("0"), size, 80, 42);
    SlitTPosEdit = entry(QStringLiteral("SlitTPosEdit"), QStringLiteral("0"), size, 80, 66);
    x->setBuddy(SlitXPosEdit);
    y->setBuddy(SlitYPosEdit);
    Thetalbl->setBuddy(SlitTPosEdit);
}

void ModulePanels::buildTubeLens(QGroupBox& group) {
    WLSelector = new QGroupBox(QStringLiteral("Wavelength"), &group);
    WLSelector->setObjectName(QStringLiteral("WLSelector"));
    WLSelector->setGeometry(8, 16, 134, 98);
    WLButtons = new QButtonGroup(WLSelector);
    const char* const items[] = {"IR      (1064)", "GRN   (532)", "UV     (355)", "DUV1 (266)",
                                 "DUV2 (213)"};
    // The range's maximum must equal the number of buttons, five.
    static_assert(std::size(items) == ControlLimits::fixed(Setting::TubeLensWavelength).max,
                  "one button for each wavelength the tube lens takes");
    for (int i = 0; i < 5; ++i) {
        auto* b = new QRadioButton(QString::fromLatin1(items[i]), WLSelector);
        // Buttons stand 16 pixels apart from y 18: the fifth spans 82 to 98, the box's height. The
        // button ids 0 to 4 are what the handler receives.
        b->setGeometry(8, 18 + 16 * i, 120, 16);
        WLButtons->addButton(b, i);
    }
    // IR starts checked; no handler is connected yet, so this sends nothing.
    WLButtons->button(0)->setChecked(true);
    // Between the wavelengths and the status list.
    panel(ModuleId::TubeLens).homeButton->move(10, 115);
}

void ModulePanels::buildFilterWheel(QGroupBox& group) {
    QLabel* caption = label(QStringLiteral("Position"), &group, 10, 20);
    FilterWheelPosAdj = new QComboBox(&group);
    caption->setBuddy(FilterWheelPosAdj);
    FilterWheelPosAdj->setObjectName(QStringLiteral("FilterWheelPosAdj"));
    FilterWheelPosAdj->setEditable(true);
    FilterWheelPosAdj->setInsertPolicy(QComboBox::NoInsert);
    constexpr ControlLimits::Range positions = ControlLimits::fixed(Setting::FilterWheelPosition);
    // Item i shows position `positions.min + i`.
    for (int p = static_cast<int>(positions.min); p <= static_cast<int>(positions.max); ++p) {
        FilterWheelPosAdj->addItem(QString::number(p));
    }
    // No item selected and "-" shown; `filterText_` starts as that text, so the first real change
    // differs from it.
    FilterWheelPosAdj->setCurrentIndex(-1);
    FilterWheelPosAdj->setEditText(QStringLiteral("-"));
    filterText_ = FilterWheelPosAdj->currentText();
    FilterWheelPosAdj->setGeometry(10, 40, 80, 24);
}

void ModulePanels::buildModuleController(QGroupBox& group) {
    auto* illumination = new QGroupBox(QStringLiteral("Illumination"), &group);
    illumination->setObjectName(QStringLiteral("Illuminationgrp"));
    illumination->setToolTip(QStringLiteral("Sets the ring or backlight illumination levels"));
    illumination->setGeometry(8, 16, 141, 90);
    QLabel* first = label(QStringLiteral("Illum #1"), illumination, 8, 24, 50);
    QLabel* second = label(QStringLiteral("Illum #2"), illumination, 8, 54, 50);
    IllumAdj1 = entry(QStringLiteral("IllumAdj1"), QStringLiteral("----"), illumination, 60, 22);
    IllumAdj2 = entry(QStringLiteral("IllumAdj2"), QStringLiteral("----"), illumination, 60, 52);
    first->setBuddy(IllumAdj1);
    second->setBuddy(IllumAdj2);
    // Digits only, for both illumination fields.
    IllumAdj1->setDigitsOnly();
    IllumAdj2->setDigitsOnly();
}

void ModulePanels::connectEntry(EntryField* field, std::function<void()> onEnter) {
    // The field is the context, so the connection ends when the field is deleted.
    QObject::connect(field, &EntryField::entered, field, std::move(onEnter));
}

void ModulePanels::connectHandlers(ModuleHandlers& handlers, Prompts& prompts) {
    for (int a = 0; a < 7; ++a) {
        Panel& p = attenuator(a);
        // Each lambda holds its own attenuator index; `handlers` and `prompts` are held by
        // reference and must outlive these widgets.
        QObject::connect(p.adj, &TPlusSpinEdit::OnChange, p.adj, [&handlers, a](TPlusSpinEdit* s) {
            handlers.attenuatorChanged(a, s->Value());
        });
        // clicked comes from the operator only: a poll setting the box is not a click.
        QObject::connect(p.shutterClose, &QCheckBox::clicked, p.shutterClose,
                         [&handlers, a](bool ticked) { handlers.shutterClicked(a, ticked); });
    }
    QObject::connect(panel(ModuleId::LaserAttenuator).adj, &TPlusSpinEdit::OnChange,
                     panel(ModuleId::LaserAttenuator).adj, [&handlers](TPlusSpinEdit* s) {
                         handlers.laserAttenuatorChanged(s->Value());
                     });
    QObject::connect(panel(ModuleId::Polarizer).adj, &TPlusSpinEdit::OnChange,
                     panel(ModuleId::Polarizer).adj,
                     [&handlers](TPlusSpinEdit* s) { handlers.polarizerAngleChanged(s->Value()); });
    for (const ModuleId id : kAllModuleIds) {
        Panel& p = panel(id);
        if (p.homeButton) {
            QObject::connect(p.homeButton, &QPushButton::clicked, p.homeButton,
                             [&handlers, id] { handlers.homeClicked(id); });
        }
        if (p.adj) {
            // Each spin edit shows its errors through `prompts`.
            p.adj->setErrorReporter([&prompts](const QString& m) { prompts.showError(m); });
        }
    }
    // A click on the selected button moves nothing and sends nothing.
    QObject::connect(WLButtons, &QButtonGroup::idToggled, WLSelector,
                     [&handlers](int id, bool checked) {
                         // idToggled fires both for the button that goes off and for the one that
                         // comes on; only the one coming on is passed on.
                         if (checked) {
                             handlers.wavelengthClicked(id);
                         }
                     });
    // Only the operator's choices and typing count; selecting by program sends nothing. Qt
    // confirms typed text that names an entry with `activated` on Enter and again when the
    // field is left: one change of the text is one command.
    auto filterTextChanged = [this, &handlers](const QString& text) {
        // Equal text is dropped, so an `activated` after `textEdited` with the same text sends
        // nothing. Each edit passes findText's index, -1 when the text names no item: typing "1"
        // then "0" passes the index of "1", then that of "10" or -1.
        if (text == filterText_) {
            return;
        }
        filterText_ = text;
        handlers.filterWheelChanged(FilterWheelPosAdj->findText(text));
    };
    QObject::connect(
        FilterWheelPosAdj, &QComboBox::activated, FilterWheelPosAdj,
        [this, filterTextChanged] { filterTextChanged(FilterWheelPosAdj->currentText()); });
    QObject::connect(FilterWheelPosAdj->lineEdit(), &QLineEdit::textEdited, FilterWheelPosAdj,
                     filterTextChanged);

    // Both size texts go to the handler whichever field took the Enter, and the result may rewrite
    // the other field as well.
    auto sizeEntry = [this, &handlers](EntryField* field, EntryField* other,
                                       ModuleHandlers::SizeField which) {
        connectEntry(field, [this, &handlers, field, other, which] {
            const auto r = handlers.sizeEntered(which, SlitXPosEdit->text(), SlitYPosEdit->text());
            // Text that is not a number stays as typed and the field stays marked as editing.
            if (r.outcome == ModuleHandlers::Entry::Outcome::NotANumber) {
                return;
            }
            field->setText(r.fieldText);
            if (r.otherFieldText) {
                other->setText(*r.otherFieldText);
            }
            field->showHandled();
        });
    };
    sizeEntry(SlitXPosEdit, SlitYPosEdit, ModuleHandlers::SizeField::X);
    sizeEntry(SlitYPosEdit, SlitXPosEdit, ModuleHandlers::SizeField::Y);
    connectEntry(SlitTPosEdit, [this, &handlers] {
        const auto r = handlers.thetaEntered(SlitTPosEdit->text());
        if (r.outcome == ModuleHandlers::Entry::Outcome::NotANumber) {
            return;
        }
        SlitTPosEdit->setText(r.fieldText);
        SlitTPosEdit->showHandled();
    });
    // The channel is copied into each lambda: 0 for IllumAdj1, 1 for IllumAdj2.
    int channel = 0;
    for (EntryField* field : {IllumAdj1, IllumAdj2}) {
        connectEntry(field, [&handlers, field, channel] {
            const auto r = handlers.illuminationEntered(channel, field->text());
            if (r.outcome == ModuleHandlers::Entry::Outcome::NotANumber) {
                return;
            }
            field->setText(r.fieldText);
            field->showHandled();
        });
        ++channel;
    }
}

void ModulePanels::showIdentification(ModuleId id, const QString& text) {
    // Replaces the placeholder, shrinking the font or eliding just as for the placeholder.
    showWhole(*panel(id).idLabel, text);
}

void ModulePanels::setStatusLayout(ModuleId id, StatusLayout::Kind kind) {
    // Panels without a status list ignore this.
    if (StatusList* box = panel(id).statusBox) {
        box->setKind(kind);
    }
}

int ModulePanels::panelWidth(ModuleId id) const {
    // `at` throws for an index outside `panels_`.
    return panels_.at(static_cast<std::size_t>(index(id))).group->width();
}

void ModulePanels::placePanel(ModuleId id, int left, bool atTop) {
    QGroupBox* g = panel(id).group;
    g->show();
    // A panel not placed at the top keeps its own vertical position, such as the module
    // controller's 331.
    g->move(left, atTop ? 0 : g->y());
}

void ModulePanels::setThetaShown(bool shown) {
    SlitTPosEdit->setVisible(shown);
    Thetalbl->setVisible(shown);
}

void ModulePanels::setFieldText(Field field, const QString& text) {
    // The enumerator's value is the index here, so Field's values must run 0 to 4 in this order.
    EntryField* const fields[] = {SlitXPosEdit, SlitYPosEdit, SlitTPosEdit, IllumAdj1, IllumAdj2};
    fields[static_cast<int>(field)]->setText(text);
}

void ModulePanels::setShutterBoxShown(int a, bool shown) {
    attenuator(a).shutterClose->setVisible(shown);
}

void ModulePanels::setSpinValue(ModuleId id, double value) {
    // Unlike `showSettings`, this notifies: the change reaches the handler connected to the spin
    // edit.
    panel(id).adj->SetValueNotify(value);
}

void ModulePanels::selectWavelength(int index) {
    // A negative index means no wavelength: every button is unchecked.
    if (index < 0) {
        // A radio group with no selection: the exclusive group must let go first.
        WLButtons->setExclusive(false);
        for (QAbstractButton* b : WLButtons->buttons()) {
            b->setChecked(false);
        }
        WLButtons->setExclusive(true);
        return;
    }
    // Indexes above 4 select the last button: 7 selects DUV2.
    WLButtons->button(std::min(index, 4))->setChecked(true);
}

void ModulePanels::selectFilter(int index) {
    // An index outside the items gives -1, an empty selection.
    FilterWheelPosAdj->setCurrentIndex(index >= 0 && index < FilterWheelPosAdj->count() ? index
                                                                                        : -1);
    // Taking the new text here stops a later `activated` or edit with the same text from being
    // sent as the operator's change.
    filterText_ = FilterWheelPosAdj->currentText();
}

int ModulePanels::terminalGroupWidth() const {
    return terminalGroup_.width();
}

void ModulePanels::setWindowWidth(int width) {
    area_.setDesignWidth(width);
}

void ModulePanels::clearTerminal() {
    transcript_.clear();
}

void ModulePanels::showShutterClosed(int a, bool closed) {
    QCheckBox* box = attenuator(a).shutterClose;
    // setChecked emits no clicked signal: the poll's change is not the operator's click. The box
    // is never disabled for it (that would cancel a press under way and move the keyboard focus
    // to the Home button), and a box held down is left to the click that its release makes.
    if (box->isChecked() != closed && !box->isDown()) {
        box->setChecked(closed);
    }
}

void ModulePanels::showSettings(ModuleId id, const ModuleRegistry& registry) {
    using Setting = ControlLimits::Setting;
    const auto text = [](double value) {
        // Readings are shown in ValueFormat's general form.
        return QString::fromStdString(ValueFormat::general(value));
    };
    // SetValue, unlike the read-back's SetValueNotify, tells no handler.
    const auto spin = [&](ModuleId module, Setting setting, double value) {
        // A value outside the limits that the registry gives leaves the spin edit as it is.
        if (ControlLimits::of(setting, registry).admits(value)) {
            panel(module).adj->SetValue(value);
        }
    };
    if (const auto a = attenuatorIndex(id)) {
        spin(id, Setting::AttenuatorPosition, registry.attenuator(*a).Position);
        return;
    }
    switch (id) {
    case ModuleId::LaserAttenuator:
        spin(id, Setting::LaserAttenuatorPosition, registry.LaserAttenuatorPosition);
        break;
    case ModuleId::Polarizer:
        spin(id, Setting::PolarizerAngle, registry.PolarizerAngle);
        break;
    case ModuleId::TubeLens: {
        const int wavelength = registry.TubeLensWavelength;
        // Wavelength 0 passes and gives index -1, no button checked; 3 gives index 2, the UV
        // button.
        if (wavelength == 0 ||
            ControlLimits::of(Setting::TubeLensWavelength, registry).admits(wavelength)) {
            // The group's idToggled is the operator's choice: it must not see this one.
            const QSignalBlocker quiet(WLButtons);
            selectWavelength(wavelength - 1);
        }
        break;
    }
    case ModuleId::FilterWheel:
        // Position 0 gives -1 and clears the selection; position p selects item p - 1.
        selectFilter(registry.FilterWheelPosition - 1);
        break;
    case ModuleId::Aperture:
        SlitXPosEdit->setText(text(registry.ApertureX));
        SlitYPosEdit->setText(text(registry.ApertureY));
        // Without a theta reading, the Theta field keeps whatever it shows.
        if (registry.ApertureThetaPresent) {
            SlitTPosEdit->setText(text(registry.ApertureTheta));
        }
        break;
    case ModuleId::ModuleController:
        IllumAdj1->setText(text(registry.Illumination1));
        IllumAdj2->setText(text(registry.Illumination2));
        break;
    // Modules with nothing in this switch show no settings.
    default:
        break;
    }
}

void ModulePanels::showShutterAsked(int a, bool closed) {
    // As the poll sets it: no clicked signal, and a box held down is left to its release.
    showShutterClosed(a, closed);
}

} // namespace tavro
