// Costs of one exchange on the serial path, against a pty peer:
//  - QueryExchange: one QueryCommand answered at once (bench/run-benchmarks prints the median
//    and its overhead above the mandated 1 ms pause).
//  - Timeout_PollWait / Timeout_ReferenceSpin: the CPU time that one 1000 ms time-out costs, with
//    the component's poll() wait and with a read loop that spins on the input count as the old
//    platform's component did. bench/run-benchmarks prints their ratio.
#include "Communication.h"
#include "PtyPeer.h"
#include "TWZComPort.h"

#include "NullServices.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace tavro;
using namespace tavro::test;

namespace {

struct Rig {
    explicit Rig(bool answer) : port(prompts, nullptr, PortTable(dir.path().toStdString())) {
        if (answer) {
            peer.start([](const std::string&) { return std::string("1234\r"); });
        }
        ::symlink(peer.pty.slavePath().c_str(), (dir.path() + "/COM1").toLocal8Bit().constData());
        port.setBaud(57600);
        port.setParity(parEven);
        port.setEndOfResponse("\r");
        port.setShowErrors(false);
        port.setResponseTime(1000);
        port.Open();
    }
    QTemporaryDir dir;
    PtyPeer peer;
    SilentPrompts prompts;
    TWZComPort port;
};

void QueryExchange(benchmark::State& state) {
    Rig rig(true);
    Communication comm(rig.port, nullptr, nullptr, rig.prompts);
    for (auto _ : state) {
        benchmark::DoNotOptimize(comm.QueryCommand(";SL:SS"));
    }
}
BENCHMARK(QueryExchange)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void Timeout_PollWait(benchmark::State& state) {
    Rig rig(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.port.Read());
    }
}
BENCHMARK(Timeout_PollWait)->Unit(benchmark::kMillisecond)->Iterations(3);

// The old platform's wait: ask for the input count and read, again and again, until the
// terminator or the deadline, with no pause in between.
void Timeout_ReferenceSpin(benchmark::State& state) {
    Rig rig(false);
    const int fd = ::open(rig.peer.pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    for (auto _ : state) {
        std::string result;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
        while (std::chrono::steady_clock::now() < deadline) {
            int n = 0;
            ::ioctl(fd, FIONREAD, &n);
            if (n > 0) {
                char buf[256];
                const ssize_t got = ::read(fd, buf, std::min<int>(n, sizeof buf));
                if (got > 0) {
                    result.append(buf, static_cast<std::size_t>(got));
                }
                if (result.find('\r') != std::string::npos) {
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(result);
    }
    ::close(fd);
}
BENCHMARK(Timeout_ReferenceSpin)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
