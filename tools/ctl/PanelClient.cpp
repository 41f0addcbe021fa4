/*
 * Talks line-delimited JSON with a panel over a Unix stream socket. connect() opens the socket and
 * accepts the panel only if its first line is a greeting with this client's protocol version.
 * send() stamps each request with a rising id and writes it whole as one compact line. next()
 * returns the next JSON object from the received bytes, reading more when no full line has come.
 * call() joins the two and discards every message until the reply bearing its id. The buffer lives
 * across calls, so bytes after one newline serve the next read.
 */
#include "PanelClient.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavro::ctl {

namespace {
// The greeting's "version" must equal this exactly; a panel with any other version is refused in
// connect().
constexpr int kProtocolVersion = 1;
}

PanelClient::~PanelClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool PanelClient::connect(const QString& socketPath, QString* problem) {
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-initialised, so sun_path keeps its terminating zero only when the path
    // is shorter than the field; a path of exactly its size is refused.
    if (static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) {
        *problem = QStringLiteral("the socket path is too long");
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    // A descriptor whose connect() fails stays in fd_ and is closed by the destructor.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 ||
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *problem = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QJsonObject hello;
    // The panel speaks first. Its greeting has ten seconds to arrive, and with no Wait given
    // next() blocks in poll().
    if (next(hello, QDeadlineTimer(10000), problem) != Next::Message) {
        return false;
    }
    // A greeting that carries "error" is the panel refusing this client; its message becomes the
    // problem.
    if (hello.contains("error")) {
        *problem = hello.value("error").toObject().value("message").toString();
        return false;
    }
    if (hello.value("version").toInt() != kProtocolVersion) {
        *problem = QStringLiteral("the panel speaks protocol version %1, not %2")
                       .arg(hello.value("version").toInt())
                       .arg(kProtocolVersion);
        return false;
    }
    greeting_ = hello;
    return true;
}

std::optional<QJsonObject> PanelClient::call(QJsonObject request, int timeoutMs, QString* problem) {
    const auto id = send(std::move(request), problem);
    if (!id) {
        return std::nullopt;
    }
    // One deadline covers all messages read for this reply, not each one; a timeout of -1 gives a
    // timer that never expires.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QJsonObject message;
        if (next(message, deadline, problem) != Next::Message) {
            return std::nullopt;
        }
        // A wait's "sent" message carries the id as well; the reply has a result or an error.
        if (message.value("id").toInt(-1) == *id &&
            (message.contains("result") || message.contains("error"))) {
            return message;
        }
    }
}

std::optional<int> PanelClient::send(QJsonObject request, QString* problem) {
    // Ids start at 1 and rise by one for each request on this connection.
    const int id = ++nextId_;
    request.insert("id", id);
    const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    for (qsizetype sent = 0; sent < line.size();) {
        // Partial writes loop until the whole line is out; MSG_NOSIGNAL turns a vanished peer into
        // an error instead of SIGPIPE.
        const ssize_t n = ::send(fd_, line.constData() + sent,
                                 static_cast<std::size_t>(line.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *problem = QStringLiteral("the panel closed the connection");
            return std::nullopt;
        }
        sent += n;
    }
    return id;
}

PanelClient::Next PanelClient::next(QJsonObject& message, const QDeadlineTimer& deadline,
                                    QString* problem, const Wait& wait) {
    for (;;) {
        // Blank, malformed or non-object lines are dropped and the next line is tried.
        if (const qsizetype end = buffer_.indexOf('\n'); end >= 0) {
            const QJsonDocument doc = QJsonDocument::fromJson(buffer_.left(end));
            buffer_.remove(0, end + 1);
            if (doc.isObject()) {
                message = doc.object();
                return Next::Message;
            }
            continue;
        }
        // A deadline that has passed still reads what has come already.
        const qint64 left = deadline.remainingTime();
        // remainingTime() is -1 for an unbounded deadline, so poll waits without limit; an expired
        // one gives 0, so poll returns at once. The clamp keeps a long deadline within int.
        const int ms = left < 0 ? -1 : static_cast<int>(std::min<qint64>(left, 1 << 30));
        if (wait) {
            // A signal reported by the caller's wait ends the read even when data is ready.
            if (wait(fd_, ms)) {
                return Next::Interrupted;
            }
        } else {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, ms);
        }
        char chunk[4096];
        // The wait above may end on time with nothing ready, so recv must not block.
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // With no data, the read ends as a time-out only once the deadline has passed;
            // otherwise it waits again.
            if (deadline.hasExpired()) {
                *problem = QStringLiteral("the panel did not answer in time");
                return Next::TimedOut;
            }
            continue;
        }
        // recv() returns 0 at end of stream; that and any other error both mean the panel is gone.
        if (n <= 0) {
            *problem = QStringLiteral("the panel closed the connection");
            return Next::Closed;
        }
        buffer_.append(chunk, n);
    }
}

} // namespace tavro::ctl
