// The status history of the running panel on the simulated unit: what the polls and the
// operator's commands leave in it, and its window opened from the panel.
#include "HistoryOpener.h"
#include "ModulePanels.h"
#include "NullServices.h"
#include "PortDir.h"
#include "QtPrinters.h"
#include "ScriptedWidgetPrompts.h"
#include "StatusHistory.h"
#include "StatusLayout.h"
#include "StatusTimeline.h"
#include "StatusTimelineWindow.h"
#include "TMainForm.h"
#include "UnitControl.h"
#include "sim/Simulator.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavro;
using namespace tavro::test;

namespace {

// Upper bound for every wait in this file, since the simulator and the panel's timers run in real
// time.
constexpr int kWaitMs = 30000;
// kEver and kNever are the ends of the widest time range; passed as bounds to marks, gaps and
// cursor so that the whole history is covered.
constexpr std::int64_t kEver = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

// A small unit: a hexadecimal cube attenuator (A3) and the filter wheel.
sim::UnitConfig smallUnit() {
    // Index 4 is A3, counting AT and then A0 to A2 before it. With the filter wheel, these are the
    // only two modules the later test expects to have records.
    sim::UnitConfig c;
    c.attenuators[4] = sim::AttenuatorConfig::cube(true, 20.0);
    c.filterWheel = true;
    c.filterPosition = 2;
    return c;
}

class HistoryPanel : public ::testing::Test {
protected:
    // dir is declared before sim, so it is built first and its path is ready here. Sleeping is a
    // no-op so start-up's pauses cost nothing. Quitting is counted instead of done, and the scan
    // timings are shortened. The wait ends when the task timer runs, which means start-up has
    // finished, or when start-up has quit.
    HistoryPanel() : sim(dir.path(), smallUnit(), 1) {
        std::string error;
        EXPECT_TRUE(sim.start(&error)) << error;
        form = std::make_unique<TMainForm>(
            MainFormEnvironment{.prompts = prompts,
                                .keys = keys,
                                .launcher = launcher,
                                .portTable = PortTable(dir.path()),
                                .sleep = [](int) {},
                                .quit = [this] { ++quits; },
                                .scanTimings = PortScan::Timings{300, 300}});
        form->show();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return form->TaskTimer->isActive() || quits > 0; }, kWaitMs));
    }

    const StatusHistory& history() const { return form->History(); }

    // Copies every mark of the whole history whose origin matches, keeping the history's order.
    std::vector<StatusHistory::Mark> marks(ExchangeOrigin origin) const {
        std::vector<StatusHistory::Mark> out;
        for (const auto& m : history().marks(kNever, kEver)) {
            if (m.origin == origin) {
                out.push_back(m);
            }
        }
        return out;
    }
    // True when any mark of that origin carries exactly this command text.
    bool marked(ExchangeOrigin origin, const std::string& command) const {
        const auto all = marks(origin);
        return std::any_of(all.begin(), all.end(),
                           [&](const auto& m) { return m.command == command; });
    }

    // Waits for `count` more polls of the filter wheel, the last module polled.
    bool polled(std::size_t count) {
        // Counts the exact filter-wheel status queries the simulator has received. Since that
        // module is polled last, each new one closes a full poll cycle.
        const auto polls = [&] {
            const auto lines = sim.received(1);
            return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), ";FW:SS?"));
        };
        // The target is fixed before waiting. For example, with 5 queries seen and count 2, the
        // wait lasts until 7 have arrived and the control has finished storing that cycle's
        // results.
        const std::size_t target = polls() + count;
        return QTest::qWaitFor(
            [&] { return polls() >= target && !form->Control().UpdatingStatus(); }, kWaitMs);
    }

    PortDir dir;
    sim::Simulator sim;
    ScriptedWidgetPrompts prompts;
    NoKeys keys;
    NoLauncher launcher;
    int quits = 0;
    // Declared last, so the form is destroyed before the simulator and the port directory it uses.
    std::unique_ptr<TMainForm> form;
};

// Returns the texts of the checked items, in list order.
QStringList tickedCaptions(QListWidget* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) {
        if (box->item(i)->checkState() == Qt::Checked) {
            out << box->item(i)->text();
        }
    }
    return out;
}

// Builds an angle-only wheel event (no pixel delta) and delivers it synchronously. An angleY of
// 120 is one standard notch.
void sendWheel(QWidget& w, QPoint at, int angleY) {
    QWheelEvent event(QPointF(at), QPointF(w.mapToGlobal(at)), QPoint(), QPoint(0, angleY),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &event);
}

} // namespace

TEST_F(HistoryPanel, TheButtonAndCtrlHOpenTheWindowAndTheButtonCoversNothing) {
    QPushButton* button = form->findChild<QPushButton*>("HistoryButton");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(button->isEnabled());
    // Among the panels and the terminal it stands beside.
    for (QWidget* w : button->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w != button && w->isVisible()) {
            EXPECT_FALSE(w->geometry().intersects(button->geometry()))
                << w->objectName().toStdString();
        }
    }

    EXPECT_EQ(form->HistoryWindow().window(), nullptr) << "made on first use";
    QTest::mouseClick(button, Qt::LeftButton);
    StatusTimelineWindow* window = form->HistoryWindow().window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Closing keeps the window object: the same pointer is expected after Ctrl+H.
    window->close();

    // From the terminal's entry, where Ctrl with a letter could be taken as editing.
    form->activateWindow();
    form->SendEdit->setFocus();
    // Focus only arrives through the event loop once the form is active, so it is awaited before
    // the key is sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->SendEdit->hasFocus(); }, kWaitMs));
    QTest::keyClick(form->SendEdit, Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(form->HistoryWindow().window(), window) << "one window, raised again";
    EXPECT_EQ(form->SendEdit->currentText(), QString()) << "the key went to the shortcut only";
}

TEST_F(HistoryPanel, PollsAndCommandsOfTheRunningPanelFillTheHistory) {
    // Two cycles, so that both modules on the unit have been sampled at least once.
    ASSERT_TRUE(polled(2));
    EXPECT_EQ(history().kind(ModuleId::A3), StatusLayout::Kind::Cube);
    EXPECT_EQ(history().kind(ModuleId::FilterWheel), StatusLayout::Kind::FilterWheel);
    for (const ModuleId id : kAllModuleIds) {
        // Only the two modules configured on the simulated unit may have records; every other
        // module must have none.
        const bool polledModule = id == ModuleId::A3 || id == ModuleId::FilterWheel;
        EXPECT_EQ(history().hasRecords(id), polledModule) << index(id);
    }
    for (const ModuleId id : {ModuleId::A3, ModuleId::FilterWheel}) {
        // The reading at the latest poll time must equal the word the control holds now.
        const StatusHistory::Reading r = history().at(id, history().cursor(id, kEver).lastPoll());
        EXPECT_EQ(r.state, StatusHistory::State::Word) << index(id);
        EXPECT_EQ(r.word, form->Control().StatusWord(id)) << index(id);
    }
    EXPECT_FALSE(marks(ExchangeOrigin::StartUp).empty()) << "discovery and read-back";
    EXPECT_TRUE(marks(ExchangeOrigin::Poll).empty());
    for (const auto& m : history().marks(kNever, kEver)) {
        EXPECT_NE(m.command, ";FW:SS?") << "the poll's queries are its samples";
    }

    // The operator's Home and a line from the terminal.
    QTest::mouseClick(form->Panels().panel(ModuleId::FilterWheel).homeButton, Qt::LeftButton);
    form->SendEdit->setEditText(";A3:ID");
    QTest::keyClick(form->SendEdit, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return marked(ExchangeOrigin::Operator, ";FW:HM") &&
                   marked(ExchangeOrigin::Terminal, ";A3:ID");
        },
        kWaitMs));
    // The terminal's line is marked only under its own origin.
    EXPECT_FALSE(marked(ExchangeOrigin::Operator, ";A3:ID"));

    // A unit that stops answering leaves a gap.
    sim.setSilent(true);
    ASSERT_TRUE(polled(2));
    sim.setSilent(false);
    ASSERT_TRUE(polled(1));
    EXPECT_FALSE(history().gaps(ModuleId::FilterWheel, kNever, kEver).empty());
    EXPECT_FALSE(history().gaps(ModuleId::A3, kNever, kEver).empty());
}

TEST_F(HistoryPanel, TheWindowZoomsAndReadsOutThePanelsHistory) {
    ASSERT_TRUE(polled(3));
    // Without new samples, lastPoll and the word read below stay fixed.
    form->StatusTimer->stop(); // the history holds still under the cursor
    form->HistoryWindow().open();
    StatusTimelineWindow& window = *form->HistoryWindow().window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    StatusTimeline& timeline = window.timeline();
    auto* readout = window.findChild<QLabel*>("CursorReadout");
    ASSERT_NE(readout, nullptr);

    // laneRect is optional; lane 0 of the filter wheel gives the row the mouse is placed on.
    const auto lane = timeline.laneRect(ModuleId::FilterWheel, 0);
    ASSERT_TRUE(lane);
    const int y = lane->center().y();
    const int x = timeline.plotRect().center().x();
    const double before = timeline.msPerPixel();
    sendWheel(timeline, QPoint(x, y), 120);
    EXPECT_LT(timeline.msPerPixel(), before) << "a notch forward zooms in";

    // Just before the filter wheel's latest poll: the word the panel shows, with the captions
    // its status list ticks.
    const std::int64_t lastPoll = history().cursor(ModuleId::FilterWheel, kEver).lastPoll();
    // Puts the latest poll inside the view. The x position is floored and moved two pixels left,
    // so the time read lies just before that poll.
    timeline.setView(lastPoll - 10000, 20.0);
    const int at = static_cast<int>(std::floor(timeline.xOf(lastPoll))) - 2;
    const StatusHistory::Reading shown = history().at(ModuleId::FilterWheel, timeline.timeAt(at));
    ASSERT_EQ(shown.state, StatusHistory::State::Word);
    ASSERT_EQ(shown.word, form->Control().StatusWord(ModuleId::FilterWheel));
    // Hovering updates the readout label for the time under the cursor.
    QTest::mouseMove(&timeline, QPoint(at, y));
    const QStringList captions =
        tickedCaptions(form->Panels().panel(ModuleId::FilterWheel).statusBox);
    // The readout ends with "FW <word>: " followed by the panel's ticked captions, joined by
    // commas.
    const QString expected =
        QStringLiteral("FW %1: %2").arg(shown.word).arg(captions.join(QStringLiteral(", ")));
    EXPECT_TRUE(readout->text().endsWith(expected))
        << readout->text().toStdString() << " / " << expected.toStdString();
}
