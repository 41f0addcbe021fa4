/*
 * Tests PortScan::ScanForUnit and ScanReport. ScanForUnit tries port numbers from first to last on
 * a TWZComPort and sends the prefix plus ID? through Communication, optionally after an unlock. It
 * keeps open the first port whose reply contains WZ. ScanReport turns the recorded attempts into
 * reasons, fixes and details. The fixture's PortTable reads a temporary PortDir whose entries link
 * to ptys driven by scripted PtyPeer threads.
 */
#include "Communication.h"
#include "PortDir.h"
#include "PortScan.h"
#include "PosixSerialDevice.h"
#include "PtyPeer.h"
#include "RecordingSinks.h"
#include "ScanReport.h"
#include "ScriptedPrompts.h"
#include "TWZComPort.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavro;
using namespace tavro::test;

namespace {

// Ports 1..n of a port directory, each a pty whose peer answers identification queries with
// the reply given for that port (nothing for a silent port).
class PortScanTest : public ::testing::Test {
protected:
    // port, comm and scan take references to members declared before them. Members are constructed
    // in declaration order, so that order must stay. The access-code lambda reads accessCode at
    // every call, so a test may change it later.
    PortScanTest()
        : port(prompts, nullptr, PortTable(dir.path())), comm(port, &transcript, &log, prompts),
          scan(port, comm, &transcript, prompts, [this] { return accessCode; }) {
        scan.setTimings(kTimings);
    }

    // Long enough that an answering peer on a loaded machine is never taken for a silent one;
    // each silent port costs one of them.
    static constexpr PortScan::Timings kTimings{1500, 2000};

    // `replies[n]` answers "...ID?" on port n; unlock commands get "OK".
    void attach(const std::map<int, std::optional<std::string>>& replies) {
        // Each attached port gets a new peer and its entry is linked to the peer's slave. The peer
        // answers OK to the unlock command. It answers a line ending in ID? only if a reply is
        // given, so nullopt makes the port silent.
        for (const auto& [n, reply] : replies) {
            auto& peer = peers[n];
            peer = std::make_unique<PtyPeer>();
            dir.link(n, peer->pty.slavePath());
            peer->start([reply](const std::string& line) -> std::optional<std::string> {
                if (line.rfind(";LC:SEC", 0) == 0) {
                    return std::string("OK\r");
                }
                if (line.size() > 3 && line.compare(line.size() - 3, 3, "ID?") == 0 && reply) {
                    return *reply + "\r";
                }
                return std::nullopt;
            });
        }
    }

    // True when nobody holds port n (it was closed again).
    bool isFree(int n) {
        PosixSerialDevice probe;
        return probe.open(dir.entry(n));
    }

    PortDir dir;
    std::map<int, std::unique_ptr<PtyPeer>> peers;
    ScriptedPrompts prompts;
    RecordingTranscript transcript;
    RecordingLog log;
    std::optional<std::string> accessCode = "1234567";
    TWZComPort port;
    Communication comm;
    PortScan scan;
};

} // namespace

// With first above last, no port is tried. The scan still sets baud 57600, a carriage return as
// end of response, events and error display off, and the locked response time. The port stays
// closed and nothing is logged.
TEST_F(PortScanTest, FirstAboveLastTriesNothingButConfiguresTheComponent) {
    port.setBaud(9600);
    port.setAllowEvents(true);
    EXPECT_FALSE(scan.ScanForUnit(5, 4, ";SL:", false));
    EXPECT_EQ(port.Baud(), 57600);
    EXPECT_EQ(port.EndOfResponse(), "\r");
    EXPECT_FALSE(port.AllowEvents());
    EXPECT_FALSE(port.ShowErrors());
    EXPECT_EQ(port.ResponseTime(), kTimings.responseTime);
    EXPECT_FALSE(port.Opened());
    EXPECT_TRUE(log.lines.empty());
}

// Silence on port 1 and a reply without WZ on port 2 both fail, and each port is closed again. The
// matching reply is returned whole and port 3 stays open. The transcript is cleared once, losing
// the earlier line.
TEST_F(PortScanTest, UnitOnPortThreeIsFoundAfterTryingAndClosingOneAndTwo) {
    attach({{1, std::nullopt}, {2, std::string("ERR")}, {3, std::string("WZ,TavroSlit,7")}});
    transcript.appendLine("earlier");
    EXPECT_EQ(scan.ScanForUnit(1, 100, ";SL:", false), "WZ,TavroSlit,7");
    EXPECT_EQ(peers[1]->received(), ";SL:ID?\r\n");
    EXPECT_EQ(peers[2]->received(), ";SL:ID?\r\n");
    EXPECT_TRUE(isFree(1));
    EXPECT_TRUE(isFree(2));
    EXPECT_TRUE(port.Opened());
    EXPECT_EQ(port.Port(), 3);
    EXPECT_FALSE(isFree(3)) << "the unit's port stays open";
    EXPECT_TRUE(transcript.lines.empty());
    EXPECT_EQ(transcript.clears, 1);
}

// WZ must appear exactly, as a substring anywhere in the reply. Each round drops the old peer and
// entry and closes the port, so every round starts fresh.
TEST_F(PortScanTest, TagIsCaseSensitiveAndMayStandAnywhere) {
    const struct {
        const char* reply;
        bool accepted;
    } cases[] = {{"wz,unit", false}, {"Wz", false}, {"xWZy", true}, {"WZ", true}};
    for (const auto& c : cases) {
        peers.clear();
        dir.unlink(1);
        attach({{1, std::string(c.reply)}});
        EXPECT_EQ(scan.ScanForUnit(1, 1, ";A0:", false).has_value(), c.accepted) << c.reply;
        port.Close();
    }
}

// A missing entry just fails. Scanning 1 to 100 past a silent port 7 ends closed, with Port() left
// at the last number tried.
TEST_F(PortScanTest, UnsuccessfulScansLeaveThePortClosed) {
    EXPECT_FALSE(scan.ScanForUnit(5, 5, ";FW:", false)) << "a single port that cannot be opened";
    attach({{7, std::nullopt}});
    EXPECT_FALSE(scan.ScanForUnit(1, 100, ";FW:", false));
    EXPECT_FALSE(port.Opened());
    EXPECT_EQ(port.Port(), 100);
    EXPECT_EQ(peers[7]->received(), ";FW:ID?\r\n");
}

// A WZ reply on port 101 never counts, because the number is above 100. Port() still reads 101,
// and the entry is left free.
TEST_F(PortScanTest, UnitAbovePortHundredDoesNotCountAndLeavesNothingOpen) {
    attach({{101, std::string("WZ,late")}});
    EXPECT_FALSE(scan.ScanForUnit(100, 101, ";TL:", false));
    EXPECT_EQ(port.Port(), 101);
    EXPECT_FALSE(port.Opened());
    EXPECT_TRUE(isFree(101));
}

// Port 1 is held by another device, so the scan must skip it without writing anything.
TEST_F(PortScanTest, PortHeldByAnotherProgramIsSkippedUntouched) {
    attach({{1, std::string("WZ,held")}, {2, std::string("WZ,free")}});
    PosixSerialDevice other;
    ASSERT_TRUE(other.open(dir.entry(1)));
    EXPECT_EQ(scan.ScanForUnit(1, 2, ";RP:", false), "WZ,free");
    EXPECT_EQ(port.Port(), 2);
    EXPECT_EQ(peers[1]->received(), "");
}

// Each port gets ;LC:SEC and the code before the query, and the unlocked response time applies.
// The code shows as seven asterisks in both transcript and log.
TEST_F(PortScanTest, OnceTheControllerIsKnownEveryQueryIsUnlockedFirstAndMasked) {
    attach({{1, std::nullopt}, {2, std::nullopt}});
    EXPECT_FALSE(scan.ScanForUnit(1, 2, ";SL:", true));
    EXPECT_EQ(port.ResponseTime(), kTimings.unlockedResponseTime);
    for (int n : {1, 2}) {
        EXPECT_EQ(peers[n]->received(), ";LC:SEC 1234567\r\n;SL:ID?\r\n") << n;
    }
    ASSERT_EQ(transcript.lines.size(), 4u);
    EXPECT_TRUE(transcript.lines[0].text.endsWith(") ;LC:SEC *******"));
    EXPECT_TRUE(transcript.lines[1].text.endsWith(") OK"));
    for (const auto& line : log.lines) {
        EXPECT_EQ(line.find("1234567"), std::string::npos) << line;
    }
    EXPECT_EQ(log.lines[0], "Sent    : ;LC:SEC *******");
    EXPECT_EQ(log.lines[2], "Sent    : ;SL:ID?");
}

// Without a code, queries go out without unlock. The missing code is warned about once across two
// scans. The port found first stays open, so it is closed before rescanning it.
TEST_F(PortScanTest, MissingAccessCodeIsReportedOnceAndTheScanGoesOnWithoutUnlock) {
    accessCode.reset();
    attach({{1, std::nullopt}, {2, std::string("WZ,Filter Wheel")}});
    EXPECT_TRUE(scan.ScanForUnit(1, 2, ";FW:", true));
    port.Close();
    EXPECT_TRUE(scan.ScanForUnit(2, 2, ";FW:", true));
    EXPECT_EQ(peers[1]->received(), ";FW:ID?\r\n");
    const auto warnings = prompts.textsOf("warn");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].contains("LaserControllerAccessCode"));
    EXPECT_TRUE(warnings[0].contains("TAVRO_LSC_ACCESS_CODE"));
    EXPECT_TRUE(warnings[0].contains("TavroModuleApp.conf"));
    EXPECT_TRUE(warnings[0].contains("but no access code is configured, so"));

    // A code given in the wrong form is named as such, not as a missing one.
    PortScan misformed(port, comm, &transcript, prompts, [] {
        // An AccessCode holding only a problem makes the warning quote that problem instead of the
        // missing-code wording.
        AccessCode code;
        code.problem = "the access code in TAVRO_LSC_ACCESS_CODE is not seven digits";
        return code;
    });
    port.Close();
    EXPECT_TRUE(misformed.ScanForUnit(2, 2, ";FW:", true));
    const auto both = prompts.textsOf("warn");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(both[1].startsWith("The laser system controller has been found, but the access "
                                   "code in TAVRO_LSC_ACCESS_CODE is not seven digits, so the "
                                   "modules behind it cannot be unlocked."))
        << both[1].toStdString();
}

// Entries 1 to 4 are a link to a regular file, a directory, a FIFO and a dangling link. The scan
// must pass them without writing and find the unit on port 5.
TEST_F(PortScanTest, EntriesThatAreNoTerminalAreSkippedAndNeverWritten) {
    const std::string file = dir.path() + "/file.txt";
    { std::ofstream(file) << "keep"; }
    ASSERT_EQ(::symlink(file.c_str(), dir.entry(1).c_str()), 0);
    ASSERT_EQ(::mkdir(dir.entry(2).c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(dir.entry(3).c_str(), 0600), 0);
    ASSERT_EQ(::symlink((dir.path() + "/nothing").c_str(), dir.entry(4).c_str()), 0);
    attach({{5, std::string("WZ,Filter Wheel")}});
    EXPECT_EQ(scan.ScanForUnit(1, 5, ";FW:", false), "WZ,Filter Wheel");
    EXPECT_EQ(port.Port(), 5);
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep") << "a regular file in the port table is never written";
    // Opening the FIFO for reading must find no writer left behind by the scan.
    const int fifo = ::open(dir.entry(3).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    char c;
    EXPECT_EQ(::read(fifo, &c, 1), 0);
    ::close(fifo);
}

// lastScan has one Attempt per port tried, in order. Opened ports carry an outcome and the reply
// without its carriage return, with each copy of the code masked. Unopened ports are Unusable and
// carry a diagnosis.
TEST_F(PortScanTest, LastScanRecordsWhatEachPortGaveWithTheCodeMasked) {
    // Port 3 echoes the unlock it received as its reply to the identification query.
    attach({{1, std::nullopt}, {2, std::string("ERR")}});
    std::ofstream(dir.entry(4)) << "not a tty";
    auto& echo = peers[3];
    echo = std::make_unique<PtyPeer>();
    dir.link(3, echo->pty.slavePath());
    // This peer ignores the unlock and answers any line containing ID? by echoing the code twice.
    echo->start([](const std::string& line) -> std::optional<std::string> {
        if (line.find("ID?") != std::string::npos) {
            return std::string("echo ;LC:SEC 1234567 1234567\r");
        }
        return std::nullopt;
    });

    EXPECT_FALSE(scan.ScanForUnit(1, 5, ";SL:", true));
    using Outcome = PortScan::Attempt::Outcome;
    const auto& tried = scan.lastScan();
    ASSERT_EQ(tried.size(), 5u);
    const struct {
        Outcome outcome;
        std::string reply;
        std::optional<PortDiagnosis::Access> access; // nothing: the port opened
    } expected[] = {{Outcome::NoAnswer, "", std::nullopt},
                    {Outcome::WrongAnswer, "ERR", std::nullopt},
                    {Outcome::WrongAnswer, "echo ;LC:SEC ******* *******", std::nullopt},
                    {Outcome::Unusable, "", PortDiagnosis::Access::NotATerminal},
                    {Outcome::Unusable, "", PortDiagnosis::Access::NoDevice}};
    for (std::size_t i = 0; i < tried.size(); ++i) {
        const auto& t = tried[i];
        const auto& e = expected[i];
        EXPECT_EQ(t.port, static_cast<int>(i) + 1);
        EXPECT_EQ(t.path, dir.entry(t.port));
        EXPECT_EQ(t.outcome, e.outcome) << t.port;
        EXPECT_EQ(t.reply, e.reply) << t.port;
        EXPECT_EQ(t.diagnosis.has_value(), e.access.has_value()) << t.port;
        if (t.diagnosis && e.access) {
            EXPECT_EQ(t.diagnosis->access, *e.access) << t.port;
        }
    }

    // The next scan starts a fresh record.
    EXPECT_FALSE(scan.ScanForUnit(5, 5, ";SL:", false));
    ASSERT_EQ(scan.lastScan().size(), 1u);
    EXPECT_EQ(scan.lastScan()[0].port, 5);
}

namespace {

// Port 33 maps to /dev/ttyUSB0, so neighbouring numbers give neighbouring paths in the report.
PortScan::Attempt notOpened(int port, PortDiagnosis d) {
    d.port = port;
    d.path = "/dev/ttyUSB" + std::to_string(port - 33);
    return {port, d.path, PortScan::Attempt::Outcome::Unusable, "", d};
}

PortScan::Attempt answered(int port, PortScan::Attempt::Outcome outcome, std::string reply = {}) {
    return {port, "/dev/ttyS" + std::to_string(port - 1), outcome, std::move(reply), {}};
}

PortDiagnosis with(PortDiagnosis::Access access) {
    PortDiagnosis d;
    d.access = access;
    return d;
}

PortDiagnosis busy(std::vector<PortDiagnosis::Holder> holders) {
    PortDiagnosis d = with(PortDiagnosis::Access::Busy);
    d.holders = std::move(holders);
    return d;
}

PortDiagnosis denied(std::string group) {
    PortDiagnosis d = with(PortDiagnosis::Access::PermissionDenied);
    d.group = std::move(group);
    return d;
}

} // namespace

// reasons merges consecutive port numbers with identical reason text into one COMa-COMb line that
// shows the first and last paths. A different reason, different holders, or a gap starts a new
// line. fixes gives one line per kind of reason: the busy fix names each holder once and an
// unnamed holder as a program this user may not see. Wrong answers are escaped and cut after forty
// characters.
TEST(ScanReportText, NeighbouringPortsWithOneReasonShareALineAndEachFixIsGivenOnce) {
    using A = PortDiagnosis::Access;
    using O = PortScan::Attempt::Outcome;
    using Attempts = std::vector<PortScan::Attempt>;
    PortDiagnosis fileDiagnosis = with(A::NotATerminal);
    fileDiagnosis.fileKind = "regular file";
    const struct {
        const char* name;
        Attempts attempts;
        QStringList reasons;
        QStringList fixesStart; // each fix starts so, in this order
    } cases[] = {
        {"silent, wrong and a run of missing ports",
         {answered(1, O::NoAnswer), answered(2, O::WrongAnswer, "ERR\r"),
          notOpened(33, with(A::NoDevice)), notOpened(34, with(A::NoDevice)),
          notOpened(35, with(A::NoDevice))},
         {"COM1 (/dev/ttyS0): no answer", "COM2 (/dev/ttyS1): a wrong answer: \"ERR\\r\"",
          "COM33-COM35 (/dev/ttyUSB0 - /dev/ttyUSB2): no such device"},
         {"no such device:", "no answer:", "a wrong answer:"}},
        {"a different reason between equal ones splits the run",
         {notOpened(33, with(A::NoDevice)), notOpened(34, denied("dialout")),
          notOpened(35, with(A::NoDevice)), notOpened(36, denied("dialout")),
          notOpened(37, denied("dialout"))},
         {"COM33 (/dev/ttyUSB0): no such device",
          "COM34 (/dev/ttyUSB1): permission denied (group 'dialout')",
          "COM35 (/dev/ttyUSB2): no such device",
          "COM36-COM37 (/dev/ttyUSB3 - /dev/ttyUSB4): permission denied (group 'dialout')"},
         {"no such device:",
          "permission denied: join the group 'dialout' (sudo adduser $USER dialout), then log "
          "out and in again"}},
        {"holders differ, so the lines do; the fix names both once",
         {notOpened(33, busy({{4711, "TavroModuleApp"}})),
          notOpened(34, busy({{4711, "TavroModuleApp"}})), notOpened(35, busy({{99, "minicom"}})),
          notOpened(36, busy({}))},
         {"COM33-COM34 (/dev/ttyUSB0 - /dev/ttyUSB1): held by another program: TavroModuleApp "
          "(pid 4711)",
          "COM35 (/dev/ttyUSB2): held by another program: minicom (pid 99)",
          "COM36 (/dev/ttyUSB3): held by another program"},
         {"held by another program: end TavroModuleApp (pid 4711), minicom (pid 99), and a "
          "program this user may not see"}},
        {"a gap in the port numbers ends a run",
         {notOpened(33, with(A::NoDevice)), notOpened(35, with(A::NoDevice))},
         {"COM33 (/dev/ttyUSB0): no such device", "COM35 (/dev/ttyUSB2): no such device"},
         {"no such device:"}},
        {"groups other than dialout, and no group known",
         {notOpened(33, denied("uucp")), notOpened(34, denied(""))},
         {"COM33 (/dev/ttyUSB0): permission denied (group 'uucp')",
          "COM34 (/dev/ttyUSB1): permission denied"},
         {"permission denied: join the group 'uucp' or 'dialout' (sudo adduser $USER uucp; sudo "
          "adduser $USER dialout)"}},
        {"a file, and replies with control bytes, quotes and more than forty characters",
         {notOpened(33, fileDiagnosis), answered(34, O::WrongAnswer, "a\x1b[2J\"q\"\n"),
          answered(35, O::WrongAnswer, std::string(45, 'x'))},
         {"COM33 (/dev/ttyUSB0): not a terminal (regular file)",
          "COM34 (/dev/ttyS33): a wrong answer: \"a\\x1b[2J\\\"q\\\"\\n\"",
          "COM35 (/dev/ttyS34): a wrong answer: \"" + QString(40, 'x') + "\" ..."},
         {"not a terminal:", "a wrong answer:"}},
        {"nothing tried", {}, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScanReport::reasons(c.attempts), c.reasons) << c.name;
        const QStringList fixes = ScanReport::fixes(c.attempts);
        ASSERT_EQ(fixes.size(), c.fixesStart.size())
            << c.name << ": " << fixes.join('|').toStdString();
        for (qsizetype i = 0; i < fixes.size(); ++i) {
            EXPECT_TRUE(fixes[i].startsWith(c.fixesStart[i]))
                << c.name << ": " << fixes[i].toStdString();
        }
        // details puts the reasons under Ports tried and the fixes, one dash each, under What to
        // do. It is empty when nothing was tried.
        const QString details = ScanReport::details(c.attempts);
        if (c.attempts.empty()) {
            EXPECT_TRUE(details.isEmpty());
            continue;
        }
        EXPECT_TRUE(details.startsWith("Ports tried:\n" + c.reasons.join('\n') +
                                       "\n\nWhat to do:\n- " + fixes.join("\n- ")))
            << details.toStdString();
    }
}

// Control characters in a path or holder name become ?, so each reason stays on one line and no
// fix contains a newline.
TEST(ScanReportText, PathsAndProcessNamesWithControlCharactersStayOnOneLine) {
    PortDiagnosis d = busy({{7, "evil\nname"}});
    PortScan::Attempt a = notOpened(40, d);
    a.path = "/tmp/p\x1b/COM40";
    const QStringList lines = ScanReport::reasons({a});
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "COM40 (/tmp/p?/COM40): held by another program: evil?name (pid 7)");
    for (const QString& fix : ScanReport::fixes({a})) {
        EXPECT_FALSE(fix.contains('\n')) << fix.toStdString();
    }
}
