// One status poll of the twelve polled modules of the full simulated unit, paced at 57600 baud
// (11 bits a character), against what the design makes unavoidable: the wire time of every
// byte of the poll's queries and replies plus the mandated 1 ms pause before each exchange.
// Also the cost of the port reopen that begins every poll. The whole poll runs on the event
// loop's thread, so its duration is also the longest time the loop is blocked by a poll.
#include "Communication.h"
#include "ModuleDiscovery.h"
#include "ModuleRegistry.h"
#include "NullServices.h"
#include "PortMode.h"
#include "PortScan.h"
#include "TWZComPort.h"
#include "UnitControl.h"
#include "sim/Simulator.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace tavro;
using namespace tavro::test;

namespace {

constexpr double kByteMs = 11.0 * 1000.0 / 57600.0;

struct NoProgress : DiscoveryProgress {
    void listChanged(const std::string&) override {}
    void checking(const std::string&) override {}
    void moduleFound(ModuleId, const std::string&) override {}
};

// A discovered full unit, paced, on a port of its own.
struct Bench {
    Bench() : unit(dir.path().toStdString(), config(), 1) {
        unit.start();
        scan.setTimings({200, 200});
        NoProgress progress;
        ModuleDiscovery(scan, port, comm, registry).run(progress);
        PortMode::operation().applyTo(port);
        unit.setPacing(true);
    }
    static sim::UnitConfig config() {
        sim::UnitConfig c = sim::UnitConfig::fullUnit();
        c.accessCode = "1234567";
        return c;
    }

    QTemporaryDir dir;
    sim::Simulator unit;
    SilentPrompts prompts;
    TWZComPort port{prompts, nullptr, PortTable(dir.path().toStdString())};
    Communication comm{port, nullptr, nullptr, prompts};
    PortScan scan{port, comm, nullptr, prompts,
                  [] { return std::optional<std::string>("1234567"); }};
    ModuleRegistry registry;
};

void FullPoll(benchmark::State& state) {
    Bench b;
    UnitControl control(b.registry, b.comm, b.prompts, {});
    double longest = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (control.UpdateStatus() != UnitControl::PollOutcome::Polled) {
            state.SkipWithError("the poll did not run");
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        longest = std::max(longest, ms);
    }
    // What the design makes unavoidable for one poll.
    double bytes = 0;
    int exchanges = 0;
    for (const ModuleId id : kAllModuleIds) {
        if (id == ModuleId::ModuleController || !b.registry.present(id)) {
            continue;
        }
        const std::string query = CommandSet::status(addressOf(id)) + "?";
        bytes += static_cast<double>(query.size() + 2 + b.unit.ask(query).value_or("").size() + 1);
        ++exchanges;
    }
    state.counters["modules"] = exchanges;
    state.counters["floor_ms"] = bytes * kByteMs + exchanges * 1.0;
    state.counters["longest_block_ms"] = longest;
}
BENCHMARK(FullPoll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void Reopen(benchmark::State& state) {
    Bench b;
    for (auto _ : state) {
        if (!b.comm.ReopenPort()) {
            state.SkipWithError("the port did not reopen");
        }
    }
}
BENCHMARK(Reopen)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
