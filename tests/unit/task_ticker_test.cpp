#include "FakeLine.h"
#include "ModuleRegistry.h"
#include "QtPrinters.h"
#include "ScriptedPrompts.h"
#include "TaskTicker.h"
#include "UnitControl.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tavro;
using namespace tavro::test;

namespace {

// The panel's queue and line, ticked through a timer that only records whether it runs.
class TaskTickerTest : public ::testing::Test {
protected:
    TaskTickerTest() {
        UnitControl::Events events;
        events.commandQueued = [this] { ticker->commandQueued(); };
        control = std::make_unique<UnitControl>(registry, line, prompts, std::move(events));
        ticker = std::make_unique<TaskTicker>(
            *control, TaskTicker::Timer{.start =
                                            [this] {
                                                active = true;
                                                ++starts;
                                            },
                                        .stop = [this] { active = false; },
                                        .isActive = [this] { return active; }});
    }

    ModuleRegistry registry;
    FakeLine line;
    ScriptedPrompts prompts;
    bool active = false;
    int starts = 0;
    std::unique_ptr<UnitControl> control;
    std::unique_ptr<TaskTicker> ticker;
};

} // namespace

TEST_F(TaskTickerTest, TicksOnlyWhileCommandsWait) {
    // The tick after start-up finds nothing waiting and stops.
    ticker->startTicking();
    EXPECT_TRUE(active);
    ticker->tick();
    EXPECT_FALSE(active);
    EXPECT_TRUE(line.log.empty());

    // A queued command starts it and goes out at the next tick; a second one keeps the
    // interval that runs.
    control->QueuedCommandToPort(";A0:AP 5.0");
    EXPECT_TRUE(active);
    control->QueuedCommandToPort(";A1:AP 6.0");
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(line.log.empty()) << "queueing never touches the line";
    ticker->tick();
    EXPECT_EQ(line.sent(), (std::vector<std::string>{";A0:AP 5.0", ";A1:AP 6.0"}));
    EXPECT_FALSE(active);
}

TEST_F(TaskTickerTest, WhatABatchOrAHeldLineLeftWaitingKeepsTheTickGoing) {
    // A box inside the batch: the operator queues, and the timer fires in its nested loop.
    control->QueuedCommandToPort("first");
    line.onExchange = [this](const std::string& what) {
        if (what == "SEND first") {
            control->QueuedCommandToPort("late");
            ticker->tick();
            EXPECT_TRUE(active) << "the refused tick leaves the command waiting";
        }
    };
    ticker->tick();
    line.onExchange = nullptr;
    EXPECT_EQ(line.sent(), std::vector<std::string>{"first"});
    EXPECT_TRUE(active);
    ticker->tick();
    EXPECT_EQ(line.sent(), (std::vector<std::string>{"first", "late"}));
    EXPECT_FALSE(active);

    // Start-up holds the line: its ticks are refused and go on until it has ended.
    {
        const auto hold = control->holdForStartUp();
        control->QueuedCommandToPort(";AT:AP 10.0");
        ticker->tick();
        EXPECT_TRUE(active);
    }
    ticker->startTicking();
    ticker->tick();
    EXPECT_EQ(line.sent().back(), ";AT:AP 10.0");
    EXPECT_FALSE(active);
}

TEST_F(TaskTickerTest, NothingTicksOnceTheLineIsGone) {
    control->QueuedCommandToPort("waiting");
    ticker->stopForGood();
    control->detachLine();
    EXPECT_FALSE(active);
    for (const auto& step :
         {+[](TaskTicker& t) { t.tick(); }, +[](TaskTicker& t) { t.commandQueued(); },
          +[](TaskTicker& t) { t.startTicking(); }}) {
        step(*ticker);
        EXPECT_FALSE(active);
    }
}
