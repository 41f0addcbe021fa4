/*
 * Tests the control core that queues commands, sends them in batches on each task tick, polls the
 * status word of each present module, and keeps any exchange from starting inside another. The
 * fixture gives it a fake line that logs every exchange, scripted prompt answers and a registry
 * the tests fill in, and records what the core reports through its events. onExchange hooks let a
 * test call back into the core in the middle of an exchange, which stands for a nested event loop
 * letting ticks and operator events through. The StatusLayout tests check the captions of each
 * layout and which items a status word ticks.
 */
#include "FakeLine.h"
#include "ModuleRegistry.h"
#include "NullServices.h"
#include "QtPrinters.h"
#include "ScriptedPrompts.h"
#include "StatusLayout.h"
#include "UnitControl.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

using namespace tavro;
using namespace tavro::test;

namespace {

// Records each shutter box the core sets, as the attenuator index and whether the box shows
// closed.
struct RecordingStatusView : StatusView {
    void showShutterClosed(int a, bool closed) override { shutters.push_back({a, closed}); }
    std::vector<std::pair<int, bool>> shutters;
};

class UnitControlTest : public ::testing::Test {
protected:
    // control is declared after registry, line, prompts and the recorders, so they already exist
    // when it is built from them.
    UnitControlTest() : control(registry, line, prompts, events()) { control.setStatusView(&view); }

    UnitControl::Events events() {
        UnitControl::Events e;
        // Counts how often the core asks for the task timer to start.
        e.commandQueued = [this] { ++timerStarts; };
        e.restart = [this] { ends.push_back("restart"); };
        e.exit = [this] { ends.push_back("exit"); };
        // Keeps only the latest read per module, so each check sees the poll just made.
        e.statusRead = [this](ModuleId id, std::int32_t word, bool replied, bool unreadable) {
            reads[id] = {word, replied};
            unreadables[id] = unreadable;
        };
        return e;
    }

    ModuleRegistry registry;
    FakeLine line;
    ScriptedPrompts prompts;
    RecordingStatusView view;
    int timerStarts = 0;
    std::vector<std::string> ends;
    std::map<ModuleId, std::pair<std::int32_t, bool>> reads; // what the poll reported
    std::map<ModuleId, bool> unreadables;
    UnitControl control;
};

} // namespace

TEST_F(UnitControlTest, BatchSendsWhatWaitedOldestFirstAndEmptiesTheQueue) {
    control.QueuedCommandToPort(";FW:HM");
    // Queueing one command asks for the timer once and sends nothing by itself.
    EXPECT_EQ(timerStarts, 1);
    EXPECT_TRUE(line.log.empty()) << "queueing never touches the line";
    control.ProcessTasks();
    EXPECT_EQ(line.sent(), std::vector<std::string>{";FW:HM"});
    EXPECT_EQ(control.queue().QueuedCount(), 0);
    EXPECT_FALSE(control.queue().TasksPending());

    line.log.clear();
    control.ProcessTasks();
    EXPECT_TRUE(line.log.empty()) << "an empty queue sends nothing";
}

// The queue has ten slots. The first nine commands keep theirs, and each later command overwrites
// the tenth, so c10 and c11 are lost and c12 goes out last.
TEST_F(UnitControlTest, TwelveCommandsBeforeATickKeepOneToNineAndTheNewest) {
    for (int i = 1; i <= 12; ++i) {
        control.QueuedCommandToPort("c" + std::to_string(i));
    }
    EXPECT_EQ(control.queue().QueuedCount(), 10);
    control.ProcessTasks();
    EXPECT_EQ(line.sent(), (std::vector<std::string>{"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8",
                                                     "c9", "c12"}));
}

// An empty command is queued and sent like any other, in its place.
TEST_F(UnitControlTest, EmptyAndTerminalCommandsGoOutAsQueuedInOrder) {
    control.QueuedCommandToPort(";A2:SS?");
    control.QueuedCommandToPort(";A2:SH 0");
    control.QueuedCommandToPort("");
    control.ProcessTasks();
    EXPECT_EQ(line.sent(), (std::vector<std::string>{";A2:SS?", ";A2:SH 0", ""}));
}

// The ProcessTasks called inside the batch must not send. "late" waits in the queue, and the
// running batch still sends only what waited when it began.
TEST_F(UnitControlTest, CommandsQueuedDuringABatchGoOutWithTheNextOne) {
    control.QueuedCommandToPort("first");
    control.QueuedCommandToPort("second");
    line.onExchange = [this](const std::string& what) {
        if (what == "SEND first") {
            // A box of this exchange lets the operator queue, and the task timer tick again.
            control.QueuedCommandToPort("late");
            control.ProcessTasks();
        }
    };
    control.ProcessTasks();
    EXPECT_EQ(line.sent(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(control.queue().QueuedCount(), 1);
    line.onExchange = nullptr;
    control.ProcessTasks();
    EXPECT_EQ(line.sent(), (std::vector<std::string>{"first", "second", "late"}));
}

// Replies are keyed by the command without its trailing "?", while the log shows the query as
// sent.
TEST_F(UnitControlTest, NoExchangeStartsInsideAnotherOne) {
    registry.FilterWheelPresent = true;
    line.replies[";FW:SS"] = "9";
    control.QueuedCommandToPort(";FW:HM");

    // Every tick and operator event that a nested event loop lets through while the line is
    // taken: a task tick, a status tick, the polarizer's Home.
    auto nested = [this] {
        control.ProcessTasks();
        EXPECT_EQ(control.UpdateStatus(), UnitControl::PollOutcome::Skipped);
        control.SendAtOnce(";RP:HM");
    };

    // Inside a poll: the waiting command follows the poll, the Home is not lost.
    line.onExchange = [&](const std::string& what) {
        if (what == ";FW:SS?") {
            nested();
        }
    };
    // The poll log holds only the reopen and the one query, so nothing nested inside the poll
    // reached the line.
    EXPECT_EQ(control.UpdateStatus(), UnitControl::PollOutcome::Polled);
    EXPECT_EQ(line.log, (std::vector<std::string>{"REOPEN", ";FW:SS?"}));

    // Inside a batch.
    line.onExchange = [&](const std::string& what) {
        if (what == "SEND ;FW:HM") {
            nested();
        }
    };
    // The Home queued inside the poll goes out in this batch after the waiting command. The Home
    // queued inside this batch's own nested events waits for the next one.
    control.ProcessTasks();
    EXPECT_EQ(line.sent(), (std::vector<std::string>{";FW:HM", ";RP:HM"}))
        << "the batch takes what waited when it began, the Home from the poll included";

    // While a read waits (a box of the transport is open), nothing starts at all.
    line.onExchange = nullptr;
    // underWay makes the line report an exchange in progress. Nothing may touch the line then, not
    // even the reopen a poll would begin with.
    line.underWay = true;
    line.log.clear();
    nested();
    EXPECT_TRUE(line.log.empty());
    line.underWay = false;

    // Once the line is free, what the nested events asked for goes out, in order.
    line.log.clear();
    // Two Homes are left: one from the batch's nested events and one from the underWay round, sent
    // in the order they were queued.
    control.ProcessTasks();
    EXPECT_EQ(line.sent(), (std::vector<std::string>{";RP:HM", ";RP:HM"}));
}

TEST_F(UnitControlTest, StartUpHoldsEveryExchangeUntilItHasEnded) {
    registry.FilterWheelPresent = true;
    {
        // While the hold object lives, ticks send nothing and polls are skipped. Its end in the
        // closing brace frees the line.
        const auto hold = control.holdForStartUp();
        // What the read-back's values queue, then what a box opened during start-up lets
        // through: task ticks, a status tick, the polarizer's Home.
        control.QueuedCommandToPort(";AT:AP 10.0");
        control.ProcessTasks();
        EXPECT_EQ(control.UpdateStatus(), UnitControl::PollOutcome::Skipped);
        control.SendAtOnce(";RP:HM");
        control.ProcessTasks();
        EXPECT_TRUE(line.log.empty());
    }
    control.ProcessTasks();
    EXPECT_EQ(line.sent(), (std::vector<std::string>{";AT:AP 10.0", ";RP:HM"}));
}

// On a free line, SendAtOnce goes out at once, ahead of what already waited in the queue.
TEST_F(UnitControlTest, PolarizerHomeGoesOutAheadOfTheQueue) {
    control.QueuedCommandToPort(";A0:AP 5.0");
    control.SendAtOnce(";RP:HM");
    EXPECT_EQ(line.sent(), std::vector<std::string>{";RP:HM"});
    control.ProcessTasks();
    EXPECT_EQ(line.sent(), (std::vector<std::string>{";RP:HM", ";A0:AP 5.0"}));
}

// The log fixes the poll order. The two controllers are never asked. Judging by the reply keys in
// these tests, attenuator(0) is asked as AT and attenuator(n) from 1 on as A(n-1). Every poll
// begins with a reopen.
TEST_F(UnitControlTest, PollAsksEveryPresentModuleInOrderButNeverTheControllers) {
    registry.LaserControllerFound = true;
    registry.ModuleControllerPresent = true;
    registry.AperturePresent = true;
    registry.attenuator(0).Present = true;
    registry.attenuator(0).DecimalPosition = true;
    registry.attenuator(5).IsCube = true;
    registry.TubeLensPresent = true;
    registry.LaserAttenuatorPresent = true;
    registry.PolarizerPresent = true;
    registry.FilterWheelPresent = true;
    EXPECT_EQ(control.UpdateStatus(), UnitControl::PollOutcome::Polled);
    EXPECT_EQ(line.log, (std::vector<std::string>{"REOPEN", ";SL:SS?", ";AT:SS?", ";A4:SS?",
                                                  ";TL:SS?", ";LA:AT:SS?", ";RP:SS?", ";FW:SS?"}));

    ModuleRegistry none;
    FakeLine idle;
    // A core with no module present and empty events still reopens the port on a poll.
    UnitControl empty(none, idle, prompts, {});
    empty.UpdateStatus();
    EXPECT_EQ(idle.log, std::vector<std::string>{"REOPEN"}) << "no module: the poll only reopens";
}

// Words from attenuators marked DecimalPosition and from the laser attenuator are read as decimal,
// words from cubes as hexadecimal. Without a reply the decimal word goes to 0 and the hexadecimal
// one keeps 195 from the first case. An unreadable reply sets the same words and also raises the
// unreadable flag. "FFFFFFFF" reads as -1, every bit of the 32-bit word set.
TEST_F(UnitControlTest, StatusWordsAreReadDecimalOrHexadecimal) {
    registry.attenuator(1).Present = true;
    registry.attenuator(1).DecimalPosition = true;
    registry.attenuator(2).IsCube = true; // hexadecimal
    registry.LaserAttenuatorPresent = true;
    const struct {
        const char* decimalReply; // nullptr: no reply
        const char* hexReply;
        std::int32_t decimalWord;
        std::int32_t hexWord;
        bool decimalUnreadable;
        bool hexUnreadable;
    } cases[] = {
        {"12", "00C3", 12, 195, false, false},
        {nullptr, nullptr, 0, 195, false, false}, // no reply: decimal 0, hexadecimal keeps
        {"abc", " 00C4", 0, 195, true, true},     // not a number; a leading blank does not read
        {"33554432", "$FF", 33554432, 195, false, true}, // bit 25; "$" is not part of a bare reply
        {"-1", "FFFFFFFF", -1, -1, false, false},
    };
    for (const auto& c : cases) {
        line.replies.clear();
        if (c.decimalReply) {
            line.replies[";A0:SS"] = c.decimalReply;
            line.replies[";LA:AT:SS"] = c.decimalReply;
        }
        if (c.hexReply) {
            line.replies[";A1:SS"] = c.hexReply;
        }
        control.UpdateStatus();
        EXPECT_EQ(control.StatusWord(ModuleId::A0), c.decimalWord) << c.hexReply;
        // The replied flag follows whether any reply came, so an unreadable reply still counts as
        // replied.
        EXPECT_EQ(reads[ModuleId::LaserAttenuator],
                  std::pair(c.decimalWord, c.decimalReply != nullptr));
        EXPECT_EQ(control.StatusWord(ModuleId::A1), c.hexWord) << (c.hexReply ? c.hexReply : "-");
        // Any reply counts as one, readable or not; only silence is a poll without reply. A
        // reply that does not read says so: its word is none the module sent.
        EXPECT_EQ(reads[ModuleId::A0], std::pair(c.decimalWord, c.decimalReply != nullptr));
        EXPECT_EQ(reads[ModuleId::A1], std::pair(c.hexWord, c.hexReply != nullptr));
        EXPECT_EQ(unreadables[ModuleId::A0], c.decimalUnreadable) << c.hexReply;
        EXPECT_EQ(unreadables[ModuleId::A1], c.hexUnreadable) << c.hexReply;
    }
}

// Under the start-up hold even a direct line query is stamped StartUp. Queued commands default to
// Operator unless an origin is given, SendAtOnce uses Operator and the poll uses Poll. The last
// loop fills every slot and then overwrites the tenth with a Terminal command, so the count adds
// kSlots, the ninth stays Operator and the last is Terminal.
TEST_F(UnitControlTest, EachExchangeNamesWhoCausedIt) {
    registry.FilterWheelPresent = true;
    line.replies[";FW:SS"] = "4";
    using Seen = std::pair<std::string, ExchangeOrigin>;
    std::vector<Seen> seen;
    line.onExchange = [&](const std::string& e) { seen.emplace_back(e, control.origin()); };
    {
        const auto hold = control.holdForStartUp();
        EXPECT_EQ(control.origin(), ExchangeOrigin::StartUp);
        line.QueryCommand(";FW:ID"); // discovery talks to the line itself
    }
    control.QueuedCommandToPort(";FW:PS 2");
    control.QueuedCommandToPort(";FW:PS 3", ExchangeOrigin::Terminal);
    control.QueuedCommandToPort(";FW:HM");
    control.ProcessTasks();
    control.SendAtOnce(";RP:HM");
    control.UpdateStatus();
    // The tenth slot takes the newest command with its origin.
    for (int i = 0; i < CommandQueue::kSlots; ++i) {
        control.QueuedCommandToPort(";FW:PS 1");
    }
    control.QueuedCommandToPort(";FW:PS 4", ExchangeOrigin::Terminal);
    control.ProcessTasks();
    EXPECT_EQ(seen.at(0), Seen(";FW:ID?", ExchangeOrigin::StartUp));
    const std::vector<Seen> expected = {
        {"SEND ;FW:PS 2", ExchangeOrigin::Operator}, {"SEND ;FW:PS 3", ExchangeOrigin::Terminal},
        {"SEND ;FW:HM", ExchangeOrigin::Operator},   {"SEND ;RP:HM", ExchangeOrigin::Operator},
        {";FW:SS?", ExchangeOrigin::Poll},
    };
    ASSERT_EQ(seen.size(), 1 + expected.size() + CommandQueue::kSlots);
    EXPECT_EQ(std::vector(seen.begin() + 1, seen.begin() + 1 + std::ssize(expected)), expected);
    EXPECT_EQ(seen[seen.size() - 2].second, ExchangeOrigin::Operator);
    EXPECT_EQ(seen.back(), Seen("SEND ;FW:PS 4", ExchangeOrigin::Terminal));
}

// Only cubes have a box, and it follows bit 6: "0040" read as hexadecimal sets it for
// attenuator(3). The standard attenuator's decimal 64 sets no box. After a click, the first poll
// leaves the box alone and clears the pending flag, and the next poll shows the cleared bit.
TEST_F(UnitControlTest, CubeShutterBoxFollowsBitSixExceptRightAfterAClick) {
    registry.attenuator(3).IsCube = true;
    registry.attenuator(4).Present = true; // standard: no box to set
    line.replies[";A2:SS"] = "0040";
    line.replies[";A3:SS"] = "64";
    control.UpdateStatus();
    EXPECT_EQ(view.shutters, (std::vector<std::pair<int, bool>>{{3, true}}));

    registry.attenuator(3).ShutterClickPending = true; // the operator clicked
    line.replies[";A2:SS"] = "0000";
    control.UpdateStatus();
    EXPECT_EQ(view.shutters.size(), 1u) << "the first poll after a click leaves the box alone";
    EXPECT_FALSE(registry.attenuator(3).ShutterClickPending);
    control.UpdateStatus();
    EXPECT_EQ(view.shutters.back(), (std::pair<int, bool>{3, false}));
    EXPECT_TRUE(line.sent().empty()) << "a poll changing the box sends no shutter command";
}

// Each failed reopen returns PortLost and asks once. Yes leads to restart and No to exit, and no
// module is queried after the failed reopen.
TEST_F(UnitControlTest, LostPortAsksOnceThenRestartsOrExitsAndPollsNothing) {
    registry.FilterWheelPresent = true;
    line.reopens = false;
    prompts.answers = {Prompts::Answer::Yes, Prompts::Answer::No};
    EXPECT_EQ(control.UpdateStatus(), UnitControl::PollOutcome::PortLost);
    EXPECT_EQ(control.UpdateStatus(), UnitControl::PollOutcome::PortLost);
    EXPECT_EQ(ends, (std::vector<std::string>{"restart", "exit"}));
    EXPECT_EQ(prompts.textsOf("yesno"),
              (std::vector<QString>{"Port no longer available, restart?",
                                    "Port no longer available, restart?"}));
    EXPECT_EQ(line.log, (std::vector<std::string>{"REOPEN", "REOPEN"}));

    // After detachLine, every entry point leaves the line alone and the poll reports Skipped.
    control.detachLine();
    line.log.clear();
    control.QueuedCommandToPort("x");
    control.ProcessTasks();
    control.SendAtOnce(";RP:HM");
    EXPECT_EQ(control.UpdateStatus(), UnitControl::PollOutcome::Skipped);
    EXPECT_TRUE(line.log.empty()) << "a detached core never touches the line";
}

// Each list is in bit order: caption i belongs to bit i of the status word.
TEST(StatusLayout, CaptionsOfEveryLayoutInBitOrder) {
    using K = StatusLayout::Kind;
    const struct {
        K kind;
        QStringList captions;
    } layouts[] = {
        {K::Aperture,
         {"Reserved",       "X1 Active",     "X2 Active",      "Y1 Active",      "Y2 Active",
          "T Active",       "X1 Homing",     "X2 Homing",      "Y1 Homing",      "Y2 Homing",
          "T Homing",       "System Homing", "X1 Calibrated",  "X2 Calibrated",  "Y1 Calibrated",
          "Y2 Calibrated",  "T Calibrated",  "X1 In Position", "X2 In Position", "Y1 In Position",
          "Y2 In Position", "T In Position"}},
        {K::Attenuator,
         {"Motor Active", "Motor Homing", "Motor Calibrated", "Motor In Posiiton", "Shutter Active",
          "Shutter Initialized", "Shutter Open", "Shutter Closed", "Motor Stalled", "Motor Error"}},
        {K::Cube,
         {"Bus Active", "Motor Active", "Homing", "Motor Installed", "Motor Fault", "Limit A",
          "Shutter Closed", "Limit B"}},
        {K::TubeLens,
         {"Motor Active", "Motor Homing", "Motor Calibrated", "Motor In Posiiton", "Spare", "Spare",
          "Spare", "Spare", "Motor Stalled", "Motor Error"}},
        {K::LaserAttenuator,
         {"Motor Active", "Motor Homing", "Motor Calibrated", "Motor In Posiiton", "Motor Stalled",
          "Motor Error"}},
        {K::Polarizer, {"Motor Active", "Motor Homing", "Motor Calibrated", "Motor In Posiiton"}},
        {K::FilterWheel, {"Motor Active", "Motor Homing", "Motor Calibrated", "Motor In Posiiton"}},
    };
    for (const auto& l : layouts) {
        EXPECT_EQ(StatusLayout::captions(l.kind), l.captions) << static_cast<int>(l.kind);
    }
}

// 195 is bits 0, 1, 6 and 7. 0x3F0 is bits 4 to 9 of the tube lens list. Bit 25 lies past the
// polarizer's four items and ticks nothing, while -1 ticks every item.
TEST(StatusLayout, ItemIIsTickedForBitI) {
    using K = StatusLayout::Kind;
    const struct {
        K kind;
        std::int32_t word;
        QStringList ticked;
    } cases[] = {
        {K::Cube, 195, {"Bus Active", "Motor Active", "Shutter Closed", "Limit B"}},
        {K::LaserAttenuator, 16, {"Motor Stalled"}},
        {K::Attenuator, 16, {"Shutter Active"}},
        {K::Attenuator, 8, {"Motor In Posiiton"}},
        {K::Polarizer, 1 << 25, {}}, // beyond the list: no tick anywhere
        {K::TubeLens, 0x3F0, {"Spare", "Spare", "Spare", "Spare", "Motor Stalled", "Motor Error"}},
        {K::Aperture, 1, {"Reserved"}},
        {K::Aperture, 1 << 21, {"T In Position"}},
        {K::FilterWheel, -1, StatusLayout::captions(K::FilterWheel)}, // every bit set
        {K::Attenuator, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusLayout::setBits(c.kind, c.word), c.ticked) << c.word;
    }
    // Bit 31 is the sign; there is no item beyond it.
    const std::int32_t sign = std::numeric_limits<std::int32_t>::min();
    // ticked tests one bit. Bit 31 is the sign of the int32 word, and a bit number outside 0 to 31
    // is never ticked.
    EXPECT_TRUE(StatusLayout::ticked(sign, 31));
    EXPECT_FALSE(StatusLayout::ticked(sign, 30));
    EXPECT_FALSE(StatusLayout::ticked(-1, 32));
    EXPECT_FALSE(StatusLayout::ticked(-1, -1));
}

// runWhenFree hands the job the line only once the line is free and nothing queued waits ahead of
// it. A queueAs scope stamps every command queued inside it with its origin, overriding an
// explicit Terminal, and turns SendAtOnce on a taken line into a queued command.
TEST_F(UnitControlTest, AScriptsJobAndCommandsWaitForTheFreeLineAndCarryItsOrigin) {
    using Seen = std::pair<std::string, ExchangeOrigin>;
    std::vector<Seen> seen;
    line.onExchange = [&](const std::string& e) { seen.emplace_back(e, control.origin()); };
    int jobs = 0;
    const auto job = [&](LineExchange* l) {
        ++jobs;
        ASSERT_EQ(l, &line);
        l->QueryCommand(";FW:PS");
    };
    {
        const auto hold = control.holdForStartUp(); // the line is taken
        control.QueuedCommandToPort(";FW:PS 2");
        control.runWhenFree(job, ExchangeOrigin::Script);
        {
            const auto script = control.queueAs(ExchangeOrigin::Script);
            control.QueuedCommandToPort(";A3:HM", ExchangeOrigin::Terminal);
            control.SendAtOnce(";RP:HM"); // the line is taken: queued instead
        }
        control.QueuedCommandToPort(";FW:HM");
        EXPECT_TRUE(control.TasksPending());
        control.ProcessTasks();
        EXPECT_EQ(jobs, 0);
        EXPECT_TRUE(seen.empty());
    }
    // Five calls queued work under the hold (four commands and the job), and each asked for the
    // timer once.
    EXPECT_EQ(timerStarts, 5);
    control.ProcessTasks();
    EXPECT_EQ(jobs, 1);
    EXPECT_FALSE(control.TasksPending());
    // The commands go out in the order they were queued, and the job runs last with its query
    // stamped Script.
    const std::vector<Seen> expected = {
        {"SEND ;FW:PS 2", ExchangeOrigin::Operator}, {"SEND ;A3:HM", ExchangeOrigin::Script},
        {"SEND ;RP:HM", ExchangeOrigin::Script},     {"SEND ;FW:HM", ExchangeOrigin::Operator},
        {";FW:PS?", ExchangeOrigin::Script},
    };
    EXPECT_EQ(seen, expected);

    // Sent at once on a free line, the script's too, and a job with nothing waiting ahead of
    // it; a job left when the line goes gets none.
    seen.clear();
    {
        const auto script = control.queueAs(ExchangeOrigin::Script);
        control.SendAtOnce(";RP:HM");
    }
    // On a free line with nothing queued the job runs at once, and no timer start is asked for.
    control.runWhenFree(job, ExchangeOrigin::Script);
    EXPECT_EQ(jobs, 2) << "a free line with nothing queued runs the job at once";
    EXPECT_EQ(seen, (std::vector<Seen>{Seen("SEND ;RP:HM", ExchangeOrigin::Script),
                                       Seen(";FW:PS?", ExchangeOrigin::Script)}));
    EXPECT_EQ(timerStarts, 5) << "nothing waits, nothing ticks";
    LineExchange* given = &line;
    {
        const auto hold = control.holdForStartUp();
        control.runWhenFree([&](LineExchange* l) { given = l; }, ExchangeOrigin::Script);
        // A job still waiting when the line is detached is called with nullptr instead of a line.
        control.detachLine();
    }
    EXPECT_EQ(given, nullptr);
}
