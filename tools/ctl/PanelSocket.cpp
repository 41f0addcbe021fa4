/*
 * Finds the per-user directory for panel sockets, names a socket after a device's resolved path,
 * and probes whether anything listens on it. directory() takes an existing absolute
 * $XDG_RUNTIME_DIR as it stands. Otherwise it uses tavro-<uid> under $TMPDIR or /tmp, creates it
 * when asked, and accepts it only as a real directory owned by this user with no group or other
 * permission bits. live() chains directory(), pathFor() and probe() without creating anything.
 */
#include "PanelSocket.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavro::ctl {

std::optional<QString> PanelSocket::directory(const QProcessEnvironment& env, QString* problem,
                                              bool create) {
    const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists()) {
        return QDir::cleanPath(runtime);
    }
    QString temp = env.value(QStringLiteral("TMPDIR"));
    // An empty or relative TMPDIR is replaced by /tmp.
    if (temp.isEmpty() || !QDir::isAbsolutePath(temp)) {
        temp = QStringLiteral("/tmp");
    }
    const QString dir = QDir::cleanPath(temp) +
                        QStringLiteral("/tavro-%1").arg(static_cast<qulonglong>(::getuid()));
    const QByteArray path = QFile::encodeName(dir);
    // A client passes create=false: a missing fallback means no panel can have a socket there.
    if (!create && !QFileInfo::exists(dir)) {
        return std::nullopt;
    }
    // EEXIST is accepted because the directory may already exist; the ownership and mode check
    // below decides whether it is used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        if (problem) {
            *problem = QStringLiteral("%1 cannot be created: %2")
                           .arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
        }
        return std::nullopt;
    }
    // Another user may have made it first, in a directory everybody writes to.
    struct stat st {};
    // lstat() makes a symlink at that name fail S_ISDIR. The mask rejects any group or other bit:
    // mode 0700 passes, 0755 fails.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        if (problem) {
            *problem = QStringLiteral("%1 is not a private directory of this user").arg(dir);
        }
        return std::nullopt;
    }
    return dir;
}

QString PanelSocket::fileName(const std::string& resolvedDevicePath) {
    static const char hex[] = "0123456789ABCDEF";
    std::string name = "tavro";
    for (const char ch : resolvedDevicePath) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '/') {
            name += '-';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.') {
            name += static_cast<char>(c);
        } else {
            // A space (0x20) becomes "_20", and "_" itself becomes "_5F", so an escape can never
            // be mistaken for a kept character.
            name += '_';
            name += hex[c >> 4];
            name += hex[c & 15];
        }
    }
    return QString::fromLatin1(name + ".sock");
}

QString PanelSocket::pathFor(const QString& directory, const std::string& devicePath) {
    char resolved[PATH_MAX];
    // realpath() fails when the device does not exist; the path is then named as given.
    const std::string device =
        ::realpath(devicePath.c_str(), resolved) != nullptr ? std::string(resolved) : devicePath;
    return directory + u'/' + fileName(device);
}

PanelSocket::State PanelSocket::probe(const QString& socketPath) {
    const QByteArray path = QFile::encodeName(socketPath);
    struct stat st {};
    // lstat() makes a symlink at the socket name NotASocket instead of following it.
    if (::lstat(path.constData(), &st) != 0) {
        return State::Absent;
    }
    if (!S_ISSOCK(st.st_mode)) {
        return State::NotASocket;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that does not fit sun_path cannot be connected to and counts as Absent.
    if (static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) {
        return State::Absent;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return State::Absent;
    }
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // errno is saved before close(), which may change it.
    const int error = errno;
    ::close(fd);
    if (result == 0) {
        return State::Live;
    }
    // A listener with a full backlog is alive; nobody behind the file is stale.
    return error == ECONNREFUSED || error == ENOENT ? State::Stale : State::Live;
}

std::optional<QString> PanelSocket::live(const QProcessEnvironment& env,
                                         const std::string& devicePath) {
    // Nothing is created and no problem is reported; a missing or unsafe directory simply means no
    // live panel.
    const auto dir = directory(env, nullptr, false);
    if (!dir) {
        return std::nullopt;
    }
    const QString path = pathFor(*dir, devicePath);
    return probe(path) == State::Live ? std::optional(path) : std::nullopt;
}

} // namespace tavro::ctl
