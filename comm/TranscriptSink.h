#pragma once

#include <QString>

namespace tavro {

// The command terminal's transcript: lines appended at the end, each shown as what was sent or
// what came back (the view chooses the colours).
class TranscriptSink {
public:
    enum class Line { Sent, Reply };

    virtual ~TranscriptSink() = default;
    // The kind of the lines appended from now on.
    virtual void setLine(Line kind) = 0;
    virtual void appendLine(const QString& line) = 0;
    virtual void clear() = 0;
};

} // namespace tavro
