#pragma once

#include "LineAssembler.h"
#include "ReplayLog.h"
#include "SimClock.h"
#include "UnitConfig.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavro {
class PtyPair;
}

namespace tavro::sim {

class Unit;

// The simulated unit on pseudo-terminals. Each port is a pty pair whose slave is published as
// DIR/COM<n>: the unit on one port number, and optionally foreign devices on others that are
// either silent or answer every line with a fixed text that lacks the identification tag.
// A background thread serves all ports until stop() or destruction.
//
// Typical use in a test:
//   Simulator sim(dir, UnitConfig::fullUnit(), 3);
//   sim.addSilentDevice(1);
//   ASSERT_TRUE(sim.start());            // DIR/COM1 (silent) and DIR/COM3 (unit) now exist
//   ... open DIR/COM3 as a serial port, talk ...
//   sim.received(3);                     // every command line the unit got, in order
//   sim.setSilent(true);                 // fault controls work at any time, from any thread
//
// Every public function is thread-safe.
class Simulator {
public:
    enum class Role { Unit, Silent, Foreign };

    struct PortInfo {
        int number = 0;
        Role role = Role::Unit;
        std::string slavePath;      // empty once the port has vanished
        std::filesystem::path link; // DIR/COM<n>
    };

    // Replay of a debug log: what to do beyond answering the recorded replies in order.
    struct ReplayOptions {
        // A command the log does not hold, or holds no more replies for, gets no reply at all
        // (instead of the unit's own answer, or the foreign or silent device's).
        bool strict = false;
        // Each recorded reply waits as long after its command as the log shows it took.
        bool timing = false;
    };
    // A command that the log could not answer.
    struct Divergence {
        enum class Kind { NotHeld, UsedUp };
        enum class Answer { Model, Refused, Silent, Foreign };
        Kind kind = Kind::NotHeld;
        int port = 0;
        std::string command; // control bytes as "\xHH", an unlock's code as "*******"
        // UsedUp: the line of the last recorded exchange of the command. NotHeld: the line
        // of the exchange replayed last (0: none yet).
        std::uint64_t line = 0;
        std::size_t recorded = 0; // UsedUp: how many exchanges of it the log holds
        Answer answer = Answer::Model;
        std::string foreignReply;

        // "line 57: COM2 \";FW:SS?\" after its 3 recorded exchanges (the last on this line);
        // answered by the model".
        std::string text() const;
    };
    using DivergenceSink = std::function<void(const Divergence&)>;

    Simulator(std::filesystem::path portDir, UnitConfig config, int unitPort = 1);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Before start(): a device on `port` that never answers.
    void addSilentDevice(int port);
    // Before start(): a device on `port` that answers every line with `reply` (e.g. "OK",
    // "ERR").
    void addForeignDevice(int port, std::string reply);

    // Creates the directory if needed, one raw pty per port (its slave held open, so that the
    // line settings stay raw and the master never sees a hang-up while no client has the port
    // open), the links (a stale symlink of the same name is replaced; any other file is an
    // error) and the serving thread. On failure nothing is left behind and `error` says why.
    bool start(std::string* error = nullptr);
    // Ends the thread, closes every pty and removes the links this simulator made.
    void stop();
    bool running() const;

    int unitPort() const { return unitPort_; }
    std::vector<PortInfo> ports() const;
    std::string slavePath(int port) const;
    std::filesystem::path linkPath(int port) const;

    // Before start(): every port answers from a recorded debug log. The log does not say on
    // which port an exchange took place, so all ports take their replies from it in the order
    // they receive commands; a port falls back on its own role (the unit's model, a silent or
    // a foreign device) for what the log cannot answer, unless `options.strict`. The unit's
    // model still acts on every recorded command, so that its state follows the session.
    // `report` hears of every divergence, on the serving thread.
    void setReplay(std::unique_ptr<ReplayLog> log, ReplayOptions options, DivergenceSink report);
    // What the replayed log holds that has not been asked for; nullopt without a replay.
    std::optional<ReplayLog::Unused> replayUnused() const;

    // The command lines received on `port` (any role), without line ends, oldest first. The
    // newest kReceivedKept lines are kept, so that a long demo run does not grow without bound.
    std::vector<std::string> received(int port) const;
    void clearReceived();
    // Waits until `port` has received at least `count` lines since the start or the last
    // clearReceived(); false on timeout.
    bool waitForReceived(int port, std::size_t count, std::chrono::milliseconds timeout) const;

    // Hands a command line straight to the unit, bypassing the line, the log and the faults:
    // a way for a test to look at the unit's state (";A0:AP?").
    std::optional<std::string> ask(std::string_view line);

    // Faults. They affect the unit's port; pacing affects every port.
    // Silent: lines are still received and logged, but the unit neither acts nor answers.
    void setSilent(bool silent);
    bool silent() const;
    // One module of the unit falls silent (or answers again) while the others go on: lines to
    // `address` ("A0", "FW") are received and logged, but that module neither acts nor answers.
    // False for an address at which no module answers.
    bool setModuleSilent(const std::string& address, bool silent);
    // Bits that the status word of the module at `address` reports set on top of its own (a
    // stalled motor, a fault, a limit switch); 0 clears them. False for an address at which no
    // module answers.
    bool setStatusBits(const std::string& address, long bits);
    // Removes DIR/COM<n> and closes that pty: a client holding the port open sees a hang-up.
    // Returns false when there is no such (open) port. Done when the call returns.
    bool vanishPort(int port);
    // Brings a vanished port back under the same number, on a new pty (a new slave path), as
    // when an unplugged adapter is plugged in again. False when the port is open or unknown.
    bool restorePort(int port, std::string* error = nullptr);
    // Writes bytes to the port now, after any output still pending (port 0: the unit's).
    void sendGarbage(std::string bytes = defaultGarbage(), int port = 0);
    // Puts bytes in front of the unit's next reply.
    void garbleNextReply(std::string bytes = defaultGarbage());
    // The unit's next reply goes out in two writes, the second `pause` after the first.
    void splitNextReply(bool on = true,
                        std::chrono::milliseconds pause = std::chrono::milliseconds(100));
    // The one-shot faults above (garble, split) wait for the reply to `line` and go into it,
    // instead of into the next reply; after that reply, they go into the next one again.
    void aimReplyFaults(std::string line);
    // A one-shot fault (garble, split) that has not yet gone into a reply.
    bool replyFaultPending() const;
    // Bytes for `port` (0: the unit's) that wait to be written: a reply not yet due, garbage
    // not yet written.
    bool outputPending(int port = 0) const;
    // Every reply of the unit waits this long after its command.
    void setReplyDelay(std::chrono::milliseconds delay);
    // Writes byte by byte at 57600 baud with 11 bits a character (about 191 us per byte), and
    // answers no earlier than the command itself would have taken on the wire.
    void setPacing(bool on);

    // The same controls as text lines: "silent on|off", "mute ADDR on|off", "bits ADDR N",
    // "vanish N", "garbage [HEX ...]", "restore N", "garble [HEX ...]", "split [MS]", "delay MS",
    // "pace on|off". False with a reason in `error` for a line it does not understand.
    bool control(std::string_view line, std::string* error = nullptr);

    static std::string defaultGarbage();
    static constexpr std::chrono::nanoseconds kByteTime{190972}; // 11 bits at 57600 baud
    static constexpr std::size_t kReceivedKept = 100000;

private:
    struct Chunk {
        std::string data;
        std::size_t sent = 0;
        TimePoint notBefore{};
        Clock::duration pauseBefore{};
        bool started = false;
        TimePoint startAt{};
    };
    struct Port {
        int number = 0;
        Role role = Role::Unit;
        std::string reply;
        std::unique_ptr<PtyPair> pty;
        std::string slavePath;
        std::filesystem::path link;
        bool linked = false;
        bool hungUp = false;
        bool blocked = false;
        LineAssembler input;
        TimePoint lineStart{};
        std::deque<Chunk> out;
        TimePoint lineFreeAt{};
        std::deque<std::string> received;
        std::size_t receivedCount = 0;
        std::size_t lastLineLength = 0;
    };

    void addDevice(int number, Role role, std::string reply);
    void run();
    void runPendingTasks();
    void readPort(Port& port, TimePoint now);
    void onLine(Port& port, const std::string& line, TimePoint now);
    bool replayLine(Port& port, const std::string& line, TimePoint now);
    // Whether the one-shot faults go into the reply to `line`; they are used up when they do.
    bool takeOneShotFaults(const std::string& line);
    // `faults`: the reply delay applies; `oneShot`: the one-shot faults go into this reply;
    // `wait`: how long after its command the reply goes out at the earliest (a recorded delay).
    void queueReply(Port& port, const std::string& text, TimePoint now, bool faults,
                    bool oneShot = false, Clock::duration wait = {});
    std::optional<TimePoint> flushOutput(Port& port, TimePoint now);
    bool openPort(Port& port, std::string& error);
    void closePort(Port& port);
    void runInLoop(std::function<void()> task);
    void wake();
    Port* findPort(int number);

    std::filesystem::path portDir_;
    UnitConfig config_;
    int unitPort_;
    std::unique_ptr<Unit> unit_;

    mutable std::mutex mutex_;
    mutable std::condition_variable receivedCv_;
    std::condition_variable tasksDone_;
    std::map<int, Port> ports_;
    std::thread thread_;
    int wakeFd_ = -1;
    bool stopping_ = false;
    bool loopEnded_ = false;
    std::deque<std::function<void()>> tasks_;
    std::uint64_t tasksPosted_ = 0;
    std::uint64_t tasksCompleted_ = 0;
    std::string setupError_;

    bool silent_ = false;
    std::set<std::string> silentModules_;
    bool pacing_ = false;
    std::chrono::milliseconds replyDelay_{0};
    std::string garble_;
    bool splitNext_ = false;
    std::string faultAim_;
    std::chrono::milliseconds splitPause_{100};

    std::unique_ptr<ReplayLog> replay_;
    ReplayOptions replayOptions_;
    DivergenceSink replayReport_;
};

} // namespace tavro::sim
