#include "ResponseListSink.h"

#include "TranscriptView.h"

namespace tavro {

void ResponseListSink::appendLine(const QString& line) {
    view_.appendLine(line, color_);
}

void ResponseListSink::clear() {
    view_.clear();
}

} // namespace tavro
