/*
 * Tests how PortDiagnostics judges a port path: diagnose returns a PortDiagnosis whose access
 * verdict carries the file kind, link target, holders, group, by-id name and USB details, and
 * describe renders it as one line. The constructor takes the sysfs, by-id and proc directories to
 * read, so most tests build fake trees in a temporary directory. Real terminals come from PtyPair,
 * and PosixSerialDevice holds one open to make it busy. The lower-level lookups sysfsSaysTerminal,
 * usbDetails and holdersOf are also called directly.
 */
#include "PortDiagnostics.h"
#include "PosixSerialDevice.h"
#include "PtyPair.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavro;
using Access = PortDiagnosis::Access;

namespace {

std::string tempPath(const QTemporaryDir& dir, const char* name) {
    return dir.path().toStdString() + "/" + name;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

bool makeDirs(const std::string& path) {
    return QDir().mkpath(QString::fromStdString(path));
}

// Reads this process's short name from the kernel. diagnose is expected to report this name for a
// holder that is this process.
std::string ownName() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Diagnostics that find no sysfs, by-id directory or /proc data unless a test builds them.
PortDiagnostics emptyRoots(const QTemporaryDir& dir) {
    // The sys and by-id paths are never created here, so those lookups find nothing. Holders are
    // still looked up in the real /proc.
    return PortDiagnostics({tempPath(dir, "sys"), tempPath(dir, "by-id"), "/proc"});
}

} // namespace

// Every case must be judged from the file itself, with canOpen false. Opening the FIFO for reading
// would block, since it has no writer. A link to a regular file is followed and judged by its
// target. A dangling link keeps the text it points to, and a path below a regular file counts as
// no device.
TEST(PortDiagnostics, FilesThatAreNoTerminalAreJudgedWithoutOpening) {
    QTemporaryDir dir;
    writeFile(tempPath(dir, "file"), "not a port");
    makeDirs(tempPath(dir, "directory"));
    // A FIFO without a writer: an open for reading would block.
    ASSERT_EQ(::mkfifo(tempPath(dir, "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(tempPath(dir, "gone").c_str(), tempPath(dir, "dangling").c_str()), 0);
    ASSERT_EQ(::symlink(tempPath(dir, "file").c_str(), tempPath(dir, "to-file").c_str()), 0);
    const struct {
        const char* name;
        Access access;
        const char* kind;
        const char* text;
    } cases[] = {
        {"file", Access::NotATerminal, "regular file", "not a terminal (regular file)"},
        {"to-file", Access::NotATerminal, "regular file", "not a terminal (regular file)"},
        {"directory", Access::NotATerminal, "directory", "not a terminal (directory)"},
        {"fifo", Access::NotATerminal, "FIFO", "not a terminal (FIFO)"},
        {"dangling", Access::DanglingLink, "", "dangling symbolic link to "},
        {"missing", Access::NoDevice, "", "no such device"},
        {"file/below", Access::NoDevice, "", "no such device"},
    };
    const PortDiagnostics diagnostics = emptyRoots(dir);
    for (const auto& c : cases) {
        const PortDiagnosis d = diagnostics.diagnose(7, tempPath(dir, c.name));
        EXPECT_EQ(d.access, c.access) << c.name;
        EXPECT_EQ(d.fileKind, c.kind) << c.name;
        EXPECT_FALSE(d.canOpen()) << c.name;
        EXPECT_TRUE(PortDiagnostics::describe(d).startsWith(c.text))
            << c.name << ": " << PortDiagnostics::describe(d).toStdString();
    }
    const PortDiagnosis dangling = diagnostics.diagnose(7, tempPath(dir, "dangling"));
    EXPECT_EQ(dangling.linkTarget, tempPath(dir, "gone"));
    EXPECT_TRUE(diagnostics.diagnose(7, tempPath(dir, "to-file")).target.ends_with("/file"));
    // An empty path is what a port beyond the table resolves to, and it is reported as no device.
    EXPECT_EQ(diagnostics.diagnose(7, "").access, Access::NoDevice) << "a port beyond the table";
}

TEST(PortDiagnostics, CharacterDeviceThatSysfsKnowsAsNoTerminalIsNotOpened) {
    // A pty dressed up as a memory device in a fake sysfs: were it opened, it would read as a
    // free terminal.
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    struct stat st {};
    ASSERT_EQ(::stat(pty.slavePath().c_str(), &st), 0);
    QTemporaryDir dir;
    const std::string sys = tempPath(dir, "sys");
    // The sysfs entry name joins the pty slave's major and minor numbers with a colon, so the fake
    // entry describes exactly this pty.
    const std::string entry =
        std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    ASSERT_TRUE(makeDirs(sys + "/devices/virtual/mem/fake"));
    ASSERT_TRUE(makeDirs(sys + "/class/mem"));
    ASSERT_TRUE(makeDirs(sys + "/dev/char"));
    // Four .. steps lead from the fake device directory back to the sysfs root, so subsystem
    // resolves to class/mem. That link is what makes sysfsSaysTerminal answer false.
    ASSERT_EQ(
        ::symlink("../../../../class/mem", (sys + "/devices/virtual/mem/fake/subsystem").c_str()),
        0);
    ASSERT_EQ(::symlink("../../devices/virtual/mem/fake", (sys + "/dev/char/" + entry).c_str()), 0);

    const PortDiagnostics diagnostics({sys, tempPath(dir, "by-id"), "/proc"});
    // Because sysfs says no, diagnose reports NotATerminal with its own file kind text. It does
    // not open the pty, which would have read as free.
    EXPECT_EQ(diagnostics.sysfsSaysTerminal(st.st_rdev), false);
    const PortDiagnosis d = diagnostics.diagnose(1, pty.slavePath());
    EXPECT_EQ(d.access, Access::NotATerminal);
    EXPECT_EQ(d.fileKind, "character device that is not a terminal");

    // The real /dev/null, with the real sysfs where it lists the device.
    const PortDiagnosis null = PortDiagnostics().diagnose(1, "/dev/null");
    EXPECT_EQ(null.access, Access::NotATerminal);
    EXPECT_FALSE(null.usb);
}

// The link points at a free pty slave. path keeps the link and target holds the slave. With no
// by-id directory and no sysfs tree, byId stays empty and usb unset. For device number 0, which no
// sysfs entry lists, sysfsSaysTerminal answers nullopt, meaning unknown, not false.
TEST(PortDiagnostics, FreePtyAndOneHeldInThisProcess) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    QTemporaryDir dir;
    const std::string link = tempPath(dir, "COM3");
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), link.c_str()), 0);
    const PortDiagnostics diagnostics = emptyRoots(dir);

    PortDiagnosis d = diagnostics.diagnose(3, link);
    EXPECT_EQ(d.access, Access::Free) << PortDiagnostics::describe(d).toStdString();
    EXPECT_EQ(PortDiagnostics::describe(d), "can be opened");
    EXPECT_EQ(d.path, link);
    EXPECT_EQ(d.target, pty.slavePath());
    EXPECT_TRUE(d.byId.empty());
    EXPECT_FALSE(d.usb);
    EXPECT_EQ(diagnostics.sysfsSaysTerminal(0), std::nullopt);

    // The diagnosis closed the port again: the panel's open still succeeds.
    PosixSerialDevice panel;
    ASSERT_TRUE(panel.open(link));
    for (const std::string& path : {link, pty.slavePath()}) {
        d = diagnostics.diagnose(3, path);
        EXPECT_EQ(d.access, Access::Busy) << path;
        ASSERT_EQ(d.holders.size(), 1u) << path;
        EXPECT_EQ(d.holders[0].pid, ::getpid());
        EXPECT_EQ(d.holders[0].name, ownName());
        EXPECT_EQ(PortDiagnostics::describe(d), QString("held by another program: %1 (pid %2)")
                                                    .arg(QString::fromStdString(ownName()))
                                                    .arg(::getpid()));
    }
    panel.close();
    EXPECT_EQ(diagnostics.diagnose(3, link).access, Access::Free);
}

// A slave whose open is refused must come out as PermissionDenied, with text naming a group to
// join. For an ordinary user, clearing every mode bit is enough. Root bypasses mode bits, so the
// root branch asks from a child with reduced privileges.
TEST(PortDiagnostics, PermissionDeniedNamesTheGroupAndTheFix) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    QTemporaryDir dir;
    const PortDiagnostics diagnostics = emptyRoots(dir);
    PortDiagnosis d;
    if (::geteuid() != 0) {
        // The slave belongs to us: without any permission bit even its owner may not open it.
        ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0), 0);
        d = diagnostics.diagnose(5, pty.slavePath());
    } else {
        // As root, ask from a child that has become "nobody" and has no supplementary group;
        // the child reports the verdict and the group through a pipe.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            // The child reports one character then the group name: 'x' if dropping privileges
            // failed, else '0' plus the numeric Access value.
            char verdict = 'x';
            std::string group;
            if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
                const PortDiagnosis seen = diagnostics.diagnose(5, pty.slavePath());
                verdict = static_cast<char>('0' + static_cast<int>(seen.access));
                group = seen.group;
            }
            const std::string message = verdict + group;
            (void)!::write(fds[1], message.data(), message.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string message;
        char buffer[256];
        // Reads until end of file, which comes when the child exits, because the parent closed its
        // own write end first. Without that close, this loop would never end.
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
            message.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_FALSE(message.empty());
        if (message[0] == 'x') {
            GTEST_SKIP() << "could not drop privileges in a child";
        }
        d.access = static_cast<Access>(message[0] - '0');
        d.group = message.substr(1);
    }
    EXPECT_EQ(d.access, Access::PermissionDenied);
    const QString text = PortDiagnostics::describe(d);
    EXPECT_TRUE(text.startsWith("permission denied: join the '")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("then log in again")) << text.toStdString();
    if (::geteuid() == 0) {
        // A pty slave is usually writable by its group ("tty" on Debian), and then that group
        // is the one to join; root's group is never suggested.
        struct stat st {};
        ASSERT_EQ(::stat(pty.slavePath().c_str(), &st), 0);
        const group* g = ::getgrgid(st.st_gid);
        ASSERT_NE(g, nullptr);
        // The expected group is the slave's group only when that group may write it and is not gid
        // 0; otherwise no group.
        const bool groupMayWrite = (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0;
        EXPECT_EQ(d.group, groupMayWrite ? std::string(g->gr_name) : std::string());
    }

    PortDiagnosis serial;
    serial.access = Access::PermissionDenied;
    EXPECT_EQ(PortDiagnostics::describe(serial),
              "permission denied: join the 'dialout' group (sudo adduser $USER dialout), then "
              "log in again");
}

// Builds a tree in which the pty's device number leads through dev/char to a tty under a USB
// interface, under a USB device. diagnose must walk up past the interface, which has no idVendor,
// and read the device's attributes without their newlines. It must choose the by-id link that
// resolves to the pty, not the first one.
TEST(PortDiagnostics, UsbDetailsAndByIdNameFromAFakeTree) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    struct stat st {};
    ASSERT_EQ(::stat(pty.slavePath().c_str(), &st), 0);
    QTemporaryDir dir;
    const std::string sys = tempPath(dir, "sys");
    const std::string byId = tempPath(dir, "by-id");
    const std::string usbDevice = sys + "/devices/pci0000:00/0000:00:14.0/usb1/1-3";
    const std::string tty = usbDevice + "/1-3:1.0/ttyUSB7/tty/ttyUSB7";
    ASSERT_TRUE(makeDirs(tty));
    ASSERT_TRUE(makeDirs(sys + "/class/tty"));
    ASSERT_TRUE(makeDirs(sys + "/dev/char"));
    ASSERT_TRUE(makeDirs(byId));
    writeFile(usbDevice + "/idVendor", "0403\n");
    writeFile(usbDevice + "/idProduct", "6001\n");
    writeFile(usbDevice + "/manufacturer", "FTDI\n");
    writeFile(usbDevice + "/product", "FT232R USB UART\n");
    writeFile(usbDevice + "/serial", "A10K1234\n");
    // The interface between the tty and the device carries no vendor id.
    writeFile(usbDevice + "/1-3:1.0/bInterfaceNumber", "00\n");
    // Nine .. steps climb from the tty directory to the fake sysfs root, so subsystem resolves to
    // class/tty.
    ASSERT_EQ(::symlink("../../../../../../../../../class/tty", (tty + "/subsystem").c_str()), 0);
    const std::string entry = sys + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                              std::to_string(minor(st.st_rdev));
    ASSERT_EQ(
        ::symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB7/tty/ttyUSB7",
                  entry.c_str()),
        0);
    // An unrelated link first, then the one that names the pty.
    ASSERT_EQ(::symlink("/dev/null", (byId + "/usb-Other_Device-if00").c_str()), 0);
    const std::string name = byId + "/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), name.c_str()), 0);

    const PortDiagnostics diagnostics({sys, byId, "/proc"});
    const PortDiagnosis d = diagnostics.diagnose(33, pty.slavePath());
    EXPECT_EQ(d.access, Access::Free);
    EXPECT_EQ(d.byId, name);
    ASSERT_TRUE(d.usb);
    EXPECT_EQ(d.usb->vendorId, "0403");
    EXPECT_EQ(d.usb->productId, "6001");
    EXPECT_EQ(d.usb->manufacturer, "FTDI");
    EXPECT_EQ(d.usb->product, "FT232R USB UART");
    EXPECT_EQ(d.usb->serial, "A10K1234");

    // A tty on the mainboard has no USB device above it.
    ::unlink(entry.c_str());
    const std::string onboard = sys + "/devices/platform/serial8250/tty/ttyS0";
    ASSERT_TRUE(makeDirs(onboard));
    ASSERT_EQ(::symlink("../../../../../class/tty", (onboard + "/subsystem").c_str()), 0);
    ASSERT_EQ(::symlink("../../devices/platform/serial8250/tty/ttyS0", entry.c_str()), 0);
    EXPECT_FALSE(diagnostics.usbDetails(st.st_rdev));
    EXPECT_EQ(diagnostics.sysfsSaysTerminal(st.st_rdev), true);
}

// holdersOf first takes lock lines in /proc/locks that match the device and inode and whose pid
// still has a /proc entry. Only when none qualifies does it list processes whose fd links point at
// the path. Those come out in numeric pid order, 900 before 4712.
TEST(PortDiagnostics, HoldersFromLockTableElseFromDescriptors) {
    QTemporaryDir dir;
    const std::string proc = tempPath(dir, "proc");
    for (const char* pid : {"4711", "4712", "900"}) {
        ASSERT_TRUE(makeDirs(proc + "/" + pid + "/fd"));
    }
    writeFile(proc + "/4711/comm", "TavroModuleApp\n");
    writeFile(proc + "/4712/comm", "waiting\n");
    writeFile(proc + "/900/comm", "tavro-unit-sim\n");
    // Device 0:1a inode 7 is the port; a waiter's line ("->") holds nothing.
    writeFile(proc + "/locks", "1: FLOCK  ADVISORY  WRITE 4711 00:1a:7 0 EOF\n"
                               "1: -> FLOCK  ADVISORY  WRITE 4712 00:1a:7 0 EOF\n"
                               "2: POSIX  ADVISORY  WRITE 5000 08:01:7 0 EOF\n"
                               "3: FLOCK  ADVISORY  WRITE 5001 00:1a:70 0 EOF\n"
                               "4: FLOCK  ADVISORY  WRITE 6000 00:1c:7 0 EOF\n");
    ASSERT_EQ(::symlink("/dev/pts/9", (proc + "/900/fd/3").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/pts/9", (proc + "/4712/fd/5").c_str()), 0);
    const PortDiagnostics diagnostics({tempPath(dir, "sys"), tempPath(dir, "by-id"), proc});

    // Only pid 4711 qualifies. The waiter line is skipped, 5000 locks another device, and 5001's
    // inode 70 must not match 7 by prefix. Descriptors are not consulted once a lock is found.
    auto holders = diagnostics.holdersOf(makedev(0, 0x1a), 7, "/dev/pts/9");
    ASSERT_EQ(holders.size(), 1u) << "the lock owner, not every descriptor";
    EXPECT_EQ(holders[0].pid, 4711);
    EXPECT_EQ(holders[0].name, "TavroModuleApp");

    // No lock on the device (exclusive mode alone): whoever has it open.
    holders = diagnostics.holdersOf(makedev(0, 0x1b), 7, "/dev/pts/9");
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(holders[0].pid, 900);
    EXPECT_EQ(holders[0].name, "tavro-unit-sim");
    EXPECT_EQ(holders[1].pid, 4712);

    // A lock taken by a process that has ended (pid 6000): the descriptors tell.
    holders = diagnostics.holdersOf(makedev(0, 0x1c), 7, "/dev/pts/9");
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(holders[0].pid, 900);
    EXPECT_EQ(holders[1].pid, 4712);

    EXPECT_TRUE(diagnostics.holdersOf(makedev(0, 0x1b), 7, "/dev/pts/8").empty());
    PortDiagnosis busy;
    busy.access = Access::Busy;
    EXPECT_EQ(PortDiagnostics::describe(busy), "held by another program");
    // A holder without a name is shown by its pid alone.
    busy.holders = {{4711, "TavroModuleApp"}, {12, ""}};
    EXPECT_EQ(PortDiagnostics::describe(busy),
              "held by another program: TavroModuleApp (pid 4711), pid 12");
}
