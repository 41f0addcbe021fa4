// One frame of the status timeline over 24 hours of history of thirteen modules polled once a
// second, each word changing at every poll (a counter, so bit n toggles every 2^n polls), with
// a three-poll gap every ten minutes and an operator's command every 30 seconds. The timeline
// is as tall as all its lanes, so every module is painted, and 1920 pixels wide; the frame is
// painted into an image the widget's size. Goal: at most 16 ms a frame, zoomed out (the whole
// day), at one hour and zoomed in (three minutes at the newest poll).
#include "StatusHistory.h"
#include "StatusTimeline.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

using namespace tavro;

namespace {

constexpr int kDaySeconds = 86400;
constexpr std::int64_t kStart = 1772370309250;

const StatusHistory& dayOfHistory() {
    static StatusHistory h = [] {
        StatusHistory history;
        for (const ModuleId id : kAllModuleIds) {
            if (id == ModuleId::Aperture) {
                history.setKind(id, StatusLayout::Kind::Aperture);
            } else if (attenuatorIndex(id)) {
                history.setKind(id, StatusLayout::Kind::Attenuator);
            } else if (id == ModuleId::TubeLens) {
                history.setKind(id, StatusLayout::Kind::TubeLens);
            } else if (id == ModuleId::LaserAttenuator) {
                history.setKind(id, StatusLayout::Kind::LaserAttenuator);
            } else if (id == ModuleId::Polarizer) {
                history.setKind(id, StatusLayout::Kind::Polarizer);
            } else if (id == ModuleId::FilterWheel) {
                history.setKind(id, StatusLayout::Kind::FilterWheel);
            }
            // The module controller keeps no layout: it shows its low sixteen bits.
        }
        for (int s = 0; s < kDaySeconds; ++s) {
            const std::int64_t t = kStart + std::int64_t{s} * 1000;
            for (const ModuleId id : kAllModuleIds) {
                history.addSample(t, id, s + index(id), s % 600 >= 3);
            }
            if (s % 30 == 0) {
                history.addExchange(t + 400, ExchangeOrigin::Operator, ";A3:AP 45.5");
            }
        }
        return history;
    }();
    return h;
}

void Repaint(benchmark::State& state) {
    const StatusHistory& history = dayOfHistory();
    StatusTimeline timeline(history);
    timeline.resize(1920, 800);
    timeline.resize(1920, StatusTimeline::kAxisHeight + StatusTimeline::kMarksHeight +
                              timeline.contentHeight());
    timeline.historyChanged();
    const std::int64_t spanMs = state.range(0) == 0   ? std::int64_t{kDaySeconds} * 1000
                                : state.range(0) == 1 ? 3600000
                                                      : 180000;
    timeline.setView(*history.lastTime() - spanMs,
                     static_cast<double>(spanMs) / timeline.plotRect().width());
    if (state.range(0) == 0) {
        timeline.showAll();
    }
    QImage image(timeline.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        timeline.paint(painter, image.rect());
    }
    state.counters["span_s"] =
        static_cast<double>(timeline.viewEnd() - timeline.viewStart()) / 1000;
    state.counters["ms_per_px"] = timeline.msPerPixel();
    state.counters["height_px"] = timeline.height();
    state.counters["records"] = static_cast<double>(history.recordCount());
}
BENCHMARK(Repaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
