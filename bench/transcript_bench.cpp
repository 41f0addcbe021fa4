// The cost of appending one coloured line to the terminal's transcript when it already holds
// its full 100000 lines (so every append also drops the oldest line).
#include "ScriptedWidgetPrompts.h"
#include "TranscriptView.h"

#include <benchmark/benchmark.h>

#include <QApplication>

using namespace tavro;
using namespace tavro::test;

namespace {

void AppendToFullTranscript(benchmark::State& state) {
    ScriptedWidgetPrompts prompts;
    TranscriptView view(prompts);
    view.resize(323, 88);
    view.show();
    const QString line = QStringLiteral("(12:34:56.789) ;A3:AP 45.5");
    for (int i = 0; i < TranscriptView::kMaxLines; ++i) {
        view.appendLine(line, i % 2 ? QColor(0, 128, 0) : QColor(0, 0, 0));
    }
    QApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        view.appendLine(line, ++i % 2 ? QColor(0, 128, 0) : QColor(0, 0, 0));
    }
    QApplication::processEvents();
    if (view.blockCount() != TranscriptView::kMaxLines) {
        state.SkipWithError("the transcript did not stay at its bound");
    }
    state.counters["lines"] = view.blockCount();
}
BENCHMARK(AppendToFullTranscript)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
