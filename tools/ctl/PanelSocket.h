#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>
#include <string>

namespace tavro::ctl {

// Where a panel that holds a unit serves it to local scripts: one Unix domain socket per device,
// in the user's runtime directory ($XDG_RUNTIME_DIR), else in a private directory (mode 0700,
// the user's own) under $TMPDIR or /tmp. The name is made from the device's resolved path, so a
// client that would open a port finds the panel holding that very device, whatever symlink or
// port table led each of them there.
class PanelSocket {
public:
    enum class State { Absent, Live, Stale, NotASocket };

    // The directory; the fallback is created if need be (by the panel: a client only looks).
    // nullopt with `problem` set when no safe one exists (the fallback belongs to another user
    // or is open to others).
    static std::optional<QString> directory(const QProcessEnvironment& env, QString* problem,
                                            bool create = true);
    // "tavro-dev-pts-3.sock" for /dev/pts/3: "/" becomes "-"; letters, digits and "." stay;
    // every other byte is "_" and two hexadecimal digits, so distinct paths get distinct names.
    static QString fileName(const std::string& resolvedDevicePath);
    // The socket for the device at `devicePath` (symlinks resolved; as given if it does not
    // resolve).
    static QString pathFor(const QString& directory, const std::string& devicePath);
    // Live: a process accepts connections on it. Stale: a socket file that nobody listens on.
    // NotASocket: something else has the name (a plain file, a directory, a link).
    static State probe(const QString& socketPath);
    // The socket of a live panel holding `devicePath`, if one serves it.
    static std::optional<QString> live(const QProcessEnvironment& env,
                                       const std::string& devicePath);
};

} // namespace tavro::ctl
