/*
 * Writes the debug log as a plain file descriptor: open creates the file and keeps its path,
 * writeLine appends CR LF and loops until every byte is written, and close releases the
 * descriptor, after which isEnabled reports false.
 */
#include "DebugLogFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tavro {

QString DebugLogFile::fileName(const QString& user, const QDateTime& start) {
    return QStringLiteral("TavroLogFile_") + user + QStringLiteral("_") +
           start.toString(QStringLiteral("MM-dd-yy_HH-mm-ss")) + QStringLiteral(".txt");
}

DebugLogFile::~DebugLogFile() {
    close();
}

bool DebugLogFile::open(const QString& path) {
    close();
    path_ = path;
    const QByteArray native = path.toLocal8Bit();
    // O_TRUNC empties an existing file of that name, so each open starts a fresh log.
    fd_ = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        lastError_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool DebugLogFile::writeLine(const std::string& line) {
    if (fd_ < 0) {
        return false;
    }
    const std::string data = line + "\r\n";
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        // A write cut short by a signal is retried without counting as a failure.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns zero bytes is reported as EIO, since errno tells nothing then.
        if (n <= 0) {
            lastError_ = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void DebugLogFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting to -1 makes a second close a no-op and turns isEnabled off.
        fd_ = -1;
    }
}

} // namespace tavro
