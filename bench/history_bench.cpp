// Memory of the status history, measured by counting the heap bytes it holds, for 24 hours of
// polls once a second of thirteen modules: with a word that changes at every poll (the worst
// case: one record a poll), with words that never change, and for 48 hours of the worst case
// with a command mark every second, which fills every budget so that old blocks are dropped.
// Also the time to write 24 hours of the worst case as CSV.
#include "StatusCsv.h"
#include "StatusHistory.h"

#include <benchmark/benchmark.h>

#include <QIODevice>
#include <QCoreApplication>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Live heap bytes of this process: every allocation carries its size in a header.
std::atomic<long long> gLiveBytes{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted(std::size_t size) {
    auto* p = static_cast<char*>(std::malloc(size + kHeader));
    if (p == nullptr) {
        return nullptr;
    }
    *reinterpret_cast<std::size_t*>(p) = size;
    gLiveBytes += static_cast<long long>(size);
    return p + kHeader;
}

void uncounted(void* user) {
    if (user == nullptr) {
        return;
    }
    char* p = static_cast<char*>(user) - kHeader;
    gLiveBytes -= static_cast<long long>(*reinterpret_cast<std::size_t*>(p));
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) {
    if (void* p = counted(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
void operator delete(void* p) noexcept {
    uncounted(p);
}
void operator delete[](void* p) noexcept {
    uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
    uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    uncounted(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    uncounted(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    uncounted(p);
}

using namespace tavro;

namespace {

constexpr int kDaySeconds = 86400;
constexpr std::int64_t kStart = 1772370309250;

enum class Words { EveryPollChanges, Steady };

// Polls once a second of all thirteen modules; returns the polls made.
std::int64_t fill(StatusHistory& h, int seconds, Words words, bool marks) {
    std::int64_t polls = 0;
    for (int s = 0; s < seconds; ++s) {
        const std::int64_t t = kStart + std::int64_t{s} * 1000;
        for (const ModuleId id : kAllModuleIds) {
            const std::int32_t word =
                words == Words::Steady ? 0x0C : static_cast<std::int32_t>(s * 13 + index(id));
            h.addSample(t, id, word, true);
            ++polls;
        }
        if (marks) {
            h.addExchange(t + 500, ExchangeOrigin::Script, ";A3:AP 45.5");
        }
    }
    return polls;
}

void measure(benchmark::State& state, int seconds, Words words, bool marks) {
    long long held = 0;
    std::size_t counted = 0;
    std::int64_t polls = 0;
    std::size_t records = 0;
    for (auto _ : state) {
        const long long before = gLiveBytes;
        auto h = std::make_unique<StatusHistory>();
        polls = fill(*h, seconds, words, marks);
        held = gLiveBytes - before;
        counted = h->memoryBytes();
        records = h->recordCount();
        benchmark::DoNotOptimize(h.get());
    }
    state.counters["heap_bytes"] = static_cast<double>(held);
    state.counters["counted_bytes"] = static_cast<double>(counted);
    state.counters["bound_bytes"] = static_cast<double>(StatusHistory::boundBytes({}));
    state.counters["polls"] = static_cast<double>(polls);
    state.counters["records"] = static_cast<double>(records);
    state.counters["bytes_per_poll"] = static_cast<double>(held) / static_cast<double>(polls);
    state.counters["ns_per_poll"] = benchmark::Counter(
        static_cast<double>(polls),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void WorstDay(benchmark::State& state) {
    measure(state, kDaySeconds, Words::EveryPollChanges, false);
}
BENCHMARK(WorstDay)->Unit(benchmark::kMillisecond)->Iterations(3);

void SteadyDay(benchmark::State& state) {
    measure(state, kDaySeconds, Words::Steady, false);
}
BENCHMARK(SteadyDay)->Unit(benchmark::kMillisecond)->Iterations(3);

void WorstTwoDaysWithMarks(benchmark::State& state) {
    measure(state, 2 * kDaySeconds, Words::EveryPollChanges, true);
}
BENCHMARK(WorstTwoDaysWithMarks)->Unit(benchmark::kMillisecond)->Iterations(2);

// A file that keeps nothing: the CSV's own cost, without a growing buffer's copies.
class Discard : public QIODevice {
public:
    qint64 written = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override {
        written += size;
        return size;
    }
};

void CsvOfWorstDay(benchmark::State& state) {
    StatusHistory h;
    for (const ModuleId id : kAllModuleIds) {
        if (id != ModuleId::ModuleController) {
            h.setKind(id, StatusLayout::Kind::Attenuator);
        }
    }
    fill(h, kDaySeconds, Words::EveryPollChanges, false);
    const QTimeZone zone = QTimeZone::systemTimeZone();
    qint64 bytes = 0;
    for (auto _ : state) {
        Discard out;
        out.open(QIODevice::WriteOnly);
        if (!StatusCsv::write(out, h, zone)) {
            state.SkipWithError("the CSV was not written");
        }
        bytes = out.written;
    }
    state.counters["csv_bytes"] = static_cast<double>(bytes);
    state.counters["rows"] = static_cast<double>(h.recordCount());
}
BENCHMARK(CsvOfWorstDay)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
