#pragma once

#include "Clock.h"
#include "ExchangeOrigin.h"
#include "ModuleDiscovery.h"
#include "ModuleId.h"
#include "ModuleRegistry.h"
#include "PortScan.h"
#include "PortTable.h"
#include "UnitControl.h"

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavro {

class Communication;
class DebugLogSink;
class ModuleHandlers;
class Prompts;
class ReadBackView;
class TaskTicker;
class Timer;
class TimerService;
class TranscriptSink;
class TWZComPort;

// One module's part of a status poll, or a read of its status between polls.
struct StatusSample {
    std::int64_t timeMs = 0; // the wall clock, milliseconds since the epoch (UTC)
    ModuleId module = ModuleId::ModuleController;
    std::int32_t word = 0; // as the poll takes it (a module that did not reply reads 0, or
                           // a hexadecimal attenuator its previous word)
    bool replied = false;
    // A reply came that did not read as a word: `word` is none the module sent, as without a
    // reply.
    bool unreadable = false;
};

// One command on the line and its reply.
struct ExchangeRecord {
    enum class Outcome : std::uint8_t { Replied, NoReply };
    std::int64_t timeMs = 0; // when the command was written
    // As written, "?" of a query included; an unlock command's code masked as the terminal
    // shows it, so that no record holds it.
    std::string command;
    std::string reply; // trailing blanks removed; empty without a reply
    std::uint32_t elapsedMs = 0;
    Outcome outcome = Outcome::NoReply;
    ExchangeOrigin origin = ExchangeOrigin::Operator;
};

// Told what happens on a session's line. Every call comes from the event loop's thread, in the
// order the events happened; an observer may be added or removed from inside a call.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    // Each exchange, once its reply has come or its time ran out (discovery's too).
    virtual void exchanged(const ExchangeRecord&) {}
    // One module's word as soon as it is read: during a poll, or between polls for a script
    // that waits for the module's arrival.
    virtual void statusSampled(const StatusSample&) {}
    // A poll has read every present module: its samples in polling order.
    virtual void pollEnded(const std::vector<StatusSample>&) {}
    // The poll found the port gone; said before the operator is asked what to do.
    virtual void portLost() {}
    // The unit stopped answering (a poll in which no module replied: `silent`, since the time
    // of that poll) or answers again (`silent` false, since the time of the first reply).
    virtual void unitSilenceChanged(bool /*silent*/, std::int64_t /*sinceMs*/) {}
    // Commands and jobs waiting for the line changed (queued, sent, dropped).
    virtual void waitingChanged(int /*waiting*/) {}
    // Script clients connected to the panel's socket changed.
    virtual void scriptClientsChanged(int /*clients*/) {}
};

// The unit's line for any client, with or without a window: it owns the serial component, the
// transport, the port scan, the registry, the exchange guard and command queue with their task
// tick, the status poll and its timer, and the per-module handlers. It finds the unit (the
// panel's search, or a narrower scope), reads the modules' settings back, runs the queue and
// the poll, and publishes every exchange, poll sample and port loss to its observers.
//
// Timers come from the injected timer service: nothing ticks until start() and nothing polls
// unless asked, so a tool drives it step by step and a test turns a fake clock.
class UnitSession {
public:
    struct Services {
        Prompts& prompts;
        TimerService& timers;
        PortTable portTable{};
        PortScan::AccessCodeSource accessCode{};
        PortScan::Timings scanTimings{};
        DebugLogSink* log = nullptr;
        TranscriptSink* transcript = nullptr;
        std::function<QDateTime()> now{}; // the local time by default
        Clock::Tick tick{};               // Clock::tickMs by default
    };
    // What the operator chose when the poll found the port gone.
    struct Events {
        std::function<void()> restart{};
        std::function<void()> exit{};
    };
    static constexpr int kTaskIntervalMs = 5;
    static constexpr int kPollIntervalMs = 1000;

    UnitSession(Services services, Events events);
    ~UnitSession();
    UnitSession(const UnitSession&) = delete;
    UnitSession& operator=(const UnitSession&) = delete;

    void addObserver(SessionObserver* observer);
    void removeObserver(SessionObserver* observer);

    // The search: the laser system controller and the modules of `scope` on its ports, in the
    // panel's order. True when any module answered; its port stays open.
    bool search(DiscoveryProgress& progress, const ModuleDiscovery::Scope& scope = {});
    // Asks each module found for its settings and shows them (start-up's read-back).
    void readBack(ReadBackView& view);
    // The queue's tick from now (it stops itself when nothing waits) and, with `poll`, the
    // status poll every second.
    void start(bool poll);
    // One status poll now, unless the line is taken. The poll timer, when running, restarts
    // its second from the poll's end; after a port loss it stays stopped.
    UnitControl::PollOutcome poll();
    // Lets the port go: timers stopped for good, the core detached from the line, the serial
    // component closed. The objects stay until the session goes, so that a release from a box
    // opened inside an exchange leaves nothing on the stack dangling; they are no longer
    // handed out. Later calls do nothing.
    void release();
    bool released() const { return released_; }

    // Null once released.
    TWZComPort* port() const { return released_ ? nullptr : port_.get(); }
    Communication* transport() const { return released_ ? nullptr : transport_.get(); }
    PortScan* scan() const { return released_ ? nullptr : scan_.get(); }
    int portNumber() const;
    std::string devicePath() const;

    ModuleRegistry& registry() { return registry_; }
    const ModuleRegistry& registry() const { return registry_; }
    UnitControl& control() { return *control_; }
    ModuleHandlers& handlers() { return *handlers_; }
    Timer& statusTimer() { return *statusTimer_; }
    Timer& taskTimer() { return *taskTimer_; }
    // The queue's tick: the task timer's timeout.
    void processTasks();
    // The poll timer's timeout: skipped while a batch is under way.
    void statusTimerTimer();

private:
    class LineObserver;
    std::int64_t nowMs() const;
    template <typename Call> void publish(Call call);

    Services services_;
    Events events_;
    ModuleRegistry registry_;
    std::vector<SessionObserver*> observers_;
    std::unique_ptr<TWZComPort> port_;
    std::unique_ptr<Communication> transport_;
    std::unique_ptr<PortScan> scan_;
    std::unique_ptr<UnitControl> control_;
    std::unique_ptr<Timer> taskTimer_;
    std::unique_ptr<Timer> statusTimer_;
    std::unique_ptr<TaskTicker> ticker_;
    std::unique_ptr<ModuleHandlers> handlers_;
    std::vector<StatusSample> pollSamples_;
    ExchangeRecord writing_; // the exchange under way since its write
    bool lost_ = false;
    bool released_ = false;
};

} // namespace tavro
