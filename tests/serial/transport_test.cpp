/*
 * Tests the serial transport end to end: a TWZComPort opened on a pseudo-terminal whose far side
 * is a scripted PtyPeer, wrapped by a Communication that writes commands, waits for the
 * end-of-response character, trims replies and reports each exchange to a recording transcript and
 * log. Each test starts the peer with a reply function before its first exchange, and most run in
 * the fixture, whose port and Communication are built on its own directory, prompts and sinks. The
 * tests check the bytes on the wire, the two log lines per exchange, the terminal echo, number
 * conversion, masking of unlock codes, refused nested exchanges, a failing log file and injected
 * clocks.
 */
#include "Communication.h"
#include "DebugLogFile.h"
#include "PortDir.h"
#include "PtyPeer.h"
#include "QtPrinters.h"
#include "RecordingSinks.h"
#include "ScriptedPrompts.h"
#include "TWZComPort.h"

#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tavro;
using namespace tavro::test;

namespace {

class TransportTest : public ::testing::Test {
protected:
    // The initializer list relies on declaration order: dir and prompts come before port, and
    // port, transcript, log and prompts all come before comm, so each is already built when handed
    // on.
    TransportTest()
        : port(prompts, nullptr, PortTable(dir.path())), comm(port, &transcript, &log, prompts) {
        // Entry 1 of the temporary port directory now leads to the peer's pty, so the port reaches
        // the scripted peer.
        dir.link(1, peer.pty.slavePath());
        port.setBaud(57600);
        port.setParity(parEven);
        // A reply counts as complete at a carriage return; test TrimmingRemovesTrailingControls
        // shows that an inner one arriving in the same batch does not cut the reply short.
        port.setEndOfResponse("\r");
        port.setShowErrors(false);
        // Far above any reply's delay, so that a loaded machine never turns a reply into a
        // time-out; tests of the time-out set a short one themselves.
        port.setResponseTime(5000);
    }

    // Answers every line with a fixed reply.
    void answer(const std::string& reply, int delayMs = 0) {
        // The reply is captured by value, so it outlives this call while the peer answers later;
        // delayMs holds back each answer.
        peer.start([reply](const std::string&) { return reply; }, delayMs);
    }

    PortDir dir;
    PtyPeer peer;
    ScriptedPrompts prompts;
    RecordingTranscript transcript;
    RecordingLog log;
    TWZComPort port;
    Communication comm;
};

// Transcript lines begin with a "(hh:mm:ss.mmm) " stamp; DotMatchesEverything lets the capture run
// across embedded CR or LF, so "(12:00:01.250) OK" yields "OK".
const QRegularExpression kStamped(R"(^\(\d\d:\d\d:\d\d\.\d\d\d\) (.*)$)",
                                  QRegularExpression::DotMatchesEverythingOption);

// A line without a stamp comes back as a marker holding the whole line, so a comparison then fails
// and shows the raw text instead of matching by accident.
QString afterStamp(const QString& line) {
    const auto m = kStamped.match(line);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("<no time stamp: %1>").arg(line);
}

} // namespace

TEST_F(TransportTest, QueryWritesCommandQuestionMarkCrLfAndLogsBothLines) {
    // QueryCommand appends "?" and CRLF; the reply's trailing " \r\n" is trimmed away, leaving
    // "4242".
    answer("4242 \r\n", 150);
    EXPECT_EQ(comm.QueryCommand(";SL:SS"), "4242");
    EXPECT_EQ(peer.received(), ";SL:SS?\r\n");
    EXPECT_EQ(comm.LastCommand(), ";SL:SS?");
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "Sent    : ;SL:SS?");
    const QRegularExpression received(R"(^Received\((\d+)\): 4242$)");
    const auto m = received.match(QString::fromStdString(log.lines[1]));
    ASSERT_TRUE(m.hasMatch()) << log.lines[1];
    const int elapsed = m.captured(1).toInt();
    // The lower bound leaves 5 ms below the peer's 150 ms delay.
    EXPECT_GE(elapsed, 145) << "elapsed counts from the write and includes the reply's delay";
    EXPECT_LT(elapsed, 5000) << "the reply ended the wait, not the response time";
    EXPECT_TRUE(transcript.lines.empty()) << "queries are not echoed in the terminal";
}

TEST_F(TransportTest, TrimmingRemovesTrailingControlsOnlyAndKeepsInnerCarriageReturn) {
    // Leading blanks and the inner CR stay; only the trailing " \t\r" is removed.
    answer("  12\r34 \t\r");
    // Both lines arrive in one batch; only the trailing blanks and controls go.
    EXPECT_EQ(comm.QueryCommand(";A0:AP"), "  12\r34");
    // The trimmed text is not a number as a whole, so the integer conversion yields 0.
    EXPECT_EQ(comm.QueryInteger(";A0:AP"), 0);
}

TEST_F(TransportTest, IntegerAndFloatConversionOfReplies) {
    const struct {
        const char* reply; // nullptr: no reply at all
        std::int32_t integer;
        double number;
    } cases[] = {
        {"12.5", 0, 12.5}, {"abc", 0, 0.0},  {"", 0, 0.0},   {nullptr, 0, 0.0},
        {"$1F", 31, 0.0},  {"-7", -7, -7.0}, {" 5", 5, 5.0}, {"100", 100, 100.0},
    };
    for (const auto& c : cases) {
        // Cases without a reply use a 150 ms response time so their time-out ends quickly.
        port.setResponseTime(c.reply ? 5000 : 150);
        // c is captured by reference; that holds because peer.stop() ends the peer before the loop
        // moves to the next case.
        peer.start([&c](const std::string&) -> std::optional<std::string> {
            if (!c.reply) {
                return std::nullopt;
            }
            return std::string(c.reply) + "\r";
        });
        const std::string label = c.reply ? c.reply : "<none>";
        EXPECT_EQ(comm.QueryInteger(";X:Q"), c.integer) << label;
        EXPECT_DOUBLE_EQ(comm.QueryFloat(";X:Q"), c.number) << label;
        peer.stop();
    }
}

TEST_F(TransportTest, SendEchoesCommandInBlackAndReplyInGreen) {
    // Unlike a query, SendCommand adds no "?" and echoes both the command and the reply to the
    // transcript.
    answer("OK\r");
    comm.SendCommand(";FW:HM");
    EXPECT_EQ(peer.received(), ";FW:HM\r\n");
    ASSERT_EQ(transcript.lines.size(), 2u);
    EXPECT_EQ(afterStamp(transcript.lines[0].text), ";FW:HM");
    EXPECT_EQ(transcript.lines[0].kind, TranscriptSink::Line::Sent);
    EXPECT_EQ(afterStamp(transcript.lines[1].text), "OK");
    EXPECT_EQ(transcript.lines[1].kind, TranscriptSink::Line::Reply);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "Sent    : ;FW:HM");
    EXPECT_TRUE(QRegularExpression(R"(^Received\(\d+\): OK$)")
                    .match(QString::fromStdString(log.lines[1]))
                    .hasMatch())
        << log.lines[1];
}

TEST_F(TransportTest, ControlCharactersInRepliesAreShownAndLoggedAsEscapes) {
    // The length 12 is given so the string runs past the embedded NUL, which would otherwise end
    // it after "A".
    answer(std::string("A\0B\x01\x1b[2J\x7f\xe9 \r", 12));
    comm.SendCommand(";FW:SS?");
    ASSERT_EQ(transcript.lines.size(), 2u);
    // Bytes below 0x20 and 0x7F become upper-case \xHH escapes, 0xE9 stays as its Latin-1
    // character, and the trailing blank and CR are trimmed.
    EXPECT_EQ(afterStamp(transcript.lines[1].text),
              QString::fromLatin1("A\\x00B\\x01\\x1B[2J\\x7F\xe9"))
        << "nothing cut short, no escape sequence reaches a terminal";
    EXPECT_TRUE(QString::fromLatin1(log.lines.at(1).c_str())
                    .endsWith(QString::fromLatin1("): A\\x00B\\x01\\x1B[2J\\x7F\xe9")));
    // CR and LF are escaped by shownText even when they are the whole text.
    EXPECT_EQ(Communication::shownText(std::string("\r\n", 2)), "\\x0D\\x0A");
    EXPECT_EQ(Communication::shownText("plain ;A0:AP 5.0"), "plain ;A0:AP 5.0");
}

TEST_F(TransportTest, EmptySendWritesOnlyCrLfAndStillShowsBothLines) {
    port.setResponseTime(150);
    // The peer never answers, so the exchange ends at the 150 ms time-out and the reply line is
    // empty.
    peer.start([](const std::string&) { return std::nullopt; });
    comm.SendCommand("");
    // Waiting until the peer has read one line keeps the byte check from racing the pty.
    ASSERT_TRUE(peer.waitForLines(1));
    EXPECT_EQ(peer.received(), "\r\n");
    ASSERT_EQ(transcript.lines.size(), 2u);
    EXPECT_EQ(afterStamp(transcript.lines[0].text), "");
    EXPECT_EQ(afterStamp(transcript.lines[1].text), "");
    EXPECT_TRUE(QString::fromStdString(log.lines.at(1)).endsWith("): "));
}

TEST_F(TransportTest, LastReplyIsTheTrimmedReplyOfTheLastExchangeAndNoneAfterATimeOut) {
    port.setResponseTime(150);
    peer.start([](const std::string& line) -> std::optional<std::string> {
        // rfind from position 0 is a prefix test: only ";FW:" commands are answered.
        if (line.rfind(";FW:", 0) == 0) {
            return std::string("OK \r");
        }
        return std::nullopt;
    });
    comm.SendCommand(";FW:HM");
    EXPECT_EQ(comm.LastReply(), "OK");
    comm.SendCommand(";RP:HM");
    EXPECT_EQ(comm.LastReply(), "") << "a time-out leaves no stale reply";
    EXPECT_EQ(comm.QueryCommand(";FW:FP"), "OK");
    EXPECT_EQ(comm.LastReply(), "OK");
    EXPECT_EQ(comm.QueryCommand(";RP:PA"), "");
    EXPECT_EQ(comm.LastReply(), "");
}

TEST_F(TransportTest, UnlockCodeIsMaskedInTerminalAndLogButNotOnTheWire) {
    answer("OK\r");
    const struct {
        const char* sent;
        const char* shown;
    } cases[] = {{";LC:SEC 1234567", ";LC:SEC *******"},
                 // Typed into the terminal behind other commands, in small letters.
                 {";A3:AP?;A3:BOGUS;lc:sec 1234567", ";A3:AP?;A3:BOGUS;lc:sec *******"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        transcript.lines.clear();
        log.lines.clear();
        // The peer's received bytes accumulate across cases, so only what follows this offset
        // belongs to the current command.
        const std::size_t before = peer.received().size();
        comm.SendCommand(c.sent);
        EXPECT_EQ(peer.received().substr(before), std::string(c.sent) + "\r\n");
        ASSERT_EQ(transcript.lines.size(), 2u);
        EXPECT_EQ(afterStamp(transcript.lines[0].text), c.shown);
        EXPECT_EQ(log.lines.at(0), std::string("Sent    : ") + c.shown);
        // Every log line is searched, the reply line included, so the digits appear nowhere in the
        // log.
        for (const auto& l : log.lines) {
            EXPECT_EQ(l.find("1234567"), std::string::npos);
        }
    }
}

TEST_F(TransportTest, ExchangeWhileThePortIsInUseSendsAndLogsNothing) {
    // Letting events run during the wait makes the 30 ms single-shot fire inside the outer query,
    // while the port is still busy.
    port.setAllowEvents(true);
    std::string inner = "not run";
    std::size_t bytesBefore = 0;
    std::size_t logBefore = 0;
    peer.start([&](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    QTimer::singleShot(30, [&] {
        bytesBefore = peer.received().size();
        logBefore = log.lines.size();
        inner = comm.QueryCommand(";RP:SS");
        comm.SendCommand(";RP:HM");
    });
    // The silent peer leaves the outer query to end by its 5000 ms time-out with an empty result.
    EXPECT_EQ(comm.QueryCommand(";FW:SS"), "");
    EXPECT_EQ(inner, "");
    EXPECT_EQ(bytesBefore, peer.received().size());
    EXPECT_EQ(peer.received(), ";FW:SS?\r\n");
    // At the nested calls only the outer "Sent" line was logged, and afterwards only its
    // "Received" line follows, so the refused calls logged nothing.
    EXPECT_EQ(logBefore, 1u);
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(transcript.lines.empty());
    // The refused nested calls do not replace the last command.
    EXPECT_EQ(comm.LastCommand(), ";FW:SS?");
}

TEST_F(TransportTest, FailingLogWriteCompletesTheExchangeStopsLoggingAndWarnsOnce) {
    DebugLogFile full;
    // On Linux /dev/full opens normally but every write fails with "no space left", so the first
    // log write fails.
    ASSERT_TRUE(full.open("/dev/full"));
    Communication logged(port, &transcript, &full, prompts);
    answer("7\r");
    EXPECT_EQ(logged.QueryInteger(";TL:WL"), 7);
    EXPECT_FALSE(full.isEnabled());
    EXPECT_EQ(logged.QueryInteger(";TL:WL"), 7);
    logged.SendCommand(";TL:HM");
    // Only the first failure warns; the second query and the send add no prompt, and the two
    // transcript lines come from the send alone.
    ASSERT_EQ(prompts.textsOf("warn").size(), 1u);
    EXPECT_TRUE(prompts.textsOf("warn")[0].contains("/dev/full"));
    EXPECT_EQ(transcript.lines.size(), 2u);
}

TEST_F(TransportTest, LogFileHoldsExactlyTheTwoLinesPerExchangeWithCrLf) {
    QTemporaryDir logDir;
    const QString path = logDir.filePath("log.txt");
    DebugLogFile file;
    ASSERT_TRUE(file.open(path));
    // A null transcript is accepted; only the log file records the exchange.
    Communication logged(port, nullptr, &file, prompts);
    answer("WZ,Tube\r");
    EXPECT_EQ(logged.QueryCommand(";TL:ID"), "WZ,Tube");
    file.close();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    // The pattern is anchored at both ends, so the file holds exactly these two CRLF-ended lines
    // and nothing else.
    const QRegularExpression re(R"(^Sent    : ;TL:ID\?\r\nReceived\(\d+\): WZ,Tube\r\n$)");
    EXPECT_TRUE(re.match(QString::fromLatin1(content)).hasMatch()) << content.toStdString();
}

TEST(TransportClock, BudgetsAndElapsedTimesComeFromTheInjectedTick) {
    PortDir dir;
    PtyPeer peer;
    dir.link(1, peer.pty.slavePath());
    ScriptedPrompts prompts;
    RecordingLog log;
    TWZComPort port(prompts, nullptr, PortTable(dir.path()));
    port.setEndOfResponse("\r");
    port.setShowErrors(false);
    port.setResponseTime(3000);
    // The port's clock runs a whole response time per reading: the silent peer's reply is
    // overdue at the first look, whatever the wall clock says.
    std::uint32_t portNow = 0;
    int portReadings = 0;
    port.setTick([&] {
        ++portReadings;
        // Each reading advances the port clock by 3000, the whole response time, so the first
        // check after the write already finds the deadline past.
        return portNow += 3000;
    });
    std::uint32_t commNow = 1000;
    // The Communication clock starts at 1000 and gains 42 per reading: the send reads 1042, the
    // reply reads 1084, and the logged elapsed is 1084 - 1042 = 42.
    Communication comm(port, nullptr, &log, prompts, {}, [&] { return commNow += 42; });

    EXPECT_EQ(comm.QueryCommand(";SL:SS"), "");
    EXPECT_TRUE(port.TimedOut());
    EXPECT_GT(portReadings, 0);
    EXPECT_EQ(comm.SendTick(), 1042u);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1], "Received(42): ");
}
