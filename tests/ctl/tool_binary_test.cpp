/*
 * Runs the built tavro-ctl executable as a child process against the unit the fixture simulates in
 * this process, and checks what a script sees: exit codes, which stream each message lands on,
 * holding and releasing ports, SIGTERM handling and the libraries the binary needs. Each test
 * calls simulate() first when it needs a unit. run() starts the child with the fixture's tool
 * environment laid over the system one, waits for it and splits both streams into lines. Processes
 * that keep running (a watch, the port holder) are started with start() and read with readLines()
 * instead. portIsFree() then checks that the tool let go of the port.
 */
#include "CtlFixture.h"
#include "Loopback.h"
#include "PosixSerialDevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavro;
using namespace tavro::test;
using sim::UnitConfig;

namespace {

// The tavro-ctl binary as a script runs it, against the simulated unit in this process.
class CtlBinaryTest : public CtlFixture {
protected:
    // Outcome of one finished child: its exit code, left at -1 only when nothing set it, and each
    // stream split into lines by lines().
    struct Done {
        int code = -1;
        QStringList out;
        QStringList err;
    };

    // Binaries are found under TAVRO_BIN_DIR; with the variable unset the path becomes
    // "/tavro-ctl".
    static QString bin(const char* name) {
        return qEnvironmentVariable("TAVRO_BIN_DIR") + "/" + name;
    }

    // The child keeps the system environment (PATH and the like), with every variable of the
    // fixture's tool environment laid over it, so it sees what the fixture set up for the tool.
    // USER is pinned to ctltest so names built from the user are known in advance, as the log
    // test's TavroLogFile_ctltest_* pattern needs. USERNAME is dropped so USER is the only such
    // name the child gets.
    QProcessEnvironment processEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QProcessEnvironment tool = toolEnvironment();
        for (const QString& key : tool.keys()) {
            env.insert(key, tool.value(key));
        }
        env.insert("USER", "ctltest");
        env.remove("USERNAME");
        return env;
    }

    // Starts without waiting for the end, for tests that must read from or signal a process that
    // is still running; an empty workDir keeps the test's own working directory.
    void start(QProcess& p, const QStringList& arguments, const QString& workDir = {}) {
        p.setProcessEnvironment(processEnvironment());
        if (!workDir.isEmpty()) {
            p.setWorkingDirectory(workDir);
        }
        p.start(bin("tavro-ctl"), arguments);
        EXPECT_TRUE(p.waitForStarted(10000));
    }

    // Splits UTF-8 output into lines and drops the one empty entry a final newline leaves:
    // "a\nb\n" gives {"a", "b"}, and no output at all gives an empty list rather than {""}, which
    // the isEmpty checks below rely on.
    static QStringList lines(const QByteArray& bytes) {
        QStringList out = QString::fromUtf8(bytes).split('\n');
        if (!out.isEmpty() && out.back().isEmpty()) {
            out.removeLast();
        }
        return out;
    }

    // Runs to the end with a 90-second bound and names the arguments if the bound is hit; a normal
    // exit is required so that a crash never passes as an exit code.
    Done run(const QStringList& arguments, const QString& workDir = {}) {
        QProcess p;
        start(p, arguments, workDir);
        EXPECT_TRUE(p.waitForFinished(90000)) << arguments.join(' ').toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        return {p.exitCode(), lines(p.readAllStandardOutput()), lines(p.readAllStandardError())};
    }

    // Reads result lines until `count` have come or a generous bound has passed.
    static QStringList readLines(QProcess& p, int count) {
        // Output is gathered as it comes and its newlines counted. Each wait is capped at one
        // second, so the 30-second bound is checked even when nothing arrives. The result can hold
        // more than count lines when they arrive together, or fewer at the bound, so callers
        // assert its size.
        QByteArray data;
        QElapsedTimer timer;
        timer.start();
        while (data.count('\n') < count && timer.elapsed() < 30000) {
            p.waitForReadyRead(1000);
            data += p.readAllStandardOutput();
        }
        return lines(data);
    }

    // PosixSerialDevice opens in exclusive mode with a lock, so this open succeeds only when no
    // holder is left; tests call it after the tool has exited or been stopped.
    bool portIsFree(int port) const {
        PosixSerialDevice probe;
        return probe.open(dir.entry(port));
    }
};

} // namespace

TEST_F(CtlBinaryTest, FindPrintsOneJsonObjectAndTheVersionAnswers) {
    // The unit answers at COM3, so find has to search past the first ports; the demo unit has 14
    // modules.
    simulate(UnitConfig::demoUnit(), 3);
    const Done d = run({"--json", "find"});
    ASSERT_EQ(d.code, 0) << d.err.join('\n').toStdString();
    ASSERT_EQ(d.out.size(), 1);
    const QJsonObject o = json(d.out[0]);
    EXPECT_EQ(o.value("port").toInt(), 3);
    EXPECT_EQ(o.value("modules").toArray().size(), 14);

    // --version and --help answer without any unit or port.
    const Done version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, QStringList{"tavro-ctl " TAVRO_TEST_VERSION});
    const Done help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.join('\n').contains("Exit status:\n  0    success"));
}

// As command-line tools do: usage errors on standard error with code 2 and one pointer to the
// help that says more; asked-for help on standard output with code 0.
TEST_F(CtlBinaryTest, UsageErrorsGoToStandardErrorAndAskedHelpToStandardOutput) {
    // Only the first line of each stream is compared. An empty expectation means the stream had no
    // lines, since value(0) of an empty list is an empty string.
    const struct {
        QStringList arguments;
        int code;
        const char* out; // the first line
        const char* err; // the first line
    } cases[] = {
        {{}, 2, "", "Usage: tavro-ctl [options] COMMAND [ARGUMENTS]"},
        {{"--json"}, 2, "", "Usage: tavro-ctl [options] COMMAND [ARGUMENTS]"},
        {{"--help"}, 0, "Usage: tavro-ctl [options] COMMAND [ARGUMENTS]", ""},
        {{"help", "set"},
         0,
         "Usage: tavro-ctl [options] set MODULE VALUE [--wait [--timeout MS]]",
         ""},
        {{"home", "--help"},
         0,
         "Usage: tavro-ctl [options] home MODULE [--wait [--timeout MS]]",
         ""},
        {{"get"}, 2, "", "tavro-ctl: get takes MODULE; nothing given (see tavro-ctl help get)"},
        {{"stauts"},
         2,
         "",
         "tavro-ctl: unknown command 'stauts' (did you mean 'status'?) (see tavro-ctl --help)"},
        {{"--json=yes", "find"}, 2, "", "tavro-ctl: --json takes no value (see tavro-ctl --help)"},
    };
    for (const auto& c : cases) {
        const Done d = run(c.arguments);
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(d.code, c.code);
        EXPECT_EQ(d.out.value(0), c.out);
        EXPECT_EQ(d.err.value(0), c.err);
        // A run writes to one stream only: errors never come with partial output, and help never
        // comes with an error.
        EXPECT_TRUE(d.out.isEmpty() || d.err.isEmpty()) << "one stream or the other";
        // Errors other than the usage text are exactly one line; the usage text itself may run on.
        if (c.code != 0 && !d.err.value(0).startsWith("Usage:")) {
            EXPECT_EQ(d.err.size(), 1);
        }
    }
}

TEST_F(CtlBinaryTest, ExitCodesReachTheShell) {
    // No simulate() here, so no port answers: the search covers ports 1 to 100 and exits with 3.
    Done d = run({"status"});
    EXPECT_EQ(d.code, 3);
    EXPECT_EQ(d.err, QStringList{"tavro-ctl: no unit answered on ports 1 to 100"});
    EXPECT_TRUE(d.out.isEmpty());

    UnitConfig config = UnitConfig::fullUnit();
    config.attenuators[5] = {}; // no A4
    simulate(config);
    // A module absent from the unit exits with 4, in one line.
    d = run({"get", "A4", "--port", "1"});
    EXPECT_EQ(d.code, 4);
    EXPECT_EQ(d.err.size(), 1);
    // A value that does not parse exits with 2 even with --wait, and the message says only that.
    d = run({"set", "A3", "1e", "--wait"});
    EXPECT_EQ(d.code, 2);
    EXPECT_EQ(d.err, QStringList{"tavro-ctl: '1e' is not a number"});
    // An unknown command is a usage error, code 2.
    d = run({"frobnicate"});
    EXPECT_EQ(d.code, 2);
    EXPECT_EQ(d.err.size(), 1);
}

TEST_F(CtlBinaryTest, PortHeldByAnotherProgramIsNotShared) {
    simulate(UnitConfig::fullUnit());
    QProcess holder;
    // The holder opens COM1's entry as the panel would and prints "held" only once it has the
    // port; reading that line first keeps the tool from racing it for the port.
    holder.start(bin("ctl_port_holder"), {QString::fromStdString(dir.entry(1))});
    ASSERT_TRUE(holder.waitForStarted(10000));
    ASSERT_EQ(readLines(holder, 1), QStringList{"held"});
    // The tool names the holder by program name and pid, so the expected text is built from this
    // child's pid.
    const QString named = QString("ctl_port_holder (pid %1)").arg(holder.processId());

    // Both the search (no --port) and an explicit --port meet the held port; each ends with code 6
    // and one line.
    for (const QStringList& arguments :
         {QStringList{"get", "A3"}, QStringList{"set", "A3", "5", "--port", "1"}}) {
        const Done d = run(arguments);
        EXPECT_EQ(d.code, 6) << arguments.join(' ').toStdString();
        ASSERT_EQ(d.err.size(), 1) << d.err.join('\n').toStdString();
        EXPECT_TRUE(d.err[0].startsWith("tavro-ctl: COM1 (")) << d.err[0].toStdString();
        EXPECT_TRUE(d.err[0].contains("held by another program: " + named))
            << d.err[0].toStdString();
        EXPECT_TRUE(d.err[0].endsWith("; not sharing the line"));
    }
    EXPECT_TRUE(sim->received(1).empty()) << "nothing reached the unit while the port was held";

    // Closing the holder's standard input ends its read loop, so it exits and lets go of the port;
    // a get afterwards reaches the unit and reads A3 at 0.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    const Done after = run({"get", "A3", "--port", "1"});
    EXPECT_EQ(after.code, 0) << after.err.join('\n').toStdString();
    EXPECT_EQ(after.out, QStringList{"A3 0"});
}

TEST_F(CtlBinaryTest, UnreachableAddressIsOneLineAndExitsAsAPortThatCannotBeOpened) {
    const auto loopback = bindLoopback;
    // Two ports on 127.0.0.1 that nothing listens on: one mapped in the settings, one given.
    const int probes[] = {::socket(AF_INET, SOCK_STREAM, 0), ::socket(AF_INET, SOCK_STREAM, 0)};
    // closed is put in the settings file as COM5; given is passed straight to --port and so is
    // reported as COM1.
    const QString closed = QString("tcp://127.0.0.1:%1").arg(loopback(probes[0]));
    const QString given = QString("tcp://127.0.0.1:%1").arg(loopback(probes[1]));
    // Closing the bound sockets leaves their port numbers with no listener, so a connect to them
    // is refused at once.
    for (const int fd : probes) {
        ::close(fd);
    }
    // Takes the connection into its backlog and never answers the telnet offer.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    // Listening with a backlog of 8 lets the kernel complete the connection without accept(); as
    // nothing is ever sent, the rfc2217 handshake waits until its time-out.
    const QString mute = QString("rfc2217://127.0.0.1:%1").arg(loopback(silent));
    ASSERT_EQ(::listen(silent, 8), 0);
    // Settings live under config.path() at Tavro/TavroModuleApp.conf; the [Ports] group maps COM5
    // to the refused address.
    QDir(config.path()).mkpath("Tavro");
    QFile file(config.path() + "/Tavro/TavroModuleApp.conf");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString("[Ports]\n5=%1\n").arg(closed).toUtf8());
    file.close();

    // COM9 has no entry and no device, so its exit code is the one for a port that cannot be
    // opened; every network case below must exit with the same code.
    const Done missing = run({"get", "A2", "--port", "9"});
    EXPECT_TRUE(missing.err.value(0).endsWith(": no such device"))
        << missing.err.value(0).toStdString();
    const struct {
        QStringList arguments;
        QString message;
    } cases[] = {
        {{"--port", "5", "get", "A2"},
         "COM5 (" + closed + "): cannot be reached: connection refused"},
        {{"--port", given, "get", "A2"},
         "COM1 (" + given + "): cannot be reached: connection refused"},
        {{"--json", "--port", mute, "get", "A2"},
         "COM1 (" + mute + "): cannot be reached: time-out: no answer within 1000 ms"},
    };
    for (const auto& c : cases) {
        const Done d = run(c.arguments);
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(d.code, missing.code);
        // Each failure is exactly one line on standard error, even with --json, naming the COM
        // number, the address and the reason.
        EXPECT_EQ(d.err.join('\n').toStdString(), ("tavro-ctl: " + c.message).toStdString());
        EXPECT_TRUE(d.out.isEmpty()) << d.out.join('\n').toStdString();
    }
    // The silent server was dialled by the search's two probes (the controller, A2) and never
    // again for the reason: a further dial would cost another response time.
    ::fcntl(silent, F_SETFL, O_NONBLOCK);
    int dials = 0;
    for (int fd; (fd = ::accept(silent, nullptr, nullptr)) >= 0; ++dials) {
        ::close(fd);
    }
    EXPECT_EQ(dials, 2);
    ::close(silent);
}

TEST_F(CtlBinaryTest, WatchRepeatsUntilSigtermAndReleasesThePort) {
    simulate(UnitConfig::fullUnit());
    QProcess p;
    // The watch keeps polling A3 and FW and printing one JSON line per module until the process is
    // signalled.
    start(p, {"status", "A3", "FW", "--watch", "0.1", "--json", "--port", "1"});
    // Six lines cover several rounds of the two modules; each line must carry a time and a reply,
    // and the first round comes in the order A3, FW.
    const QStringList seen = readLines(p, 6);
    ASSERT_GE(seen.size(), 6);
    for (const QString& line : seen) {
        const QJsonObject o = json(line);
        EXPECT_TRUE(o.contains("time")) << line.toStdString();
        EXPECT_TRUE(o.value("replied").toBool()) << line.toStdString();
    }
    EXPECT_EQ(json(seen[0]).value("module").toString(), "A3");
    EXPECT_EQ(json(seen[1]).value("module").toString(), "FW");
    // QProcess::terminate sends SIGTERM, which the watch must take as a normal end: exit 0 and the
    // port released.
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(portIsFree(1));
}

TEST_F(CtlBinaryTest, WaitCutShortBySigtermEndsInOrder) {
    UnitConfig config = UnitConfig::fullUnit();
    // At 1 % per second the move to 90 lasts far longer than the test, so the wait is still
    // running when the signal comes.
    config.motion.attenuatorSpeed = 1.0;
    simulate(config);
    QProcess p;
    start(p, {"set", "A3", "90", "--wait", "--port", "1"});
    // The second status query comes after the first pause, when the signals are watched.
    QElapsedTimer timer;
    timer.start();
    // Counts the A3 status queries the simulator has read on COM1; each is one poll of the wait.
    auto polls = [this] {
        const auto lines = sim->received(1);
        return std::count(lines.begin(), lines.end(), ";A3:SS?");
    };
    // waitForFinished(50) serves as a short sleep that also returns at once if the tool has
    // already exited.
    while (polls() < 2 && timer.elapsed() < 30000) {
        p.waitForFinished(50);
    }
    ASSERT_GE(polls(), 2);
    // SIGTERM during the wait exits normally with 130. One error line says the command was already
    // sent, the second output line reports the interruption, and the port must be free afterwards.
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_EQ(lines(p.readAllStandardError()),
              QStringList{"tavro-ctl: interrupted while waiting for A3; the command was sent"});
    EXPECT_TRUE(lines(p.readAllStandardOutput()).value(1).startsWith("A3 wait interrupted after "));
    EXPECT_TRUE(portIsFree(1));
}

// Standard output on a full disk, or closed: one line that says why and exit code 1, also
// for a watch, which stops instead of running on; nothing meant for the output reaches the
// line, and the port is released.
TEST_F(CtlBinaryTest, OutputThatCannotBeWrittenEndsTheRunWithOneLine) {
    simulate(UnitConfig::fullUnit());
    // These are the C library's texts for ENOSPC and EBADF, which the tool's message must carry.
    const QString full = "No space left on device";
    const QString closed = "Bad file descriptor";
    const struct {
        QStringList arguments;
        bool closeOutput; // else onto /dev/full
        QString line;
    } cases[] = {
        {{"status", "A3", "--csv"}, false, "cannot write the CSV: " + full},
        {{"status", "A3", "FW", "--watch", "0.1", "--csv"}, false, "cannot write the CSV: " + full},
        {{"status", "A3", "--csv"}, true, "cannot write the CSV: " + closed},
        {{"status", "A3", "--watch", "0.1", "--csv"}, true, "cannot write the CSV: " + closed},
        {{"--json", "get", "A3"}, false, "cannot write the output: " + full},
        {{"status", "--watch", "0.1"}, true, "cannot write the output: " + closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString() +
                     (c.closeOutput ? " >&-" : " >/dev/full"));
        // Cleared for each case so received(1) holds only this run's traffic.
        sim->clearReceived();
        QProcess p;
        p.setProcessEnvironment(processEnvironment());
        const QStringList arguments = c.arguments + QStringList{"--port", "1"};
        // sh -c takes the binary as $0 and the arguments as $@. It execs the tool with descriptor
        // 1 closed by >&-, so the tool's first write to standard output fails with a bad
        // descriptor.
        if (c.closeOutput) {
            p.start("sh",
                    QStringList{"-c", "exec \"$0\" \"$@\" >&-", bin("tavro-ctl")} + arguments);
        } else {
            // Every write to /dev/full fails with no space left on the device.
            p.setStandardOutputFile("/dev/full");
            p.start(bin("tavro-ctl"), arguments);
        }
        ASSERT_TRUE(p.waitForStarted(10000));
        // A watch must notice the failed write and stop; if it ran on, it would hit the 90-second
        // bound.
        ASSERT_TRUE(p.waitForFinished(90000)) << "the run stops by itself";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_EQ(lines(p.readAllStandardError()).join('\n').toStdString(),
                  ("tavro-ctl: " + c.line).toStdString());
        // Everything the simulator read must be a command, which starts with ';', so no output
        // text went to the unit instead.
        for (const std::string& line : sim->received(1)) {
            EXPECT_TRUE(line.starts_with(';')) << "reached the line: " << line;
        }
        EXPECT_TRUE(portIsFree(1));
    }
}

TEST_F(CtlBinaryTest, LogWritesThePanelsLogFileWithTheCodeMasked) {
    simulate(UnitConfig::fullUnit());
    QTemporaryDir work;
    // Runs in a temporary directory so the log file lands there and is the only match; its name
    // carries the USER set in processEnvironment.
    const Done d = run({"send", ";LC:SEC 7654321", "--log", "--port", "1"}, work.path());
    ASSERT_EQ(d.code, 0) << d.err.join('\n').toStdString();
    const QStringList files = QDir(work.path()).entryList({"TavroLogFile_ctltest_*.txt"});
    ASSERT_EQ(files.size(), 1) << QDir(work.path()).entryList().join(' ').toStdString();
    QFile file(work.path() + "/" + files[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    // Each exchange is logged with CRLF line ends. The code's seven digits are replaced by seven
    // asterisks, and kAccessCode must appear nowhere in the file.
    EXPECT_TRUE(log.startsWith("Sent    : ;LC:SEC *******\r\nReceived(")) << log.toStdString();
    EXPECT_TRUE(log.endsWith("): OK\r\n")) << log.toStdString();
    EXPECT_FALSE(log.contains(kAccessCode));
}

TEST_F(CtlBinaryTest, LinksNoWindowSystemLibrary) {
    QProcess readelf;
    // readelf --dynamic lists the libraries the binary asks the dynamic loader for, one (NEEDED)
    // line each.
    readelf.start("readelf", {"--dynamic", "--wide", bin("tavro-ctl")});
    ASSERT_TRUE(readelf.waitForFinished(60000)) << "readelf (binutils) runs";
    ASSERT_EQ(readelf.exitCode(), 0) << readelf.readAllStandardError().toStdString();
    QStringList needed;
    for (const QString& line :
         QString::fromLocal8Bit(readelf.readAllStandardOutput()).split('\n')) {
        // "Shared library: [" is 17 characters, so mid(open + 17) starts at the library's name and
        // section() cuts it at the closing bracket.
        const qsizetype open = line.indexOf("Shared library: [");
        if (line.contains("(NEEDED)") && open >= 0) {
            needed << line.mid(open + 17).section(']', 0, 0);
        }
    }
    // True when any needed library matches the pattern.
    const auto any = [&needed](const char* pattern) {
        return std::any_of(needed.begin(), needed.end(), [&](const QString& library) {
            return QRegularExpression(pattern).match(library).hasMatch();
        });
    };
    // Qt6Core must be listed, which also shows the parse found entries, so the checks below cannot
    // pass on an empty list.
    ASSERT_TRUE(any("^libQt6Core\\.so")) << needed.join(' ').toStdString();
    // None of Qt's GUI, widget or OpenGL modules, nor X11, xcb, GL or EGL, may be needed, so the
    // tool runs without a window system.
    for (const char* pattern : {"^libQt6Gui\\.", "^libQt6Widgets\\.", "^libQt6OpenGL", "^libX11\\.",
                                "^libxcb", "^libGL", "^libOpenGL\\.", "^libEGL\\."}) {
        EXPECT_FALSE(any(pattern)) << pattern << " in " << needed.join(' ').toStdString();
    }
}
