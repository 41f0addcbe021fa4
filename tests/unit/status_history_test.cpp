/*
 * Tests a per-module history of polled status words that keeps only changes and runs of unreplied
 * polls, drops whole blocks once its budget is spent, and keeps a separate log of command marks.
 * polls() expands a short script into one poll per second, run() feeds every module's polls in
 * time order, and describe() merges the sample and gap span queries into one text ordered by time.
 * The table cases check that text, the oldest kept record, the record and block counts and the
 * memory bound. Separate tests cover point queries, long gaps, a clock stepping back, and how
 * marks are filtered, masked, truncated and dropped.
 */
#include "StatusHistory.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <limits>
#include <map>

using namespace tavro;

namespace {

using State = StatusHistory::State;
using Reading = StatusHistory::Reading;

// The widest span bounds, passed to the span queries to ask for the whole history.
constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

// Polls of one module, one a second from time 0: "5" replied 5, "-" no reply, "5*3" three
// polls that replied 5, "0..9" ten polls replying 0, 1, ... 9.
std::vector<std::optional<std::int32_t>> polls(const std::string& script) {
    std::vector<std::optional<std::int32_t>> out;
    // SkipEmptyParts lets several spaces stand between tokens. Each token adds one poll or a run
    // of them, so "5 - 5*2" gives 5, none, 5, 5.
    for (const QString& token : QString::fromStdString(script).split(u' ', Qt::SkipEmptyParts)) {
        // An unreplied poll is kept as nullopt; run() sends it as word 0 with replied false.
        if (token == u'-') {
            out.push_back(std::nullopt);
        } else if (token.contains(QStringLiteral(".."))) {
            // The range is inclusive at both ends: "0..9" splits into "0" and "9" and pushes ten
            // words.
            const QStringList ends = token.split(QStringLiteral(".."));
            for (int w = ends[0].toInt(); w <= ends[1].toInt(); ++w) {
                out.push_back(w);
            }
        } else if (token.contains(u'*')) {
            const QStringList parts = token.split(u'*');
            // "5*3" splits into "5" and "3" and pushes 5 three times.
            for (int i = 0; i < parts[1].toInt(); ++i) {
                out.push_back(parts[0].toInt());
            }
        } else {
            // QString::toInt gives 0 for a token that is not a number, so such a token still adds
            // one poll of word 0.
            out.push_back(token.toInt());
        }
    }
    return out;
}

// Drives every module's polls in step: poll i of each module happens at i seconds.
void run(StatusHistory& h, const std::map<ModuleId, std::string>& scripts) {
    // Every script is expanded first so that the longest one sets how many seconds are driven.
    std::map<ModuleId, std::vector<std::optional<std::int32_t>>> all;
    std::size_t longest = 0;
    for (const auto& [id, script] : scripts) {
        all[id] = polls(script);
        longest = std::max(longest, all[id].size());
    }
    // Poll index is the outer loop, so samples reach the history in time order across modules, in
    // ModuleId order within a second. A module whose script is shorter simply stops adding.
    for (std::size_t i = 0; i < longest; ++i) {
        for (const auto& [id, words] : all) {
            if (i < words.size()) {
                const auto& w = words[i];
                // Poll i is stamped at i*1000 ms. A missing word goes in as 0, and the replied
                // flag tells the history it was not a reply.
                h.addSample(static_cast<std::int64_t>(i) * 1000, id, w.value_or(0), w.has_value());
            }
        }
    }
}

// "0=5 [1-3] 4=5": words with the second they took effect, gaps with their first and last
// unreplied poll; built from the span queries.
std::string describe(const StatusHistory& h, ModuleId id, std::int64_t from = kNone,
                     std::int64_t to = kAll) {
    // Keyed by time, so samples and gaps come out interleaved in time order. Gaps are written
    // after samples, so a gap would replace a sample stamped at the same millisecond. Seconds come
    // from integer division, so 1999 ms shows as 1.
    std::map<std::int64_t, std::string> items;
    for (const auto& s : h.samples(id, from, to)) {
        items[s.timeMs] = std::to_string(s.timeMs / 1000) + "=" + std::to_string(s.word);
    }
    for (const auto& g : h.gaps(id, from, to)) {
        items[g.startMs] =
            "[" + std::to_string(g.startMs / 1000) + "-" + std::to_string(g.endMs / 1000) + "]";
    }
    std::string out;
    for (const auto& [t, text] : items) {
        // Items are joined by single spaces, with no leading blank.
        out += (out.empty() ? "" : " ") + text;
    }
    return out;
}

// What one module's history must look like after the case has run.
struct Expect {
    ModuleId module;
    std::string history;        // describe() of the whole history; "" skips the check
    std::int64_t firstKept = 0; // second of the oldest kept record
    // Records expected for this module. The test sums them over every Expect and compares the sum
    // with the whole history's recordCount, so each polled module must be listed.
    std::size_t records = 0;
};

struct HistoryCase {
    const char* name;
    StatusHistory::Limits limits;
    std::map<ModuleId, std::string> polls;
    std::vector<Expect> expect;
    // Expected blockCount over all modules together.
    int blocks;
};

// Small blocks make drops show up within scripts of a few dozen polls.
StatusHistory::Limits blocksOf(int records) {
    StatusHistory::Limits l;
    l.blockRecords = records;
    l.maxBlocks = 14; // the least the history takes: one block per module and one to spare
    return l;
}

const ModuleId A3 = ModuleId::A3;
// SL stands for the Aperture module in the scripts below.
const ModuleId SL = ModuleId::Aperture;

// Dropping case traced: SL "0..59" next to a steady A3 gives SL 60 records, which is 15 blocks of
// 4, and A3 one block: 16 blocks against a budget of 14. SL's two oldest blocks go, leaving 52
// records from second 8. Third case: SL "0..23 23*40" makes 24 records in 6 blocks ending at
// seconds 3, 7, ... 23. A3 makes 41 records in 11 blocks, its first block ending at second 26.
// Three SL blocks end first, so SL keeps 12 records from second 12 even though A3 is the busy one.
const HistoryCase kHistoryCases[] = {
    {"a steady word is one record", {}, {{A3, "5 5 5 5 5"}}, {{A3, "0=5", 0, 1}}, 1},
    {"each change is a record, a return too",
     {},
     {{A3, "5 5 6 6 5"}},
     {{A3, "0=5 2=6 4=5", 0, 3}},
     1},
    {"a run of unreplied polls is one gap, and the word after it is kept even if unchanged",
     {},
     {{A3, "5 - - - 5 5"}},
     {{A3, "0=5 [1-3] 4=5", 0, 3}},
     1},
    {"one unreplied poll is a gap of one poll",
     {},
     {{A3, "5 - 5"}},
     {{A3, "0=5 [1-1] 2=5", 0, 3}},
     1},
    {"a history may begin with a gap", {}, {{A3, "- - 7"}}, {{A3, "[0-1] 2=7", 0, 2}}, 1},
    {"a gap that goes on after its block filled stays one record",
     blocksOf(4),
     {{A3, "1 2 3 - - - 4 5"}},
     {{A3, "0=1 1=2 2=3 [3-5] 6=4 7=5", 0, 6}},
     2},
    {"the oldest block goes whole when the budget is spent",
     blocksOf(4),
     {{A3, "0..59"}},
     {{A3, "", 4, 56}},
     14},
    {"a module at rest keeps its only block while a busy one drops",
     blocksOf(4),
     {{SL, "0..59"}, {A3, "9*60"}},
     {{A3, "0=9", 0, 1}, {SL, "", 8, 52}},
     14},
    {"the block that ended longest ago goes, whichever module asks for room",
     blocksOf(4),
     {{SL, "0..23 23*40"}, {A3, "5*24 0..39"}},
     {{A3, "", 0, 41}, {SL, "", 12, 12}},
     14},
};

// Lets gtest print a failing parameter by its case name.
void PrintTo(const HistoryCase& c, std::ostream* os) {
    *os << c.name;
}

class HistoryTable : public ::testing::TestWithParam<HistoryCase> {};

} // namespace

TEST_P(HistoryTable, StoresChangesAndGapsAndDropsWholeBlocks) {
    const HistoryCase& c = GetParam();
    StatusHistory h(c.limits);
    run(h, c.polls);
    for (const Expect& e : c.expect) {
        SCOPED_TRACE(index(e.module));
        if (!e.history.empty()) {
            EXPECT_EQ(describe(h, e.module), e.history);
        }
        // The oldest kept time is the earlier of the first sample and the first gap. It stays kAll
        // if both are empty, which then fails the comparison below.
        const auto samples = h.samples(e.module, kNone, kAll);
        const auto gaps = h.gaps(e.module, kNone, kAll);
        std::int64_t first = kAll;
        if (!samples.empty()) {
            first = std::min(first, samples.front().timeMs);
        }
        if (!gaps.empty()) {
            first = std::min(first, gaps.front().startMs);
        }
        EXPECT_EQ(first, e.firstKept * 1000);
        // One millisecond before the oldest kept record must read Unknown: a dropped block leaves
        // nothing that still answers for its span.
        EXPECT_EQ(h.at(e.module, first - 1).state, State::Unknown) << "dropped whole";
        EXPECT_NE(h.at(e.module, first).state, State::Unknown);
    }
    std::size_t records = 0;
    for (const Expect& e : c.expect) {
        records += e.records;
    }
    // The record total covers every module at once, so this also fails if an unlisted module kept
    // records.
    EXPECT_EQ(h.recordCount(), records);
    EXPECT_EQ(h.blockCount(), c.blocks);
    // The bound is computed from the limits alone and must hold after any run.
    EXPECT_LE(h.memoryBytes(), StatusHistory::boundBytes(c.limits));
}

INSTANTIATE_TEST_SUITE_P(Cases, HistoryTable, ::testing::ValuesIn(kHistoryCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Script "5 5 6 - - 6" becomes 0=5, 2=6, [3-4], 5=6. A word holds until the next record, a gap
// reads NoReply with word 0 until the following reply, and anything before the first poll or after
// the last one reads Unknown.
TEST(StatusHistory, AnswersTheWordAtAnyMomentAndTheSpanQueries) {
    StatusHistory h;
    run(h, {{A3, "5 5 6 - - 6"}});
    struct At {
        std::int64_t t;
        Reading expected;
    };
    const At cases[] = {
        {-1, {}},
        {0, {State::Word, 5}},
        {1999, {State::Word, 5}},
        {2000, {State::Word, 6}},
        {3000, {State::NoReply, 0}},
        {4999, {State::NoReply, 0}},
        {5000, {State::Word, 6}},
        {5001, {}}, // after the latest poll nothing is known
    };
    for (const At& a : cases) {
        EXPECT_EQ(h.at(A3, a.t), a.expected) << "at " << a.t;
    }
    EXPECT_EQ(h.at(ModuleId::A4, 2000), Reading{}) << "a module never polled";

    // Only records that start inside the span are listed: the 5 that began at 0 is still in force
    // at 1500 but is not reported.
    EXPECT_EQ(describe(h, A3, 1500, 2000), "2=6");
    // No record starts between 2001 and 2999, so the span is empty even though the word 6 holds
    // throughout.
    EXPECT_EQ(describe(h, A3, 2001, 2999), "");
    EXPECT_EQ(describe(h, A3, 4500, 9000), "[3-4] 5=6") << "a gap begun before the span overlaps";
    EXPECT_EQ(h.firstTime(), 0);
    EXPECT_EQ(h.lastTime(), 5000);
}

TEST(StatusHistory, AGapTooLongForOneBlockIsStillOneGap) {
    StatusHistory h;
    // One day in milliseconds. Thirty daily unreplied polls must still form a single gap running
    // from the first to the last of them.
    const std::int64_t day = 86400000;
    h.addSample(0, A3, 5, true);
    for (std::int64_t t = day; t <= 30 * day; t += day) {
        h.addSample(t, A3, 0, false);
    }
    h.addSample(31 * day, A3, 5, true);
    EXPECT_EQ(h.gaps(A3, kNone, kAll), (std::vector<StatusHistory::Gap>{{day, 30 * day}}));
    EXPECT_EQ(h.at(A3, 29 * day).state, State::NoReply);
    EXPECT_EQ(h.at(A3, 31 * day), (Reading{State::Word, 5}));
}

// The sample stamped 4000 is recorded at 10000, the latest time seen so far, so times never
// decrease. Of two records at the same time the later one wins, which is why 10500 reads 2 and
// 9999 reads Unknown.
TEST(StatusHistory, AClockSteppedBackKeepsTheChainInOrder) {
    StatusHistory h;
    h.addSample(10000, A3, 1, true);
    h.addSample(4000, A3, 2, true); // the wall clock went back six seconds
    h.addSample(11000, A3, 3, true);
    EXPECT_EQ(h.samples(A3, kNone, kAll),
              (std::vector<StatusHistory::Sample>{{10000, 1}, {10000, 2}, {11000, 3}}));
    EXPECT_EQ(h.at(A3, 10500), (Reading{State::Word, 2}));
    EXPECT_EQ(h.at(A3, 9999).state, State::Unknown);
}

// Of five exchanges, the one with origin Poll is not kept. The code after SEC is replaced by an
// equal number of stars, and a lowercase command loses its code as well. Text longer than
// kMaxMarkText is cut to that length. Marks also move lastTime.
TEST(StatusHistory, MarksKeepCommandsButNeitherPollsNorTheAccessCode) {
    StatusHistory h;
    h.addExchange(1000, ExchangeOrigin::StartUp, ";LC:SEC 7654321");
    h.addExchange(2000, ExchangeOrigin::Poll, ";A3:SS");
    h.addExchange(3000, ExchangeOrigin::Operator, ";A3:AP 45.5");
    h.addExchange(4000, ExchangeOrigin::Terminal, ";lc:sec 1234");
    h.addExchange(5000, ExchangeOrigin::Script, std::string(400, 'x'));
    using M = StatusHistory::Mark;
    const std::vector<M> all = h.marks(kNone, kAll);
    ASSERT_EQ(all.size(), 4U);
    EXPECT_EQ(all[0], (M{1000, ExchangeOrigin::StartUp, ";LC:SEC *******"}));
    EXPECT_EQ(all[1], (M{3000, ExchangeOrigin::Operator, ";A3:AP 45.5"}));
    EXPECT_EQ(all[2].command.find("1234"), std::string::npos);
    EXPECT_EQ(all[3].command, std::string(StatusHistory::kMaxMarkText, 'x'));
    // Marks at 3000 and 4000 fall within the span 2500 to 4000.
    EXPECT_EQ(h.marks(2500, 4000).size(), 2U);
    EXPECT_EQ(h.lastTime(), 5000);
}

// Ten marks into blocks of 4 with at most two blocks: when the mark at 8000 needs a third block,
// the block holding 0 to 3000 is dropped whole, leaving 4000 to 9000.
TEST(StatusHistory, MarksDropTheirOldestBlockWhole) {
    StatusHistory::Limits l;
    l.markBlockMarks = 4;
    l.maxMarkBlocks = 2;
    StatusHistory h(l);
    for (int i = 0; i < 10; ++i) {
        h.addExchange(i * 1000, ExchangeOrigin::Operator, ";FW:HM");
    }
    const auto kept = h.marks(kNone, kAll);
    ASSERT_EQ(kept.size(), 6U);
    EXPECT_EQ(kept.front().timeMs, 4000);
    EXPECT_EQ(kept.back().timeMs, 9000);

    // A block is full by its text as well as by its count.
    l.markBlockMarks = 1000;
    // With 300 characters a block, three 100-character marks fill one. Eight marks make blocks
    // abc, def and gh, only two are kept, so d to h remain.
    l.markBlockText = 300;
    StatusHistory byText(l);
    for (int i = 0; i < 8; ++i) {
        byText.addExchange(i, ExchangeOrigin::Script, std::string(100, 'a' + i));
    }
    const auto texts = byText.marks(kNone, kAll);
    ASSERT_EQ(texts.size(), 5U);
    EXPECT_EQ(texts.front().command, std::string(100, 'd'));
    EXPECT_EQ(texts.back().command, std::string(100, 'h'));
}

TEST(StatusHistory, TheDefaultBudgetHoldsADayOfTheWorstCaseWithinTwentyMegabytes) {
    const StatusHistory::Limits l;
    EXPECT_LE(StatusHistory::boundBytes(l), 20'000'000U);
    // A word that changes at every poll, once a second, for thirteen modules: one record a
    // poll, and each module's newest block may be partly filled.
    const int blocksPerModule = (86400 + l.blockRecords - 1) / l.blockRecords;
    EXPECT_LE(kModuleIdCount * (blocksPerModule + 1), l.maxBlocks);
}

TEST(StatusHistory, MemoryStaysWithinItsBoundWhileDropping) {
    StatusHistory::Limits l = blocksOf(16);
    l.markBlockMarks = 8;
    l.maxMarkBlocks = 3;
    StatusHistory h(l);
    const std::size_t bound = StatusHistory::boundBytes(l);
    for (int i = 0; i < 5000; ++i) {
        for (const ModuleId id : kAllModuleIds) {
            // A word that changes on most polls, with every seventh poll unreplied, drives all
            // modules into dropping. The bound and the block budget are checked after every poll,
            // not just at the end.
            h.addSample(i * 1000, id, i % 3 == 0 ? 0 : i, i % 7 != 0);
        }
        h.addExchange(i * 1000, ExchangeOrigin::Operator, ";A0:AP 12.5");
        ASSERT_LE(h.memoryBytes(), bound) << "poll " << i;
        ASSERT_LE(h.blockCount(), l.maxBlocks);
    }
    EXPECT_EQ(h.lastTime(), 4999000);
    // 4999 is neither a multiple of 3 nor of 7, so the last poll replied with the word 4999.
    EXPECT_EQ(h.at(ModuleId::FilterWheel, 4999000), (Reading{State::Word, 4999}));
}
