/*
 * Writes transcript lines to the terminal view, each in the colour chosen by the last setLine
 * call.
 */
#include "ResponseListSink.h"

#include "TranscriptView.h"

namespace tavro {

QColor ResponseListSink::colorOf(Line kind) {
    return kind == Line::Reply ? QColor(0, 128, 0) : QColor(0, 0, 0);
}

void ResponseListSink::appendLine(const QString& line) {
    view_.appendLine(line, color_);
}

void ResponseListSink::clear() {
    view_.clear();
}

} // namespace tavro
