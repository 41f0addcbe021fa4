// The simulator on real ptys, seen from the panel's side of the line.
#include "PortDir.h"
#include "SimSlaveLine.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <poll.h>
#include <thread>

using namespace tavro::sim;
using tavro::test::PortDir;
using tavro::test::SimSlaveLine;
using namespace std::chrono_literals;

namespace {

class SimWireTest : public ::testing::Test {
protected:
    // The unit on COM3, a silent device on COM1 and one answering "ERR" on COM2.
    void startSim(UnitConfig config = UnitConfig::demoUnit()) {
        sim = std::make_unique<Simulator>(dir.path(), std::move(config), 3);
        sim->addSilentDevice(1);
        sim->addForeignDevice(2, "ERR");
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        line = std::make_unique<SimSlaveLine>(dir.entry(3));
        ASSERT_TRUE(line->ok());
    }

    PortDir dir;
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<SimSlaveLine> line;
};

TEST_F(SimWireTest, PublishesItsPortsAndFramesRepliesWithCr) {
    startSim();
    for (int port : {1, 2, 3}) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(dir.entry(port), ec);
        EXPECT_FALSE(ec) << dir.entry(port);
        EXPECT_EQ(target.string(), sim->slavePath(port));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.entry(4)));

    // Each of CR LF, bare CR and bare LF ends a command; one reply each, ended by CR alone.
    line->write(";LC:ID?\r\n;FW:FP?\r;TL:WL?\n");
    std::string expected = "WZ,Laser System Controller,20417,2.1.04\r2\r2\r";
    std::string got;
    while (got.size() < expected.size()) {
        std::string more = line->readUntilCr();
        if (more.empty()) {
            break;
        }
        got += more;
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(sim->received(3), (std::vector<std::string>{";LC:ID?", ";FW:FP?", ";TL:WL?"}));

    SimSlaveLine foreign(dir.entry(2));
    EXPECT_EQ(foreign.ask(";LC:ID?"), "ERR");
    SimSlaveLine silent(dir.entry(1));
    silent.write(";LC:ID?\r\n");
    ASSERT_TRUE(sim->waitForReceived(1, 1, 3000ms));
    EXPECT_EQ(silent.readFor(200ms), "");
    EXPECT_EQ(sim->received(1), std::vector<std::string>{";LC:ID?"});
}

TEST_F(SimWireTest, AbsentModuleLeavesTheLineQuiet) {
    UnitConfig config;
    config.laserController = true;
    config.aperture = true;
    startSim(config);
    // Had the absent attenuator answered, its reply would come before the controller's.
    line->write(";AT:ID?\r\n;A5:SS?\r\n;LC:ID?\r\n");
    EXPECT_EQ(line->readUntilCr(), "WZ,Laser System Controller,20417,2.1.04\r");
    EXPECT_EQ(line->ask(";SL:ID?"), "WZ,TavroSlit,31245,1.4.02,2.5mm");
    EXPECT_EQ(sim->received(3).size(), 4u);
}

TEST_F(SimWireTest, MotionIsVisibleOverTheLine) {
    startSim();
    // The demo's A2 stands at 45.5 %: the move to 100 % takes about a second.
    ASSERT_EQ(line->ask(";A2:AP 03E8"), "OK");
    auto moving = line->ask(";A2:SS?");
    ASSERT_TRUE(moving);
    EXPECT_TRUE(std::stol(*moving, nullptr, 16) & 0b10) << *moving << ": Motor Active";
    std::optional<std::string> position;
    for (int i = 0; i < 100 && position != "03E8"; ++i) {
        position = line->ask(";A2:AP?");
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(position, "03E8");
    EXPECT_EQ(line->ask(";A2:SS?"), "0089") << "arrived: bus active, installed, limit B";
    EXPECT_EQ(sim->ask(";A2:AP?"), "03E8") << "in-process view of the same unit";
}

TEST_F(SimWireTest, SilentUnitReceivesButNeitherActsNorAnswers) {
    startSim();
    sim->setSilent(true);
    line->write(";AT:AP 80\r\n");
    ASSERT_TRUE(sim->waitForReceived(3, 1, 10000ms));
    sim->setSilent(false);
    // Had the silent unit answered "OK", that reply would be the first on the line.
    line->write(";AT:AP?\r\n");
    EXPECT_EQ(line->readUntilCr(10000ms), "10.0\r") << "the set command was not carried out";
    EXPECT_EQ(sim->received(3), (std::vector<std::string>{";AT:AP 80", ";AT:AP?"}));
}

TEST_F(SimWireTest, OneModuleFallsSilentAndForcedBitsJoinItsStatusWord) {
    startSim();
    const auto word = [&](const char* query, int base) {
        const auto reply = line->ask(query);
        return reply ? std::stol(*reply, nullptr, base) : -1L;
    };
    const long a0 = word(";A0:SS?", 10);
    const long a2 = word(";A2:SS?", 16); // the hexadecimal cube
    const auto position = line->ask(";A0:AP?");
    ASSERT_GE(a0, 0);
    ASSERT_GE(a2, 0);
    ASSERT_TRUE(position);
    ASSERT_NE(*position, "80.0");

    ASSERT_TRUE(sim->setModuleSilent("A0", true));
    EXPECT_FALSE(sim->setModuleSilent("A9", true)) << "no module there";
    line->write(";A0:AP 80\r\n;A0:SS?\r\n;FW:FP?\r\n");
    EXPECT_EQ(line->readUntilCr(10000ms), "2\r") << "only the filter wheel answers";
    ASSERT_TRUE(sim->setModuleSilent("A0", false));
    EXPECT_EQ(line->ask(";A0:AP?"), position) << "the silent module did not act either";

    ASSERT_TRUE(sim->setStatusBits("A0", 1 << 8));
    ASSERT_TRUE(sim->setStatusBits("A2", 1 << 4));
    EXPECT_EQ(word(";A0:SS?", 10), a0 | (1 << 8)) << "stalled";
    EXPECT_EQ(word(";A2:SS?", 16), a2 | (1 << 4)) << "motor fault, in the cube's hexadecimal";
    ASSERT_TRUE(sim->setStatusBits("A0", 0));
    EXPECT_EQ(word(";A0:SS?", 10), a0);
    EXPECT_FALSE(sim->setStatusBits("A9", 1));
}

TEST_F(SimWireTest, VanishedPortHangsUpAndItsEntryIsGone) {
    startSim();
    ASSERT_TRUE(line->ask(";LC:ID?"));
    ASSERT_TRUE(sim->vanishPort(3));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.entry(3))));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.entry(2))));

    pollfd p{line->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR)) << p.revents;
    char c;
    errno = 0;
    ssize_t n = ::read(line->fd(), &c, 1);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << errno;
    EXPECT_FALSE(SimSlaveLine(dir.entry(3)).ok()) << "the port cannot be opened any more";
    EXPECT_FALSE(sim->vanishPort(3));

    // Plugged in again: a new pty under the same name, the unit as it was.
    ASSERT_TRUE(sim->restorePort(3));
    EXPECT_FALSE(sim->restorePort(3)) << "already there";
    SimSlaveLine again(dir.entry(3));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.ask(";FW:FP?"), "2");
}

TEST_F(SimWireTest, GarbageArrivesNowOrInFrontOfTheNextReply) {
    startSim();
    sim->sendGarbage(std::string("\x01\xFE#", 3));
    EXPECT_EQ(line->readAtLeast(3), std::string("\x01\xFE#", 3));
    sim->garbleNextReply(std::string("\xA5\x00", 2));
    EXPECT_EQ(line->ask(";FW:FP?"), std::string("\xA5\x00"
                                                "2",
                                                3));
    EXPECT_EQ(line->ask(";FW:FP?"), "2") << "only the next reply";
}

TEST_F(SimWireTest, SplitReplyArrivesInTwoPieces) {
    startSim();
    // The pause between the pieces is long, so that a test thread kept waiting on a loaded
    // machine still reads the first piece alone.
    sim->splitNextReply(true, 2000ms);
    const auto start = std::chrono::steady_clock::now();
    line->write(";LC:ID?\r\n");
    std::string first = line->readAtLeast(1);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first.find('\r'), std::string::npos) << "first piece ends before the CR";
    std::string rest = line->readUntilCr(10000ms);
    // The pause comes after the write, so the end arrives no earlier: a bound a loaded machine
    // cannot break.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2000ms) << "no pause between the pieces";
    EXPECT_EQ(first + rest, "WZ,Laser System Controller,20417,2.1.04\r");
    EXPECT_EQ(line->ask(";FW:FP?"), "2") << "only the next reply is split";
}

TEST_F(SimWireTest, DelayedReplyComesAfterThePanelsResponseTime) {
    startSim();
    sim->setReplyDelay(1500ms);
    // The delay counts from the simulator's reading of the command, which comes after the
    // write: a lower bound that holds however loaded the machine is.
    auto start = std::chrono::steady_clock::now();
    line->write(";FW:FP?\r\n");
    EXPECT_EQ(line->readUntilCr(10000ms), "2\r");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms)
        << "the reply came within the delay";
    sim->setReplyDelay(0ms);
    EXPECT_EQ(line->ask(";FW:FP?"), "2");
}

TEST_F(SimWireTest, PacingTransmitsAtTheLineRate) {
    UnitConfig config = UnitConfig::demoUnit();
    config.identification["LC"] = "WZ," + std::string(300, 'x');
    startSim(config);
    sim->setPacing(true);
    auto start = std::chrono::steady_clock::now();
    auto reply = line->ask(";LC:ID?", 10000ms);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 303u);
    // 304 bytes at 191 us each take 58 ms on the wire; a lower bound only.
    EXPECT_GE(elapsed, 45ms);
}

TEST_F(SimWireTest, ControlLinesDriveTheFaults) {
    startSim();
    struct Case {
        const char* line;
        bool accepted;
    } cases[] = {
        {"silent on", true},   {"silent off", true},  {"silent maybe", false},
        {"delay 0", true},     {"delay", false},      {"delay -5", false},
        {"split", true},       {"split 50", true},    {"garble 41 42", true},
        {"garbage zz", false}, {"pace off", true},    {"vanish 7", false},
        {"restore 3", false},  {"explode", false},    {"mute A0 on", true},
        {"mute A0", false},    {"mute Z9 on", false}, {"mute A0 off", true},
        {"bits FW 256", true}, {"bits FW -1", false}, {"bits Z9 1", false},
        {"bits FW", false},    {"bits FW 0", true},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(sim->control(c.line, &error), c.accepted) << c.line;
        EXPECT_EQ(error.empty(), c.accepted) << c.line;
    }
    // "split 50" and "garble 41 42" are armed for the next reply.
    EXPECT_EQ(line->ask(";FW:FP?"), "AB2");
    ASSERT_TRUE(sim->control("silent on"));
    EXPECT_TRUE(sim->silent());
    line->write(";FW:FP?\r\n");
    ASSERT_TRUE(sim->waitForReceived(3, 2, 10000ms));
    ASSERT_TRUE(sim->control("silent off"));
    line->write(";LC:ID?\r\n");
    EXPECT_EQ(line->readUntilCr(10000ms), "WZ,Laser System Controller,20417,2.1.04\r")
        << "the silent unit answered";
    ASSERT_TRUE(sim->control("vanish 2"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.entry(2))));
}

TEST_F(SimWireTest, StopRemovesOnlyItsOwnLinksAndRefusesToClobberFiles) {
    {
        std::FILE* f = std::fopen(dir.entry(2).c_str(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
        Simulator blocked(dir.path(), UnitConfig::fullUnit(), 2);
        std::string error;
        EXPECT_FALSE(blocked.start(&error));
        EXPECT_NE(error.find("COM2"), std::string::npos) << error;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.entry(2)));
        std::filesystem::remove(dir.entry(2));
    }
    // A stale link from an earlier run is replaced.
    ASSERT_TRUE(dir.link(3, "/nonexistent/pts"));
    startSim();
    EXPECT_EQ(std::filesystem::read_symlink(dir.entry(3)).string(), sim->slavePath(3));
    sim->stop();
    for (int port : {1, 2, 3}) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.entry(port))));
    }

    Simulator twice(dir.path(), UnitConfig::fullUnit(), 4);
    twice.addSilentDevice(4);
    EXPECT_FALSE(twice.start());
}

} // namespace
