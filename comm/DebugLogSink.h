#pragma once

#include <QString>

#include <string>

namespace tavro {

// Where the "Sent" and "Received" lines go while the debug log is on.
class DebugLogSink {
public:
    virtual ~DebugLogSink() = default;
    virtual bool isEnabled() const = 0;
    // Writes one line (the line end is added); false when the write failed.
    virtual bool writeLine(const std::string& line) = 0;
    virtual void close() = 0;
    // Why the last open or write failed.
    virtual QString lastError() const = 0;
    // The file's name, for reports.
    virtual QString name() const = 0;
};

} // namespace tavro
