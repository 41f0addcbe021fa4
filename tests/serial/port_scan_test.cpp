#include "Communication.h"
#include "PortDir.h"
#include "PortScan.h"
#include "PosixSerialDevice.h"
#include "PtyPeer.h"
#include "RecordingSinks.h"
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
    PortScanTest()
        : port(prompts, nullptr, PortTable(dir.path())), comm(port, &transcript, &log, prompts),
          scan(port, comm, &transcript, prompts, [this] { return accessCode; }) {
        scan.setTimings({150, 250});
    }

    // `replies[n]` answers "...ID?" on port n; unlock commands get "OK".
    void attach(const std::map<int, std::optional<std::string>>& replies) {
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

TEST_F(PortScanTest, FirstAboveLastTriesNothingButConfiguresTheComponent) {
    port.setBaud(9600);
    port.setAllowEvents(true);
    EXPECT_FALSE(scan.ScanForUnit(5, 4, ";SL:", false));
    EXPECT_EQ(port.Baud(), 57600);
    EXPECT_EQ(port.EndOfResponse(), "\r");
    EXPECT_FALSE(port.AllowEvents());
    EXPECT_FALSE(port.ShowErrors());
    EXPECT_EQ(port.ResponseTime(), 150u);
    EXPECT_FALSE(port.Opened());
    EXPECT_TRUE(log.lines.empty());
}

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

TEST_F(PortScanTest, UnsuccessfulScansLeaveThePortClosed) {
    EXPECT_FALSE(scan.ScanForUnit(5, 5, ";FW:", false)) << "a single port that cannot be opened";
    attach({{7, std::nullopt}});
    EXPECT_FALSE(scan.ScanForUnit(1, 100, ";FW:", false));
    EXPECT_FALSE(port.Opened());
    EXPECT_EQ(port.Port(), 100);
    EXPECT_EQ(peers[7]->received(), ";FW:ID?\r\n");
}

TEST_F(PortScanTest, UnitAbovePortHundredDoesNotCountAndLeavesNothingOpen) {
    attach({{101, std::string("WZ,late")}});
    EXPECT_FALSE(scan.ScanForUnit(100, 101, ";TL:", false));
    EXPECT_EQ(port.Port(), 101);
    EXPECT_FALSE(port.Opened());
    EXPECT_TRUE(isFree(101));
}

TEST_F(PortScanTest, PortHeldByAnotherProgramIsSkippedUntouched) {
    attach({{1, std::string("WZ,held")}, {2, std::string("WZ,free")}});
    PosixSerialDevice other;
    ASSERT_TRUE(other.open(dir.entry(1)));
    EXPECT_EQ(scan.ScanForUnit(1, 2, ";RP:", false), "WZ,free");
    EXPECT_EQ(port.Port(), 2);
    EXPECT_EQ(peers[1]->received(), "");
}

TEST_F(PortScanTest, OnceTheControllerIsKnownEveryQueryIsUnlockedFirstAndMasked) {
    attach({{1, std::nullopt}, {2, std::nullopt}});
    EXPECT_FALSE(scan.ScanForUnit(1, 2, ";SL:", true));
    EXPECT_EQ(port.ResponseTime(), 250u);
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
}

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
