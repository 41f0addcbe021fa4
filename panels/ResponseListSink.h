#pragma once

#include "TranscriptSink.h"

namespace tavro {

class TranscriptView;

// The transport's transcript lines on the terminal's view.
class ResponseListSink : public TranscriptSink {
public:
    explicit ResponseListSink(TranscriptView& view) : view_(view) {}

    void setColor(const QColor& color) override { color_ = color; }
    void appendLine(const QString& line) override;
    void clear() override;

private:
    TranscriptView& view_;
    QColor color_{Qt::black};
};

} // namespace tavro
