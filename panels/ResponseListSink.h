#pragma once

#include "TranscriptSink.h"

#include <QColor>

namespace tavro {

class TranscriptView;

// The transport's transcript lines on the terminal's view.
class ResponseListSink : public TranscriptSink {
public:
    explicit ResponseListSink(TranscriptView& view) : view_(view) {}

    // Commands in black, replies in green.
    static QColor colorOf(Line kind);

    void setLine(Line kind) override { color_ = colorOf(kind); }
    void appendLine(const QString& line) override;
    void clear() override;

private:
    TranscriptView& view_;
    QColor color_{Qt::black};
};

} // namespace tavro
