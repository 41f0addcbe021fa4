/*
 * Drives one accepted socket through two Qt socket notifiers. The read notifier calls readLines,
 * which splits the bytes into lines in take(). The write notifier is on only while unwritten_
 * holds bytes the socket would not take. dropped_ stops every path after the first drop or close,
 * so closed is emitted once. closing_ makes writeOut close the descriptor after the last queued
 * byte goes out.
 */
#include "ScriptConnection.h"

#include <QJsonDocument>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavro::serve {

// O_NONBLOCK keeps recv and send from stalling the event loop, and FD_CLOEXEC keeps the socket out
// of child processes. chunk_ of maxLine + 1 bytes holds a full line and its newline.
ScriptConnection::ScriptConnection(int descriptor, Limits limits, QObject* parent)
    : QObject(parent), fd_(descriptor), limits_(limits),
      readable_(new QSocketNotifier(static_cast<qintptr>(descriptor), QSocketNotifier::Read, this)),
      writable_(
          new QSocketNotifier(static_cast<qintptr>(descriptor), QSocketNotifier::Write, this)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    // Never more than a line and one read in memory.
    chunk_.resize(limits_.maxLine + 1);
    // The write notifier starts off, because with nothing queued it would fire on every turn.
    writable_->setEnabled(false);
    connect(readable_, &QSocketNotifier::activated, this, &ScriptConnection::readLines);
    connect(writable_, &QSocketNotifier::activated, this, &ScriptConnection::writeOut);
}

ScriptConnection::~ScriptConnection() {
    closeDescriptor();
}

// fd_ of -1 marks the descriptor as closed, so drop, the closing path and the destructor can each
// call this.
void ScriptConnection::closeDescriptor() {
    if (fd_ < 0) {
        return;
    }
    readable_->setEnabled(false);
    writable_->setEnabled(false);
    ::close(fd_);
    fd_ = -1;
}

bool ScriptConnection::write(const QJsonObject& message) {
    if (dropped_ || closing_) {
        return false;
    }
    // The limit is checked against what is already queued. A client that lets more than
    // maxUnwritten pile up is dropped rather than buffered further.
    if (unwritten_.size() > limits_.maxUnwritten) {
        drop();
        return false;
    }
    unwritten_ += QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
    writeOut();
    return !dropped_;
}

void ScriptConnection::flush() {
    writeOut();
}

void ScriptConnection::writeOut() {
    // MSG_NOSIGNAL turns a send to a peer that has gone into an error instead of SIGPIPE.
    while (!unwritten_.isEmpty() && fd_ >= 0) {
        const ssize_t n =
            ::send(fd_, unwritten_.constData(), static_cast<std::size_t>(unwritten_.size()),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            unwritten_.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket is full, so the write notifier calls again once it takes more.
            writable_->setEnabled(true);
            return;
        } else {
            drop(); // nobody reads at the other end
            return;
        }
    }
    if (fd_ >= 0) {
        writable_->setEnabled(false);
    }
    // Once closing and empty, the connection closes and reports closed. Setting dropped_ makes any
    // later write fail.
    if (closing_ && !dropped_ && unwritten_.isEmpty()) {
        dropped_ = true;
        closeDescriptor();
        emit closed();
    }
}

void ScriptConnection::closeWhenWritten() {
    if (dropped_) {
        return;
    }
    closing_ = true;
    if (fd_ >= 0) {
        // Reading stops at once. writeOut closes now if nothing is queued, or later, when the
        // write notifier has emptied the queue.
        readable_->setEnabled(false);
    }
    writeOut();
}

void ScriptConnection::drop() {
    if (dropped_) {
        return;
    }
    dropped_ = true;
    unwritten_.clear();
    closeDescriptor();
    emit closed();
}

void ScriptConnection::readLines() {
    if (dropped_ || fd_ < 0) {
        return;
    }
    // One read a turn of the event loop: the notifier comes back while more is waiting.
    const ssize_t n = ::recv(fd_, chunk_.data(), static_cast<std::size_t>(chunk_.size()), 0);
    if (n > 0) {
        take(chunk_.constData(), n);
    } else if (n == 0) {
        endOfInput();
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        drop();
    }
}

// Example with maxLine 4: a read of "abcde" overflows the buffer, so it is cleared and lineTooLong
// goes out. The next read, "f\nxy\n", ends the skipped line at its newline without a second
// signal, then emits "xy".
void ScriptConnection::take(const char* data, qsizetype size) {
    qsizetype start = 0;
    while (!dropped_) {
        const char* found = static_cast<const char*>(
            std::memchr(data + start, '\n', static_cast<std::size_t>(size - start)));
        if (!found) {
            if (!skipping_) {
                buffer_.append(data + start, size - start);
                if (buffer_.size() > limits_.maxLine) {
                    buffer_.clear();
                    skipping_ = true;
                    emit lineTooLong();
                }
            }
            return;
        }
        const qsizetype end = found - data;
        if (skipping_) {
            skipping_ = false;
        } else {
            buffer_.append(data + start, end - start);
            QByteArray line;
            line.swap(buffer_);
            // A line whose newline arrives in the same read is checked here. For example, 4
            // buffered bytes plus "ab\n" make 6, which is too long.
            if (line.size() > limits_.maxLine) {
                emit lineTooLong();
            } else if (!line.trimmed().isEmpty()) {
                emit lineReceived(line);
            }
        }
        start = end + 1;
    }
}

void ScriptConnection::endOfInput() {
    readable_->setEnabled(false);
    inputEnded_ = true;
    // A last request without its newline is a request all the same.
    QByteArray last;
    last.swap(buffer_);
    // A line still being skipped is not emitted, since its lineTooLong already went out.
    if (!skipping_ && !last.trimmed().isEmpty()) {
        emit lineReceived(last);
    }
    skipping_ = false;
    // A lineReceived handler may have dropped the connection already.
    if (dropped_) {
        return;
    }
    // Gone altogether, not only its sending side: nobody is left to read the replies.
    pollfd p{fd_, 0, 0};
    // A zero-timeout poll reports POLLHUP only when both directions have closed. A client that
    // only shut its sending side gets inputEnded and stays open for the replies.
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0) {
        drop();
        return;
    }
    emit inputEnded();
}

} // namespace tavro::serve
