/*
 * Tests full startup discovery through TMainForm against the simulated unit. It checks which
 * modules the progress window lists, what the registry and module panels record, the exact queries
 * each simulated port receives, which prompts appear, and the report given when no port yields a
 * unit. The fixture builds the form with scripted prompts, a temporary port directory, a fixed
 * access code, shortened scan timings and a sleep hook. The hook records each requested pause and
 * takes a snapshot of the progress window. Simulators are started lazily when the form is made, so
 * tests can add silent or foreign devices first.
 */
#include "ModulePanels.h"
#include "NullServices.h"
#include "PortDir.h"
#include "PosixSerialDevice.h"
#include "QtPrinters.h"
#include "ScriptedWidgetPrompts.h"
#include "TMainForm.h"
#include "TTavroWindow1.h"
#include "TWZComPort.h"
#include "sim/Simulator.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <unistd.h>

using namespace tavro;
using namespace tavro::test;
using sim::AttenuatorConfig;
using sim::Simulator;
using sim::UnitConfig;

namespace {

// Builds a unit config holding only the named modules. Names that match nothing set nothing, and
// attenuator names are resolved by sim::attenuatorIndex, where a negative index means the name is
// not an attenuator. For example, only({"LC", "SL"}) sets the laser controller and the aperture,
// and only({"A1"}) gives attenuator slot 2 the standard configuration.
UnitConfig only(std::initializer_list<const char*> modules) {
    UnitConfig c;
    // Each name is copied into a std::string so that == compares text rather than const char*
    // pointers.
    for (const std::string m : modules) {
        if (m == "LC")
            c.laserController = true;
        if (m == "SL")
            c.aperture = true;
        if (m == "TL")
            c.tubeLens = true;
        if (m == "LA")
            c.laserAttenuator = true;
        if (m == "RP")
            c.polarizer = true;
        if (m == "FW")
            c.filterWheel = true;
        if (m == "MC")
            c.moduleController = true;
        if (const int i = sim::attenuatorIndex(m); i >= 0) {
            c.attenuators[static_cast<std::size_t>(i)] = AttenuatorConfig::standard();
        }
    }
    return c;
}

// Discovery of a main window against the simulated unit, with shortened reply time-outs.
class DiscoveryTest : public ::testing::Test {
protected:
    // Only constructs the simulator. Starting is left to makeForm, so devices added between
    // simulate and discover are in place when the unit starts.
    Simulator& simulate(UnitConfig config, int unitPort = 1) {
        config.accessCode = "7654321";
        sim = std::make_unique<Simulator>(dir.path(), std::move(config), unitPort);
        return *sim;
    }

    bool discover() {
        makeForm();
        return form->IdentifyDevices();
    }

    // Starts the simulator only if it is not already running, so tests that call sim->start
    // themselves are not started twice. The form is rebuilt on each call, so registry and panels
    // begin empty.
    void makeForm(StartupOptions options = {}) {
        if (sim && !sim->running()) {
            std::string error;
            EXPECT_TRUE(sim->start(&error)) << error;
        }
        form = std::make_unique<TMainForm>(
            MainFormEnvironment{.prompts = prompts,
                                .keys = keys,
                                .launcher = launcher,
                                .options = options,
                                .portTable = PortTable(dir.path()),
                                .accessCode = [] { return std::optional<std::string>("7654321"); },
                                .sleep =
                                    [this](int ms) {
                                        // The hook only records the duration and never actually
                                        // waits, so discovery's pause costs the test no time.
                                        slept.push_back(ms);
                                        // Captures the progress window at the moment of the pause,
                                        // which later assertions compare against the window's
                                        // state after discovery ends.
                                        pauseSeen();
                                    },
                                .quit = [] {},
                                .scanTimings = kTimings});
    }

    // Every absent module costs one of these, so they stay short; still far above what the
    // simulator takes to answer on a loaded machine.
    static constexpr PortScan::Timings kTimings{800, 1000};

    void pauseSeen() {
        // Only reached through the sleep hook while IdentifyDevices runs, by which time form has
        // been assigned.
        progressAtPause = form->TavroWindow1().TavroMessage3->text();
        visibleAtPause = form->TavroWindow1().isVisible();
    }

    QString listText() const { return form->TavroWindow1().TavroMessage2->text(); }
    const ModuleRegistry& registry() const { return form->Registry(); }
    QLabel& attenuatorLabel(int i) const { return *form->Panels().attenuator(i).idLabel; }
    // Copies the captions of one attenuator's status list in display order, for comparison with
    // StatusLayout::captions.
    QStringList statusItems(int attenuator) const {
        QStringList out;
        auto* box = form->Panels().attenuator(attenuator).statusBox;
        for (int i = 0; i < box->count(); ++i) {
            out << box->item(i)->text();
        }
        return out;
    }

    PortDir dir;
    std::unique_ptr<Simulator> sim;
    ScriptedWidgetPrompts prompts;
    NoKeys keys;
    NoLauncher launcher;
    std::vector<int> slept;
    QString progressAtPause;
    bool visibleAtPause = false;
    std::unique_ptr<TMainForm> form;
};

// The only inform box expected whenever a controller is found. Tests without a controller expect
// no inform box at all.
const QString kPowerCycle =
    "Laser Controller has been found. Unit must be power cycled after closing application.";

} // namespace

TEST_F(DiscoveryTest, OnlyTheLaserSystemController) {
    simulate(only({"LC"}), 4);
    EXPECT_TRUE(discover());
    EXPECT_EQ(listText(), "Modules found: LSC");
    EXPECT_TRUE(registry().LaserControllerFound);
    EXPECT_EQ(registry().LaserControllerIdentification, "Laser System Controller,20417,2.1.04")
        << "kept for the window, without its tag";
    EXPECT_FALSE(registry().AperturePresent);
    EXPECT_EQ(prompts.textsOf("inform"), std::vector<QString>{kPowerCycle});
    EXPECT_TRUE(prompts.textsOf("warn").empty());
    EXPECT_EQ(form->ComPort()->Port(), 4);
    // After unlocking, the port uses the scan's unlocked response time rather than its default.
    EXPECT_EQ(form->ComPort()->ResponseTime(), kTimings.unlockedResponseTime);
    EXPECT_FALSE(form->TavroWindow1().isVisible());
    // Exactly one pause, of 2000 ms, is requested during the run.
    EXPECT_EQ(slept, std::vector<int>{2000});
    EXPECT_TRUE(visibleAtPause) << "the progress window stays up through the pause";
    // At the pause the window still shows the last probe's message, the one for the module
    // controller.
    EXPECT_EQ(progressAtPause, "Checking for Module Controller.");

    // ";LC:SL 574" right after the controller answered; afterwards every identification query
    // on the unit's port is preceded by the unlock with the configured code.
    const auto lines = sim->received(4);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], ";LC:ID?");
    EXPECT_EQ(lines[1], ";LC:SL 574");
    const char* probes[] = {";SL:ID?", ";AT:ID?", ";A0:ID?", ";A1:ID?", ";A2:ID?",
                            ";A3:ID?", ";A4:ID?", ";A5:ID?", ";TL:ID?", ";LA:ID?",
                            ";RP:ID?", ";FW:ID?", ";MC:ID?"};
    // Two opening lines plus an unlock and a probe for each of the 13 probes gives 28 lines.
    ASSERT_EQ(lines.size(), 2u + 2 * std::size(probes));
    for (std::size_t i = 0; i < std::size(probes); ++i) {
        EXPECT_EQ(lines[2 + 2 * i], ";LC:SEC 7654321");
        EXPECT_EQ(lines[3 + 2 * i], probes[i]);
    }
}

TEST_F(DiscoveryTest, ControllerAndApertureListedWithoutBlankAfterComma) {
    UnitConfig c = only({"LC", "SL"});
    // The reply starts with the tag "WZ,". The label shows the reply with the tag stripped, while
    // IdentificationReply keeps it whole.
    c.identification["SL"] = "WZ,TavroSlit,12345,1.2.03,2.5mm";
    simulate(c);
    EXPECT_TRUE(discover());
    EXPECT_EQ(listText(), "Modules found: LSC,Aperture");
    EXPECT_TRUE(registry().AperturePresent);
    EXPECT_EQ(form->Panels().panel(ModuleId::Aperture).idLabel->text(),
              "TavroSlit,12345,1.2.03,2.5mm");
    EXPECT_EQ(registry().IdentificationReply, "WZ,TavroSlit,12345,1.2.03,2.5mm");
}

TEST_F(DiscoveryTest, CubeAttenuatorChangesOnlyItsOwnEntryAndStatusList) {
    UnitConfig c = only({"A1", "A2", "A5"});
    c.attenuators[3] = AttenuatorConfig::cube(true);  // A2, FL reply "0"
    c.attenuators[6] = AttenuatorConfig::cube(false); // A5, FL reply "1"
    c.identification["A2"] = "WZ,Attenuator Cube,00042,1.0.07";
    simulate(c);
    EXPECT_TRUE(discover());
    EXPECT_EQ(listText(), "Modules found: A1,A2,A5");
    // The inform list is empty, so size() is 0.
    EXPECT_FALSE(prompts.textsOf("inform").size()) << "no controller, no power-cycle box";
    // The registry's attenuator slots run AT, A0 to A5, so slot 2 is A1, slot 3 is A2 and slot 6
    // is A5.
    const AttenuatorEntry& a1 = registry().Attenuators[2];
    const AttenuatorEntry& a2 = registry().Attenuators[3];
    const AttenuatorEntry& a5 = registry().Attenuators[6];
    EXPECT_TRUE(a1.Present);
    EXPECT_FALSE(a1.IsCube);
    EXPECT_TRUE(a1.DecimalPosition);
    EXPECT_FALSE(a2.Present);
    EXPECT_TRUE(a2.IsCube);
    EXPECT_FALSE(a2.DecimalPosition);
    EXPECT_TRUE(a5.IsCube);
    EXPECT_TRUE(a5.DecimalPosition);
    EXPECT_EQ(attenuatorLabel(3).text(), "Attenuator Cube,00042,1.0.07");
    EXPECT_EQ(statusItems(3), StatusLayout::captions(StatusLayout::Kind::Cube));
    EXPECT_EQ(statusItems(6), StatusLayout::captions(StatusLayout::Kind::Cube));
    EXPECT_EQ(statusItems(2), StatusLayout::captions(StatusLayout::Kind::Attenuator));
    // A standard attenuator's status list has ten captions.
    EXPECT_EQ(statusItems(2).size(), 10);
    // Slots 0, 1, 4 and 5 (AT, A0, A3, A4) are not configured, so they stay absent and keep the
    // placeholder label.
    for (int i : {0, 1, 4, 5}) {
        EXPECT_FALSE(registry().Attenuators[static_cast<std::size_t>(i)].present()) << i;
        EXPECT_EQ(attenuatorLabel(i).text(), "Attenuator,00000,0.0.00") << i;
    }
}

TEST_F(DiscoveryTest, NumberModeRepliesOfACube) {
    const struct {
        std::optional<std::string> fl;
        bool decimal;
    } cases[] = {{"1", true}, {"10", false}, {"?", false}, {std::nullopt, true}};
    for (const auto& c : cases) {
        UnitConfig u;
        u.attenuators[4] = AttenuatorConfig::cube(false);
        u.attenuators[4].flReply = c.fl;
        simulate(u);
        EXPECT_TRUE(discover());
        EXPECT_TRUE(registry().Attenuators[4].IsCube);
        EXPECT_EQ(registry().Attenuators[4].DecimalPosition, c.decimal) << c.fl.value_or("none");
        const auto lines = sim->received(1);
        // Whatever the reply, the number mode is asked exactly once.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), ";A3:FL?"), 1);
        // Dropping the simulator makes the next case construct a fresh one, which makeForm then
        // starts.
        sim.reset();
    }
}

TEST_F(DiscoveryTest, CubeInLowerCaseIsAStandardAttenuator) {
    UnitConfig c = only({"AT"});
    // Only the capitalised "Cube" marks a cube. Lower case leaves a standard attenuator, and no FL
    // query is sent.
    c.identification["AT"] = "WZ,attenuator cube,1";
    simulate(c);
    EXPECT_TRUE(discover());
    EXPECT_TRUE(registry().Attenuators[0].Present);
    EXPECT_FALSE(registry().Attenuators[0].IsCube);
    for (const auto& line : sim->received(1)) {
        EXPECT_EQ(line.find("FL"), std::string::npos) << "no number-mode query";
    }
}

TEST_F(DiscoveryTest, LaserAttenuatorCountsOnlyWhenItsEnabledReplyHoldsAOne) {
    const struct {
        std::optional<std::string> enabled;
        bool present;
    } cases[] = {{"0", false}, {"1", true}, {"EN=01", true}, {std::nullopt, false}};
    for (const auto& c : cases) {
        UnitConfig u = only({"LA"});
        u.laserEnabledReply = c.enabled;
        simulate(u);
        EXPECT_EQ(discover(), c.present) << c.enabled.value_or("none");
        EXPECT_EQ(registry().LaserAttenuatorPresent, c.present);
        // With nothing found the list keeps its prefix and trailing space.
        EXPECT_EQ(listText(), c.present ? "Modules found: Laser AT" : "Modules found: ");
        sim.reset();
    }
}

TEST_F(DiscoveryTest, TagAloneLeavesAnEmptyLabel) {
    UnitConfig c = only({"FW"});
    // An identification made of the tag alone leaves nothing to show once the tag is stripped.
    c.identification["FW"] = "WZ";
    simulate(c);
    EXPECT_TRUE(discover());
    EXPECT_TRUE(registry().FilterWheelPresent);
    EXPECT_EQ(form->Panels().panel(ModuleId::FilterWheel).idLabel->text(), "");
}

TEST_F(DiscoveryTest, NoUnitAtAllScansEveryProbeOverAllPorts) {
    // An empty config on port 9 answers nothing, like the silent device on port 5.
    simulate(UnitConfig{}, 9);
    sim->addSilentDevice(5);
    EXPECT_FALSE(discover());
    EXPECT_EQ(listText(), "Modules found: ");
    // Every probe reached both devices: each scanned ports 1 to 100.
    for (int port : {5, 9}) {
        // Fourteen lines means the controller probe plus the 13 module probes, each sent once and
        // with no unlock lines, since no controller answered.
        EXPECT_EQ(sim->received(port).size(), 14u) << port;
    }
    EXPECT_EQ(sim->received(5).front(), ";LC:ID?");
    EXPECT_EQ(sim->received(5).back(), ";MC:ID?");
    EXPECT_TRUE(prompts.textsOf("inform").empty());
    // After a failed search the port is left closed.
    EXPECT_FALSE(form->ComPort()->Opened());
}

TEST_F(DiscoveryTest, UnitFoundBehindAForeignDeviceAndAPortHeldElsewhere) {
    UnitConfig c = only({"LC", "RP", "MC"});
    simulate(c, 3);
    // Port 1 answers "ERR", which discovery must pass over as a wrong answer.
    sim->addForeignDevice(1, "ERR");
    ASSERT_TRUE(sim->start());
    PosixSerialDevice other; // another program holds port 3 at first
    ASSERT_TRUE(other.open(dir.entry(3)));
    // While port 3 is held, the only unit cannot be reached and discovery fails.
    EXPECT_FALSE(discover());
    EXPECT_TRUE(sim->received(3).empty()) << "a held port is left untouched";
    other.close();
    // Received lines are cleared so the checks below see only the second run.
    sim->clearReceived();
    EXPECT_TRUE(discover());
    EXPECT_EQ(listText(), "Modules found: LSC,RP,Module Controller");
    EXPECT_EQ(form->ComPort()->Port(), 3);
    // Port 1 gets only the controller probe. Once the unit answers on port 3, the later probes
    // stay on that port.
    EXPECT_EQ(sim->received(1), std::vector<std::string>{";LC:ID?"});
}

TEST_F(DiscoveryTest, FullDemoUnit) {
    simulate(UnitConfig::demoUnit(), 2);
    sim->addSilentDevice(1);
    EXPECT_TRUE(discover());
    EXPECT_EQ(listText(), "Modules found: LSC,Aperture,AT,A0,A1,A2,A3,A4,A5,TL,Laser AT,RP,FW,"
                          "Module Controller");
    const ModuleRegistry& r = registry();
    EXPECT_TRUE(r.AperturePresent && r.TubeLensPresent && r.LaserAttenuatorPresent &&
                r.PolarizerPresent && r.FilterWheelPresent && r.ModuleControllerPresent);
    EXPECT_TRUE(r.Attenuators[3].IsCube);
    EXPECT_FALSE(r.Attenuators[3].DecimalPosition);
    EXPECT_TRUE(r.Attenuators[5].IsCube);
    EXPECT_TRUE(r.Attenuators[5].DecimalPosition);
    EXPECT_EQ(prompts.textsOf("inform"), std::vector<QString>{kPowerCycle});
}

TEST_F(DiscoveryTest, NoDeviceBoxCarriesWhyEachPortGaveNothing) {
    // Port 1 a regular file, port 2 held by another program, port 3 a silent unit, port 4 a
    // device that answers "ERR", ports 5 to 100 missing.
    std::ofstream(dir.entry(1)) << "not a port";
    simulate(UnitConfig{}, 3);
    sim->addSilentDevice(2);
    sim->addForeignDevice(4, "ERR");
    ASSERT_TRUE(sim->start());
    PosixSerialDevice other;
    ASSERT_TRUE(other.open(dir.entry(2)));
    std::string self;
    // The holder of port 2 is this test process, so its name and pid are what the report must
    // name.
    std::getline(std::ifstream("/proc/self/comm"), self);

    QTemporaryDir cwd;
    const QString savedCwd = QDir::currentPath();
    // The debug log is written relative to the current directory, so a temporary directory is used
    // and the original is restored after startup.
    QDir::setCurrent(cwd.path());
    StartupOptions options;
    options.log = true;
    makeForm(options);
    // One scripted No answers the reconnect box, so startup shows it once and gives up.
    prompts.answers = {Prompts::Answer::No};
    testing::internal::CaptureStderr();
    form->StartupInit();
    const std::string err = testing::internal::GetCapturedStderr();
    QDir::setCurrent(savedCwd);

    const auto e = [this](int n) { return QString::fromStdString(dir.entry(n)); };
    // Each port gets its own reason, except ports 5 to 100, which fail alike and are merged into
    // one range line.
    const QStringList reasons = {
        QString("COM1 (%1): not a terminal (regular file)").arg(e(1)),
        QString("COM2 (%1): held by another program: %2 (pid %3)")
            .arg(e(2), QString::fromStdString(self))
            .arg(::getpid()),
        QString("COM3 (%1): no answer").arg(e(3)),
        QString("COM4 (%1): a wrong answer: \"ERR\"").arg(e(4)),
        QString("COM5-COM100 (%1 - %2): no such device").arg(e(5), e(100)),
    };
    ASSERT_EQ(prompts.boxes.size(), 1u);
    const auto& box = prompts.boxes[0];
    EXPECT_EQ(box.kind, "yesno");
    EXPECT_EQ(box.text, "No device found. Try to reconnect?\n\r\n\rMake sure unit is fully "
                        "powered on\n\rbefore selecting Yes");
    EXPECT_TRUE(box.details.startsWith("Ports tried:\n" + reasons.join('\n') + "\n\nWhat to do:\n"))
        << box.details.toStdString();
    // The lines after "What to do:" are the fixes. The second one addresses the held port by
    // process name and pid.
    const QStringList fixes = box.details.section("What to do:\n", 1).split('\n');
    ASSERT_EQ(fixes.size(), 5) << box.details.toStdString();
    EXPECT_TRUE(fixes[1].startsWith(
        QString("- held by another program: end %1 (pid %2)").arg(self.c_str()).arg(::getpid())))
        << fixes[1].toStdString();

    // Standard error: one line per port or run of ports, then what to do, as the box has them
    // (Qt may add warnings of its own).
    const QStringList errLines = QString::fromLocal8Bit(err)
                                     .split('\n', Qt::SkipEmptyParts)
                                     .filter(QRegularExpression("^TavroModuleApp: "));
    QStringList expectedErr;
    for (const QString& r : reasons) {
        expectedErr << "TavroModuleApp: no unit on " + r;
    }
    for (const QString& f : fixes) {
        ASSERT_TRUE(f.startsWith("- ")) << f.toStdString();
        // Standard error repeats each fix without its leading "- ".
        expectedErr << "TavroModuleApp: to do: " + f.mid(2);
    }
    EXPECT_EQ(errLines, expectedErr);

    // The debug log holds the search's exchanges and nothing else.
    QFile logFile(QDir(cwd.path()).filePath(form->debugLogPath()));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QStringList logLines =
        QString::fromLocal8Bit(logFile.readAll()).split("\r\n", Qt::SkipEmptyParts);
    EXPECT_FALSE(logLines.isEmpty());
    for (const QString& line : logLines) {
        EXPECT_TRUE(line.startsWith("Sent    : ") || line.startsWith("Received("))
            << line.toStdString();
    }
    EXPECT_TRUE(sim->received(2).empty()) << "the held port is left untouched";
}
