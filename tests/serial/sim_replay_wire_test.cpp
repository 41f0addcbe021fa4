// The simulator answering from a debug log on real ptys: recorded replies in order per command,
// what it does with the rest (the model, the device's role, or nothing when strict), and the
// recorded delays.
#include "PortDir.h"
#include "SimSlaveLine.h"
#include "sim/ReplayLog.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace tavro::sim;
using tavro::test::PortDir;
using tavro::test::SimSlaveLine;
using namespace std::chrono_literals;
using Divergence = Simulator::Divergence;

namespace {

// A search that met a silent port first, then the unit, then a short session. Replies carry
// escaped control bytes.
const char* const kFieldLog = "Sent    : ;LC:ID?\r\n"
                              "Received(1000): \r\n"
                              "Sent    : ;LC:ID?\r\n"
                              "Received(9): WZ,Field Controller\r\n"
                              "Sent    : ;LC:SEC *******\r\n"
                              "Received(4): OK\r\n"
                              "Sent    : ;FW:FP?\r\n"
                              "Received(6): 4\r\n"
                              "Sent    : ;A0:AP?\r\n"
                              "Received(6): 77.5\r\n"
                              "Sent    : ;FW:FP?\r\n"
                              "Received(6): \\x025\\x7F\r\n";

class SimReplayTest : public ::testing::Test {
protected:
    // A silent device on COM1, the unit on COM2 (locked until it gets an unlock with any seven
    // digits), a foreign device answering "ERR" on COM3.
    void start(const std::string& text, Simulator::ReplayOptions options) {
        UnitConfig config = UnitConfig::fullUnit();
        config.locked = true;
        sim = std::make_unique<Simulator>(dir.path(), config, 2);
        sim->addSilentDevice(1);
        sim->addForeignDevice(3, "ERR");
        auto log = std::make_unique<ReplayLog>();
        ReplayLogReader reader([&](LoggedExchange&& e) { log->add(std::move(e)); }, {});
        reader.feed(text);
        reader.finish();
        sim->setReplay(std::move(log), options, [this](const Divergence& d) {
            std::lock_guard lock(mutex);
            divergences.push_back(d);
        });
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        for (int port : {1, 2, 3}) {
            lines[port] = std::make_unique<SimSlaveLine>(dir.entry(port));
            ASSERT_TRUE(lines[port]->ok());
        }
    }

    std::optional<std::string> ask(int port, const std::string& command,
                                   std::chrono::milliseconds timeout = 3000ms) {
        return lines[port]->ask(command, timeout);
    }

    std::vector<Divergence> reported() {
        std::lock_guard lock(mutex);
        return divergences;
    }

    PortDir dir;
    std::unique_ptr<Simulator> sim;
    std::map<int, std::unique_ptr<SimSlaveLine>> lines;
    std::mutex mutex;
    std::vector<Divergence> divergences;
};

struct Seen {
    Divergence::Kind kind;
    int port;
    std::string command;
    std::uint64_t line;
    std::size_t recorded;
    Divergence::Answer answer;
};

TEST_F(SimReplayTest, RecordedRepliesInOrderThenTheFallbackOrNothing) {
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "falling back");
        divergences.clear();
        start(kFieldLog, {.strict = strict});
        // The silent port takes the search's unanswered query, so the unit gets the next one.
        EXPECT_EQ(ask(1, ";LC:ID?", 300ms), std::nullopt);
        EXPECT_EQ(ask(2, ";LC:ID?"), "WZ,Field Controller");
        // Another code than the lab's: the masked unlock is matched by its position.
        EXPECT_EQ(ask(2, ";LC:SEC 1234567"), "OK");
        // Out of the recorded order across commands, in it per command.
        EXPECT_EQ(ask(2, ";A0:AP?"), "77.5");
        EXPECT_EQ(ask(2, ";FW:FP?"), "4");
        EXPECT_EQ(ask(2, ";FW:FP?"), std::string("\x02"
                                                 "5\x7F"));
        // The model heard the unlock that the log answered: had it not, this locked unit
        // would keep every module but the controller silent.
        EXPECT_TRUE(sim->ask(";FW:ID?").has_value());

        // What the log cannot answer.
        const auto moreFilter = ask(2, ";FW:FP?", strict ? 300ms : 3000ms);
        const auto notLogged = ask(2, ";A1:AP?", strict ? 300ms : 3000ms);
        const auto foreign = ask(3, ";TL:ID?", strict ? 300ms : 3000ms);
        EXPECT_EQ(ask(1, ";FW:FP?", 300ms), std::nullopt);
        if (strict) {
            EXPECT_EQ(moreFilter, std::nullopt);
            EXPECT_EQ(notLogged, std::nullopt);
            EXPECT_EQ(foreign, std::nullopt);
        } else {
            EXPECT_EQ(moreFilter, "1") << "the model's wheel";
            EXPECT_EQ(notLogged, "0.0") << "the model's attenuator";
            EXPECT_EQ(foreign, "ERR") << "the foreign device's text";
        }
        using K = Divergence::Kind;
        using A = Divergence::Answer;
        const std::vector<Seen> expected = {
            {K::UsedUp, 2, ";FW:FP?", 11, 2, strict ? A::Refused : A::Model},
            {K::NotHeld, 2, ";A1:AP?", 11, 0, strict ? A::Refused : A::Model},
            {K::NotHeld, 3, ";TL:ID?", 11, 0, strict ? A::Refused : A::Foreign},
            {K::UsedUp, 1, ";FW:FP?", 11, 2, strict ? A::Refused : A::Silent},
        };
        const auto seen = reported();
        ASSERT_EQ(seen.size(), expected.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].kind, expected[i].kind) << i;
            EXPECT_EQ(seen[i].port, expected[i].port) << i;
            EXPECT_EQ(seen[i].command, expected[i].command) << i;
            EXPECT_EQ(seen[i].line, expected[i].line) << i;
            EXPECT_EQ(seen[i].recorded, expected[i].recorded) << i;
            EXPECT_EQ(seen[i].answer, expected[i].answer) << i;
        }
        EXPECT_EQ(sim->replayUnused()->count, 0u);
        sim.reset();
    }
}

TEST_F(SimReplayTest, DivergencesSayWhereWhatAndHowAnswered) {
    using K = Divergence::Kind;
    using A = Divergence::Answer;
    const struct Case {
        Divergence d;
        const char* text;
    } cases[] = {
        {{K::UsedUp, 2, ";FW:SS?", 57, 3, A::Model, ""},
         "line 57: COM2 \";FW:SS?\" after its 3 recorded exchanges (the last on this line); "
         "answered by the model"},
        {{K::UsedUp, 2, ";LC:SEC *******", 5, 1, A::Refused, ""},
         "line 5: COM2 \";LC:SEC *******\" after its 1 recorded exchange (the last on this "
         "line); refused: no reply"},
        {{K::NotHeld, 1, ";XX:ID?", 0, 0, A::Silent, ""},
         "COM1 \";XX:ID?\" is not in the log (nothing replayed yet); no reply (a silent device)"},
        {{K::NotHeld, 4, ";A0:SS?", 12, 0, A::Foreign, "E\rR"},
         "line 12: COM4 \";A0:SS?\" is not in the log (replay is past this line); answered "
         "\"E\\x0DR\" (a foreign device)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.d.text(), c.text);
    }
    // A real unlock never shows its code in a report.
    start("", {.strict = true});
    EXPECT_EQ(ask(2, ";LC:SEC 7654321", 300ms), std::nullopt);
    ASSERT_EQ(reported().size(), 1u);
    EXPECT_EQ(reported()[0].command, ";LC:SEC *******");
    EXPECT_EQ(reported()[0].text().find("7654321"), std::string::npos);
}

TEST_F(SimReplayTest, RecordedDelaysOnlyWhenAsked) {
    const char* log = "Sent    : ;FW:FP?\r\nReceived(600): 4\r\n"
                      "Sent    : ;FW:FP?\r\nReceived(6000): 5\r\n";
    for (const bool timing : {true, false}) {
        SCOPED_TRACE(timing ? "with the recorded delays" : "at once");
        start(log, {.timing = timing});
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(ask(2, ";FW:FP?", 10000ms), "4");
        if (timing) {
            EXPECT_GE(std::chrono::steady_clock::now() - before, 600ms);
        } else {
            // Far sooner than the 6 s the lab's unit took.
            EXPECT_EQ(ask(2, ";FW:FP?", 3000ms), "5");
        }
        sim.reset();
    }
}

} // namespace
