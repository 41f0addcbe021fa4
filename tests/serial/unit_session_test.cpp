/*
 * Tests a UnitSession against a simulated unit on port 3: the queued-command tick, the status
 * poll, port loss, observer removal and release. Timers come from a ManualTimerService, so time
 * moves only when a test calls advance, and the Log observer writes every published event into one
 * ordered list. Each test calls findUnit first: it runs discovery for A2 and the polarizer, then
 * clears the simulator's received lines and the log so only later traffic counts.
 */
#include "ModuleHandlers.h"
#include "NullServices.h"
#include "PortDir.h"
#include "control/ManualTimerService.h"
#include "control/UnitSession.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace tavro;
using namespace tavro::test;
using Lines = std::vector<std::string>;

namespace {

// Discards discovery progress; the tests only check the search result.
class NoProgress : public DiscoveryProgress {
public:
    void listChanged(const std::string&) override {}
    void checking(const std::string&) override {}
    void moduleFound(ModuleId, const std::string&) override {}
};

// Writes down everything the session publishes, in one list, so that order across kinds of
// events shows.
class Log : public SessionObserver {
public:
    void exchanged(const ExchangeRecord& r) override {
        exchanges.push_back(r);
        events.push_back("exchange " + r.command);
    }
    void statusSampled(const StatusSample& s) override {
        samples.push_back(s);
        events.push_back("sample");
    }
    void pollEnded(const std::vector<StatusSample>& s) override {
        polls.push_back(s);
        events.push_back("poll ended");
    }
    void portLost() override { events.push_back("port lost"); }

    std::vector<ExchangeRecord> exchanges;
    std::vector<StatusSample> samples;
    std::vector<std::vector<StatusSample>> polls;
    std::vector<std::string> events;
};

// Answers the port-loss question and writes the asking into the observer's list.
class AskingPrompts : public SilentPrompts {
public:
    explicit AskingPrompts(std::vector<std::string>& events) : events_(events) {}
    // Answering No leads the session to fire its exit event, which the port-loss test sees as the
    // last event.
    Answer askYesNo(const QString& text) override {
        events_.push_back("asked " + text.toStdString());
        return Answer::No;
    }

private:
    // Refers to the fixture's log.events, which is declared before the prompts that use it.
    std::vector<std::string>& events_;
};

// A session on the simulated unit (port 3), its timers on a clock that moves by hand.
class UnitSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The demo unit is served on port 3 of the temporary port directory.
        simulator = std::make_unique<sim::Simulator>(dir.path(), sim::UnitConfig::demoUnit(), 3);
        std::string error;
        ASSERT_TRUE(simulator->start(&error)) << error;
        session = std::make_unique<UnitSession>(
            UnitSession::Services{.prompts = prompts,
                                  .timers = timers,
                                  .portTable = PortTable(dir.path()),
                                  .scanTimings = {3000, 3000}},
            UnitSession::Events{.restart = [this] { log.events.push_back("restart"); },
                                .exit = [this] { log.events.push_back("exit"); }});
        session->addObserver(&log);
    }

    void findUnit() {
        NoProgress progress;
        ASSERT_TRUE(session->search(
            progress, {3, 3, std::vector<ModuleId>{ModuleId::A2, ModuleId::Polarizer}}));
        simulator->clearReceived();
        // Assigning a fresh Log keeps the same events vector object, so the reference held by
        // prompts stays valid.
        log = Log{};
    }

    PortDir dir;
    Log log;
    AskingPrompts prompts{log.events};
    ManualTimerService timers;
    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<UnitSession> session;
};

std::vector<ModuleId> modulesOf(const std::vector<StatusSample>& samples) {
    std::vector<ModuleId> out;
    for (const StatusSample& s : samples) {
        out.push_back(s.module);
    }
    return out;
}

} // namespace

TEST_F(UnitSessionTest, QueueAndPollRunOnTheInjectedClockAndArePublished) {
    findUnit();
    session->start(true);
    // With nothing queued the task timer stays idle and no line is written.
    timers.advance(500);
    EXPECT_FALSE(session->taskTimer().isActive()) << "nothing queued, nothing ticks";
    EXPECT_TRUE(simulator->received(3).empty()) << "nothing goes out unasked";

    // The angle change queues an exchange of Operator origin ahead of the script's command.
    ASSERT_TRUE(session->handlers().polarizerAngleChanged(30.0));
    session->control().QueuedCommandToPort(";A2:HM", ExchangeOrigin::Script);
    EXPECT_TRUE(simulator->received(3).empty()) << "queued commands wait for the tick";
    timers.advance(5);
    ASSERT_EQ(log.exchanges.size(), 2u);
    EXPECT_EQ(simulator->received(3), (Lines{log.exchanges[0].command, log.exchanges[1].command}))
        << "each command once, in the order queued";
    EXPECT_EQ(log.exchanges[1].command, ";A2:HM");
    EXPECT_EQ(log.exchanges[0].origin, ExchangeOrigin::Operator);
    EXPECT_EQ(log.exchanges[1].origin, ExchangeOrigin::Script);
    for (const ExchangeRecord& r : log.exchanges) {
        EXPECT_EQ(r.outcome, ExchangeRecord::Outcome::Replied) << r.command;
        EXPECT_FALSE(r.reply.empty()) << r.command;
    }
    EXPECT_FALSE(session->taskTimer().isActive()) << "the tick stops once the queue is empty";

    simulator->clearReceived();
    log = Log{};
    // 500 + 5 + 495 = 1000 ms after start(), when the first poll falls due.
    timers.advance(495); // the poll's second, counted from start()
    const std::vector<ModuleId> polled{ModuleId::A2, ModuleId::Polarizer};
    ASSERT_EQ(log.polls.size(), 1u);
    EXPECT_EQ(modulesOf(log.polls[0]), polled);
    EXPECT_EQ(modulesOf(log.samples), polled) << "each sample as soon as it is read";
    EXPECT_EQ(log.events.back(), "poll ended");
    for (const StatusSample& s : log.polls[0]) {
        EXPECT_TRUE(s.replied);
        // The published word matches what control reports, so the poll stores each word before the
        // poll ends.
        EXPECT_EQ(s.word, session->control().StatusWord(s.module));
    }
    ASSERT_EQ(log.exchanges.size(), 2u);
    for (const ExchangeRecord& r : log.exchanges) {
        EXPECT_EQ(r.origin, ExchangeOrigin::Poll) << r.command;
    }
    EXPECT_EQ(simulator->received(3),
              (Lines{log.exchanges[0].command, log.exchanges[1].command}));

    timers.advance(3000);
    // The three seconds past the first poll add three more, four in all.
    EXPECT_EQ(log.polls.size(), 4u) << "one poll a second";
}

TEST_F(UnitSessionTest, PortLossIsToldOnceBeforeTheQuestionAndEndsThePolling) {
    findUnit();
    session->start(true);
    ASSERT_TRUE(simulator->vanishPort(3));
    // The next poll finds the port gone, which publishes the loss, asks the operator and, on No,
    // exits.
    timers.advance(1000);
    const auto lost = std::find(log.events.begin(), log.events.end(), "port lost");
    ASSERT_NE(lost, log.events.end());
    ASSERT_NE(lost + 1, log.events.end());
    EXPECT_EQ(*(lost + 1), "asked Port no longer available, restart?")
        << "observers hear of the loss before the operator is asked";
    EXPECT_EQ(log.events.back(), "exit");
    EXPECT_FALSE(session->statusTimer().isActive());

    const auto events = log.events.size();
    timers.advance(5000);
    EXPECT_EQ(log.events.size(), events) << "no poll after the loss";
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "port lost"), 1);
}

TEST_F(UnitSessionTest, ObserversMayLeaveFromInsideACallAndReleaseEndsEverything) {
    // Leaves at its first exchange, taking the main log with it: neither hears of later ones.
    class Leaving : public SessionObserver {
    public:
        Leaving(UnitSession& s, SessionObserver& other) : session(s), other(other) {}
        // Removing both observers here also keeps the main log, registered after this one, from
        // hearing even the first exchange.
        void exchanged(const ExchangeRecord&) override {
            ++calls;
            session.removeObserver(this);
            session.removeObserver(&other);
        }
        UnitSession& session;
        SessionObserver& other;
        int calls = 0;
    };
    findUnit();
    Leaving leaving(*session, log);
    session->removeObserver(&log);
    session->addObserver(&leaving);
    session->addObserver(&log);
    session->control().QueuedCommandToPort(";A2:HM");
    session->control().QueuedCommandToPort(";A2:HM");
    // processTasks runs the queue directly, without a timer tick; both commands still reach the
    // line with no observer left.
    session->processTasks();
    EXPECT_EQ(leaving.calls, 1);
    EXPECT_TRUE(log.exchanges.empty()) << "an observer removed during the call is not told";
    EXPECT_EQ(simulator->received(3).size(), 2u);

    session->start(true);
    // Release drops the port and stops every timer, so the later queued command and the 5000 ms
    // advance send nothing.
    session->release();
    EXPECT_TRUE(session->released());
    EXPECT_EQ(session->port(), nullptr);
    EXPECT_EQ(timers.activeCount(), 0);
    session->control().QueuedCommandToPort(";A2:HM");
    timers.advance(5000);
    EXPECT_EQ(simulator->received(3).size(), 2u) << "nothing reaches the line once released";
}
