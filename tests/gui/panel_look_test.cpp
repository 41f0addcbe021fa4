// The main window as an operator and a screen reader meet it: every caption whole in the designed
// geometry, at the scale this process runs at (CTest runs it at QT_SCALE_FACTOR 1 and 2), and
// every control reachable with Tab in reading order.
#include "DesignFont.h"
#include "EntryField.h"
#include "HelpMenu.h"
#include "ModulePanels.h"
#include "NullServices.h"
#include "PortDir.h"
#include "ScriptedWidgetPrompts.h"
#include "StartUpOver.h"
#include "TMainForm.h"
#include "panels/PanelArea.h"
#include "panels/SilenceBar.h"
#include "panels/UnitDisplay.h"
#include "panels/UnitStatusBar.h"
#include "sim/Simulator.h"

#include "TPlusSpinEdit.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

using namespace tavro;
using namespace tavro::test;

namespace {

constexpr int kWaitMs = 20000;

// One text as drawn: the widget, what kind of text it is, the text, the font it is drawn in and
// the rectangle (widget coordinates) it is drawn into, before clipping by the widget and its
// ancestors.
struct DrawnText {
    QWidget* widget;
    QString kind;
    QString text;
    QFont font;
    QRect space;
};

// The part of `r` (in `w`'s coordinates) that `w` and its ancestors up to the window show.
QRect visiblePart(const QWidget* w, QRect r) {
    for (const QWidget* at = w; at; at = at->parentWidget()) {
        r &= at->rect();
        if (at->isWindow()) {
            break;
        }
        r.translate(at->pos());
    }
    return r;
}

// Reaches the delegate's view-item option set-up, as the list paints its items.
struct ItemOptions : QStyledItemDelegate {
    using QStyledItemDelegate::initStyleOption;
};

void listItems(QListWidget* list, std::vector<DrawnText>& out) {
    QStyle* style = list->style();
    // The item view draws its text inside the text element less one focus margin a side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    ItemOptions options;
    for (int i = 0; i < list->count(); ++i) {
        const QModelIndex index = list->model()->index(i, 0);
        QStyleOptionViewItem opt;
        opt.initFrom(list->viewport());
        opt.widget = list;
        opt.font = list->font();
        opt.rect = list->visualRect(index);
        options.initStyleOption(&opt, index);
        QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, list);
        text.adjust(margin, 0, -margin, 0);
        // Item rectangles are in viewport coordinates.
        out.push_back({list->viewport(), "list item", opt.text, opt.font, text});
    }
}

// Every text of the window that a style draws, with the space the widget gives it.
std::vector<DrawnText> drawnTexts(QWidget& window) {
    std::vector<DrawnText> out;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window)) {
            continue;
        }
        QStyle* style = w->style();
        if (auto* box = qobject_cast<QGroupBox*>(w)) {
            QStyleOptionGroupBox opt;
            opt.initFrom(box);
            opt.text = box->title();
            opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            opt.textAlignment = box->alignment();
            opt.lineWidth = 1;
            const QRect label =
                style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
            out.push_back({box, "group title", box->title(), box->font(), label});
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->text().isEmpty()) {
                const int m = label->margin() + std::max(label->indent(), 0);
                out.push_back({label, "label", label->text(), label->font(),
                               label->contentsRect().adjusted(m, 0, -m, 0)});
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty()) {
                continue;
            }
            QStyleOptionButton opt;
            opt.initFrom(button);
            opt.text = button->text();
            QStyle::SubElement element = QStyle::SE_PushButtonContents;
            QString kind = "button";
            if (qobject_cast<QCheckBox*>(button)) {
                element = QStyle::SE_CheckBoxContents;
                kind = "check box";
            } else if (qobject_cast<QRadioButton*>(button)) {
                element = QStyle::SE_RadioButtonContents;
                kind = "radio button";
            }
            out.push_back({button, kind, button->text(), button->font(),
                           style->subElementRect(element, &opt, button)});
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            listItems(list, out);
        }
    }
    return out;
}

// The real main window on the simulated unit.
class PanelWindowTest : public ::testing::Test {
protected:
    TMainForm& start(sim::UnitConfig config, bool designFont = true) {
        config.accessCode = "7654321";
        sim = std::make_unique<sim::Simulator>(dir.path(), std::move(config), 1);
        std::string error;
        EXPECT_TRUE(sim->start(&error)) << error;
        form = std::make_unique<TMainForm>(MainFormEnvironment{
            .prompts = prompts,
            .keys = keys,
            .launcher = launcher,
            .portTable = PortTable(dir.path()),
            .accessCode = [] { return std::optional<std::string>("7654321"); },
            .designFontFiles = designFont ? DesignFont::installedFiles() : QStringList(),
            .sleep = [](int) {},
            .quit = [] {},
            .scanTimings = PortScan::Timings{300, 300}});
        form->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return startUpOver(*form); }, kWaitMs));
        // The poll is not what these tests look at.
        form->StatusTimer->stop();
        return *form;
    }

    PortDir dir;
    std::unique_ptr<sim::Simulator> sim;
    ScriptedWidgetPrompts prompts;
    NoKeys keys;
    NoLauncher launcher;
    std::unique_ptr<TMainForm> form;
};

// Runs with the design's font (registered from its installed files) or without it (the narrowed
// system font).
class PanelLookTest : public PanelWindowTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            ASSERT_FALSE(DesignFont::installedFiles().isEmpty())
                << "scripts/install-deps installs the design's font (fonts-wine)";
        } else {
            QFontDatabase::removeAllApplicationFonts();
            if (DesignFont::available()) {
                GTEST_SKIP() << "the system itself has the design's font";
            }
        }
    }
    TMainForm& start(sim::UnitConfig config) {
        return PanelWindowTest::start(std::move(config), GetParam());
    }
};

using PanelAccessTest = PanelWindowTest;

// Makes the window as large as its designed area, whatever the screen, so that every panel is in
// view.
void showWholeDesign(TMainForm& f) {
    const QSize whole =
        f.Area().designSize() + QSize(0, f.StatusBar().sizeHint().height() +
                                             (f.Silence().isHidden() ? 0 : f.Silence().height()));
    f.resize(whole);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.Area().viewport()->size() == f.Area().designSize(); }, kWaitMs));
}

// The items of the full unit's status lists.
constexpr int kListItems = 22 + 5 * 10 + 2 * 8 + 10 + 6 + 4 + 4;

// Checks that every text of the window is drawn whole in the space it gets; the number of texts
// of each kind.
std::map<QString, int> expectEveryTextWhole(TMainForm& f) {
    std::map<QString, int> kinds;
    for (const DrawnText& t : drawnTexts(f)) {
        ++kinds[t.kind];
        const QRect shown = visiblePart(t.widget, t.space);
        const QFontMetricsF fm(t.font, t.widget);
        const QString where =
            t.kind + " \"" + t.text + "\" of " +
            (t.widget->objectName().isEmpty() ? t.widget->parentWidget()->objectName()
                                              : t.widget->objectName());
        EXPECT_LE(fm.horizontalAdvance(t.text), shown.width())
            << where.toStdString() << " in " << QFontInfo(t.font).family().toStdString() << " "
            << t.font.pixelSize() << "px";
        EXPECT_LE(fm.height(), shown.height()) << where.toStdString();
    }
    return kinds;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Fonts, PanelLookTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? "DesignFont" : "NarrowedSystemFont";
                         });

TEST_P(PanelLookTest, EveryCaptionOfTheFullUnitIsWhole) {
    sim::UnitConfig unit = sim::UnitConfig::demoUnit();
    // Longer than the label can hold even in its smallest font.
    const QString longId = "Filter Wheel FW-500 with motorized slider and encoder,70442,1.0.02";
    unit.identification["FW"] = "WZ," + longId.toStdString();
    TMainForm& f = start(unit);
    ASSERT_EQ(f.Area().designSize().width(), 2116) << "the designed geometry stays";
    showWholeDesign(f);
    const int scale = std::max(qEnvironmentVariableIntValue("QT_SCALE_FACTOR"), 1);
    EXPECT_EQ(f.devicePixelRatio(), scale);
    EXPECT_EQ(QFontInfo(f.font()).family() == "Tahoma", GetParam());

    std::map<QString, int> kinds = expectEveryTextWhole(f);
    // The table covers the whole window: 13 panels, their inner groups, the terminal, the
    // History button and the status bar.
    EXPECT_EQ(kinds["group title"], 17);
    EXPECT_EQ(kinds["check box"], 2) << "the two cube attenuators' shutters";
    EXPECT_EQ(kinds["radio button"], 5);
    EXPECT_EQ(kinds["button"], 15)
        << "twelve Home buttons, Send, History and the status bar's Help";
    EXPECT_EQ(kinds["list item"], kListItems);
    EXPECT_GE(kinds["label"], 13 + 9 + 5 + 1 + 5)
        << "identifications, spin captions, entries, the status bar's fields";

    // Nor does a control of a group hide part of another.
    for (QGroupBox* box : f.findChildren<QGroupBox*>()) {
        const QList<QWidget*> parts = box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            for (qsizetype j = i + 1; j < parts.size(); ++j) {
                if (parts[i]->isVisibleTo(&f) && parts[j]->isVisibleTo(&f)) {
                    EXPECT_FALSE(parts[i]->geometry().intersects(parts[j]->geometry()))
                        << box->objectName().toStdString() << ": "
                        << parts[i]->metaObject()->className() << " "
                        << parts[i]->objectName().toStdString() << " and "
                        << parts[j]->metaObject()->className() << " "
                        << parts[j]->objectName().toStdString();
                }
            }
        }
    }

    // Cut short only where nothing else fits, and then whole one hover away and to a reader.
    QLabel* id = f.Panels().panel(ModuleId::FilterWheel).idLabel;
    EXPECT_TRUE(id->text().endsWith(QChar(0x2026))) << id->text().toStdString();
    EXPECT_EQ(id->toolTip(), longId);
    EXPECT_EQ(id->accessibleName(), longId);
    QLabel* shortId = f.Panels().panel(ModuleId::Polarizer).idLabel;
    EXPECT_EQ(shortId->text(), "Rotating Polar,60331,1.0.05");
    EXPECT_EQ(shortId->toolTip(), shortId->text());
}

TEST_P(PanelLookTest, TextsStayWholeWithEveryFaultMarkedOrNoReplyAndTheSilenceBarShown) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    f.Display().unitSilenceChanged(true, now);
    for (const bool replied : {true, false}) {
        SCOPED_TRACE(replied ? "every bit set" : "no reply");
        int marked = 0;
        for (const ModuleId id : kAllModuleIds) {
            if (StatusList* list = f.Panels().panel(id).statusBox) {
                f.Display().statusSampled(
                    {.timeMs = now, .module = id, .word = -1, .replied = replied});
                marked += static_cast<int>(list->alarms().size());
                EXPECT_EQ(list->noReplyLabel()->isVisibleTo(&f), !replied);
            }
        }
        // Stalled and error of six attenuators, the tube lens and the laser attenuator; fault
        // and both limits of the two cubes.
        EXPECT_EQ(marked, replied ? 5 * 2 + 2 + 2 + 2 * 3 : 0);
        showWholeDesign(f);
        std::map<QString, int> kinds = expectEveryTextWhole(f);
        EXPECT_EQ(kinds["list item"], kListItems);
        EXPECT_GE(kinds["label"], replied ? 13 + 9 + 5 + 1 + 5 + 1 : 13 + 9 + 5 + 1 + 5 + 1 + 12)
            << "the silence bar, and a no-reply notice in every list";
    }
}

TEST_P(PanelLookTest, StatusListsShowEveryItemWithoutScrolling) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    for (const ModuleId id : kAllModuleIds) {
        QListWidget* list = f.Panels().panel(id).statusBox;
        if (!list) {
            continue;
        }
        SCOPED_TRACE(list->objectName().toStdString());
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(list->verticalScrollBar()->isVisible());
        std::set<int> columns;
        for (int i = 0; i < list->count(); ++i) {
            const QRect r = list->visualItemRect(list->item(i));
            EXPECT_TRUE(list->viewport()->rect().contains(r))
                << list->item(i)->text().toStdString();
            columns.insert(r.left());
        }
        EXPECT_EQ(columns.size(), id == ModuleId::Aperture ? 2u : 1u);
    }
}

namespace {

// The controls the Tab key should stop at, in reading order: the panels from left to right, then
// the terminal below them and what stands beside it (on `canvas`), then the status bar; in each,
// from top to bottom and left to right. A set of exclusive radio buttons is one stop, named by
// the box that holds them.
std::vector<QWidget*> tabStopsInReadingOrder(QWidget& window, const QWidget& canvas) {
    const auto isStop = [&window](const QWidget* w) {
        return w != &window && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
               w->isVisibleTo(&window) && w->isEnabled();
    };
    std::vector<QWidget*> stops;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        bool inside = false;
        for (QWidget* up = w->parentWidget(); up && up != &window; up = up->parentWidget()) {
            inside = inside || isStop(up);
        }
        if (!isStop(w) || inside) {
            continue;
        }
        if (qobject_cast<QRadioButton*>(w)) {
            w = w->parentWidget();
        }
        if (std::find(stops.begin(), stops.end(), w) == stops.end()) {
            stops.push_back(w);
        }
    }
    const auto key = [&window, &canvas](QWidget* w) {
        QWidget* area = w;
        while (area->parentWidget() != &window && area->parentWidget() != &canvas) {
            area = area->parentWidget();
        }
        const QPoint at = w->mapTo(area, QPoint(0, 0));
        return std::tuple(area->parentWidget() == &canvas ? 0 : 1, area->y(), area->x(), at.y(),
                          at.x());
    };
    std::sort(stops.begin(), stops.end(), [&](QWidget* a, QWidget* b) { return key(a) < key(b); });
    return stops;
}

} // namespace

TEST_F(PanelAccessTest, TabVisitsEveryControlOnceInReadingOrder) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    const std::vector<QWidget*> expected = tabStopsInReadingOrder(f, f.Area().canvas());
    ASSERT_GE(expected.size(), 40u) << "every panel of the full unit and the terminal";
    EXPECT_EQ(expected.back(), static_cast<QWidget*>(f.Help().button()))
        << "the status bar's Help comes last";

    const auto name = [](const QWidget* w) {
        return (w->objectName().isEmpty()
                    ? QString(w->metaObject()->className()) + " " + w->parentWidget()->objectName()
                    : w->objectName())
            .toStdString();
    };
    const auto stopOf = [&](QWidget* w) {
        for (; w; w = w->parentWidget()) {
            if (std::find(expected.begin(), expected.end(), w) != expected.end()) {
                return w;
            }
        }
        return static_cast<QWidget*>(nullptr);
    };
    std::vector<std::string> want;
    for (const QWidget* w : expected) {
        want.push_back(name(w));
    }
    // One round, from the first control back to it.
    expected.front()->setFocus(Qt::TabFocusReason);
    std::vector<std::string> visited;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QWidget* at = stopOf(QApplication::focusWidget());
        visited.push_back(at ? name(at) : "(not a control)");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(visited, want);
    EXPECT_EQ(stopOf(QApplication::focusWidget()), expected.front()) << "and round again";
}

TEST_F(PanelAccessTest, SpinEditsAndEntriesAreNamedAndAScreenReadersValueGoesOutWithinLimits) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    for (const ModuleId id : kAllModuleIds) {
        TPlusSpinEdit* adj = f.Panels().panel(id).adj;
        if (!adj) {
            continue;
        }
        SCOPED_TRACE(adj->objectName().toStdString());
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(adj);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::SpinBox);
        EXPECT_EQ(iface->text(QAccessible::Name).toStdString(),
                  id == ModuleId::Polarizer ? "Angle" : "Percentage");
        ASSERT_NE(iface->valueInterface(), nullptr);
        EXPECT_EQ(iface->valueInterface()->minimumValue().toDouble(), adj->MinValue());
        EXPECT_EQ(iface->valueInterface()->maximumValue().toDouble(), adj->MaxValue());
        EXPECT_EQ(iface->text(QAccessible::Value).toStdString(),
                  QString::number(adj->Value(), 'f', 2).toStdString());
    }
    const std::pair<QWidget*, QString> entries[] = {
        {f.Panels().SlitXPosEdit, "X Size:"}, {f.Panels().SlitYPosEdit, "Y Size:"},
        {f.Panels().SlitTPosEdit, "Theta:"},  {f.Panels().IllumAdj1, "Illum #1"},
        {f.Panels().IllumAdj2, "Illum #2"},   {f.Panels().FilterWheelPosAdj, "Position"},
    };
    for (const auto& [entry, caption] : entries) {
        // A screen reader reads an entry's caption from what labels it: first its own label,
        // then the boxes around it.
        QStringList labels;
        for (const auto& [other, relation] :
             QAccessible::queryAccessibleInterface(entry)->relations(QAccessible::Label)) {
            labels << other->text(QAccessible::Name);
        }
        EXPECT_EQ(labels.value(0).toStdString(), caption.toStdString())
            << entry->objectName().toStdString();
    }

    // A value a screen reader sets is the operator's: within the limits it goes to the unit;
    // outside them nothing does.
    QAccessibleValueInterface* a3 =
        QAccessible::queryAccessibleInterface(f.Panels().panel(ModuleId::A3).adj)->valueInterface();
    const std::size_t before = sim->received(1).size();
    a3->setCurrentValue(150.0);
    a3->setCurrentValue(41.0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto lines = sim->received(1);
            return std::find(lines.begin() + static_cast<long>(before), lines.end(),
                             ";A3:AP 41.0") != lines.end();
        },
        kWaitMs));
    std::vector<std::string> a3Lines;
    const auto lines = sim->received(1);
    for (std::size_t i = before; i < lines.size(); ++i) {
        if (lines[i].rfind(";A3:", 0) == 0) {
            a3Lines.push_back(lines[i]);
        }
    }
    EXPECT_EQ(a3Lines, std::vector<std::string>{";A3:AP 41.0"});
}
