/*
 * Test doubles for the transcript and debug-log sinks that keep every line written to them in
 * public fields, so a test can check what would have been shown or logged.
 */
#pragma once

#include "DebugLogSink.h"
#include "TranscriptSink.h"

#include <QString>

#include <string>
#include <vector>

namespace tavro::test {

class RecordingTranscript : public TranscriptSink {
public:
    struct Entry {
        TranscriptSink::Line kind;
        QString text;
    };
    // The kind set here tags each later appendLine until the next setLine, starting as Sent.
    void setLine(TranscriptSink::Line k) override { kind_ = k; }
    void appendLine(const QString& line) override { lines.push_back({kind_, line}); }
    void clear() override {
        lines.clear();
        // Counts the clears, so a test can tell an emptied transcript from one that never got
        // lines.
        ++clears;
    }
    std::vector<Entry> lines;
    int clears = 0;

private:
    TranscriptSink::Line kind_ = TranscriptSink::Line::Sent;
};

class RecordingLog : public DebugLogSink {
public:
    bool isEnabled() const override { return enabled; }
    bool writeLine(const std::string& line) override {
        lines.push_back(line);
        return true;
    }
    // Closing only turns the sink off; the lines already recorded stay readable.
    void close() override { enabled = false; }
    QString lastError() const override { return {}; }
    QString name() const override { return QStringLiteral("recording"); }
    bool enabled = true;
    std::vector<std::string> lines;
};

} // namespace tavro::test
