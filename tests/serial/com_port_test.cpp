/*
 * Tests for TWZComPort and the types around it: the notation for the end of a reply, default
 * values, the mapping from panel settings to line settings and termios, reads and writes over a
 * pseudo-terminal, the reopen rule, opening failures and exclusive use, hang-ups, size caps, the
 * port picker with its diagnostics, and the mapping from port numbers to device paths. The
 * ComPortTest fixture links COM1 in a temporary port directory to a pty slave and sets a CR
 * terminator, no error boxes and a 300 ms response time. Most tests then drive the port while the
 * PtyPeer writes or reads the other end. The device doubles below either wrap PosixSerialDevice to
 * count opens or waits, or stand in for it entirely so that partial, stalled and failing writes
 * can be scripted.
 */
#include "LineSettingsFor.h"
#include "Loopback.h"
#include "PortDir.h"
#include "PosixSerialDevice.h"
#include "PtyPeer.h"
#include "ScriptedWidgetPrompts.h"
#include "TWZComPort.h"
#include "TformPickPort.h"

#include <QComboBox>
#include <QDir>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>

using namespace tavro;
using namespace tavro::test;
using namespace std::chrono;

namespace {

// Counts opens so the reopen rule can be observed.
class CountingDevice : public PosixSerialDevice {
public:
    // Holds a reference to the caller's counter, so the test can still read the count after the
    // device itself has been moved into the port.
    explicit CountingDevice(int& opens) : opens_(opens) {}
    // Counts every attempt before delegating, so a failed open counts too; lastPath records the
    // path the port resolved for the port number.
    bool open(const std::string& path) override {
        ++opens_;
        lastPath = path;
        return PosixSerialDevice::open(path);
    }
    std::string lastPath;

private:
    int& opens_;
};

// Counts the waits for room in the output queue, so a test sees that a write had to wait.
class WaitCountingDevice : public PosixSerialDevice {
public:
    // Counts each wait before delegating. waits is atomic because the drain thread polls it while
    // the port's write runs on the test thread.
    bool waitWritable(int timeoutMs) override {
        ++waits;
        return PosixSerialDevice::waitWritable(timeoutMs);
    }
    std::atomic<int> waits{0};
};

// An in-memory device whose output queue takes at most `perCall` bytes a write, nothing on every
// `fullEvery`-th write, nothing at all once `stallAfter` bytes are in, and fails the write once
// `failAfter` bytes are in. waitWritable() answers at once: true until the stall, then
// `writableWhenStalled`.
class TricklingDevice : public SerialDevice {
public:
    // Plain public knobs that the test sets before it hands the device to the port; the defaults
    // never fill, stall or fail.
    std::size_t perCall = 3;
    int fullEvery = 0; // 0: never full
    std::size_t stallAfter = SIZE_MAX;
    std::size_t failAfter = SIZE_MAX;
    bool writableWhenStalled = true;

    // Observations for the test: the bytes taken so far, every call counted including the ones
    // that took nothing, and the longest timeout the port asked to wait.
    std::string written;
    int writes = 0;
    int waits = 0;
    int longestWaitMs = 0;
    bool waitAfterFailure = false;

    bool open(const std::string&) override { return open_ = true; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool canReadSettings() const override { return false; }
    bool applySettings(const LineSettings&) override { return false; }
    int bytesWaiting() override { return 0; }
    long readAvailable(char*, std::size_t) override { return 0; }
    // The failure check comes first and looks at the bytes already taken. With perCall 2 and
    // failAfter 4, calls one and two take 2 bytes each and call three returns -1. Because writes
    // counts zero-byte calls too, fullEvery 2 with perCall 1 alternates one byte and nothing, so
    // the 13-byte command needs 25 calls.
    long write(const char* data, std::size_t size) override {
        ++writes;
        if (written.size() >= failAfter) {
            failed_ = true;
            return -1;
        }
        if ((fullEvery > 0 && writes % fullEvery == 0) || written.size() >= stallAfter) {
            return 0;
        }
        // The stall bound also caps the amount: with stallAfter 5 and perCall 3, the calls take 3
        // bytes, then 2, then nothing, so the written text stops exactly at the stall point.
        const std::size_t n = std::min({size, perCall, stallAfter - written.size()});
        written.append(data, n);
        return static_cast<long>(n);
    }
    // waitAfterFailure sticks once set, so the test sees any wait that happens after a failed
    // write. The answer is true before the stall, so writableWhenStalled matters only in the stall
    // cases.
    bool waitWritable(int timeoutMs) override {
        ++waits;
        longestWaitMs = std::max(longestWaitMs, timeoutMs);
        waitAfterFailure = waitAfterFailure || failed_;
        return written.size() < stallAfter || writableWhenStalled;
    }
    void purge() override {}
    // The read side is inert: no bytes ever arrive and every wait for input times out.
    WaitResult waitReadable(int) override { return WaitResult::TimedOut; }

private:
    bool open_ = false;
    bool failed_ = false;
};

// Bytes 0..250 over and over, so a lost, doubled or reordered stretch shows.
std::string patterned(std::size_t size) {
    // A period of 251 does not divide 4096, because a 4096-byte chunk is 16 periods plus 80 bytes.
    // A doubled or skipped chunk therefore shifts the pattern and fails the equality check.
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        s[i] = static_cast<char>(i % 251);
    }
    return s;
}

// Whole milliseconds, truncated toward zero.
long long msSince(steady_clock::time_point t) {
    return duration_cast<milliseconds>(steady_clock::now() - t).count();
}

// Waits (bounded) until the port counts at least `bytes` bytes of input.
bool waitForInput(const TWZComPort& port, int bytes) {
    // Polls InCount every millisecond and gives up after ten seconds. Tests call it before reads
    // that must not wait, so the bytes are already in the port's input queue.
    const auto t0 = steady_clock::now();
    while (port.InCount() < bytes) {
        if (msSince(t0) > 10000) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

class ComPortTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so dir and prompts exist before port takes them. The
    // COM1 link is made only after the port exists, which works because the port has not opened
    // anything yet.
    ComPortTest() : port(prompts, nullptr, PortTable(dir.path())) {
        dir.link(1, peer.pty.slavePath());
        // "#13" makes CR the end of a reply. With boxes off, a time-out returns at once instead of
        // asking Abort or Retry, and 300 ms keeps the time-out tests short.
        port.setEndOfResponse("#13");
        port.setShowErrors(false);
        port.setResponseTime(300);
    }

    // The order matters: port must come after dir and prompts, which its constructor uses.
    PortDir dir;
    PtyPeer peer;
    ScriptedWidgetPrompts prompts;
    TWZComPort port;
};

} // namespace

// The cases pin down the notation. A decimal code such as "#13" gives one byte, "#$0D" is the same
// code in hex, "#233" gives byte 0xE9, and a code above 255 gives "?". "#13X" and "##" stay
// literal, while a trailing "#" after a code is dropped.
TEST(EndOfResponseNotation, DecodesCodesAndKeepsMalformedTextLiteral) {
    const struct {
        std::string text;
        std::string raw;
    } cases[] = {
        {"#13", "\r"},    {"#13#10", "\r\n"}, {"OK#13", "OK\r"}, {"#13#", "\r"},
        {"#13X", "#13X"}, {"##", "##"},       {"", ""},          {"END", "END"},
        {"#$0D", "\r"},   {"#233", "\xE9"},   {"#300", "?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TWZComPort::decodeEndOfResponse(c.text), c.raw) << c.text;
    }
    ScriptedWidgetPrompts prompts;
    TWZComPort port(prompts);
    // The getter returns the notation as it was set, and the raw getter returns its decoded bytes.
    port.setEndOfResponse("OK#13");
    EXPECT_EQ(port.EndOfResponse(), "OK#13");
    EXPECT_EQ(port.EndOfResponseRaw(), "OK\r");
}

// Version() keeps its built-in value whatever setVersion is given.
TEST(ComPortDefaults, InitialValuesAndVersionStays) {
    ScriptedWidgetPrompts prompts;
    TWZComPort port(prompts);
    EXPECT_EQ(port.Baud(), 9600);
    EXPECT_EQ(port.Parity(), parNone);
    EXPECT_EQ(port.Handshaking(), hsNone);
    EXPECT_EQ(port.Port(), 1);
    EXPECT_EQ(port.ResponseTime(), 1000u);
    EXPECT_TRUE(port.ShowErrors());
    EXPECT_FALSE(port.AllowEvents());
    EXPECT_FALSE(port.Opened());
    port.setVersion("9.9.9");
    EXPECT_EQ(port.Version(), "2.0.2");
    // Closed port: harmless, and every value asked is 0.
    port.Flush();
    port.Close();
    EXPECT_EQ(port.InCount(), 0);
    EXPECT_FALSE(port.State());
}

// For each mode the test checks the expected line settings. Hardware handshaking turns on CTS
// output flow and toggles RTS, assert-all holds DTR and RTS active, and none leaves both inactive.
// Baud and parity pass through unchanged in every case.
TEST(LineSettings, EachHandshakingModeDrivesTheLinesAsDesigned) {
    const struct {
        THandshake mode;
        bool cts;
        ModemLine dtr;
        ModemLine rts;
    } cases[] = {
        {hsNone, false, ModemLine::Inactive, ModemLine::Inactive},
        {hsHardware, true, ModemLine::Inactive, ModemLine::Toggle},
        {hsAssertAll, false, ModemLine::Active, ModemLine::Active},
    };
    for (const auto& c : cases) {
        const LineSettings s = lineSettingsFor(57600, parEven, c.mode);
        EXPECT_EQ(s.baud, 57600);
        EXPECT_EQ(s.parity, SerialParity::Even);
        EXPECT_EQ(s.ctsOutputFlow, c.cts) << c.mode;
        EXPECT_EQ(s.dtr, c.dtr) << c.mode;
        EXPECT_EQ(s.rts, c.rts) << c.mode;
    }
    EXPECT_EQ(lineSettingsFor(9600, parOdd, hsNone).parity, SerialParity::Odd);
    EXPECT_EQ(lineSettingsFor(9600, parNone, hsNone).parity, SerialParity::None);
}

// The test starts from a cooked termios with input mapping, flow control, parity checking,
// canonical mode, seven bits and two stop bits set, so each flag that termiosFor clears is
// visible. HUPCL stands for a flag the line settings do not cover and must survive.
TEST(LineSettings, TermiosIsRawEightBitsOneStopParityGeneratedNotChecked) {
    termios cooked{};
    cooked.c_iflag = ICRNL | IXON | INPCK | ISTRIP;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_cflag = CS7 | CSTOPB | HUPCL;
    const struct {
        TParity parity;
        THandshake mode;
        tcflag_t parityBits;
        bool crtscts;
    } cases[] = {
        {parEven, hsNone, PARENB, false},
        {parOdd, hsNone, PARENB | PARODD, false},
        {parNone, hsHardware, 0, true},
        {parEven, hsAssertAll, PARENB, false},
    };
    for (const auto& c : cases) {
        const termios t =
            PosixSerialDevice::termiosFor(cooked, lineSettingsFor(57600, c.parity, c.mode));
        // Eight data bits, one stop bit, receiver on and modem lines ignored in every case. Only
        // the parity bits and CRTSCTS vary with the case.
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parityBits);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
        EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        EXPECT_NE(t.c_cflag & CREAD, 0u);
        EXPECT_NE(t.c_cflag & HUPCL, 0u) << "members outside the line settings are kept";
        // INPCK is cleared even when parity is on: parity is generated on output but not checked
        // on input.
        EXPECT_EQ(t.c_iflag & (INPCK | IXON | IXOFF | ICRNL | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
        EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B57600));
    }
}

// The whole batch is returned, bytes after the terminator included; "CD" is not held back for a
// later read.
TEST_F(ComPortTest, ReplyWithTerminatorMidBatchIsReturnedWhole) {
    ASSERT_TRUE(port.Open());
    peer.write("AB\rCD");
    EXPECT_EQ(port.Read(), "AB\rCD");
    EXPECT_FALSE(port.TimedOut());
}

// CR arrives first and LF 80 ms later, so the two-byte terminator is split across reads and the
// port must keep matching across batches. Only the first three bytes are checked because "Y" may
// or may not arrive in time to be included.
TEST_F(ComPortTest, TerminatorSplitAcrossBatchesIsFound) {
    port.setEndOfResponse("#13#10");
    port.setResponseTime(3000);
    ASSERT_TRUE(port.Open());
    peer.write("X\r");
    std::thread late([this] {
        std::this_thread::sleep_for(milliseconds(80));
        peer.write("\nY");
    });
    const auto t0 = steady_clock::now();
    const std::string reply = port.Read();
    late.join();
    EXPECT_EQ(reply.substr(0, 3), "X\r\n");
    EXPECT_FALSE(port.TimedOut());
    // Far below the 3000 ms budget, which shows the read ended on the terminator and not on a
    // time-out.
    EXPECT_LT(msSince(t0), 2500);
}

// With nothing to read, Read waits out the response time and returns "" with TimedOut set. The 290
// ms floor leaves room for timer rounding, and no box appears because errors are not shown.
TEST_F(ComPortTest, TimeOutWithoutBoxesReturnsPartialTextAfterResponseTime) {
    ASSERT_TRUE(port.Open());
    auto t0 = steady_clock::now();
    EXPECT_EQ(port.Read(), "");
    EXPECT_TRUE(port.TimedOut());
    EXPECT_GE(msSince(t0), 290);
    EXPECT_TRUE(prompts.boxes.empty());

    // On a time-out, the text gathered so far is returned.
    peer.write("PART");
    EXPECT_EQ(port.Read(), "PART");
    EXPECT_TRUE(port.TimedOut());

    // A read without terminator returns what waits and leaves TimedOut as it was.
    port.setEndOfResponse("");
    // A 10 s budget means a read that waited it out would fail the 5 s check at the end.
    port.setResponseTime(10000);
    peer.write("raw");
    // The bytes must be queued first, because a read without a terminator does not wait for them.
    ASSERT_TRUE(waitForInput(port, 3));
    t0 = steady_clock::now();
    EXPECT_EQ(port.Read(), "raw");
    // Still true from the previous read, not set by this one.
    EXPECT_TRUE(port.TimedOut());
    EXPECT_EQ(port.Read(), "");
    EXPECT_LT(msSince(t0), 5000) << "a read without terminator does not wait out the budget";
}

// With boxes on, a time-out asks Abort or Retry. The scripted Retry runs onAbortRetry while the
// box is up, so the rest of the reply arrives then. The read keeps "PART" and continues until the
// CR.
TEST_F(ComPortTest, RetryContinuesWithTheTextGathered) {
    port.setShowErrors(true);
    port.setResponseTime(150);
    ASSERT_TRUE(port.Open());
    peer.write("PART");
    prompts.answers = {Prompts::Answer::Retry};
    prompts.onAbortRetry = [this] { peer.write("IAL\r"); };
    EXPECT_EQ(port.Read(), "PARTIAL\r");
    EXPECT_FALSE(port.TimedOut());
    ASSERT_EQ(prompts.textsOf("abortretry").size(), 1u);
    EXPECT_EQ(prompts.textsOf("abortretry")[0], "Timeout waiting for response.");

    // Abort ends the wait with TimedOut set and the partial text.
    prompts.onAbortRetry = nullptr;
    peer.write("HALF");
    EXPECT_EQ(port.Read(), "HALF");
    EXPECT_TRUE(port.TimedOut());
}

// With AllowEvents on, the Qt timer fires while the outer Read is waiting. The inner Read finds
// the port in use, shows one inform box and returns "". Then the callback writes the reply that
// the outer read receives. A refused read does not raise OnTimeout.
TEST_F(ComPortTest, SecondReadThroughAllowEventsIsRefused) {
    port.setShowErrors(true);
    port.setAllowEvents(true);
    port.setResponseTime(2000);
    ASSERT_TRUE(port.Open());
    std::string inner = "not run";
    bool innerInUse = false;
    int timeouts = 0;
    port.setOnTimeout([&](TWZComPort&) { ++timeouts; });
    QTimer::singleShot(20, [&] {
        innerInUse = port.InUse();
        inner = port.Read();
        peer.write("OUTER\r");
    });
    EXPECT_EQ(port.Read(), "OUTER\r");
    EXPECT_TRUE(innerInUse);
    EXPECT_EQ(inner, "");
    EXPECT_EQ(prompts.textsOf("inform"),
              std::vector<QString>{"Port is in use -- operation aborted"});
    EXPECT_FALSE(port.InUse());
    EXPECT_EQ(timeouts, 0);

    // OnTimeout is raised on a time-out while events are allowed.
    port.setResponseTime(50);
    prompts.answers = {Prompts::Answer::Abort};
    EXPECT_EQ(port.Read(), "");
    EXPECT_EQ(timeouts, 1);
}

// The getter returns the handler as a callable that tests as false when unset. Calling it passes
// the port itself as the sender.
TEST(ComPortDefaults, OnTimeoutReadsBackTheHandlerThatWasSet) {
    ScriptedWidgetPrompts prompts;
    TWZComPort port(prompts);
    EXPECT_FALSE(port.OnTimeout()) << "no handler at first";
    TWZComPort* sender = nullptr;
    port.setOnTimeout([&](TWZComPort& p) { sender = &p; });
    ASSERT_TRUE(port.OnTimeout());
    port.OnTimeout()(port);
    EXPECT_EQ(sender, &port);
    port.setOnTimeout(nullptr);
    EXPECT_FALSE(port.OnTimeout());
}

TEST(ComPortReopen, ChangedValuesReopenAndUnchangedOnesDoNot) {
    PortDir dir;
    PtyPeer a, b;
    dir.link(1, a.pty.slavePath());
    dir.link(2, b.pty.slavePath());
    ScriptedWidgetPrompts prompts;
    int opens = 0;
    // The port takes ownership of the device; dev stays valid for as long as port lives.
    auto device = std::make_unique<CountingDevice>(opens);
    CountingDevice* dev = device.get();
    TWZComPort port(prompts, std::move(device), PortTable(dir.path()));

    // While closed, writes only store.
    port.setPort(2);
    port.setBaud(57600);
    EXPECT_EQ(opens, 0);
    EXPECT_FALSE(port.Opened());
    port.setPort(1);

    ASSERT_TRUE(port.Open());
    EXPECT_EQ(opens, 1);
    // opensAfter is cumulative. Repeating a value, or changing the response time, errors, events
    // or terminator, never reopens. Each change of port, baud, parity or handshaking reopens once,
    // and Open on an already open port reopens as well, which brings the count to 6.
    const struct {
        const char* what;
        std::function<void()> write;
        int opensAfter;
    } steps[] = {
        {"same port", [&] { port.setPort(1); }, 1},
        {"same baud", [&] { port.setBaud(57600); }, 1},
        {"response time", [&] { port.setResponseTime(77); }, 1},
        {"show errors, events, terminator",
         [&] {
             port.setShowErrors(true);
             port.setAllowEvents(false);
             port.setEndOfResponse("#10");
         },
         1},
        {"new port", [&] { port.setPort(2); }, 2},
        {"new baud", [&] { port.setBaud(9600); }, 3},
        {"new parity", [&] { port.setParity(parOdd); }, 4},
        {"same parity", [&] { port.setParity(parOdd); }, 4},
        {"new handshaking", [&] { port.setHandshaking(hsAssertAll); }, 5},
        {"open on an open port", [&] { port.Open(); }, 6},
    };
    for (const auto& s : steps) {
        s.write();
        EXPECT_EQ(opens, s.opensAfter) << s.what;
        EXPECT_TRUE(port.Opened()) << s.what;
    }
    // The later reopens kept port 2, so the last path opened is COM2's entry.
    EXPECT_EQ(dev->lastPath, dir.entry(2));
}

// COM4 has no entry in the empty directory, so opening fails. Retry then Abort gives two boxes
// with the same text, and Open returns false.
TEST(ComPortOpen, FailureShowsTheBoxAndRetryTriesAgain) {
    PortDir dir;
    ScriptedWidgetPrompts prompts;
    TWZComPort port(prompts, nullptr, PortTable(dir.path()));
    port.setPort(4);
    prompts.answers = {Prompts::Answer::Retry, Prompts::Answer::Abort};
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(prompts.textsOf("abortretry"),
              (std::vector<QString>{"Error opening COM4: ", "Error opening COM4: "}));

    // Without boxes a read or write on a port that cannot be opened fails quietly.
    port.setShowErrors(false);
    EXPECT_EQ(port.Read(), "");
    EXPECT_FALSE(port.Write("x"));
    EXPECT_EQ(prompts.boxes.size(), 2u);
}

TEST(ComPortOpen, CloseRestoresTheSettingsTheDeviceHadAndExcludesOthers) {
    PortDir dir;
    PtyPeer peer;
    dir.link(1, peer.pty.slavePath());
    // The device starts cooked, as a terminal program would leave it.
    const int fd = ::open(peer.pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios before{};
    tcgetattr(fd, &before);
    before.c_lflag |= ICANON | ECHO;
    tcsetattr(fd, TCSANOW, &before);

    ScriptedWidgetPrompts prompts;
    TWZComPort port(prompts, nullptr, PortTable(dir.path()));
    port.setShowErrors(false);
    port.setBaud(57600);
    ASSERT_TRUE(port.Open());
    EXPECT_TRUE(port.State());
    termios during{};
    tcgetattr(fd, &during);
    // While the port holds the line it is raw: no canonical mode, no echo.
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);

    // A second panel cannot take the port while the first holds it.
    TWZComPort other(prompts, nullptr, PortTable(dir.path()));
    other.setShowErrors(false);
    // A second port on the same directory cannot open COM1 while the first one holds it.
    EXPECT_FALSE(other.Open());

    port.Close();
    termios after{};
    tcgetattr(fd, &after);
    // Close puts back the cooked flags the device had before Open.
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_TRUE(other.Open()) << "exclusive mode and lock are released on close";
    ::close(fd);
}

// The master closes 100 ms into a 5 s read. The partial "PA" has no terminator, so it is dropped,
// and both TimedOut and HungUp are set. The 2500 ms bound shows the read did not wait out its
// budget.
TEST_F(ComPortTest, HangUpEndsTheWaitAtOnceAndDropsTheReplyItCutShort) {
    port.setResponseTime(5000);
    ASSERT_TRUE(port.Open());
    peer.write("PA");
    std::thread unplug([this] {
        std::this_thread::sleep_for(milliseconds(100));
        peer.pty.closeMaster();
    });
    const auto t0 = steady_clock::now();
    const std::string reply = port.Read();
    unplug.join();
    EXPECT_EQ(reply, "") << "a reply is whole only with its end";
    EXPECT_TRUE(port.TimedOut());
    EXPECT_TRUE(port.HungUp());
    EXPECT_LT(msSince(t0), 2500) << "a hang-up must not wait out the budget";

    // Afterwards every operation fails cleanly and quickly.
    const auto t1 = steady_clock::now();
    EXPECT_EQ(port.InCount(), 0);
    EXPECT_FALSE(port.Write("x"));
    EXPECT_EQ(port.Read(), "");
    EXPECT_LT(msSince(t1), 2500);
}

// With the directory entry removed and the master closed, each operation fails. Open fails too
// because the path is gone, and the port reports itself closed.
TEST_F(ComPortTest, VanishedDeviceNodeFailsCleanly) {
    ASSERT_TRUE(port.Open());
    dir.unlink(1);
    peer.pty.closeMaster();
    EXPECT_EQ(port.InCount(), 0);
    EXPECT_FALSE(port.Write("x"));
    EXPECT_EQ(port.Read(), "");
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.Opened());
}

TEST_F(ComPortTest, FloodWithoutTerminatorKeepsWhatArrivedOnly) {
    ASSERT_TRUE(port.Open());
    std::atomic<bool> done{false};
    std::atomic<std::size_t> sent{0};
    // 256-byte chunks about once a millisecond, none with a CR, so the 300 ms read can only end by
    // timing out.
    std::thread flood([&] {
        const std::string chunk(256, 'Z');
        while (!done) {
            peer.write(chunk);
            sent += chunk.size();
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    const std::string reply = port.Read();
    done = true;
    flood.join();
    EXPECT_TRUE(port.TimedOut());
    EXPECT_GT(reply.size(), 256u);
    // sent is raised after each write and the read ends before the flood stops, so the reply can
    // never exceed it. More than one chunk shows the read kept gathering.
    EXPECT_LE(reply.size(), sent.load());
    EXPECT_EQ(reply.find_first_not_of('Z'), std::string::npos);
}

TEST_F(ComPortTest, AReplyOfAMegabyteIsReadToItsEndButOnlyItsStartIsKept) {
    ASSERT_TRUE(port.Open());
    // A change of response time does not reopen the port, as the reopen test shows.
    port.setResponseTime(5000);
    std::thread writer([&] {
        const std::string chunk(4096, 'M');
        // 256 chunks of 4096 bytes make one MiB of 'M' before "END\r". The reply is cut to exactly
        // kMaxReply bytes, yet the terminator beyond that cut is still found.
        for (int i = 0; i < 256; ++i) {
            peer.write(chunk);
        }
        peer.write("END\rnext");
    });
    const std::string reply = port.Read();
    writer.join();
    EXPECT_FALSE(port.TimedOut()) << "the terminator past the kept part was still found";
    EXPECT_EQ(reply.size(), TWZComPort::kMaxReply);
    EXPECT_EQ(reply.find_first_not_of('M'), std::string::npos);

    // A flood that never ends costs the response time and at most the kept part.
    port.setResponseTime(400);
    std::atomic<bool> done{false};
    std::thread flood([&] {
        const std::string chunk(4096, 'F');
        while (!done) {
            peer.write(chunk);
        }
    });
    const std::string flooded = port.Read();
    done = true;
    flood.join();
    EXPECT_TRUE(port.TimedOut());
    EXPECT_LE(flooded.size(), TWZComPort::kMaxReply);
}

TEST_F(ComPortTest, NulAndEightBitBytesPassUnchanged) {
    ASSERT_TRUE(port.Open());
    // The explicit length keeps the NUL inside the string; all five bytes must come back.
    const std::string reply("A\0\xFF\x80\r", 5);
    peer.write(reply);
    EXPECT_EQ(port.Read(), reply);
}

// The buffer is pre-filled with '#' so any byte written past the requested four would show. The
// other six bytes stay queued for the next call.
TEST_F(ComPortTest, ReadRawNeverWritesPastTheBuffer) {
    ASSERT_TRUE(port.Open());
    peer.write("0123456789");
    ASSERT_TRUE(waitForInput(port, 10));
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(port.ReadRaw(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 8), "0123####");
    EXPECT_EQ(port.InCount(), 6);
    EXPECT_EQ(port.ReadRaw(buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
}

// Only the first three raw bytes are sent; the 0x0D is left out. 3 plus 9 gives the 12 bytes
// expected at the peer. Flush then discards the six bytes of "stale\r".
TEST_F(ComPortTest, WriteSendsTheExactBytesAndFlushDiscardsInput) {
    const std::uint8_t raw[] = {0x00, 0x41, 0xFF, 0x0D};
    EXPECT_TRUE(port.WriteRaw(raw, 3)) << "a closed port is opened by the write";
    EXPECT_TRUE(port.Write(";SL:SS?\r\n"));
    EXPECT_EQ(peer.readFor(), std::string("\0\x41\xFF;SL:SS?\r\n", 12));
    peer.write("stale\r");
    ASSERT_TRUE(waitForInput(port, 6));
    port.Flush();
    EXPECT_EQ(port.InCount(), 0);
}

// Each case writes the 13-byte command through a scripted device. Trickling writes finish, and a
// stall fails the write after at most the response time, whether waitWritable says no or keeps
// saying yes. For example, with perCall 4 and stallAfter 8 the device takes 4 and 4 bytes and then
// nothing while still claiming room, so the write must end on time with 8 bytes sent.
TEST(ComPortWrite, WhatTheQueueDoesNotTakeAtOnceFollowsWithinTheResponseTime) {
    const std::string command = ";A0:AP 45.5\r\n";
    const struct {
        const char* what;
        std::size_t perCall;
        int fullEvery;
        std::size_t stallAfter;
        std::size_t failAfter;
        bool writableWhenStalled;
        bool result;
        std::size_t written;
    } cases[] = {
        {"three bytes a write", 3, 0, SIZE_MAX, SIZE_MAX, true, true, command.size()},
        {"one byte a write, full every other", 1, 2, SIZE_MAX, SIZE_MAX, true, true,
         command.size()},
        {"stalls, the wait times out", 3, 0, 5, SIZE_MAX, false, false, 5},
        {"stalls, the device keeps saying writable", 4, 0, 8, SIZE_MAX, true, false, 8},
        {"fails after a part", 2, 0, SIZE_MAX, 4, true, false, 4},
    };
    for (const auto& c : cases) {
        ScriptedWidgetPrompts prompts;
        auto device = std::make_unique<TricklingDevice>();
        TricklingDevice& dev = *device;
        dev.perCall = c.perCall;
        dev.fullEvery = c.fullEvery;
        dev.stallAfter = c.stallAfter;
        dev.failAfter = c.failAfter;
        dev.writableWhenStalled = c.writableWhenStalled;
        TWZComPort port(prompts, std::move(device));
        port.setShowErrors(false);
        port.setResponseTime(200);

        const auto t0 = steady_clock::now();
        EXPECT_EQ(port.Write(command), c.result) << c.what;
        EXPECT_LT(msSince(t0), 5000) << c.what;
        EXPECT_EQ(dev.written, command.substr(0, c.written)) << c.what;
        // Every case needs more than one call, and at least one wait with a positive timeout no
        // longer than 200 ms.
        EXPECT_GT(dev.writes, 1) << c.what;
        EXPECT_GT(dev.longestWaitMs, 0) << c.what;
        EXPECT_LE(dev.longestWaitMs, 200) << c.what << ": every wait stays within the budget";
        EXPECT_FALSE(dev.waitAfterFailure) << c.what << ": a failed write ends at once";
        EXPECT_TRUE(prompts.boxes.empty()) << c.what;
    }
}

// 512 KiB is more than the pty buffers, so the write must wait for room. The drain thread starts
// reading only after the first wait has been counted, which proves the queue really filled. It
// then reads in pieces until every byte has arrived, or until a read comes back empty after the
// write ended.
TEST_F(ComPortTest, WriteLargerThanThePtyQueueFinishesOnceThePeerDrains) {
    auto device = std::make_unique<WaitCountingDevice>();
    WaitCountingDevice& dev = *device;
    TWZComPort big(prompts, std::move(device), PortTable(dir.path()));
    big.setShowErrors(false);
    big.setResponseTime(20000);
    ASSERT_TRUE(big.Open());
    // Far more than a pty buffers, so the write must wait for room.
    const std::string command = patterned(512 * 1024);

    std::string drained;
    std::atomic<bool> writeEnded{false};
    std::thread drain([&] {
        // Start reading only once the write waits for room.
        const auto t0 = steady_clock::now();
        // The loop also ends if the write finished without waiting or after 15 s, so the thread
        // cannot hang.
        while (dev.waits == 0 && !writeEnded && msSince(t0) < 15000) {
            std::this_thread::sleep_for(milliseconds(2));
        }
        while (drained.size() < command.size() && msSince(t0) < 30000) {
            const std::string part = peer.readFor(50, 1000);
            if (part.empty() && writeEnded) {
                break;
            }
            drained += part;
        }
    });
    const bool ok = big.Write(command);
    writeEnded = true;
    drain.join();
    EXPECT_TRUE(ok);
    EXPECT_GT(dev.waits.load(), 0) << "the queue never filled: the test proves nothing";
    EXPECT_EQ(drained.size(), command.size());
    // The patterned data makes the equality check catch loss, doubling or reordering, not only a
    // wrong length.
    EXPECT_TRUE(drained == command) << "the bytes arrive once each and in order";
}

// Nobody reads, so the queue fills and stays full. The write fails after about the 300 ms response
// time, quietly because boxes are off.
TEST_F(ComPortTest, WriteToAPeerThatNeverReadsFailsAfterTheResponseTime) {
    auto device = std::make_unique<WaitCountingDevice>();
    WaitCountingDevice& dev = *device;
    TWZComPort big(prompts, std::move(device), PortTable(dir.path()));
    big.setShowErrors(false);
    big.setResponseTime(300);
    ASSERT_TRUE(big.Open());
    const std::string command = patterned(512 * 1024);

    const auto t0 = steady_clock::now();
    EXPECT_FALSE(big.Write(command));
    const long long elapsed = msSince(t0);
    EXPECT_GE(elapsed, 290) << "the write waits out the response time";
    EXPECT_LT(elapsed, 5000) << "and no longer";
    EXPECT_GT(dev.waits.load(), 0);
    EXPECT_TRUE(prompts.boxes.empty());

    // What did go out is the start of the command.
    const std::string got = peer.readFor();
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), command.size());
    EXPECT_TRUE(command.compare(0, got.size(), got) == 0);
}

// COM7 and COM100 are ptys and COM3 is a dangling link. Each Pick lists all three in port order,
// preselects the port in force and sets the port only on OK. It leaves the previously open COM7
// closed and restores ShowErrors after probing.
TEST(ComPortPick, ListsThePortsThatOpenAndTakesTheChoice) {
    PortDir dir;
    PtyPeer seven, hundred;
    dir.link(7, seven.pty.slavePath());
    dir.link(100, hundred.pty.slavePath());
    dir.link(3, "/nonexistent/tty");
    ScriptedWidgetPrompts prompts;
    TWZComPort port(prompts, nullptr, PortTable(dir.path()));
    port.setPort(7);
    ASSERT_TRUE(port.Open());

    QStringList entries;
    QString preselected;
    const struct {
        QString choose; // empty: cancel
        bool result;
        int port;
        QString preselected; // the port number in force when the dialog opens
    } cases[] = {
        {"COM100", true, 100, "COM7 "}, {"COM7", true, 7, "COM100 "}, {"", false, 7, "COM7 "}};
    for (const auto& c : cases) {
        // The chosen name is matched with a trailing space, so a name such as "COM10" could not
        // match "COM100".
        prompts.onDialog = [&](QDialog& d) {
            auto* list = d.findChild<QComboBox*>("listPorts");
            entries.clear();
            for (int i = 0; i < list->count(); ++i) {
                entries << list->itemText(i);
            }
            preselected = list->currentText();
            // Returning false cancels the dialog, so Pick returns false and the port stays as it
            // was.
            if (c.choose.isEmpty()) {
                return false;
            }
            for (int i = 0; i < list->count(); ++i) {
                if (list->itemText(i).startsWith(c.choose + " ")) {
                    list->setCurrentIndex(i);
                }
            }
            return true;
        };
        EXPECT_EQ(port.Pick(), c.result) << c.choose.toStdString();
        EXPECT_EQ(port.Port(), c.port);
        EXPECT_FALSE(port.Opened()) << "probing leaves every port closed";
        ASSERT_EQ(entries.size(), 3);
        EXPECT_EQ(entries[0], QString("COM3 (%1) - dangling symbolic link to /nonexistent/tty")
                                  .arg(QString::fromStdString(dir.entry(3))));
        EXPECT_EQ(entries[1], QString("COM7 (%1)").arg(QString::fromStdString(dir.entry(7))));
        EXPECT_TRUE(entries[2].startsWith("COM100 ("));
        // The preselection follows the previous case: 7 at first, 100 after choosing it, then 7
        // again.
        EXPECT_TRUE(preselected.startsWith(c.preselected)) << preselected.toStdString();
        EXPECT_TRUE(port.ShowErrors()) << "restored after probing";
    }
}

// With no entries at all, the dialog still opens with an empty list. OK returns false, the port
// number stays 5, and no error box is shown.
TEST(ComPortPick, NoPortAtAllGivesAnEmptyListAndOkReturnsFalse) {
    PortDir dir;
    ScriptedWidgetPrompts prompts;
    TWZComPort port(prompts, nullptr, PortTable(dir.path()));
    port.setPort(5);
    int count = -1;
    prompts.onDialog = [&](QDialog& d) {
        auto& pick = dynamic_cast<TformPickPort&>(d);
        count = pick.listPorts->count();
        EXPECT_EQ(pick.windowTitle(), "Select Serial Port");
        return true;
    };
    EXPECT_FALSE(port.Pick());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(port.Port(), 5);
    EXPECT_TRUE(prompts.textsOf("abortretry").empty());
}

// COM2 is a regular file, COM3 a link to a missing file, COM4 a pty, COM5 a directory and COM6 a
// FIFO. Only COM4 is enabled, and each of the others carries its reason after " - ".
TEST(ComPortPick, EntriesThatAreNoTerminalOrLeadNowhereAreGreyedOutWithWhy) {
    // What the no-device details list, the dialog lists too; a port with nothing behind it at
    // all is left out.
    PortDir dir;
    PtyPeer free;
    dir.link(4, free.pty.slavePath());
    dir.link(3, dir.path() + "/unplugged");
    // The temporary stream writes and closes the file at the end of the statement.
    std::ofstream(dir.entry(2)) << "not a serial port\n";
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(dir.entry(5))));
    ASSERT_EQ(::mkfifo(dir.entry(6).c_str(), 0600), 0);
    ScriptedWidgetPrompts prompts;
    TWZComPort port(prompts, nullptr, PortTable(dir.path()));
    const std::vector<PortChoice> choices = port.PortChoices();

    const struct {
        int port;
        QString reason; // empty for a port that opens
    } expected[] = {
        {2, "not a terminal (regular file)"},
        {3,
         QString("dangling symbolic link to %1/unplugged").arg(QString::fromStdString(dir.path()))},
        {4, {}},
        {5, "not a terminal (directory)"},
        {6, "not a terminal (FIFO)"},
    };
    ASSERT_EQ(choices.size(), std::size(expected));
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(choices[i].text.toStdString());
        // The expected label is built by the same static PortTable::label the port uses, so only
        // the reason is under test.
        const QString label = PortTable::label(e.port, QString::fromStdString(dir.entry(e.port)));
        EXPECT_EQ(choices[i].port, e.port);
        EXPECT_EQ(choices[i].enabled, e.reason.isEmpty()) << "greyed out, never a choice";
        EXPECT_EQ(choices[i].text, e.reason.isEmpty() ? label : label + " - " + e.reason);
    }
}

// Port 6 is held by another PosixSerialDevice in this process, so the holder named is this
// program, found through /proc/self/comm and getpid. Port 4 gets a fake sysfs and a by-id
// directory, so its entry shows the by-id name together with vendor, product and serial.
TEST(ComPortPick, BusyPortsAreGreyedOutWithTheirHolderAndAdaptersNamed) {
    PortDir dir;
    PtyPeer adapter, held;
    dir.link(4, adapter.pty.slavePath());
    dir.link(6, held.pty.slavePath());
    PosixSerialDevice other; // another program holds port 6
    ASSERT_TRUE(other.open(dir.entry(6)));
    std::string self;
    std::getline(std::ifstream("/proc/self/comm"), self);

    // Port 4 dressed up as a USB adapter: its by-id link and its USB device in a fake sysfs.
    QTemporaryDir roots;
    const std::string sys = roots.path().toStdString() + "/sys";
    const std::string byId = roots.path().toStdString() + "/by-id";
    const std::string usb = sys + "/devices/pci0000:00/usb1/1-2";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(usb + "/1-2:1.0/ttyUSB0/tty/ttyUSB0")));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sys + "/dev/char")));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(byId)));
    const std::pair<const char*, const char*> files[] = {{"idVendor", "0403"},
                                                         {"idProduct", "6001"},
                                                         {"manufacturer", "FTDI"},
                                                         {"product", "FT232R USB UART"},
                                                         {"serial", "A10K1234"}};
    for (const auto& [file, text] : files) {
        std::ofstream(usb + "/" + file) << text << "\n";
    }
    // The pty's device number names its /sys/dev/char/major:minor link, which points into the USB
    // device tree. The attribute files sit on an ancestor of the tty node there.
    struct stat st {};
    ASSERT_EQ(::stat(adapter.pty.slavePath().c_str(), &st), 0);
    ASSERT_EQ(::symlink("../../devices/pci0000:00/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0",
                        (sys + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                         std::to_string(minor(st.st_rdev)))
                            .c_str()),
              0);
    ASSERT_EQ(::symlink(adapter.pty.slavePath().c_str(),
                        (byId + "/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0").c_str()),
              0);

    ScriptedWidgetPrompts prompts;
    TWZComPort port(prompts, nullptr, PortTable(dir.path()));
    // Fake sysfs and by-id roots, but the real /proc, so the holder lookup finds this process.
    port.setDiagnostics(PortDiagnostics({sys, byId, "/proc"}));
    port.setPort(6);
    const struct {
        int choose;
        bool result;
    } cases[] = {{6, false}, {4, true}};
    for (const auto& c : cases) {
        QStringList entries;
        std::vector<bool> enabled;
        int preselected = -2;
        prompts.onDialog = [&](QDialog& d) {
            auto* list = d.findChild<QComboBox*>("listPorts");
            auto* model = qobject_cast<QStandardItemModel*>(list->model());
            for (int i = 0; i < list->count(); ++i) {
                entries << list->itemText(i);
                enabled.push_back(model->item(i)->isEnabled());
            }
            preselected = list->currentIndex();
            EXPECT_GE(d.width(), list->sizeHint().width()) << "the longest entry fits";
            // Item data holds the port number, so findData selects by number.
            list->setCurrentIndex(list->findData(c.choose));
            return true;
        };
        EXPECT_EQ(port.Pick(), c.result) << c.choose;
        const QStringList expected = {
            QString("COM4 (%1) by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0, USB FTDI "
                    "FT232R USB UART 0403:6001, serial A10K1234")
                .arg(QString::fromStdString(dir.entry(4))),
            QString("COM6 (%1) - held by another program: %2 (pid %3)")
                .arg(QString::fromStdString(dir.entry(6)), QString::fromStdString(self))
                .arg(::getpid())};
        EXPECT_EQ(entries, expected);
        EXPECT_EQ(enabled, (std::vector<bool>{true, false}));
        EXPECT_EQ(port.Port(), c.result ? 4 : 6) << "a greyed-out entry is no choice";
        if (c.choose == 6) {
            // The held port is in force, yet nothing is preselected.
            EXPECT_EQ(preselected, -1) << "the held port is not preselected";
        }
    }
    other.close();
}

// Port 5 is a loopback port whose socket was bound and closed without listening, and port 6 has a
// host name under .invalid, which cannot resolve. Port 7 listens but never accepts, so its
// connection waits in the backlog and the telnet probe runs out the 300 ms response time. Each is
// greyed out with the reason found.
TEST(ComPortPick, UnreachableNetworkPortsAreGreyedOutWithTheirAddressAndWhy) {
    PortDir dir;
    PtyPeer four;
    dir.link(4, four.pty.slavePath());
    // A port on 127.0.0.1 that nothing listens on, and a listener that takes connections into
    // its backlog but never answers the telnet offer.
    const auto loopback = bindLoopback;
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    const int closed = loopback(probe);
    ::close(probe);
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int silentPort = loopback(silent);
    ASSERT_EQ(::listen(silent, 8), 0);

    PortTable table(dir.path());
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(closed);
    const std::string unknown = "rfc2217://no-such-host.invalid:4001";
    const std::string mute = "rfc2217://127.0.0.1:" + std::to_string(silentPort);
    table.setAddress(5, refused);
    table.setAddress(6, unknown);
    table.setAddress(7, mute);
    ScriptedWidgetPrompts prompts;
    TWZComPort port(prompts, nullptr, table);
    port.setResponseTime(300);
    port.setPort(7);
    // Probing leaves the port number at 7 and the port closed.
    const std::vector<PortChoice> choices = port.PortChoices();

    const struct {
        int port;
        std::string address;
        QString reason; // the start of it; empty for a port that opens
    } expected[] = {
        {4, dir.entry(4), {}},
        {5, refused, "cannot be reached: connection refused"},
        // "within N ms" where no name server answers at all.
        {6, unknown, "cannot be reached: name not resolved"},
        {7, mute, "cannot be reached: time-out: no answer within 300 ms"},
    };
    ASSERT_EQ(choices.size(), std::size(expected));
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const auto& e = expected[i];
        const QString label = PortTable::label(e.port, QString::fromStdString(e.address));
        SCOPED_TRACE(choices[i].text.toStdString());
        EXPECT_EQ(choices[i].port, e.port);
        EXPECT_EQ(choices[i].enabled, e.reason.isEmpty());
        // Only the start of the reason is compared, because the text may continue after it.
        if (e.reason.isEmpty()) {
            EXPECT_EQ(choices[i].text, label);
        } else {
            EXPECT_TRUE(choices[i].text.startsWith(label + " - " + e.reason));
        }
    }
    EXPECT_EQ(port.Port(), 7);
    EXPECT_FALSE(port.Opened());

    // The reason is the probe's own: the silent server was dialled once, not again to ask why.
    int connections = 0;
    // The listener is non-blocking, so accept fails once the backlog is empty. Exactly one queued
    // connection shows the probe dialled only once.
    for (int fd; (fd = ::accept(silent, nullptr, nullptr)) >= 0; ++connections) {
        ::close(fd);
    }
    EXPECT_EQ(connections, 1);
    ::close(silent);
}

// The default table maps COM1 to COM32 to ttyS0 to ttyS31, COM33 to COM64 to ttyUSB, COM65 to
// COM96 to ttyACM, and COM97 to COM100 to rfcomm0 to rfcomm3. For example, COM33 gives ttyUSB0
// because 33 minus 33 is 0. Port numbers 0 and 101 give an empty path.
TEST(PortTableMapping, DefaultTableAndPortDirectory) {
    const PortTable table{std::string()};
    const struct {
        int port;
        const char* path;
    } cases[] = {{1, "/dev/ttyS0"},
                 {32, "/dev/ttyS31"},
                 {33, "/dev/ttyUSB0"},
                 {64, "/dev/ttyUSB31"},
                 {65, "/dev/ttyACM0"},
                 {96, "/dev/ttyACM31"},
                 {97, "/dev/rfcomm0"},
                 {100, "/dev/rfcomm3"},
                 {0, ""},
                 {101, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(table.devicePath(c.port), c.path) << c.port;
    }
    EXPECT_EQ(PortTable("/tmp/ports").devicePath(7), "/tmp/ports/COM7");
    // TAVRO_PORT_DIR switches the table to that directory's COMn entries; without it the default
    // table applies.
    QProcessEnvironment env;
    env.insert("TAVRO_PORT_DIR", "/srv/p");
    EXPECT_EQ(PortTable::fromEnvironment(env).devicePath(100), "/srv/p/COM100");
    EXPECT_EQ(PortTable::fromEnvironment(QProcessEnvironment()).devicePath(2), "/dev/ttyS1");
}

TEST(PortTableMapping, LabelsAndRange) {
    EXPECT_EQ(PortTable(std::string()).label(33), "COM33 (/dev/ttyUSB0)");
    EXPECT_EQ(PortTable("/tmp/p").label(100), "COM100 (/tmp/p/COM100)");
    // Outside text stays on one line.
    EXPECT_EQ(PortTable::label(4, "/tmp/a\nb\tc"), "COM4 (/tmp/a?b?c)");
    EXPECT_EQ(PortTable::name(7), "COM7");
    // The range check includes firstPort and lastPort and excludes the numbers just outside them.
    EXPECT_FALSE(PortTable::inRange(PortTable::firstPort - 1));
    EXPECT_TRUE(PortTable::inRange(PortTable::firstPort));
    EXPECT_TRUE(PortTable::inRange(PortTable::lastPort));
    EXPECT_FALSE(PortTable::inRange(PortTable::lastPort + 1));
}
