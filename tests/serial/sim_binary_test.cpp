// The tavro-unit-sim executable: its help, its ports, its control FIFO and its clean exit.
#include "PortDir.h"
#include "SimSlaveLine.h"
#include "sim/SimOptions.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using tavro::sim::attenuatorIndex;
using tavro::sim::AttenuatorKind;
using tavro::sim::SimOptions;
using tavro::test::PortDir;
using tavro::test::SimSlaveLine;
using namespace std::chrono_literals;

namespace {

std::optional<SimOptions> parse(std::vector<std::string> args, std::string& error,
                                const std::string& envCode = "") {
    // The test's own arguments go after the prepended "--port-dir /tmp/ports", so a case such as
    // {"--unit-port"} still ends with the option whose value is missing.
    args.insert(args.begin(), {"--port-dir", "/tmp/ports"});
    return SimOptions::parse(args, envCode, error);
}

// In this table, "A2" alone and "A2:1" give the reply "1" with decimal positions. "0", "10" and
// "?" give hex positions. "none" leaves flReply empty (nullopt) with decimal positions.
TEST(SimOptionsTest, CubeModeFollowsItsNumberModeReply) {
    struct Case {
        const char* arg;
        std::optional<std::string> flReply;
        bool hex;
    } cases[] = {
        {"A2", "1", false},    {"A2:1", "1", false}, {"A2:0", "0", true},
        {"A2:10", "10", true}, {"A2:?", "?", true},  {"A2:none", std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::string error;
        auto o = parse({"--modules", "LC", "--cube", c.arg}, error);
        ASSERT_TRUE(o) << error;
        // attenuatorIndex turns a name into its slot in unit.attenuators. A1 staying Absent shows
        // that --cube changes only the attenuator it names.
        const auto& a2 = o->unit.attenuators[attenuatorIndex("A2")];
        EXPECT_EQ(a2.kind, AttenuatorKind::Cube) << c.arg << ": --cube implies presence";
        EXPECT_EQ(a2.flReply, c.flReply) << c.arg;
        EXPECT_EQ(a2.hexPositions, c.hex) << c.arg;
        EXPECT_EQ(o->unit.attenuators[attenuatorIndex("A1")].kind, AttenuatorKind::Absent);
    }
}

TEST(SimOptionsTest, DemoUnitModulesAndLineSettings) {
    std::string error;
    // The third argument stands for the access code taken from the environment, which
    // SimOptions::parse receives apart from the argument list.
    auto demo = parse({"--demo-unit"}, error, "4711007");
    ASSERT_TRUE(demo) << error;
    EXPECT_EQ(demo->unitPort, 2);
    EXPECT_EQ(demo->silentPorts, std::vector<int>{1});
    EXPECT_EQ(demo->unit.accessCode, "4711007");
    EXPECT_FALSE(demo->unit.locked);
    // The bools add 0 or 1, so the loop counts cubes and hex cubes while checking that no
    // attenuator of the demo unit is absent.
    int cubes = 0, hexCubes = 0;
    for (const auto& a : demo->unit.attenuators) {
        EXPECT_NE(a.kind, AttenuatorKind::Absent);
        cubes += a.kind == AttenuatorKind::Cube;
        hexCubes += a.kind == AttenuatorKind::Cube && a.hexPositions;
    }
    EXPECT_EQ(cubes, 2);
    EXPECT_EQ(hexCubes, 1);
    EXPECT_TRUE(demo->unit.aperture && demo->unit.apertureRotation);
    EXPECT_EQ(demo->unit.laserEnabledReply, "1");

    // In both demo cases the silent port sits just below the unit port: unit port 2 gives silent
    // port 1, and 7 gives 6.
    auto moved = parse({"--demo-unit", "--unit-port", "7"}, error);
    ASSERT_TRUE(moved) << error;
    EXPECT_EQ(moved->silentPorts, std::vector<int>{6}) << "the silent device stays before";

    // The explicit --access-code wins over the environment code passed here, as the later check
    // for "1234567" shows. Modules left out of --modules are expected to be off.
    auto custom = parse({"--modules",
                         "LC,SL,LA",
                         "--no-aperture-rotation",
                         "--laser-enabled",
                         "none",
                         "--access-code",
                         "1234567",
                         "--locked",
                         "--pace",
                         "--reply-delay",
                         "1500",
                         "--foreign-port",
                         "4",
                         "--foreign-port",
                         "9:OK",
                         "--position",
                         "SL=12.5,30",
                         "--shutter",
                         "AT=0",
                         "--replay",
                         "lab.txt",
                         "--replay-timing"},
                        error, "4711007");
    ASSERT_TRUE(custom) << error;
    const auto& u = custom->unit;
    EXPECT_TRUE(u.laserController && u.aperture && u.laserAttenuator);
    EXPECT_FALSE(u.tubeLens || u.polarizer || u.filterWheel || u.moduleController);
    // No --cube was given, so even slot 0 holds no attenuator.
    EXPECT_FALSE(u.attenuatorPresent(0));
    EXPECT_FALSE(u.apertureRotation);
    EXPECT_EQ(u.laserEnabledReply, std::nullopt);
    EXPECT_EQ(u.accessCode, "1234567");
    EXPECT_TRUE(u.locked && u.pacing);
    EXPECT_EQ(u.replyDelay, 1500ms);
    // "4" without a reply gets "ERR", while "9:OK" sets its own reply. The pairs keep the order of
    // the options.
    EXPECT_EQ(custom->foreignPorts,
              (std::vector<std::pair<int, std::string>>{{4, "ERR"}, {9, "OK"}}));
    // The SL position takes two numbers, which land in apertureX and apertureY, while "AT=0"
    // closes the shutter of attenuators[0].
    EXPECT_EQ(u.apertureX, 12.5);
    EXPECT_EQ(u.apertureY, 30);
    EXPECT_TRUE(u.attenuators[0].shutterClosed);
    EXPECT_EQ(custom->replayPath, "lab.txt");
    EXPECT_TRUE(custom->replayTiming);
    // --replay-timing does not imply strict replay, and the demo parse without --replay leaves the
    // path empty.
    EXPECT_FALSE(custom->replayStrict);
    EXPECT_TRUE(demo->replayPath.empty());
}

TEST(SimOptionsTest, RefusesWrongArguments) {
    // Each of these lists must be refused with a message. Both replay flags are refused on their
    // own, while DemoUnitModulesAndLineSettings accepts --replay-timing next to --replay.
    const std::vector<std::vector<std::string>> cases = {
        {"--cube", "SL"},         {"--unit-port", "0"},     {"--modules", "LC,XX"},
        {"--silent-port", "1"},   {"--unit-port"},          {"--bogus"},
        {"--position", "AT=101"}, {"--position", "FW=2.5"}, {"--position", "SL=1"},
        {"--shutter", "SL=0"},    {"--speed", "warp=9"},    {"--access-code", "12345"},
        {"--id", "=WZ"},          {"--reply-delay", "-1"},  {"--foreign-port", "x:OK"},
        {"--replay-strict"},      {"--replay-timing"},      {"--replay", ""},
    };
    for (const auto& args : cases) {
        std::string error;
        // args[0] names the failing case in the message.
        EXPECT_FALSE(parse(args, error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
    std::string error;
    // SimOptions::parse is called directly here, without the helper's --port-dir, so the port
    // directory requirement itself is tested.
    EXPECT_FALSE(SimOptions::parse({"--demo-unit"}, "", error)) << "no --port-dir";
    // Even with no options of its own, a malformed code from the environment is refused.
    EXPECT_FALSE(parse({}, error, "12ab567")) << "a malformed code in the environment";
}

// An empty QString means the variable is unset. SetUp skips the test then, instead of failing.
QString simBinary() {
    const char* dir = std::getenv("TAVRO_BIN_DIR");
    return dir ? QString::fromLocal8Bit(dir) + "/tavro-unit-sim" : QString();
}

// Each test owns one QProcess and may start it more than once. TearDown kills a process left
// running after a failed assertion, so no simulator outlives its test.
class SimBinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (simBinary().isEmpty()) {
            GTEST_SKIP() << "TAVRO_BIN_DIR is not set (ctest sets it)";
        }
        // Reached only when TAVRO_BIN_DIR is set: a set variable pointing to a missing binary
        // fails the test rather than skipping it.
        ASSERT_TRUE(QFile::exists(simBinary())) << simBinary().toStdString();
    }
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Reads stdout until `lines` complete lines have arrived.
    QStringList readLines(int lines) {
        QString text;
        // The loop also stops when 10 s pass with no new output, so fewer lines than asked for can
        // come back. Callers check the size. SkipEmptyParts drops the empty piece after the last
        // '\n'.
        while (text.count('\n') < lines && process.waitForReadyRead(10000)) {
            text += QString::fromLocal8Bit(process.readAllStandardOutput());
        }
        return text.split('\n', Qt::SkipEmptyParts);
    }

    QProcess process;
};

TEST_F(SimBinaryTest, HelpDocumentsEveryOption) {
    process.start(simBinary(), {"--help"});
    // --help must end the process by itself, with exit code 0.
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    QString help = QString::fromLocal8Bit(process.readAllStandardOutput());
    for (const char* option : {"--port-dir",
                               "--unit-port",
                               "--silent-port",
                               "--foreign-port",
                               "--demo-unit",
                               "--modules",
                               "--cube",
                               "--id",
                               "--aperture-rotation",
                               "--no-aperture-rotation",
                               "--aperture-max",
                               "--laser-enabled",
                               "--position",
                               "--shutter",
                               "--uncalibrated",
                               "--speed",
                               "--homing-ms",
                               "--access-code",
                               "--locked",
                               "--pace",
                               "--reply-delay",
                               "--crlf",
                               "--control",
                               "--replay",
                               "--replay-strict",
                               "--replay-timing",
                               "SIGUSR1",
                               "silent on|off",
                               "vanish N",
                               "restore N",
                               "garbage",
                               "garble",
                               "split",
                               "delay MS",
                               "--help",
                               "--version",
                               "TAVRO_LSC_ACCESS_CODE",
                               "TAVRO_PORT_DIR"}) {
        // The help text has to mention every option, FIFO control command and environment variable
        // in the list.
        EXPECT_TRUE(help.contains(option)) << option;
    }

    // The same QProcess is reused now that the first run has finished. "SL" is no valid --cube
    // argument, so the exit code is 2 and stderr names the option.
    process.start(simBinary(), {"--port-dir", "/tmp", "--cube", "SL"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2) << "a wrong option is refused";
    EXPECT_TRUE(process.readAllStandardError().contains("--cube"));
}

TEST_F(SimBinaryTest, DemoUnitPrintsItsPortsTakesControlsAndCleansUpOnSigterm) {
    PortDir dir;
    std::string fifo = dir.path() + "/control";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The code comes only from the environment. With --locked, the unit must be unlocked with
    // ";LC:SEC" and this code before the modules answer.
    env.insert("TAVRO_LSC_ACCESS_CODE", "4711007");
    process.setProcessEnvironment(env);
    process.start(simBinary(), {"--port-dir", QString::fromStdString(dir.path()), "--demo-unit",
                                "--foreign-port", "5:OK", "--locked", "--control",
                                QString::fromStdString(fifo)});
    // Three port lines are expected, in the order silent, unit, foreign, on COM1, COM2 and COM5.
    // Each reads "COMn -> /dev/pts/m (role)", and the pts path must be where the port directory's
    // symlink for n points.
    QStringList lines = readLines(3);
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    const QRegularExpression format(R"(^COM(\d+) -> (/dev/pts/\d+) \((\w+)\)$)");
    const char* roles[] = {"silent", "unit", "foreign"};
    const int numbers[] = {1, 2, 5};
    for (int i = 0; i < 3; ++i) {
        auto match = format.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(match.captured(1).toInt(), numbers[i]);
        EXPECT_EQ(match.captured(3), roles[i]);
        EXPECT_EQ(std::filesystem::read_symlink(dir.entry(numbers[i])).string(),
                  match.captured(2).toStdString());
    }

    // The unit is opened through its symlink in the port directory.
    SimSlaveLine unit(dir.entry(2));
    ASSERT_TRUE(unit.ok());
    // The controller answers ID? while the unit is still locked.
    EXPECT_EQ(unit.ask(";LC:ID?"), "WZ,Laser System Controller,20417,2.1.04");
    // Locked, A2 keeps quiet: had it answered, its reply would come before the controller's.
    unit.write(";A2:ID?\r\n;LC:ID?\r\n");
    // readUntilCr returns the reply with its CR, unlike ask.
    EXPECT_EQ(unit.readUntilCr(10000ms), "WZ,Laser System Controller,20417,2.1.04\r") << "locked";
    EXPECT_EQ(unit.ask(";LC:SEC 4711007"), "OK") << "code from the environment";
    // After unlocking, the attenuators answer as well.
    EXPECT_EQ(unit.ask(";A2:FL?"), "0");
    EXPECT_EQ(unit.ask(";A4:FL?"), "1");
    EXPECT_EQ(unit.ask(";LA:AT:EN?"), "1");
    EXPECT_EQ(unit.ask(";SL:SA?"), "0");
    // The foreign device on COM5 answers with the reply given in "5:OK".
    EXPECT_EQ(SimSlaveLine(dir.entry(5)).ask(";LC:ID?"), "OK");

    // Each call opens the FIFO, writes one line and closes it at the end of the statement. Opening
    // a FIFO for writing blocks until the simulator has it open for reading.
    const auto control = [&](const char* line) { std::ofstream(fifo) << line << "\n"; };
    // The FIFO is read by the simulator in its own time: ask until a whole response time
    // (1000 ms) passes without a reply.
    control("silent on");
    // The reply starts as an empty string, not nullopt, so the loop runs at least once. It stops
    // at the first timeout or after 30 tries.
    std::optional<std::string> reply = "";
    for (int i = 0; i < 30 && reply; ++i) {
        reply = unit.ask(";LC:ID?", 1000ms);
    }
    EXPECT_EQ(reply, std::nullopt) << "the FIFO made the unit silent";
    // Silence that was only a slow reply would answer every ";LC:ID?" above late, and such a
    // reply would come before the first "0" below.
    control("silent off");
    std::string got;
    // Raw write and read are used so that a late reply to one of the ";LC:ID?" above would show up
    // here instead of "0\r".
    for (int i = 0; i < 30 && got.empty(); ++i) {
        unit.write(";A2:FL?\r\n");
        got = unit.readUntilCr(1000ms);
    }
    EXPECT_EQ(got, "0\r") << "the FIFO made the unit answer again";

    // terminate sends SIGTERM. symlink_status makes even a dangling link count as still present,
    // so each port link must really be removed.
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    for (int port : {1, 2, 5}) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.entry(port))))
            << port;
    }
    EXPECT_FALSE(std::filesystem::exists(fifo)) << "the FIFO it created is removed";
}

TEST_F(SimBinaryTest, ReplaysALogAndReportsEveryDivergenceWithItsLine) {
    PortDir dir;
    const std::string logPath = dir.path() + "/TavroLogFile_lab.txt";
    {
        // Binary mode keeps the CR LF pairs and the garbage bytes exactly as written.
        std::ofstream log(logPath, std::ios::binary);
        log << "Sent    : ;FW:FP?\r\nReceived(5): 4\r\n"
            << "\x01\xFE garbage\r\n"
            << "Sent    : ;A0:AP?\r\nReceived(5): 77.5\r\n"
            << "Sent    : ;A0:SS?\r\nReceived(5): 8\r\n"
            << "Sent    : ;A0:AP?\r\nReceiv";
    }
    process.start(simBinary(), {"--port-dir", QString::fromStdString(dir.path()), "--replay",
                                QString::fromStdString(logPath), "--replay-strict"});
    // Without --demo-unit only the unit's port is published, on COM1.
    ASSERT_EQ(readLines(1).size(), 1);
    SimSlaveLine unit(dir.entry(1));
    ASSERT_TRUE(unit.ok());
    // The commands are asked out of log order: each command replays its own recorded exchanges.
    EXPECT_EQ(unit.ask(";A0:AP?"), "77.5");
    EXPECT_EQ(unit.ask(";FW:FP?"), "4");
    // With --replay-strict, a third ";FW:FP?" finds its one exchange used up and gets no reply
    // within 300 ms. An unlock, which the log never holds, gets none either.
    EXPECT_EQ(unit.ask(";FW:FP?", 300ms), std::nullopt) << "strict: refused";
    EXPECT_EQ(unit.ask(";LC:SEC 7654321", 300ms), std::nullopt);
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    // stderr is read after exit. Each message starts with the program name and the log path, and
    // the unlock shows with its code starred.
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    const QString prefix = "tavro-unit-sim: " + QString::fromStdString(logPath) + ": ";
    for (const QString& line :
         {prefix + "line 3: not a line of a debug log, skipped",
          prefix + "line 8: a Sent line without its Received line, skipped",
          prefix + "line 9: the last line has no line end (cut short), skipped",
          prefix + "replaying 3 exchanges of 3 commands",
          prefix + "line 1: COM1 \";FW:FP?\" after its 1 recorded exchange (the last on this "
                   "line); refused: no reply",
          prefix + "line 1: COM1 \";LC:SEC *******\" is not in the log (replay is past this "
                   "line); refused: no reply",
          prefix + "line 6: 1 recorded exchanges were not asked for, the first of them "
                   "\";A0:SS?\""}) {
        EXPECT_TRUE(errors.contains(line + "\n")) << line.toStdString() << "\n---\n"
                                                  << errors.toStdString();
    }
    EXPECT_FALSE(errors.contains("7654321")) << "the access code never shows";

    // A missing log ends the run with code 1 and a message naming the file, and no port link is
    // left behind.
    process.start(simBinary(), {"--port-dir", QString::fromStdString(dir.path()), "--replay",
                                QString::fromStdString(dir.path() + "/missing.txt")});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("missing.txt"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.entry(1))));
}

TEST_F(SimBinaryTest, ReplayRefusesWhatIsNoRegularFileAndStopsOnSigtermWhileReading) {
    PortDir dir;
    const std::string fifo = dir.path() + "/log.fifo";
    // The FIFO is created in the port directory, so PortDir removes it at the end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* kind;
    } refused[] = {
        {fifo, "a FIFO"}, {"/dev/zero", "a character device"}, {dir.path(), "a directory"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path);
        process.start(simBinary(), {"--port-dir", QString::fromStdString(dir.path()), "--replay",
                                    QString::fromStdString(r.path)});
        ASSERT_TRUE(process.waitForFinished(20000)) << "a file that never ends is not read";
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardError()).toStdString(),
                  "tavro-unit-sim: cannot replay " + r.path + ": not a regular file (" + r.kind +
                      ")\n");
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty()) << "no port is published";
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.entry(1))));
    }

    // A regular file far too long to read before the signal: a sparse terabyte of zeros.
    const std::string huge = dir.path() + "/huge.txt";
    std::ofstream(huge).close();
    // 1 << 40 bytes is 1,099,511,627,776 bytes, which gives the process plenty to read before the
    // signal arrives.
    std::filesystem::resize_file(huge, std::uintmax_t(1) << 40);
    process.start(simBinary(), {"--port-dir", QString::fromStdString(dir.path()), "--replay",
                                QString::fromStdString(huge)});
    // Only the start is awaited: the test must signal while the log is still being read.
    ASSERT_TRUE(process.waitForStarted(10000));
    // Reading has begun once the process holds the file open.
    const auto holdsTheLog = [&] {
        // /proc/<pid>/fd holds one symlink per open descriptor, pointing to its file. With the
        // error_code, a vanished directory or entry ends the scan without throwing, and a failed
        // read_symlink gives an empty path, which never equals huge.
        const std::string fds = "/proc/" + std::to_string(process.processId()) + "/fd";
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
            if (std::filesystem::read_symlink(fd.path(), ec) == huge) {
                return true;
            }
        }
        return false;
    };
    // Polls for at most 2000 × 10 ms = 20 s.
    for (int i = 0; i < 2000 && !holdsTheLog(); ++i) {
        QThread::msleep(10);
    }
    ASSERT_TRUE(holdsTheLog());
    process.terminate();
    // SIGTERM during reading still gives a normal exit with code 0, a final message on stderr, no
    // port line and no port link.
    ASSERT_TRUE(process.waitForFinished(20000)) << "SIGTERM ends the reading";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(process.readAllStandardError())
                    .endsWith("tavro-unit-sim: " + QString::fromStdString(huge) +
                              ": stopped by SIGTERM while reading the log\n"));
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty()) << "no port is published";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.entry(1))));
}

} // namespace
