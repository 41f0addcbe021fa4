#pragma once

#include "TranscriptSink.h"

class QTextEdit;

namespace tavro {

// The transcript on the terminal's rich-text box.
class ResponseListSink : public TranscriptSink {
public:
    explicit ResponseListSink(QTextEdit& box) : box_(box) {}

    void setColor(const QColor& color) override;
    void appendLine(const QString& line) override;
    void clear() override;

private:
    QTextEdit& box_;
    QColor color_{Qt::black};
};

} // namespace tavro
