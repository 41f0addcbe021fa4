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
    if (static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) {
        *problem = QStringLiteral("the socket path is too long");
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 ||
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *problem = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const auto hello = readMessage(QDeadlineTimer(10000), problem);
    if (!hello) {
        return false;
    }
    if (hello->contains("error")) {
        *problem = hello->value("error").toObject().value("message").toString();
        return false;
    }
    if (hello->value("version").toInt() != kProtocolVersion) {
        *problem = QStringLiteral("the panel speaks protocol version %1, not %2")
                       .arg(hello->value("version").toInt())
                       .arg(kProtocolVersion);
        return false;
    }
    greeting_ = *hello;
    return true;
}

std::optional<QJsonObject> PanelClient::call(QJsonObject request, int timeoutMs, QString* problem) {
    const int id = ++nextId_;
    request.insert("id", id);
    const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    for (qsizetype sent = 0; sent < line.size();) {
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
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        auto message = readMessage(deadline, problem);
        if (!message) {
            return std::nullopt;
        }
        if (message->value("id").toInt(-1) == id) {
            return message;
        }
    }
}

std::optional<QJsonObject> PanelClient::readMessage(const QDeadlineTimer& deadline,
                                                    QString* problem) {
    for (;;) {
        if (const qsizetype end = buffer_.indexOf('\n'); end >= 0) {
            const QJsonDocument doc = QJsonDocument::fromJson(buffer_.left(end));
            buffer_.remove(0, end + 1);
            if (doc.isObject()) {
                return doc.object();
            }
            continue;
        }
        const qint64 left = deadline.remainingTime();
        if (left == 0) {
            *problem = QStringLiteral("the panel did not answer in time");
            return std::nullopt;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready =
            ::poll(&p, 1, left < 0 ? -1 : static_cast<int>(std::min<qint64>(left, 1 << 30)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *problem = QStringLiteral("the panel closed the connection");
            return std::nullopt;
        }
        buffer_.append(chunk, n);
    }
}

} // namespace tavro::ctl
