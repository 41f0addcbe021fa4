// The whole panel on the simulated unit: start-up, read-back, the queue and the poll on the wire,
// the operator's controls, and boxes whose nested event loops let timers and clicks through.
#include "EntryField.h"
#include "ModuleHandlers.h"
#include "ModulePanels.h"
#include "NullServices.h"
#include "PortDir.h"
#include "PtyPeer.h"
#include "QtPrinters.h"
#include "ScriptedWidgetPrompts.h"
#include "StartUpOver.h"
#include "TMainForm.h"
#include "TWZComPort.h"
#include "TerminalPanel.h"
#include "TranscriptView.h"
#include "UnitControl.h"
#include "panels/PanelArea.h"
#include "panels/UnitStatusBar.h"
#include "sim/Simulator.h"
#include "sim/Unit.h"

#include "SpinArrowButton.h"
#include "TPlusSpinEdit.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace tavro;
using namespace tavro::test;

namespace {

constexpr int kWaitMs = 20000;

class ManualKeys : public KeyState {
public:
    bool space = false;
    bool spaceHeld() override { return space; }
    bool leftShiftHeld() override { return false; }
};

class RecordingLauncher : public ProcessLauncher {
public:
    bool startDetached(const QString&, const QStringList&, const QString&) override {
        ++starts;
        return true;
    }
    int starts = 0;
};

class PanelTest : public ::testing::Test {
protected:
    // Starts the panel on the simulated unit (on port 1) and waits until start-up is over.
    TMainForm& start(sim::UnitConfig config) {
        config.accessCode = "7654321";
        sim = std::make_unique<sim::Simulator>(dir.path(), std::move(config), 1);
        std::string error;
        EXPECT_TRUE(sim->start(&error)) << error;
        return startPanel();
    }

    TMainForm& startPanel() {
        form = std::make_unique<TMainForm>(
            MainFormEnvironment{.prompts = prompts,
                                .keys = keys,
                                .launcher = launcher,
                                .portTable = PortTable(dir.path()),
                                .accessCode = [] { return std::optional<std::string>("7654321"); },
                                .sleep = [](int) {},
                                .quit = [this] { ++quits; },
                                .scanTimings = PortScan::Timings{300, 300}});
        form->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return startUpOver(*form) || quits > 0; }, kWaitMs));
        return *form;
    }

    std::vector<std::string> unitLines() const { return sim->received(1); }

    // Waits until the unit has received `line` (after `from` lines), and returns its index.
    std::optional<std::size_t> waitForLine(const std::string& line, std::size_t from = 0) {
        std::optional<std::size_t> at;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                const auto lines = unitLines();
                for (std::size_t i = from; i < lines.size(); ++i) {
                    if (lines[i] == line) {
                        at = i;
                        return true;
                    }
                }
                return false;
            },
            kWaitMs));
        return at;
    }

    // The lines since `from` that `keep` selects, once the queue has sent what waited.
    std::vector<std::string> linesSince(std::size_t from,
                                        const std::function<bool(const std::string&)>& keep) {
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return form->Control().queue().QueuedCount() == 0; }, kWaitMs));
        const auto lines = unitLines();
        std::vector<std::string> out;
        std::copy_if(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end(),
                     std::back_inserter(out), keep);
        return out;
    }

    ModulePanels& panels() { return form->Panels(); }
    bool ticked(QListWidget* box, const QString& caption) {
        for (int i = 0; i < box->count(); ++i) {
            if (box->item(i)->text() == caption) {
                return box->item(i)->checkState() == Qt::Checked;
            }
        }
        ADD_FAILURE() << "no item " << caption.toStdString();
        return false;
    }

    PortDir dir;
    std::unique_ptr<sim::Simulator> sim;
    ScriptedWidgetPrompts prompts;
    ManualKeys keys;
    RecordingLauncher launcher;
    int quits = 0;
    std::unique_ptr<TMainForm> form;
};

bool isPoll(const std::string& line) {
    return line.size() > 3 && line.compare(line.size() - 3, 3, "SS?") == 0;
}

} // namespace

TEST_F(PanelTest, FullUnitIsLaidOutReadBackAndPolledWithTheSetCommandsInOneBatch) {
    sim::UnitConfig unit = sim::UnitConfig::demoUnit();
    // Long enough that a poll sees it on a loaded machine.
    unit.motion.homingTime = std::chrono::milliseconds(6000);
    TMainForm& f = start(unit);
    std::vector<int> lefts;
    for (const ModuleId id : kAllModuleIds) {
        ASSERT_TRUE(panels().panel(id).group->isVisible()) << index(id);
        lefts.push_back(panels().panel(id).group->x());
    }
    EXPECT_EQ(lefts, (std::vector<int>{5, 210, 365, 520, 675, 830, 985, 1140, 1295, 1450, 1605,
                                       1776, 1939}));
    EXPECT_EQ(f.Area().designSize().width(), 2116);
    EXPECT_EQ(f.StatusBar().field(UnitStatusBar::Field::Mode), "Simulated unit");
    EXPECT_EQ(f.StatusBar().field(UnitStatusBar::Field::Port),
              QString("COM1 (%1)").arg(QString::fromStdString(sim->slavePath(1))));
    EXPECT_EQ(panels().panel(ModuleId::TubeLens).group->y(), 0);
    EXPECT_EQ(panels().panel(ModuleId::ModuleController).group->y(), 0);

    // The values the demo unit starts with.
    EXPECT_EQ(panels().panel(ModuleId::AT).adj->Value(), 10.0);
    EXPECT_EQ(panels().panel(ModuleId::A2).adj->Value(), 45.5) << "hexadecimal cube";
    EXPECT_EQ(panels().panel(ModuleId::A4).adj->Value(), 20.0) << "decimal cube";
    EXPECT_EQ(panels().panel(ModuleId::Polarizer).adj->Value(), 12.5);
    EXPECT_EQ(panels().WLButtons->checkedId(), 1);
    EXPECT_EQ(panels().FilterWheelPosAdj->currentText(), "2");
    EXPECT_EQ(panels().IllumAdj1->text(), "250");
    EXPECT_EQ(panels().IllumAdj2->text(), "500");
    EXPECT_TRUE(panels().attenuator(3).shutterClose->isVisibleTo(panels().attenuator(3).group));
    EXPECT_FALSE(panels().attenuator(0).shutterClose->isVisibleTo(panels().attenuator(0).group));
    EXPECT_TRUE(prompts.textsOf("error").empty());

    // The read-back's queries on the wire, in order; then the set commands of the controls
    // whose value moved go out together on the first task tick (the wavelength through its
    // radio group; the filter wheel's list selected by program sends nothing), then the polls.
    const auto readBack = waitForLine(";SL:SA?");
    ASSERT_TRUE(readBack);
    const auto firstPoll = waitForLine(";SL:SS?", *readBack);
    ASSERT_TRUE(firstPoll);
    const auto lines = unitLines();
    const std::vector<std::string> expected = {
        ";SL:SA?",     ";SL:SA?",  ";SL:SP?",       ";SL:SZ?",    ";AT:AP?",     ";A0:AP?",
        ";A1:AP?",     ";A2:AP?",  ";A3:AP?",       ";A4:AP?",    ";A5:AP?",     ";TL:WL?",
        ";LA:AT:AP?",  ";RP:PA?",  ";FW:FP?",       ";MC:IL?",    ";AT:AP 10.0", ";A2:AP 01C7",
        ";A4:AP 20.0", ";TL:WL 2", ";LA:AT:AP 5.0", ";RP:PA 12.5"};
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(*readBack),
                                       lines.begin() + static_cast<long>(*firstPoll)),
              expected);
    for (std::size_t i = 0; i < *firstPoll; ++i) {
        EXPECT_FALSE(isPoll(lines[i])) << "no poll before start-up's batch: " << lines[i];
    }

    // A command queued now goes out between two polls, never inside one.
    const std::size_t before = unitLines().size();
    QTest::mouseClick(panels().panel(ModuleId::FilterWheel).homeButton, Qt::LeftButton);
    const auto home = waitForLine(";FW:HM", before);
    ASSERT_TRUE(home);
    ASSERT_TRUE(waitForLine(";FW:SS?", *home));
    const auto after = unitLines();
    const std::vector<std::string> pollOrder = {";SL:SS?", ";AT:SS?",    ";A0:SS?", ";A1:SS?",
                                                ";A2:SS?", ";A3:SS?",    ";A4:SS?", ";A5:SS?",
                                                ";TL:SS?", ";LA:AT:SS?", ";RP:SS?", ";FW:SS?"};
    // The line before the Home is either a poll's last query or a command: never a poll cut short.
    std::size_t start = *home;
    while (start > 0 && isPoll(after[start - 1])) {
        --start;
    }
    const std::size_t pollLength = *home - start;
    EXPECT_TRUE(pollLength == 0 || pollLength % pollOrder.size() == 0) << pollLength;

    // The status lists follow the unit: the filter wheel homes, so it shows "Motor Homing".
    QListWidget* wheel = panels().panel(ModuleId::FilterWheel).statusBox;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked(wheel, "Motor Homing"); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked(wheel, "Motor In Posiiton"); }, kWaitMs));
    EXPECT_TRUE(ticked(panels().panel(ModuleId::Polarizer).statusBox, "Motor Calibrated"));
}

TEST_F(PanelTest, ReadBackValuesEqualToTheControlsAtCreationSendNothing) {
    sim::UnitConfig unit;
    unit.attenuators[0] = sim::AttenuatorConfig::cube(true, 0.0);
    unit.tubeLens = true;
    unit.tubeLensPosition = 1; // the button chosen at creation
    unit.laserAttenuator = true;
    unit.polarizer = true;
    unit.filterWheel = true;
    unit.filterPosition = 4;
    start(unit);
    EXPECT_EQ(panels().WLButtons->checkedId(), 0);
    EXPECT_EQ(panels().FilterWheelPosAdj->currentIndex(), 3);
    EXPECT_EQ(panels().FilterWheelPosAdj->currentText(), "4");
    const auto readBack = waitForLine(";AT:AP?");
    ASSERT_TRUE(readBack);
    const auto firstPoll = waitForLine(";AT:SS?", *readBack);
    ASSERT_TRUE(firstPoll);
    const auto lines = unitLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(*readBack),
                                       lines.begin() + static_cast<long>(*firstPoll)),
              (std::vector<std::string>{";AT:AP?", ";TL:WL?", ";LA:AT:AP?", ";RP:PA?", ";FW:FP?"}))
        << "only the read-back's queries before the first poll";
}

TEST_F(PanelTest, BoxesOpenInsideAnExchangeLetNoOtherExchangeStart) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    ASSERT_TRUE(waitForLine(";SL:SS?"));

    // An exchange that ends in the time-out box: the unit is silent and boxes are on.
    f.ComPort()->setShowErrors(true);
    f.ComPort()->setResponseTime(300);
    sim->setSilent(true);
    std::size_t linesAtBox = 0;
    int boxes = 0;
    prompts.whileOpen = [&](const ScriptedWidgetPrompts::Box& box) {
        if (box.kind != "abortretry" || boxes++ > 0) {
            return;
        }
        linesAtBox = sim->received(1).size();
        // Everything a nested event loop may deliver: both timer ticks, a Home click that
        // queues, the polarizer's Home that would go out at once, and a terminal send.
        f.TaskTimerTimer();
        f.StatusTimerTimer();
        QTest::mouseClick(panels().panel(ModuleId::TubeLens).homeButton, Qt::LeftButton);
        QTest::mouseClick(panels().panel(ModuleId::Polarizer).homeButton, Qt::LeftButton);
        f.Terminal().SendEdit->setEditText(";A5:SS?");
        QTest::mouseClick(f.SendBtn, Qt::LeftButton);
        QTest::qWait(400);
        EXPECT_EQ(sim->received(1).size(), linesAtBox) << "nothing reached the line";
    };
    f.QueuedCommandToPort(";A1:HM");
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes > 0; }, kWaitMs));
    prompts.whileOpen = nullptr;
    EXPECT_EQ(sim->received(1).size(), linesAtBox);

    // Once the line is free again, what the box let through goes out, in order, once each.
    sim->setSilent(false);
    f.ComPort()->setShowErrors(false);
    f.ComPort()->setResponseTime(1000);
    const auto tl = waitForLine(";TL:HM", linesAtBox);
    ASSERT_TRUE(tl);
    const auto lines = unitLines();
    ASSERT_GE(lines.size(), *tl + 3);
    EXPECT_EQ(lines[*tl + 1], ";RP:HM");
    EXPECT_EQ(lines[*tl + 2], ";A5:SS?");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ";A1:HM"), 1);
}

TEST_F(PanelTest, LostPortAsksOnceAndPollsNoMore) {
    for (const auto answer : {Prompts::Answer::Yes, Prompts::Answer::No}) {
        quits = 0;
        launcher.starts = 0;
        prompts.boxes.clear();
        TMainForm& f = start(sim::UnitConfig::demoUnit());
        ASSERT_TRUE(waitForLine(";SL:SS?"));
        prompts.answers = {answer};
        prompts.whileOpen = [&](const ScriptedWidgetPrompts::Box&) {
            f.TaskTimerTimer();
            f.StatusTimerTimer();
        };
        ASSERT_TRUE(sim->vanishPort(1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return quits > 0; }, kWaitMs));
        prompts.whileOpen = nullptr;
        EXPECT_EQ(prompts.textsOf("yesno"),
                  std::vector<QString>{"Port no longer available, restart?"});
        EXPECT_EQ(launcher.starts, answer == Prompts::Answer::Yes ? 1 : 0);
        EXPECT_EQ(f.ComPort(), nullptr);
        EXPECT_FALSE(f.StatusTimer->isActive());
        EXPECT_FALSE(f.TaskTimer->isActive());
        QTest::qWait(1500);
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(prompts.textsOf("yesno").size(), 1u);
        form.reset();
        sim.reset();
    }
}

TEST_F(PanelTest, SpinArrowsShuttersAndHomeButtons) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    ASSERT_TRUE(waitForLine(";SL:SS?"));

    // A held arrow queues one command per step.
    TPlusSpinEdit* a0 = panels().panel(ModuleId::A0).adj;
    a0->SetInitialRepeatDelay(100);
    a0->SetRepeatInterval(50);
    const std::size_t before = unitLines().size();
    QTest::mousePress(a0->upButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return a0->Value() >= 4.0; }, kWaitMs));
    QTest::mouseRelease(a0->upButton(), Qt::LeftButton);
    const int steps = static_cast<int>(a0->Value());
    const std::string last = ";A0:AP " + std::to_string(steps) + ".0";
    ASSERT_TRUE(waitForLine(last, before));
    const auto lines = unitLines();
    std::vector<std::string> a0Lines;
    for (std::size_t i = before; i < lines.size(); ++i) {
        if (lines[i].rfind(";A0:AP ", 0) == 0) {
            a0Lines.push_back(lines[i]);
        }
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= steps; ++i) {
        expected.push_back(";A0:AP " + std::to_string(i) + ".0");
    }
    EXPECT_EQ(a0Lines, expected);
    EXPECT_EQ(f.Registry().attenuator(1).Position, steps);

    // The polarizer's Home overtakes the commands that wait in the queue.
    f.TaskTimer->stop();
    const std::size_t mark = unitLines().size();
    QTest::mouseClick(panels().panel(ModuleId::A3).homeButton, Qt::LeftButton);
    QTest::mouseClick(panels().panel(ModuleId::Polarizer).homeButton, Qt::LeftButton);
    EXPECT_EQ(f.Control().queue().QueuedCount(), 1);
    const auto rp = waitForLine(";RP:HM", mark);
    ASSERT_TRUE(rp);
    f.TaskTimer->start();
    const auto a3 = waitForLine(";A3:HM", mark);
    ASSERT_TRUE(a3);
    EXPECT_LT(*rp, *a3);

    // A cube's shutter box: the operator's tick closes it; the next polls follow the unit.
    QCheckBox* shutter = panels().attenuator(3).shutterClose; // A2
    QTest::mouseClick(shutter, Qt::LeftButton);
    EXPECT_TRUE(shutter->isChecked());
    ASSERT_TRUE(waitForLine(";A2:SH 0", mark));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ticked(panels().attenuator(3).statusBox, "Shutter Closed"); }, kWaitMs));
    EXPECT_TRUE(shutter->isChecked());
    const std::size_t closedAt = unitLines().size();
    QTest::mouseClick(shutter, Qt::LeftButton);
    ASSERT_TRUE(waitForLine(";A2:SH 1", closedAt));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !ticked(panels().attenuator(3).statusBox, "Shutter Closed"); }, kWaitMs));
    EXPECT_FALSE(shutter->isChecked());

    // Polls that change the box: the unit's shutter closes and opens without the panel (a
    // command straight to the unit), the box follows, and nothing goes out for it.
    const std::size_t quiet = unitLines().size();
    ASSERT_TRUE(sim->ask(";A2:SH 0"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shutter->isChecked(); }, kWaitMs));
    ASSERT_TRUE(sim->ask(";A2:SH 1"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shutter->isChecked(); }, kWaitMs));
    // A command queued by the change would go out before the next poll ends.
    const auto lastChange = unitLines().size();
    ASSERT_TRUE(waitForLine(";FW:SS?", lastChange));
    EXPECT_TRUE(shutter->isEnabled());
    const auto all = unitLines();
    for (std::size_t i = quiet; i < all.size(); ++i) {
        EXPECT_TRUE(isPoll(all[i])) << "only polls while the unit moved its shutter: " << all[i];
    }
    EXPECT_EQ(std::count(all.begin(), all.end(), ";A2:SH 0"), 1);
}

TEST_F(PanelTest, TypedEntriesGoOutOnlyWithEnterAndWithinTheirLimits) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    ASSERT_TRUE(waitForLine(";SL:SS?"));
    ModulePanels& p = panels();
    EntryField* x = p.SlitXPosEdit;
    EntryField* illum = p.IllumAdj1;
    // The field's background: the active-border colour while it is edited, else the window's.
    const QColor window = QGuiApplication::palette().color(QPalette::Active, QPalette::Base);
    auto colour = [](const EntryField* e) { return e->palette().color(QPalette::Base); };
    auto focus = [&](EntryField* e) {
        e->setFocus();
        return QTest::qWaitFor([&] { return e->hasFocus(); }, kWaitMs);
    };
    f.activateWindow();

    // Typing and leaving sends nothing and keeps the text, in the window colour.
    ASSERT_TRUE(focus(x));
    EXPECT_EQ(colour(x), EntryField::activeBorderColor()) << "on focus";
    x->selectAll();
    QTest::keyClicks(x, "12");
    ASSERT_TRUE(focus(illum));
    EXPECT_EQ(colour(x), window) << "on leaving";
    EXPECT_EQ(x->text(), "12");
    EXPECT_EQ(f.Control().queue().QueuedCount(), 0);

    // Letters never reach an illumination level, typed or pasted.
    illum->selectAll();
    QTest::keyClicks(illum, "7a;b0");
    EXPECT_EQ(illum->text(), "70");
    illum->selectAll();
    illum->insert(QStringLiteral("5;FW:HM"));
    EXPECT_EQ(illum->text(), "70") << "a paste with letters is refused whole";
    illum->end(false);
    illum->insert(QStringLiteral("1"));
    const std::size_t before = unitLines().size();
    QTest::keyClick(illum, Qt::Key_Return);
    EXPECT_EQ(colour(illum), window) << "after a handled Enter";
    ASSERT_TRUE(waitForLine(";MC:IL 0,701", before));

    // Enter in each field, within and beyond its limits (the demo unit: largest size 2500,
    // sizes 1000 by 1000, rotation 0, levels 250 and 500; the level of Illum #1 is now 701).
    const struct {
        EntryField* field;
        const char* typed;
        const char* command; // nullptr: refused, nothing sent
        const char* shown;   // the field's text afterwards
    } entries[] = {
        {x, "2500.50", nullptr, "1000"},
        {x, "12.50", ";SL:SP 12.5,1000", "12.50"},
        {p.SlitYPosEdit, "3000", nullptr, "1000"}, // checked against its own limit
        {p.SlitYPosEdit, "20", ";SL:SP 12.5,20", "20"},
        {p.SlitTPosEdit, "451", nullptr, "0"},
        {p.SlitTPosEdit, "-45", ";SL:SA -45", "-45"},
        {p.IllumAdj2, "1001", nullptr, "500"},
        {p.IllumAdj2, "0300", ";MC:IL 1,0300", "0300"},
    };
    EntryField* last = illum;
    for (const auto& e : entries) {
        SCOPED_TRACE(e.field->objectName().toStdString() + " " + e.typed);
        ASSERT_TRUE(focus(e.field));
        if (last != e.field) {
            EXPECT_EQ(colour(last), window) << "the field left";
        }
        last = e.field;
        e.field->selectAll();
        QTest::keyClicks(e.field, e.typed);
        EXPECT_EQ(colour(e.field), EntryField::activeBorderColor()) << "with each key";
        const std::size_t mark = unitLines().size();
        QTest::keyClick(e.field, Qt::Key_Return);
        EXPECT_EQ(e.field->text(), e.shown);
        EXPECT_EQ(colour(e.field), window) << "after a handled Enter";
        if (e.command) {
            ASSERT_TRUE(waitForLine(e.command, mark));
        } else {
            EXPECT_EQ(f.Control().queue().QueuedCount(), 0);
        }
        QTest::keyClick(e.field, Qt::Key_End);
        EXPECT_EQ(colour(e.field), EntryField::activeBorderColor()) << "a key after the Enter";
    }
    // A Y size beyond the largest, typed without its Enter, does not go out with X: the last
    // accepted Y does, and comes back into its field.
    ASSERT_TRUE(focus(p.SlitYPosEdit));
    p.SlitYPosEdit->selectAll();
    QTest::keyClicks(p.SlitYPosEdit, "3000");
    ASSERT_TRUE(focus(x));
    x->selectAll();
    QTest::keyClicks(x, "12.50");
    {
        const std::size_t mark = unitLines().size();
        QTest::keyClick(x, Qt::Key_Return);
        ASSERT_TRUE(waitForLine(";SL:SP 12.5,20", mark));
    }
    EXPECT_EQ(p.SlitYPosEdit->text(), "20");
    EXPECT_EQ(f.Registry().ApertureX, 12.5);
    EXPECT_EQ(f.Registry().ApertureY, 20);
    EXPECT_EQ(f.Registry().ApertureTheta, -45);
    EXPECT_EQ(f.Registry().Illumination2, 300);

    // Text that does not convert: the error box, the text kept, still shown as edited.
    ASSERT_TRUE(focus(x));
    x->selectAll();
    QTest::keyClicks(x, "abc");
    QTest::keyClick(x, Qt::Key_Return);
    EXPECT_EQ(prompts.textsOf("error"),
              std::vector<QString>{"'abc' is not a valid floating point value"});
    EXPECT_EQ(x->text(), "abc");
    EXPECT_EQ(colour(x), EntryField::activeBorderColor());
    EXPECT_EQ(f.Control().queue().QueuedCount(), 0);
}

TEST_F(PanelTest, TerminalHistoryAndAnEmptyCommandInManualPortMode) {
    PtyPeer peer;
    dir.link(3, peer.pty.slavePath());
    peer.start([](const std::string&) { return std::optional<std::string>("OK\r"); });
    keys.space = true;
    prompts.onDialog = [](QDialog& d) {
        auto* list = d.findChild<QComboBox*>("listPorts");
        list->setCurrentIndex(list->findData(3));
        return true;
    };
    TMainForm& f = startPanel();
    ASSERT_EQ(quits, 0);
    ASSERT_NE(f.ComPort(), nullptr);
    ASSERT_EQ(f.ComPort()->Port(), 3);
    TerminalPanel& t = f.Terminal();
    QComboBox* edit = t.SendEdit;

    // Typed with blanks around it: it goes out and into the history exactly as typed.
    const QString typed = "  ;FW:SS?  ";
    QTest::keyClicks(edit->lineEdit(), typed);
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(edit, Qt::Key_Return);
    }
    EXPECT_EQ(edit->count(), 3) << "every send is appended, repeats included";
    EXPECT_EQ(edit->itemText(0), typed);
    EXPECT_EQ(edit->currentText(), typed);

    QTest::keyClick(edit, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(edit->count(), 3) << "no entry chosen: nothing removed";
    EXPECT_EQ(edit->currentText(), typed) << "and the text is not touched";

    edit->setEditText("");
    QTest::mouseClick(t.SendBtn, Qt::LeftButton);
    EXPECT_EQ(edit->count(), 4);
    EXPECT_EQ(edit->itemText(3), "");
    // The panel needs its event loop to send: wait with it running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.ResponseList->blockCount() >= 8; }, kWaitMs))
        << peer.received();
    EXPECT_EQ(peer.received(), "  ;FW:SS?  \r\n  ;FW:SS?  \r\n  ;FW:SS?  \r\n\r\n");

    // Choosing an entry and Ctrl+Backspace removes that entry.
    edit->setItemText(1, "second");
    edit->setCurrentIndex(1);
    emit edit->activated(1);
    QTest::keyClick(edit->lineEdit(), Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(edit->count(), 3);
    EXPECT_EQ(edit->findText("second"), -1);

    const QStringList transcript = t.ResponseList->toPlainText().split('\n');
    ASSERT_EQ(transcript.size(), 8) << "each exchange: command and reply";
    EXPECT_TRUE(transcript[6].endsWith(") ")) << "the empty command";
    EXPECT_TRUE(transcript[7].endsWith(") OK"));

    // The history keeps its newest entries only.
    t.setMaxHistory(3);
    for (const char* c : {"a", "b", "c", "d"}) {
        edit->setEditText(c);
        t.send();
    }
    ASSERT_EQ(edit->count(), 3);
    EXPECT_EQ(edit->itemText(0), "b");
    EXPECT_EQ(edit->itemText(2), "d");
}

TEST_F(PanelTest, TerminalNeverShowsAnAccessCodeNorSendsItsMask) {
    PtyPeer peer;
    dir.link(3, peer.pty.slavePath());
    peer.start([](const std::string&) { return std::optional<std::string>("OK\r"); });
    keys.space = true;
    prompts.onDialog = [](QDialog& d) {
        auto* list = d.findChild<QComboBox*>("listPorts");
        list->setCurrentIndex(list->findData(3));
        return true;
    };
    TMainForm& f = startPanel();
    ASSERT_EQ(quits, 0);
    TerminalPanel& t = f.Terminal();
    QComboBox* edit = t.SendEdit;
    QLineEdit* line = edit->lineEdit();
    f.activateWindow();
    line->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->hasFocus(); }, kWaitMs));
    std::size_t lines = 0;
    auto sent = [&](const std::string& wire) {
        ++lines;
        EXPECT_TRUE(QTest::qWaitFor([&] { return t.ResponseList->blockCount() >= int(2 * lines); },
                                    kWaitMs));
        const std::string all = peer.received();
        return all.size() >= wire.size() &&
               all.compare(all.size() - wire.size(), wire.size(), wire) == 0;
    };

    // Typed in either letter case, alone or behind other commands: the digits go on the line,
    // the history keeps the command masked, and the entry keeps it without its code.
    const struct {
        const char* typed;
        const char* history;
        const char* entry;
        int cursor;
    } cases[] = {
        {";LC:SEC 1111111", ";LC:SEC *******", ";LC:SEC ", 8},
        {";lc:sec 2222222", ";lc:sec *******", ";lc:sec ", 8},
        {";A3:AP?;A3:BOGUS;LC:SEC 1111111", ";A3:AP?;A3:BOGUS;LC:SEC *******",
         ";A3:AP?;A3:BOGUS;LC:SEC ", 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        line->clear();
        QTest::keyClicks(line, c.typed);
        QTest::keyClick(line, Qt::Key_Return);
        EXPECT_TRUE(sent(std::string(c.typed) + "\r\n"));
        EXPECT_EQ(edit->itemText(edit->count() - 1), c.history);
        EXPECT_EQ(edit->currentText(), c.entry);
        EXPECT_EQ(line->cursorPosition(), c.cursor);
    }
    // A command without a code stays in the entry as it was.
    line->clear();
    QTest::keyClicks(line, ";A3:AP?");
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_TRUE(sent(";A3:AP?\r\n"));
    EXPECT_EQ(edit->currentText(), ";A3:AP?");
    ASSERT_EQ(edit->count(), 4);

    // Picking a masked entry, from the list or with the arrow keys, gives the command without
    // its code: typed again, it goes out; sent as it is, no asterisk reaches the unit.
    edit->setCurrentIndex(3);
    edit->setCurrentIndex(0);
    emit edit->activated(0);
    EXPECT_EQ(edit->currentText(), ";LC:SEC ");
    EXPECT_EQ(line->cursorPosition(), 8);
    QTest::keyClicks(line, "3333333");
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_TRUE(sent(";LC:SEC 3333333\r\n"));
    QTest::keyClick(line, Qt::Key_Down); // the one of ";lc:sec 2222222"
    EXPECT_EQ(edit->currentText(), ";lc:sec ");
    QTest::keyClick(line, Qt::Key_Down);
    EXPECT_EQ(edit->currentText(), ";A3:AP?;A3:BOGUS;LC:SEC ");
    EXPECT_EQ(line->cursorPosition(), 24);
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_TRUE(sent(";A3:AP?;A3:BOGUS;LC:SEC \r\n"));
    QTest::keyClick(line, Qt::Key_Up);
    EXPECT_EQ(edit->currentText(), ";lc:sec ");

    // Typing the start of a masked command completes nothing: Enter sends what was typed.
    line->clear();
    QTest::keyClicks(line, ";lc");
    EXPECT_EQ(edit->currentText(), ";lc");

    const std::string wire = peer.received();
    EXPECT_EQ(wire.find('*'), std::string::npos) << wire;
    for (int i = 0; i < edit->count(); ++i) {
        EXPECT_FALSE(edit->itemText(i).contains(QRegularExpression("[0-9]{7}")))
            << edit->itemText(i).toStdString();
    }
    const QString transcript = t.ResponseList->toPlainText();
    for (const char* code : {"1111111", "2222222", "3333333"}) {
        EXPECT_FALSE(transcript.contains(code)) << transcript.toStdString();
    }
    EXPECT_TRUE(transcript.contains(") ;A3:AP?;A3:BOGUS;LC:SEC *******\n"));
}

TEST_F(PanelTest, TaskTickRunsOnlyWhileCommandsWait) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    ASSERT_TRUE(waitForLine(";SL:SS?"));
    // Start-up's batch has gone out: with nothing queued, nothing ticks.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.TaskTimer->isActive(); }, kWaitMs));

    // A click queues a command: the tick starts, sends it, and stops again.
    const std::size_t mark = unitLines().size();
    QTest::mouseClick(panels().panel(ModuleId::FilterWheel).homeButton, Qt::LeftButton);
    EXPECT_TRUE(f.TaskTimer->isActive());
    EXPECT_TRUE(waitForLine(";FW:HM", mark));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.TaskTimer->isActive(); }, kWaitMs));
    EXPECT_EQ(f.Control().queue().QueuedCount(), 0);
}

TEST_F(PanelTest, PollOfUnchangedWordsTouchesNoStatusItem) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    ASSERT_TRUE(waitForLine(";SL:SS?"));
    // The test polls by hand, between two polls of the timer.
    f.StatusTimer->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.Control().UpdatingStatus(); }, kWaitMs));
    f.UpdateStatus();
    f.StatusTimer->stop();

    std::map<ModuleId, std::int32_t> words;
    std::map<ModuleId, std::unique_ptr<QSignalSpy>> changes;
    for (const ModuleId id : kAllModuleIds) {
        if (QListWidget* box = panels().panel(id).statusBox) {
            words[id] = f.Control().StatusWord(id);
            changes[id] =
                std::make_unique<QSignalSpy>(box->model(), &QAbstractItemModel::dataChanged);
        }
    }
    f.UpdateStatus();
    f.StatusTimer->stop();
    int unchanged = 0;
    for (const auto& [id, spy] : changes) {
        if (f.Control().StatusWord(id) == words[id]) {
            ++unchanged;
            EXPECT_EQ(spy->count(), 0) << "module " << index(id);
        }
    }
    EXPECT_GT(unchanged, 0) << "a unit at rest keeps its words";
}

TEST_F(PanelTest, PollsNeverTakeTheShutterBoxFromTheOperator) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    ASSERT_TRUE(waitForLine(";SL:SS?"));
    // The test polls by hand, so that each poll falls exactly where it is wanted.
    f.StatusTimer->stop();
    auto poll = [&] {
        f.UpdateStatus();
        f.StatusTimer->stop();
    };
    auto unitClosed = [&] {
        const auto word = sim->ask(";A2:SS?");
        return word && (std::stoi(*word, nullptr, 16) & 0x40) != 0;
    };
    // What went to A2 since `from`, its status queries left out.
    auto a2Commands = [&](std::size_t from) {
        return linesSince(from,
                          [](const std::string& l) { return l.starts_with(";A2:") && !isPoll(l); });
    };
    QCheckBox* shutter = panels().attenuator(3).shutterClose; // A2, a hexadecimal cube
    QSignalSpy clicks(shutter, &QCheckBox::clicked);
    ASSERT_FALSE(shutter->isChecked());

    // A press held while a poll finds the shutter closed (by another client): the release is
    // still the operator's one click, and it sends what the box showed under the press.
    std::size_t mark = unitLines().size();
    QTest::mousePress(shutter, Qt::LeftButton);
    sim->ask(";A2:SH 0");
    ASSERT_TRUE(QTest::qWaitFor(unitClosed, kWaitMs));
    poll();
    QTest::mouseRelease(shutter, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_TRUE(waitForLine(";A2:SH 0", mark));
    EXPECT_EQ(a2Commands(mark), std::vector<std::string>{";A2:SH 0"});

    // The keyboard focus stays on the box while polls follow the unit.
    f.activateWindow();
    shutter->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shutter->hasFocus(); }, kWaitMs));
    sim->ask(";A2:SH 1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !unitClosed(); }, kWaitMs));
    poll(); // the first poll after the click leaves the box as the operator set it
    EXPECT_TRUE(shutter->isChecked());
    poll();
    EXPECT_FALSE(shutter->isChecked()) << "the poll follows the unit";
    EXPECT_EQ(QApplication::focusWidget(), shutter);

    // So Space, pressed to toggle the box, toggles the box and never homes the attenuator.
    mark = unitLines().size();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, Qt::Key_Space);
    EXPECT_TRUE(waitForLine(";A2:SH 0", mark));
    EXPECT_EQ(a2Commands(mark), std::vector<std::string>{";A2:SH 0"});
    EXPECT_EQ(clicks.count(), 2);
}

TEST_F(PanelTest, TypedFilterPositionIsOneCommand) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    ASSERT_TRUE(waitForLine(";SL:SS?"));
    QComboBox* wheel = panels().FilterWheelPosAdj;
    auto wheelCommands = [&](std::size_t from) {
        return linesSince(from, [](const std::string& l) { return l.starts_with(";FW:FP"); });
    };

    // Type, Enter, leave the field: Qt confirms the text twice; the unit hears it once.
    f.activateWindow();
    wheel->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wheel->hasFocus(); }, kWaitMs));
    std::size_t mark = unitLines().size();
    wheel->lineEdit()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), "3");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_FALSE(wheel->hasFocus());
    ASSERT_TRUE(waitForLine(";FW:FP 3", mark));
    EXPECT_EQ(wheelCommands(mark), std::vector<std::string>{";FW:FP 3"});
    EXPECT_EQ(f.Registry().FilterWheelPosition, 3);

    // Choosing another entry from the list is a change of its own.
    mark = unitLines().size();
    wheel->setCurrentIndex(3);
    emit wheel->activated(3);
    ASSERT_TRUE(waitForLine(";FW:FP 4", mark));
    EXPECT_EQ(wheelCommands(mark), std::vector<std::string>{";FW:FP 4"});
}

TEST_F(PanelTest, ReadBackValuesBeyondTheControlsLimitsNeverReachTheControls) {
    // The real spin edits clamp to their limits and notify their handlers, and the real
    // wavelength group would lose its selection: a value read back beyond them stays out of
    // the control, and nothing goes back to the unit.
    sim::UnitConfig config;
    config.attenuators[0] = sim::AttenuatorConfig::cube(true, 0.0); // AT, hexadecimal
    config.attenuators[4] = sim::AttenuatorConfig::standard(0.0);   // A3
    config.tubeLens = true;
    config.laserAttenuator = true;
    config.polarizer = true;
    sim::Unit unit(config);
    const std::map<std::string, std::string> beyond = {{";AT:AP?", "03EA"},
                                                       {";A3:AP?", "150"},
                                                       {";LA:AT:AP?", "-0.5"},
                                                       {";RP:PA?", "120"},
                                                       {";TL:WL?", "9"}};
    PtyPeer peer;
    dir.link(1, peer.pty.slavePath());
    peer.start([&](const std::string& line) -> std::optional<std::string> {
        if (const auto it = beyond.find(line); it != beyond.end()) {
            return it->second + "\r";
        }
        const auto reply = unit.handle(line, sim::Clock::now());
        return reply ? std::optional<std::string>(*reply + "\r") : std::nullopt;
    });
    TMainForm& f = startPanel();
    ASSERT_EQ(quits, 0);

    const struct {
        ModuleId id;
        const char* module;
        const char* value;
    } cases[] = {{ModuleId::AT, "Motorized Attenuator (AT)", "100.2"},
                 {ModuleId::A3, "Motorized Attenuator (A3)", "150"},
                 {ModuleId::LaserAttenuator, "Motorized Attenuator (Laser)", "-0.5"},
                 {ModuleId::Polarizer, "Motorized Polarizer", "120"}};
    const std::vector<QString> errors = prompts.textsOf("error");
    EXPECT_EQ(errors.size(), std::size(cases) + 1) << "one box each, the tube lens's too";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(panels().panel(c.id).adj->Value(), 0.0) << "the control keeps its value";
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const QString& e) {
            return e.startsWith(QString("%1: the unit reports %2,").arg(c.module, c.value));
        }));
    }
    EXPECT_EQ(panels().WLButtons->checkedId(), 0) << "the selection made at creation stays";
    EXPECT_EQ(f.Registry().PolarizerAngle, 120) << "the registry holds what the unit said";

    // A whole poll after start-up's batch would have gone: no setting went out.
    const auto firstPoll = QTest::qWaitFor(
        [&] { return peer.received().find(";RP:SS?\r\n") != std::string::npos; }, kWaitMs);
    ASSERT_TRUE(firstPoll);
    const std::string wire = peer.received();
    for (const char* setting : {";AT:AP ", ";A3:AP ", ";LA:AT:AP ", ";RP:PA ", ";TL:WL "}) {
        EXPECT_EQ(wire.find(setting), std::string::npos) << setting << " in " << wire;
    }
    form.reset();
}

TEST_F(PanelTest, StartUpBatchWaitsForTheEndOfStartUpThroughABoxOpenInTheReadBack) {
    // A unit whose module controller gives an unreadable illumination reply: the read-back
    // reports it in the general error box, after AT's read-back value has queued its command.
    sim::UnitConfig config;
    config.attenuators[0] = sim::AttenuatorConfig::standard(10.0);
    config.moduleController = true;
    sim::Unit unit(config);
    PtyPeer peer;
    dir.link(1, peer.pty.slavePath());
    peer.start([&unit](const std::string& line) -> std::optional<std::string> {
        if (line == ";MC:IL?") {
            return std::string("ERR\r");
        }
        const auto reply = unit.handle(line, sim::Clock::now());
        return reply ? std::optional<std::string>(*reply + "\r") : std::nullopt;
    });
    const std::string batch = ";AT:AP 10.0\r\n";
    int errorBoxes = 0;
    bool sentDuringBox = false;
    prompts.whileOpen = [&](const ScriptedWidgetPrompts::Box& box) {
        if (box.kind != "error") {
            return;
        }
        ++errorBoxes;
        // The box's nested event loop: both timers tick.
        form->TaskTimerTimer();
        form->StatusTimerTimer();
        QTest::qWait(300);
        sentDuringBox = peer.received().find(batch) != std::string::npos;
    };
    TMainForm& f = startPanel();
    ASSERT_EQ(errorBoxes, 1);
    EXPECT_FALSE(sentDuringBox) << "a command went out while start-up was still running";

    // The first tick after start-up sends the batch, and the cleared terminal shows it.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return peer.received().find(batch) != std::string::npos; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return f.ResponseList->toPlainText().contains(";AT:AP 10.0"); }, kWaitMs))
        << f.ResponseList->toPlainText().toStdString();
    form.reset();
}
