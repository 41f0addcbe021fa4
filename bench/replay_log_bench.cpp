// The simulator reading a debug log of 100 MB into its table of replies: the time it takes and
// the memory the table keeps and needs at its peak, for the log of a long session of polls
// (thirteen reply texts that repeat) and for a log whose every reply differs (the most a table
// of that many exchanges can keep).
#include "sim/ReplayLog.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <fstream>
#include <malloc.h>
#include <map>

using namespace tavro::sim;

namespace {

// Kilobytes from /proc/self/status: "VmRSS" now, "VmHWM" the peak since the last reset.
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == std::string(field) + ":") {
            status >> value;
            return value;
        }
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct LogFile {
    std::string path;
    std::size_t bytes = 0;
};

// 100 MB of polls of thirteen modules; replies from thirteen texts, or each one different.
const LogFile& logFile(bool distinctReplies) {
    static QTemporaryDir dir;
    static std::map<bool, LogFile> files;
    auto found = files.find(distinctReplies);
    if (found != files.end()) {
        return found->second;
    }
    const char* addresses[] = {"SL", "AT", "A0", "A1", "A2", "A3", "A4",
                               "A5", "TL", "LA", "RP", "FW", "MC"};
    LogFile file;
    file.path = dir.path().toStdString() + (distinctReplies ? "/distinct.txt" : "/polls.txt");
    std::ofstream out(file.path, std::ios::binary);
    std::string line;
    for (std::size_t n = 0; file.bytes < 100'000'000; ++n) {
        const std::size_t m = n % 13;
        const std::string reply = distinctReplies ? std::to_string(10'000'000 + n)
                                                  : std::to_string(1000 + (n / 13 + m) % 13);
        line = std::string("Sent    : ;") + addresses[m] + ":SS?\r\nReceived(" +
               std::to_string(m + 1) + "): " + reply + "\r\n";
        out << line;
        file.bytes += line.size();
    }
    return files[distinctReplies] = file;
}

void LoadLog(benchmark::State& state) {
    const LogFile& file = logFile(state.range(0) != 0);
    for (auto _ : state) {
        const long before = statusKb("VmRSS");
        resetPeak();
        auto log = std::make_unique<ReplayLog>();
        std::string error;
        if (!log->load(file.path, {}, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.PauseTiming();
        state.counters["file_MB"] = double(file.bytes) / 1e6;
        state.counters["exchanges"] = double(log->exchanges());
        state.counters["replies"] = double(log->distinctReplies());
        state.counters["kept_MB"] = double(statusKb("VmRSS") - before) / 1024.0;
        state.counters["peak_MB"] = double(statusKb("VmHWM") - before) / 1024.0;
        state.counters["kept_B_per_exchange"] =
            double(statusKb("VmRSS") - before) * 1024.0 / double(log->exchanges());
        log.reset();
        // What the table freed goes back to the system, so that the next round starts low.
        malloc_trim(0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(LoadLog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
