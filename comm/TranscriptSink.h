#pragma once

#include <QColor>
#include <QString>

namespace tavro {

// The command terminal's transcript: coloured lines appended at the end.
class TranscriptSink {
public:
    virtual ~TranscriptSink() = default;
    // The colour of the lines appended from now on.
    virtual void setColor(const QColor& color) = 0;
    virtual void appendLine(const QString& line) = 0;
    virtual void clear() = 0;
};

} // namespace tavro
