#pragma once

#include "DebugLogSink.h"
#include "TranscriptSink.h"

#include <QColor>
#include <QString>

#include <string>
#include <vector>

namespace tavro::test {

class RecordingTranscript : public TranscriptSink {
public:
    struct Line {
        QColor color;
        QString text;
    };
    void setColor(const QColor& c) override { color_ = c; }
    void appendLine(const QString& line) override { lines.push_back({color_, line}); }
    void clear() override {
        lines.clear();
        ++clears;
    }
    std::vector<Line> lines;
    int clears = 0;

private:
    QColor color_{Qt::black};
};

class RecordingLog : public DebugLogSink {
public:
    bool isEnabled() const override { return enabled; }
    bool writeLine(const std::string& line) override {
        lines.push_back(line);
        return true;
    }
    void close() override { enabled = false; }
    QString lastError() const override { return {}; }
    QString name() const override { return QStringLiteral("recording"); }
    bool enabled = true;
    std::vector<std::string> lines;
};

} // namespace tavro::test
