// The simulator's reading of a panel's debug log: hostile files in every shape, fed in pieces
// of every size, and the recorded replies handed out again in order.
#include "sim/ReplayLog.h"
#include "sim/ReplayLogReader.h"
#include "sim/ReplyPool.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace tavro::sim;
using namespace std::chrono_literals;
using Kind = LogProblem::Kind;

namespace {

// Problem holds a LogProblem's kind and line range as a plain value. The defaulted == lets vectors
// of them be compared in EXPECT_EQ.
struct Problem {
    Kind kind;
    std::uint64_t first;
    std::uint64_t last;
    bool operator==(const Problem&) const = default;
};

// The fields of a LoggedExchange. As the cases show, delayMs is the number in "Received(n)", and
// line is the line of the Sent line.
struct Exchange {
    std::string command;
    std::string reply;
    std::uint32_t delayMs;
    std::uint64_t line;
    bool operator==(const Exchange&) const = default;
};

// These printers give readable gtest failure output. Exchange goes through ReplayLog::shown, so
// control bytes print escaped and an unlock code prints starred.
std::ostream& operator<<(std::ostream& out, const Problem& p) {
    return out << LogProblem{p.kind, p.first, p.last}.text();
}
std::ostream& operator<<(std::ostream& out, const Exchange& e) {
    return out << e.line << " [" << ReplayLog::shown(e.command) << "] -> ["
               << ReplayLog::shown(e.reply) << "] " << e.delayMs << " ms";
}

struct Read {
    std::vector<Exchange> exchanges;
    std::vector<Problem> problems;
};

// The log fed in pieces of `piece` bytes.
Read readInPieces(const std::string& text, std::size_t piece) {
    Read read;
    // Both callbacks capture `read` by reference. That is fine because the reader is local and
    // done before `read` is returned.
    ReplayLogReader reader(
        [&](LoggedExchange&& e) {
            read.exchanges.push_back({e.command, e.reply, e.delayMs, e.line});
        },
        [&](const LogProblem& p) {
            read.problems.push_back({p.kind, p.first, p.last});
        });
    for (std::size_t at = 0; at < text.size(); at += piece) {
        // substr clamps the last piece to what is left of the text.
        reader.feed(std::string_view(text).substr(at, piece));
    }
    // finish tells the reader that no more bytes come, so a last line without its line end can be
    // reported as cut short.
    reader.finish();
    return read;
}

std::string binaryGarbage(std::size_t size, unsigned seed) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        char c = static_cast<char>(seed >> 16);
        bytes.push_back(c == '\n' ? '\0' : c);
    }
    return bytes;
}

std::string repeat(std::string_view text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

TEST(ReplayLogReaderTest, HostileLogsInPiecesOfAnySize) {
    // Twice kMaxLine is over the limit whatever its value.
    const std::string longLine(2 * ReplayLogReader::kMaxLine, 'Z');
    const struct Case {
        const char* name;
        std::string text;
        std::vector<Exchange> exchanges;
        std::vector<Problem> problems;
    } cases[] = {
        {"CR LF pairs, escapes undone where they are escapes",
         "Sent    : ;A0:SS?\r\nReceived(12): 0089\r\n"
         "Sent    : ;FW:FP\\x09?\r\nReceived(1000): \r\n"
         "Sent    : ;LC:ID?\r\nReceived(7): \\x02WZ,\\x7f\\x00\\x1b\\xZZ\\x4\r\n",
         {{";A0:SS?", "0089", 12, 1},
          {";FW:FP\t?", "", 1000, 3},
          {";LC:ID?", std::string("\x02WZ,\x7F\0\x1B\\xZZ\\x4", 14), 7, 5}},
         {}},
        {"LF line ends, and a blank stripped by an editor",
         "Sent    : ;FW:FP?\nReceived(3):\nSent    : ;FW:FP?\nReceived(4): 2\n",
         {{";FW:FP?", "", 3, 1}, {";FW:FP?", "2", 4, 3}},
         {}},
        {"report lines that older panels wrote are passed over",
         "No unit on COM1 (/dev/ttyS0): no answer\r\nTo do: check the cable\r\n"
         "Sent    : ;LC:ID?\r\nReceived(300): \r\n"
         "scripts are not served: /run/user/1000/tavro-dev-ttyS0.sock is served by another "
         "program\r\nSent    : ;A0:SS?\r\nReceived(2): 8\r\n",
         {{";LC:ID?", "", 300, 3}, {";A0:SS?", "8", 2, 6}},
         {}},
        {"lines without partners, also across a report line",
         "Received(5): OK\r\nSent    : ;A\r\nSent    : ;B\r\nReceived(1): b\r\n"
         "Sent    : ;C\r\nNo unit on COM2\r\nReceived(2): c\r\nSent    : ;D\r\n",
         {{";B", "b", 1, 3}},
         {{Kind::ReceivedAlone, 1, 1},
          {Kind::SentAlone, 2, 2},
          {Kind::SentAlone, 5, 5},
          {Kind::ReceivedAlone, 7, 7},
          {Kind::SentAlone, 8, 8}}},
        {"bad numbers and unknown lines, runs reported once",
         "Sent    : ;A\r\nReceived(x): a\r\nReceived(12345678901): a\r\n"
         "Received(4294967296): a\r\nReceived(4): a\r\n\r\nsent    : ;A\r\n"
         "Received(7) a\r\nSent    : ;E\r\nReceived(4294967295): e\r\n",
         {{";E", "e", 4294967295u, 9}},
         {{Kind::SentAlone, 1, 1},
          {Kind::Malformed, 2, 4},
          {Kind::ReceivedAlone, 5, 5},
          {Kind::Malformed, 6, 8}}},
        {"binary garbage between good pairs",
         "Sent    : ;A\r\nReceived(1): a\r\n" + binaryGarbage(700, 1) + "\n" +
             binaryGarbage(300, 2) + "\r\nSent    : ;B\r\nReceived(2): b\r\n",
         {{";A", "a", 1, 1}, {";B", "b", 2, 5}},
         {{Kind::Malformed, 3, 4}}},
        {"a last line without its line end",
         "Sent    : ;A\r\nReceived(1): a\r\nSent    : ;B\r\nReceived(2): b",
         {{";A", "a", 1, 1}},
         {{Kind::SentAlone, 3, 3}, {Kind::CutShort, 4, 4}}},
        {"a line too long to be a log line, and a long reply that is one",
         "Sent    : ;A\r\nReceived(1): " + longLine +
             "\r\nSent    : ;B\r\nReceived(9): " + repeat("\\x5A", 65536) + "\r\n",
         {{";B", std::string(65536, 'Z'), 9, 3}},
         {{Kind::SentAlone, 1, 1}, {Kind::Malformed, 2, 2}}},
        {"a file that ends inside a line too long",
         "Sent    : ;A\r\nReceived(1): a\r\n" + longLine,
         {{";A", "a", 1, 1}},
         {{Kind::CutShort, 3, 3}}},
        {"an empty file", "", {}, {}},
    };
    // Each case is fed whole (a piece longer than the text means one feed), then in pieces of
    // 4093, 7 and 1 byte. The results must not depend on where a piece boundary cuts a line.
    for (const Case& c : cases) {
        for (const std::size_t piece :
             {c.text.size() + 1, std::size_t(4093), std::size_t(7), std::size_t(1)}) {
            // Feeding byte by byte is skipped for texts over 100000 bytes, the long-line cases, to
            // keep the test fast.
            if (piece == 1 && c.text.size() > 100000) {
                continue;
            }
            const Read read = readInPieces(c.text, piece);
            EXPECT_EQ(read.exchanges, c.exchanges) << c.name << ", pieces of " << piece;
            EXPECT_EQ(read.problems, c.problems) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(ReplayLogReaderTest, ProblemsNameTheirLines) {
    // A range counts its lines inclusively: 97 - 40 + 1 = 58.
    EXPECT_EQ((LogProblem{Kind::Malformed, 40, 97}.text()),
              "lines 40-97: 58 lines that are not lines of a debug log, skipped");
    EXPECT_EQ((LogProblem{Kind::SentAlone, 12, 12}.text()),
              "line 12: a Sent line without its Received line, skipped");
    EXPECT_EQ((LogProblem{Kind::CutShort, 3, 3}.text()),
              "line 3: the last line has no line end (cut short), skipped");
}

// Texts of every size, across the pool's blocks of every size: each kept once, and intact
// however many came after it.
TEST(ReplyPoolTest, KeepsEachTextOnceAndIntact) {
    // The empty text is the first to be kept.
    std::vector<std::string> texts{""};
    for (std::size_t i = 0; i < 20000; ++i) {
        // Medium texts from the first on, long ones now and then, short ones in between.
        const std::size_t length = i % 997 == 500 ? 300000 + i
                                   : i % 101 == 0 ? 5000 + (i * 7919) % 200000
                                                  : i % 17;
        // The index on the end makes every text distinct. For example, i = 0 matches i % 101 == 0
        // and gets 5000 'a's before "0", i = 500 gets 300500 letters, and i = 1 gets one 'b'
        // before "1".
        texts.push_back(std::string(length, char('a' + i % 26)) + std::to_string(i));
    }
    ReplyPool pool;
    std::vector<std::uint32_t> ids;
    for (const std::string& text : texts) {
        ids.push_back(pool.intern(text));
    }
    // The size counts distinct texts. Interning a text again must return its first id without
    // growing the pool.
    ASSERT_EQ(pool.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(pool.text(ids[i]), texts[i]) << i;
        ASSERT_EQ(pool.intern(texts[i]), ids[i]) << i;
    }
    EXPECT_EQ(pool.size(), texts.size());
}

ReplayLog logOf(const std::string& text) {
    ReplayLog log;
    // The empty problem callback means this helper's logs are expected to be clean. Each exchange
    // is moved into the log.
    ReplayLogReader reader([&](LoggedExchange&& e) { log.add(std::move(e)); }, {});
    reader.feed(text);
    reader.finish();
    return log;
}

TEST(ReplayLogTest, RepliesInOrderPerCommandAndUnlocksByPosition) {
    ReplayLog log = logOf("Sent    : ;FW:SS?\r\nReceived(10): 0001\r\n"
                          "Sent    : ;LC:SEC *******\r\nReceived(5): OK\r\n"
                          "Sent    : ;A0:AP?\r\nReceived(8): 12.5\r\n"
                          "Sent    : ;FW:SS?\r\nReceived(11): 0003\r\n"
                          "Sent    : ;lc:sec *******\r\nReceived(6): ERR\r\n"
                          "Sent    : ;FW:SS?\r\nReceived(1000): \r\n");
    EXPECT_EQ(log.exchanges(), 6u);
    EXPECT_EQ(log.commands(), 3u);
    using R = ReplayLog::Lookup::Result;
    // Before any reply has been handed out, line is 0.
    EXPECT_EQ(log.next(";XX:ID?").line, 0u) << "nothing replayed yet";
    const struct Step {
        const char* command;
        R result;
        const char* reply;
        std::chrono::milliseconds delay;
        std::uint64_t line;
        std::size_t recorded;
    } steps[] = {
        {";A0:AP?", R::Recorded, "12.5", 8ms, 5, 1},
        {";LC:SEC 7654321", R::Recorded, "OK", 5ms, 3, 2},
        {";FW:SS?", R::Recorded, "0001", 10ms, 1, 3},
        {";LC:SEC 1111111", R::Recorded, "ERR", 6ms, 9, 2},
        {";FW:SS?", R::Recorded, "0003", 11ms, 7, 3},
        {";FW:SS?", R::Recorded, "", 1000ms, 11, 3},
        {";FW:SS?", R::UsedUp, "", 0ms, 11, 3},
        {"  ;LC:SEC 1", R::UsedUp, "", 0ms, 9, 2},
        {";A0:AP?", R::UsedUp, "", 0ms, 5, 1},
        {";XX:YY?", R::NotHeld, "", 0ms, 11, 0},
        {";FW:SS? ", R::NotHeld, "", 0ms, 11, 0},
        {";fw:ss?", R::NotHeld, "", 0ms, 11, 0},
    };
    for (const Step& s : steps) {
        const ReplayLog::Lookup found = log.next(s.command);
        EXPECT_EQ(found.result, s.result) << s.command;
        EXPECT_EQ(found.reply, s.reply) << s.command;
        EXPECT_EQ(found.delay, s.delay) << s.command;
        EXPECT_EQ(found.line, s.line) << s.command;
        EXPECT_EQ(found.recorded, s.recorded) << s.command;
    }
    // The steps above used all six exchanges.
    EXPECT_EQ(log.unused().count, 0u);
}

TEST(ReplayLogTest, UnusedExchangesAndShownCommands) {
    ReplayLog log = logOf("Sent    : ;FW:SS?\r\nReceived(10): 1\r\n"
                          "Sent    : ;LC:SEC *******\r\nReceived(5): OK\r\n"
                          "Sent    : ;FW:SS?\r\nReceived(10): 2\r\n");
    ReplayLog::Unused unused = log.unused();
    EXPECT_EQ(unused.count, 3u);
    EXPECT_EQ(unused.firstLine, 1u);
    log.next(";FW:SS?");
    unused = log.unused();
    EXPECT_EQ(unused.count, 2u);
    EXPECT_EQ(unused.firstLine, 3u);
    EXPECT_EQ(unused.command, ";LC:SEC *******");

    // Each digit of the code becomes '*'. Text before the ';' is dropped, and control bytes show
    // as uppercase \xNN escapes.
    EXPECT_EQ(ReplayLog::shown(";LC:SEC 7654321"), ";LC:SEC *******") << "the code never shows";
    EXPECT_EQ(ReplayLog::shown("x;lc:sec 7654321"), ";lc:sec *******");
    EXPECT_EQ(ReplayLog::shown(std::string(";A0:\x01\x7F\0", 7)), ";A0:\\x01\\x7F\\x00");
    // An unlock needs a code, is no query, and is addressed to the controller itself, not to one
    // of its sub-addresses.
    EXPECT_FALSE(ReplayLog::isUnlock(";LC:SEC"));
    EXPECT_FALSE(ReplayLog::isUnlock(";LC:SEC?"));
    EXPECT_FALSE(ReplayLog::isUnlock(";LC:AT:SEC 1234567"));
}

TEST(ReplayLogTest, FilesThatCannotBeRead) {
    QTemporaryDir dir;
    std::string error;
    ReplayLog log;
    // A missing file and a directory both fail to load with a message. The first message names the
    // file.
    EXPECT_FALSE(log.load(dir.path().toStdString() + "/missing.txt", {}, error));
    EXPECT_NE(error.find("missing.txt"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(log.load(dir.path().toStdString(), {}, error)) << "a directory";
    EXPECT_FALSE(error.empty());
}

// A log of 100 MB: a poll of thirteen modules over and over, with a garbage line and a report
// line now and then, cut short in its last line. It is read in pieces, and what is kept grows
// with the exchanges, not with the text: thirteen different replies are kept once each.
TEST(ReplayLogTest, HundredMegabyteLogStreams) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/TavroLogFile_big.txt";
    const char* addresses[] = {"SL", "AT", "A0", "A1", "A2", "A3", "A4",
                               "A5", "TL", "LA", "RP", "FW", "MC"};
    std::size_t polls = 0;
    std::vector<Problem> expectedProblems;
    {
        // The replies repeat every thirteen polls: those blocks are made once.
        std::vector<std::string> blocks(13);
        // Block b holds one poll of all thirteen modules. Module m replies 1000 + (b + m) % 13
        // after m + 1 ms: b = 0, m = 0 gives "1000" after 1 ms, and b = 1, m = 12 wraps to "1000"
        // again. So there are thirteen distinct replies.
        for (std::size_t b = 0; b < 13; ++b) {
            for (std::size_t m = 0; m < 13; ++m) {
                blocks[b] += std::string("Sent    : ;") + addresses[m] + ":SS?\r\nReceived(" +
                             std::to_string(m + 1) + "): " + std::to_string(1000 + (b + m) % 13) +
                             "\r\n";
            }
        }
        std::ofstream out(path, std::ios::binary);
        std::uint64_t line = 0;
        std::uint64_t size = 0;
        // Each block adds 26 lines. Every 1000 polls, one garbage line (it holds no '\n') and one
        // report line follow. Only the garbage line, at line - 1, is a problem: report lines are
        // passed over.
        while (size < 100'000'000) {
            const std::string& block = blocks[polls % 13];
            out << block;
            size += block.size();
            line += 26;
            ++polls;
            if (polls % 1000 == 0) {
                const std::string noise =
                    binaryGarbage(80, unsigned(polls)) + "\r\nTo do: nothing\r\n";
                out << noise;
                size += noise.size();
                line += 2;
                expectedProblems.push_back({Kind::Malformed, line - 1, line - 1});
            }
        }
        // The final Sent line gets line + 1, and the cut-short Received line gets line + 2.
        out << "Sent    : ;SL:SS?\r\nRecei";
        expectedProblems.push_back({Kind::SentAlone, line + 1, line + 1});
        expectedProblems.push_back({Kind::CutShort, line + 2, line + 2});
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_GE(st.st_size, 100'000'000);

    ReplayLog log;
    std::vector<Problem> problems;
    std::string error;
    ASSERT_TRUE(log.load(
        path,
        [&](const LogProblem& p) {
            problems.push_back({p.kind, p.first, p.last});
        },
        error))
        << error;
    EXPECT_EQ(problems, expectedProblems);
    // The final Sent line without its reply is not counted, so the exchanges are exactly thirteen
    // per poll.
    EXPECT_EQ(log.exchanges(), polls * 13);
    EXPECT_EQ(log.commands(), 13u);
    EXPECT_EQ(log.distinctReplies(), 13u);
    EXPECT_EQ(log.unused().count, polls * 13);
    for (std::size_t poll = 0; poll < 3; ++poll) {
        for (std::size_t m = 0; m < 13; ++m) {
            const auto found = log.next(std::string(";") + addresses[m] + ":SS?");
            EXPECT_EQ(found.reply, std::to_string(1000 + (poll + m) % 13));
            EXPECT_EQ(found.delay, std::chrono::milliseconds(m + 1));
            EXPECT_EQ(found.line, poll * 26 + 2 * m + 1);
        }
    }
}

} // namespace
