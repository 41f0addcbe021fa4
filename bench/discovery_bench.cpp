// Discovery of the full simulated unit with one silent device on the port before it, with the
// panel's real reply time-outs and its 2000 ms pause. Reported per run:
//  - real time: the whole of IdentifyDevices;
//  - mandated_ms: the waits the design itself asks for (one response time on the silent port,
//    the 2000 ms pause);
//  - wire_ms: the pure line time of every byte exchanged at 57600 baud, 11 bits a character.
// Once without pacing and once with the simulator paced at the line rate.
#include "NullServices.h"
#include "ScriptedWidgetPrompts.h"
#include "TMainForm.h"
#include "sim/Simulator.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

using namespace tavro;
using namespace tavro::test;

namespace {

constexpr double kByteMs = 11.0 * 1000.0 / 57600.0;

void Discovery(benchmark::State& state) {
    const bool paced = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        sim::UnitConfig config = sim::UnitConfig::demoUnit();
        config.accessCode = "1234567";
        config.pacing = paced;
        sim::Simulator unit(dir.path().toStdString(), config, 2);
        unit.addSilentDevice(1);
        unit.start();
        ScriptedWidgetPrompts prompts;
        NoKeys keys;
        NoLauncher launcher;
        TMainForm form(
            MainFormEnvironment{.prompts = prompts,
                                .keys = keys,
                                .launcher = launcher,
                                .portTable = PortTable(dir.path().toStdString()),
                                .accessCode = [] { return std::optional<std::string>("1234567"); },
                                .quit = [] {}});
        state.ResumeTiming();

        const bool found = form.IdentifyDevices();

        state.PauseTiming();
        if (!found) {
            state.SkipWithError("the unit was not found");
        }
        // Bytes on the wire: every command with its CR LF, every reply with its CR.
        double bytes = 0;
        for (int port : {1, 2}) {
            for (const std::string& line : unit.received(port)) {
                bytes += static_cast<double>(line.size() + 2);
                if (port == 2) {
                    bytes += static_cast<double>(unit.ask(line).value_or("").size() + 1);
                }
            }
        }
        state.counters["wire_ms"] = bytes * kByteMs;
        state.counters["mandated_ms"] = 1000.0 + 2000.0;
        state.ResumeTiming();
    }
}
BENCHMARK(Discovery)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
