// A session recorded with the debug log on and played back: the real main window against the
// simulated unit writes its log, then a fresh main window runs against a simulator that answers
// from that log alone, and must read back and show what the first one did.
#include "EntryField.h"
#include "ModulePanels.h"
#include "NullServices.h"
#include "PortDir.h"
#include "ScriptedWidgetPrompts.h"
#include "StartUpOver.h"
#include "TMainForm.h"
#include "TPlusSpinEdit.h"
#include "UnitControl.h"
#include "sim/ReplayLog.h"
#include "sim/Simulator.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

using namespace tavro;
using namespace tavro::test;

namespace {

constexpr int kWaitMs = 60000;

// A unit that differs from the simulator's default unit in every value the panel shows: fewer
// modules, other positions, a closed shutter, motors not calibrated, another identification.
sim::UnitConfig fieldUnit() {
    sim::UnitConfig c;
    c.laserController = true;
    c.aperture = true;
    c.apertureMaxSize = 2000;
    c.apertureX = 700;
    c.apertureY = 300;
    c.apertureRotationPosition = 120;
    c.attenuators[0] = sim::AttenuatorConfig::cube(true, 45.5); // AT: hexadecimal
    c.attenuators[0].shutterClosed = true;
    c.attenuators[1] = sim::AttenuatorConfig::standard(12.5);    // A0
    c.attenuators[4] = sim::AttenuatorConfig::cube(false, 33.3); // A3: decimal
    c.polarizer = true;
    c.polarizerAngle = -30;
    c.filterWheel = true;
    c.filterPosition = 3;
    c.identification["FW"] = "WZ,Field Wheel,77777,9.9.99";
    c.moduleController = true;
    c.illumination = {250, 750};
    c.startCalibrated = false;
    return c;
}

// Everything the panel shows of the unit, as text, so that two panels compare line by line.
std::string shownState(TMainForm& f) {
    std::ostringstream out;
    const ModuleRegistry& r = f.Registry();
    ModulePanels& p = f.Panels();
    out << "controller " << r.LaserControllerFound << " id " << r.IdentificationReply << "\n";
    for (const ModuleId id : kAllModuleIds) {
        const ModulePanels::Panel& panel = p.panel(id);
        out << "module " << index(id) << " present " << r.present(id) << " shown "
            << panel.group->isVisible() << " at " << panel.group->x() << " label "
            << panel.idLabel->text().toStdString() << " word " << f.Control().StatusWord(id);
        if (panel.statusBox) {
            out << " bits";
            for (int i = 0; i < panel.statusBox->count(); ++i) {
                out << " " << panel.statusBox->item(i)->text().toStdString() << "="
                    << (panel.statusBox->item(i)->checkState() == Qt::Checked);
            }
        }
        if (panel.adj) {
            out << " value " << panel.adj->Value();
        }
        if (panel.shutterClose) {
            out << " shutter " << panel.shutterClose->isChecked() << " "
                << panel.shutterClose->isVisibleTo(panel.group);
        }
        if (const auto a = attenuatorIndex(id)) {
            out << " cube " << r.attenuator(*a).IsCube << " decimal "
                << r.attenuator(*a).DecimalPosition << " position " << r.attenuator(*a).Position;
        }
        out << "\n";
    }
    out << "slit " << p.SlitXPosEdit->text().toStdString() << " "
        << p.SlitYPosEdit->text().toStdString() << " " << p.SlitTPosEdit->text().toStdString()
        << " max " << r.ApertureMaxSize << " theta " << r.ApertureThetaPresent << "\n";
    out << "filter " << p.FilterWheelPosAdj->currentText().toStdString() << " wavelength "
        << p.WLButtons->checkedId() << " light " << p.IllumAdj1->text().toStdString() << " "
        << p.IllumAdj2->text().toStdString() << "\n";
    out << "width " << f.width() << "\n";
    return out.str();
}

class ReplayLoop : public ::testing::Test {
protected:
    ReplayLoop() { QDir::setCurrent(cwd.path()); }
    ~ReplayLoop() override { QDir::setCurrent(QDir::tempPath()); }

    TMainForm& startPanel(bool log, std::string accessCode) {
        form = std::make_unique<TMainForm>(MainFormEnvironment{
            .prompts = prompts,
            .keys = keys,
            .launcher = launcher,
            .options = StartupOptions::parse(log ? QStringList{"-log"} : QStringList{}),
            .portTable = PortTable(dir.path()),
            .accessCode = [accessCode] { return std::optional<std::string>(accessCode); },
            .sleep = [](int) {},
            .quit = [this] { ++quits; },
            .scanTimings = PortScan::Timings{300, 300}});
        form->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return startUpOver(*form) || quits > 0; }, kWaitMs));
        return *form;
    }

    std::size_t polls() const {
        const auto lines = sim->received(1);
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), ";FW:SS?"));
    }

    // Waits until `count` polls are over, then stops polling so that what the panel shows
    // stays that of a poll the log holds.
    bool polledAndStopped(std::size_t count) {
        const bool done = QTest::qWaitFor(
            [&] { return polls() >= count && !form->Control().UpdatingStatus(); }, kWaitMs);
        form->StatusTimer->stop();
        return done;
    }

    QTemporaryDir cwd;
    PortDir dir;
    std::unique_ptr<sim::Simulator> sim;
    ScriptedWidgetPrompts prompts;
    NoKeys keys;
    NoLauncher launcher;
    int quits = 0;
    std::unique_ptr<TMainForm> form;
};

TEST_F(ReplayLoop, ReplayedLogShowsTheRecordedSession) {
    // The session in the lab.
    sim = std::make_unique<sim::Simulator>(dir.path(), fieldUnit(), 1);
    ASSERT_TRUE(sim->start());
    startPanel(true, "7654321");
    ASSERT_TRUE(polledAndStopped(3));
    const std::string recorded = shownState(*form);
    const QString logPath = QDir(cwd.path()).filePath(form->debugLogPath());
    form->close();
    form.reset();
    sim.reset();
    ASSERT_EQ(quits, 0);
    ASSERT_TRUE(prompts.textsOf("yesno").empty());

    // What the session showed is the field unit's, not the simulator's default unit.
    EXPECT_NE(recorded.find("filter 3 "), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("label Field Wheel,77777"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("position 12.5"), std::string::npos) << recorded;

    // The same on a desk: a simulator of the default unit that answers from the log.
    auto log = std::make_unique<sim::ReplayLog>();
    std::vector<std::string> problems;
    std::string error;
    ASSERT_TRUE(log->load(
        logPath.toStdString(), [&](const sim::LogProblem& p) { problems.push_back(p.text()); },
        error))
        << error;
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_GT(log->exchanges(), 50u);
    sim = std::make_unique<sim::Simulator>(dir.path(), sim::UnitConfig::fullUnit(), 1);
    std::mutex mutex;
    std::vector<std::string> divergences;
    sim->setReplay(std::move(log), {}, [&](const sim::Simulator::Divergence& d) {
        std::lock_guard lock(mutex);
        divergences.push_back(d.text());
    });
    ASSERT_TRUE(sim->start());
    // Another access code: the log holds the unlock masked, and answers it by its position.
    startPanel(false, "1111111");
    ASSERT_TRUE(polledAndStopped(1));
    EXPECT_EQ(shownState(*form), recorded);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(divergences.empty())
        << divergences.size() << " divergences, the first: " << divergences.front();
    // The model behind the replay holds other values (its motors are calibrated): what the panel
    // shows came from the log.
    EXPECT_EQ(sim->ask(";FW:FP?"), "1");
    EXPECT_EQ(form->Control().StatusWord(ModuleId::FilterWheel), 8);
    EXPECT_NE(sim->ask(";FW:SS?"), "8");
}

} // namespace
