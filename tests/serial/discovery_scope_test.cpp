/*
 * Checks that ModuleDiscovery, narrowed by a Scope, sends queries only to the ports and modules in
 * that scope. Each test starts a simulator with the unit on port 3 and a silent device on port 1.
 * It then builds a fresh port, communication and scan stack and runs discovery once. Afterwards it
 * compares the lines each simulated port received, the registry's flags and the module IDs
 * reported through the progress callback.
 */
#include "Communication.h"
#include "ModuleDiscovery.h"
#include "ModuleRegistry.h"
#include "NullServices.h"
#include "PortDir.h"
#include "PortScan.h"
#include "TWZComPort.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

using namespace tavro;
using namespace tavro::test;
using Lines = std::vector<std::string>;

namespace {

// Ignores list and checking updates and records only the IDs reported as found, in report order,
// so a test can compare both which modules were found and their sequence.
class NoProgress : public DiscoveryProgress {
public:
    void listChanged(const std::string&) override {}
    void checking(const std::string&) override {}
    void moduleFound(ModuleId id, const std::string&) override { found.push_back(id); }
    std::vector<ModuleId> found;
};

// Discovery narrowed to one port and a few modules, against the simulated unit on port 3 with a
// silent device on port 1.
class DiscoveryScopeTest : public ::testing::Test {
protected:
    // The access code is set before the simulator is built so the unit expects the same code that
    // the scan's callback in run supplies. A failed start is reported with its error text, and the
    // caller's ASSERT on the returned running state stops the test.
    bool start(sim::UnitConfig config) {
        config.accessCode = "7654321";
        simulator = std::make_unique<sim::Simulator>(dir.path(), std::move(config), 3);
        simulator->addSilentDevice(1);
        std::string error;
        EXPECT_TRUE(simulator->start(&error)) << error;
        return simulator->running();
    }

    // Builds a new port, communication and scan for each call, so no open port or unlock state
    // carries over between runs. The result is the discovery's verdict, which is false when
    // nothing in scope answered.
    bool run(const ModuleDiscovery::Scope& scope) {
        TWZComPort port(prompts, nullptr, PortTable(dir.path()));
        Communication comm(port, nullptr, nullptr, prompts);
        PortScan scan(port, comm, nullptr, prompts,
                      [] { return std::optional<std::string>("7654321"); });
        // Few silent queries here: time-outs far above the simulator's answer on a loaded
        // machine cost little.
        scan.setTimings({1500, 2000});
        return ModuleDiscovery(scan, port, comm, registry).run(progress, scope);
    }

    PortDir dir;
    SilentPrompts prompts;
    std::unique_ptr<sim::Simulator> simulator;
    ModuleRegistry registry;
    NoProgress progress;
};

} // namespace

TEST_F(DiscoveryScopeTest, OnePortAndOneModuleProbeTheControllerAndThatModuleOnly) {
    ASSERT_TRUE(start(sim::UnitConfig::demoUnit()));
    // Scope {3, 3, {A2}} limits discovery to port 3 and module A2, yet the controller is still
    // queried first. The demo unit's A2 is a cube, so its ID query is followed by the number-mode
    // query FL?.
    ASSERT_TRUE(run({3, 3, std::vector<ModuleId>{ModuleId::A2}}));
    EXPECT_EQ(simulator->received(3),
              (Lines{";LC:ID?", ";LC:SL 574", ";LC:SEC 7654321", ";A2:ID?", ";A2:FL?"}))
        << "the unlock rule holds; the cube's number mode is asked";
    EXPECT_TRUE(simulator->received(1).empty()) << "a port outside the scope is not touched";
    EXPECT_TRUE(registry.LaserControllerFound);
    EXPECT_TRUE(registry.attenuator(3).IsCube);
    EXPECT_FALSE(registry.attenuator(3).DecimalPosition);
    EXPECT_EQ(progress.found, (std::vector<ModuleId>{ModuleId::A2}));
    EXPECT_FALSE(registry.present(ModuleId::A0));
    EXPECT_FALSE(registry.present(ModuleId::Aperture));
}

TEST_F(DiscoveryScopeTest, ScopeOnAnotherPortFindsNothingThere) {
    ASSERT_TRUE(start(sim::UnitConfig::fullUnit()));
    // Port 1 holds only the silent device, so the controller query and the A3 probe both go
    // unanswered and the run reports nothing found.
    EXPECT_FALSE(run({1, 1, std::vector<ModuleId>{ModuleId::A3}}));
    EXPECT_TRUE(simulator->received(3).empty());
    EXPECT_EQ(simulator->received(1), (Lines{";LC:ID?", ";A3:ID?"}));
}

TEST_F(DiscoveryScopeTest, WithoutControllerTheModuleIsStillFoundOnThePort) {
    sim::UnitConfig config;
    config.tubeLens = true;
    config.filterWheel = true;
    ASSERT_TRUE(start(config));
    ASSERT_TRUE(run({3, 3, std::vector<ModuleId>{ModuleId::FilterWheel, ModuleId::TubeLens}}));
    // FilterWheel was listed before TubeLens in the scope, but the lines show the tube lens probed
    // first. The unlock lines are absent because no controller answered.
    EXPECT_EQ(simulator->received(3), (Lines{";LC:ID?", ";TL:ID?", ";FW:ID?"}))
        << "the panel's order, not the order asked";
    EXPECT_FALSE(registry.LaserControllerFound);
    EXPECT_TRUE(registry.TubeLensPresent);
    EXPECT_TRUE(registry.FilterWheelPresent);
}
