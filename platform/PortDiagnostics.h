#pragma once

#include <QString>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavro {

// What the port diagnostics found out about one port of the port table.
struct PortDiagnosis {
    enum class Access {
        Free,             // it can be opened
        NoDevice,         // no such file, or no hardware behind the device file
        PermissionDenied, // the user may not open it
        Busy,             // another program (or another part of this one) holds it
        NotATerminal,     // a regular file, directory, FIFO, ... or a device that is no tty
        DanglingLink,     // a symbolic link to nothing
        Unreachable,      // a network address that gave no connection: see `reason`
        Failed            // any other error
    };
    struct Usb {
        std::string vendorId; // "0403"
        std::string productId;
        std::string manufacturer;
        std::string product;
        std::string serial;
    };
    struct Holder {
        int pid = 0;
        std::string name; // empty when /proc does not tell
    };

    int port = 0;
    std::string path;   // as the port table gives it
    std::string target; // the file it resolves to; empty when it resolves to nothing
    std::string byId;   // the link under /dev/serial/by-id that names the same device
    std::optional<Usb> usb;
    Access access = Access::NoDevice;
    std::string fileKind;        // NotATerminal: "regular file", "directory", "FIFO", ...
    std::string linkTarget;      // DanglingLink: where the link points
    std::vector<Holder> holders; // Busy: the holders /proc names (possibly none)
    std::string group;           // PermissionDenied: the group that may open the device
    int error = 0;               // the errno behind the verdict, where there is one
    std::string reason;          // Unreachable: refused, time-out, name not resolved, reset

    bool canOpen() const { return access == Access::Free; }
};

// Tells, for a port's device path, what it is and whether it can be opened, and why not. Opens
// character devices the way the serial component does (exclusive, non-blocking) and nothing
// else: FIFOs, files and directories are judged by stat() alone, and a character device that
// sysfs knows to be no tty is not opened either. Opening a serial port raises DTR and RTS for a
// moment, as the port dialog's open does.
//
// The sysfs root, the by-id directory and /proc are parameters, so that tests can build a fake
// tree in a temporary directory.
class PortDiagnostics {
public:
    struct Roots {
        std::string sys = "/sys";
        std::string serialById = "/dev/serial/by-id";
        std::string proc = "/proc";
    };

    PortDiagnostics() = default;
    explicit PortDiagnostics(Roots roots) : roots_(std::move(roots)) {}

    // A network address (rfc2217://, tcp://) is judged by connecting to it, within the
    // network time-out.
    PortDiagnosis diagnose(int port, const std::string& path) const;
    void setNetworkTimeout(int ms) { networkTimeoutMs_ = ms; }
    // The verdict on a network address whose connection failed for `reason`.
    static PortDiagnosis unreachable(int port, const std::string& path, std::string reason,
                                     int error);

    // The by-id link that resolves to the character device `device`; empty when none does.
    std::string byIdName(dev_t device) const;
    // The USB device above the tty in sysfs: its idVendor, idProduct, manufacturer, product
    // and serial files; nothing when the tty sits on no USB device or sysfs does not know it.
    std::optional<PortDiagnosis::Usb> usbDetails(dev_t device) const;
    // Whether sysfs files the device under the tty class; nothing when sysfs does not list it
    // (pseudo-terminals).
    std::optional<bool> sysfsSaysTerminal(dev_t device) const;
    // The processes that hold the device file: the owners of locks on it, else every process
    // with a descriptor on `devicePath` (the canonical path). Processes whose descriptors may
    // not be read are missing.
    std::vector<PortDiagnosis::Holder> holdersOf(dev_t fileSystem, ino_t inode,
                                                 const std::string& devicePath) const;

    // One line: "can be opened" ("can be reached" for a network address), "held by another
    // program: TavroModuleApp (pid 4711)", "cannot be reached: connection refused", ...
    static QString describe(const PortDiagnosis& diagnosis);
    // A fixed word for scripts: "free", "no-device", "permission-denied", "busy",
    // "not-a-terminal", "dangling-link", "unreachable", "error".
    static const char* accessName(PortDiagnosis::Access access);

private:
    std::string sysCharEntry(dev_t device) const;
    std::string processName(int pid) const;

    Roots roots_;
    int networkTimeoutMs_ = 1000;
};

} // namespace tavro
