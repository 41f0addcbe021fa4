/*
 * Works out whether a port can be used and, if not, why, then turns that finding into a short
 * keyword or a sentence. diagnose() handles a network address by trying a real connection within
 * networkTimeoutMs_. A device path goes through lstat, stat, the file kind, the sysfs subsystem
 * and finally a real open, with the errno mapped to an Access value. Along the way it gathers what
 * helps the user: the by-id link, USB ids, the group that may write the device, or the processes
 * holding it. Every system lookup goes under roots_.sys, roots_.proc and roots_.serialById.
 */
#include "PortDiagnostics.h"

#include "NetworkSerialDevice.h"
#include "PortAddress.h"
#include "PosixSerialDevice.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tavro {

namespace {

std::string canonical(const std::string& path) {
    char buffer[PATH_MAX];
    // Empty when the path or any link on it cannot be resolved; callers treat empty as unknown.
    if (::realpath(path.c_str(), buffer) == nullptr) {
        return {};
    }
    return buffer;
}

std::string readLink(const std::string& path) {
    char buffer[PATH_MAX];
    // One byte is kept back from the buffer. The link text is returned as stored, so a relative
    // target stays relative.
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

// The first line of a small text file without its line end; empty when it cannot be read.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // Drops trailing spaces and control characters, so a "\r\n" ending or padding does not spoil
    // comparisons.
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') {
        line.pop_back();
    }
    return line;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        return names;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(d);
    // Sorted so that scans are in a fixed order: byIdName, for instance, returns the
    // alphabetically first matching link.
    std::sort(names.begin(), names.end());
    return names;
}

bool allDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string kindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return "regular file";
    }
    if (S_ISDIR(mode)) {
        return "directory";
    }
    if (S_ISFIFO(mode)) {
        return "FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "socket";
    }
    if (S_ISBLK(mode)) {
        return "block device";
    }
    // Any mode not matched above ends here; from diagnose() that is a character device, since stat
    // follows links.
    return "character device that is not a terminal";
}

// The group whose members may write the device, when its mode lets a group other than root's
// do so (joining root's group is no fix to suggest).
std::string writingGroup(const struct stat& st) {
    // No write bit for the group, or root's group: empty, and describe() then suggests 'dialout'.
    if ((st.st_mode & S_IWGRP) == 0 || st.st_gid == 0) {
        return {};
    }
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    // A group entry too large for the 4096-byte buffer also yields empty.
    if (::getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || !found) {
        return {};
    }
    return found->gr_name;
}

QString local(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

std::string PortDiagnostics::sysCharEntry(dev_t device) const {
    // For example, major 4 and minor 64 give ".../dev/char/4:64".
    return roots_.sys + "/dev/char/" + std::to_string(major(device)) + ":" +
           std::to_string(minor(device));
}

std::optional<bool> PortDiagnostics::sysfsSaysTerminal(dev_t device) const {
    const std::string entry = sysCharEntry(device);
    // No sysfs entry means the kind is unknown, not that it is no terminal.
    if (!exists(entry)) {
        return std::nullopt;
    }
    const std::string subsystem = canonical(entry + "/subsystem");
    const std::size_t slash = subsystem.rfind('/');
    // An unresolvable subsystem link yields an empty string and so counts as not a terminal.
    return slash != std::string::npos && subsystem.substr(slash + 1) == "tty";
}

std::optional<PortDiagnosis::Usb> PortDiagnostics::usbDetails(dev_t device) const {
    std::string dir = canonical(sysCharEntry(device));
    const std::string devices = canonical(roots_.sys + "/devices");
    if (dir.empty() || devices.empty()) {
        return std::nullopt;
    }
    // From the tty up through the serial port and the USB interface to the USB device, the
    // first directory that carries a vendor id.
    while (dir.size() > devices.size() && dir.compare(0, devices.size(), devices) == 0) {
        if (exists(dir + "/idVendor")) {
            PortDiagnosis::Usb usb;
            usb.vendorId = firstLine(dir + "/idVendor");
            usb.productId = firstLine(dir + "/idProduct");
            usb.manufacturer = firstLine(dir + "/manufacturer");
            usb.product = firstLine(dir + "/product");
            usb.serial = firstLine(dir + "/serial");
            return usb;
        }
        dir.erase(dir.rfind('/'));
    }
    return std::nullopt;
}

std::string PortDiagnostics::byIdName(dev_t device) const {
    for (const std::string& name : entriesOf(roots_.serialById)) {
        const std::string link = roots_.serialById + "/" + name;
        struct stat st {};
        // stat follows the by-id symlink, so the link matches when it leads to the same device
        // number.
        if (::stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) {
            return link;
        }
    }
    return {};
}

std::string PortDiagnostics::processName(int pid) const {
    return firstLine(roots_.proc + "/" + std::to_string(pid) + "/comm");
}

std::vector<PortDiagnosis::Holder> PortDiagnostics::holdersOf(dev_t fileSystem, ino_t inode,
                                                              const std::string& devicePath) const {
    std::vector<int> pids;
    // Lock owners first: the program that holds the port exclusively, not the ones that merely
    // keep a descriptor (a pty's far end keeps its slave open, for instance).
    std::ifstream locks(roots_.proc + "/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string id, type, mode, access, where;
        long pid = 0;
        fields >> id >> type;
        // A lock line reads like "1: FLOCK ADVISORY WRITE 812 08:02:5678 0 EOF". A waiter's line
        // carries "->" in the second field and shifts the rest.
        if (type == "->") {
            continue; // a waiter, not a holder
        }
        fields >> mode >> access >> pid >> where;
        unsigned int maj = 0;
        unsigned int min = 0;
        unsigned long ino = 0;
        // The lock's location is hex major:minor and a decimal inode, compared with the device
        // file's own file system and inode. Only lock owners whose /proc entry still exists count.
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &maj, &min, &ino) == 3 &&
            maj == major(fileSystem) && min == minor(fileSystem) && ino == inode && pid > 0 &&
            exists(roots_.proc + "/" + std::to_string(pid))) {
            // A flock() names the process that took it, which may have ended since while a
            // descriptor it passed on keeps the lock (a shell's "exec 9<>port; flock 9"): then
            // the descriptors below tell who holds it.
            pids.push_back(static_cast<int>(pid));
        }
    }
    // The descriptor scan runs only when no live lock owner was found. It compares each numeric
    // /proc entry's fd links with the canonical device path. Processes whose fd directory cannot
    // be read add nothing.
    if (pids.empty() && !devicePath.empty()) {
        for (const std::string& entry : entriesOf(roots_.proc)) {
            if (!allDigits(entry)) {
                continue;
            }
            const std::string fdDir = roots_.proc + "/" + entry + "/fd";
            for (const std::string& fd : entriesOf(fdDir)) {
                if (readLink(fdDir + "/" + fd) == devicePath) {
                    pids.push_back(std::atoi(entry.c_str()));
                    break;
                }
            }
        }
    }
    std::sort(pids.begin(), pids.end());
    // One entry per pid, in ascending order, even when a process holds several locks.
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    std::vector<PortDiagnosis::Holder> holders;
    for (const int pid : pids) {
        holders.push_back({pid, processName(pid)});
    }
    return holders;
}

PortDiagnosis PortDiagnostics::diagnose(int port, const std::string& path) const {
    PortDiagnosis d;
    d.port = port;
    d.path = path;
    // The checks run in order, and each returns as soon as it has an answer.
    if (path.empty()) {
        d.access = PortDiagnosis::Access::NoDevice;
        return d;
    }
    if (const auto address = PortAddress::parse(path); address && address->isNetwork()) {
        NetworkSerialDevice device;
        device.setOpenTimeout(networkTimeoutMs_);
        // A successful open means the server answered; the connection ends with the device at the
        // end of this block.
        if (device.open(path)) {
            d.access = PortDiagnosis::Access::Free;
            return d;
        }
        return unreachable(port, path,
                           NetworkSerialDevice::describe(device.lastFailure(), device.lastErrno(),
                                                         networkTimeoutMs_),
                           device.lastErrno());
    }
    struct stat link {};
    // lstat before stat: when the link itself exists but stat fails, the path is a symbolic link
    // whose target is missing.
    if (::lstat(path.c_str(), &link) != 0) {
        d.error = errno;
        d.access = d.error == EACCES ? PortDiagnosis::Access::PermissionDenied
                   : (d.error == ENOENT || d.error == ENOTDIR) ? PortDiagnosis::Access::NoDevice
                                                               : PortDiagnosis::Access::Failed;
        return d;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        d.error = errno;
        // EACCES on a link is reported as permission denied, because the target may exist behind a
        // directory that cannot be searched.
        if (S_ISLNK(link.st_mode) && d.error != EACCES) {
            d.access = PortDiagnosis::Access::DanglingLink;
            d.linkTarget = readLink(path);
        } else {
            d.access = d.error == EACCES ? PortDiagnosis::Access::PermissionDenied
                                         : PortDiagnosis::Access::Failed;
        }
        return d;
    }
    // The canonical target is what holdersOf compares /proc fd links against.
    d.target = canonical(path);
    if (!S_ISCHR(st.st_mode)) {
        d.access = PortDiagnosis::Access::NotATerminal;
        d.fileKind = kindOf(st.st_mode);
        return d;
    }
    d.byId = byIdName(st.st_rdev);
    d.usb = usbDetails(st.st_rdev);
    // Only a definite false stops here; nullopt (no sysfs entry) goes on to the open.
    if (sysfsSaysTerminal(st.st_rdev) == false) {
        // Known to be something else (a memory device, a watchdog): opening it may have effects
        // of its own, so it is not opened.
        d.access = PortDiagnosis::Access::NotATerminal;
        d.fileKind = kindOf(st.st_mode);
        return d;
    }

    PosixSerialDevice device;
    if (device.open(path)) {
        // An opened character device counts as free only if its line settings can be read. The
        // device is closed at once, since only the outcome matters.
        const bool terminal = device.canReadSettings();
        device.close();
        d.access = terminal ? PortDiagnosis::Access::Free : PortDiagnosis::Access::NotATerminal;
        if (!terminal) {
            d.fileKind = kindOf(st.st_mode);
        }
        return d;
    }
    d.error = device.lastError();
    switch (d.error) {
    case EACCES:
    case EPERM:
        d.access = PortDiagnosis::Access::PermissionDenied;
        d.group = writingGroup(st);
        break;
    // EBUSY and EWOULDBLOCK both count as held by another program, whose holders are looked up by
    // the device file's file system and inode.
    case EBUSY:
    case EWOULDBLOCK:
        d.access = PortDiagnosis::Access::Busy;
        d.holders = holdersOf(st.st_dev, st.st_ino, d.target);
        break;
    case ENOENT:
    // The device file exists, but these errors mean nothing answers behind it; describe() says so
    // for ENXIO, ENODEV and EIO.
    case ENXIO:
    case ENODEV:
    case EIO:
        d.access = PortDiagnosis::Access::NoDevice;
        break;
    default:
        d.access = PortDiagnosis::Access::Failed;
        break;
    }
    return d;
}

// Builds the finding for a network address that failed, carrying the text from
// NetworkSerialDevice::describe and its errno.
PortDiagnosis PortDiagnostics::unreachable(int port, const std::string& path, std::string reason,
                                           int error) {
    PortDiagnosis d;
    d.port = port;
    d.path = path;
    d.access = PortDiagnosis::Access::Unreachable;
    d.reason = std::move(reason);
    d.error = error;
    return d;
}

// Short keywords for each Access value; Failed, and any value outside the enum, give "error".
const char* PortDiagnostics::accessName(PortDiagnosis::Access access) {
    switch (access) {
    case PortDiagnosis::Access::Free:
        return "free";
    case PortDiagnosis::Access::NoDevice:
        return "no-device";
    case PortDiagnosis::Access::PermissionDenied:
        return "permission-denied";
    case PortDiagnosis::Access::Busy:
        return "busy";
    case PortDiagnosis::Access::NotATerminal:
        return "not-a-terminal";
    case PortDiagnosis::Access::DanglingLink:
        return "dangling-link";
    case PortDiagnosis::Access::Unreachable:
        return "unreachable";
    case PortDiagnosis::Access::Failed:
        break;
    }
    return "error";
}

QString PortDiagnostics::describe(const PortDiagnosis& d) {
    switch (d.access) {
    case PortDiagnosis::Access::Free: {
        // The path is parsed again so that a network address reads "can be reached" rather than
        // "can be opened".
        const auto address = PortAddress::parse(d.path);
        return address && address->isNetwork() ? QStringLiteral("can be reached")
                                               : QStringLiteral("can be opened");
    }
    case PortDiagnosis::Access::NoDevice:
        return d.error == ENXIO || d.error == ENODEV || d.error == EIO
                   ? QStringLiteral("no such device (no hardware answers behind the device file)")
                   : QStringLiteral("no such device");
    case PortDiagnosis::Access::PermissionDenied: {
        // Without a known writing group, 'dialout' is suggested.
        const QString group = d.group.empty() ? QStringLiteral("dialout") : local(d.group);
        return QStringLiteral("permission denied: join the '%1' group (sudo adduser $USER %1), "
                              "then log in again")
            .arg(group);
    }
    case PortDiagnosis::Access::Busy: {
        QStringList names;
        for (const PortDiagnosis::Holder& h : d.holders) {
            // For example, holders {812, "cat"} and {900, ""} give "held by another program: cat
            // (pid 812), pid 900".
            names << (h.name.empty() ? QStringLiteral("pid %1").arg(h.pid)
                                     : QStringLiteral("%1 (pid %2)").arg(local(h.name)).arg(h.pid));
        }
        return names.isEmpty()
                   ? QStringLiteral("held by another program")
                   : QStringLiteral("held by another program: ") + names.join(QStringLiteral(", "));
    }
    case PortDiagnosis::Access::NotATerminal:
        return QStringLiteral("not a terminal (%1)").arg(local(d.fileKind));
    case PortDiagnosis::Access::DanglingLink:
        return QStringLiteral("dangling symbolic link to %1").arg(local(d.linkTarget));
    case PortDiagnosis::Access::Unreachable:
        return QStringLiteral("cannot be reached: %1").arg(local(d.reason));
    case PortDiagnosis::Access::Failed:
        break;
    }
    // Failed, and any value past the switch, ends here with the system text for the saved errno.
    return QStringLiteral("cannot be opened: %1")
        .arg(QString::fromLocal8Bit(std::strerror(d.error)));
}

} // namespace tavro
