#pragma once

#include "DebugLogSink.h"

#include <QDateTime>

namespace tavro {

// The debug log file: 8-bit text, lines ended by CR LF, each line written with one unbuffered
// write so that a line, once written, survives any way the program ends and a failure shows at
// the line that met it.
class DebugLogFile : public DebugLogSink {
public:
    DebugLogFile() = default;
    ~DebugLogFile() override;
    DebugLogFile(const DebugLogFile&) = delete;
    DebugLogFile& operator=(const DebugLogFile&) = delete;

    // "TavroLogFile_" + user + "_" + "mm-dd-yy_hh-nn-ss" + ".txt".
    static QString fileName(const QString& user, const QDateTime& start);

    // Creates the file, replacing one of that name.
    bool open(const QString& path);

    bool isEnabled() const override { return fd_ >= 0; }
    bool writeLine(const std::string& line) override;
    void close() override;
    QString lastError() const override { return lastError_; }
    QString name() const override { return path_; }

private:
    int fd_ = -1;
    QString path_;
    QString lastError_;
};

} // namespace tavro
