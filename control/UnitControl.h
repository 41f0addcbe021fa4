#pragma once

#include "CommandQueue.h"
#include "ExchangeGuard.h"
#include "ExchangeOrigin.h"
#include "ModuleId.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace tavro {

class LineExchange;
class Prompts;
struct ModuleRegistry;

// Sets a cube attenuator's "Shutter Close" box from what a status poll read, without treating
// that as the operator's click. The status lists show the session's samples instead
// (SessionObserver), which say whether the module replied.
class StatusView {
public:
    virtual ~StatusView() = default;
    virtual void showShutterClosed(int attenuator, bool closed) = 0;
};

// The unit's line after start-up: the command queue and its batches, the status poll, and the
// commands that go out at once, all behind one exchange guard. It owns no timer; its owner
// calls ProcessTasks and UpdateStatus from its timers and starts the task timer when told that
// a command waits.
class UnitControl {
public:
    struct Events {
        std::function<void()> commandQueued; // start the task timer if it is not running
        std::function<void()> portLost;      // the poll found the port gone (before asking)
        std::function<void()> restart;       // the operator chose to restart after port loss
        std::function<void()> exit;          // ... or to end the program
        // One module's poll: the word as the poll takes it, whether any reply came, and whether
        // a reply came that did not read as a word.
        std::function<void(ModuleId id, std::int32_t word, bool replied, bool unreadable)>
            statusRead;
    };
    enum class PollOutcome { Polled, Skipped, PortLost };

    UnitControl(ModuleRegistry& registry, LineExchange& line, Prompts& prompts, Events events);

    void setStatusView(StatusView* view) { view_ = view; }

    // Files the command; never blocks and never touches the line. Inside queueAs() the command
    // is filed with that scope's origin, whatever `origin` says.
    void QueuedCommandToPort(std::string command, ExchangeOrigin origin = ExchangeOrigin::Operator);

    // A block of exchanges that needs the line to itself: it gets the line (null when the line
    // is gone for good) at once when the line is free and nothing waits, otherwise on a task
    // tick once the line is free, after the commands that were queued before it; its
    // exchanges carry `origin`.
    using Job = std::function<void(LineExchange* line)>;
    void runWhenFree(Job job, ExchangeOrigin origin);
    // Commands or jobs are waiting for a task tick.
    bool TasksPending() const { return queue_.TasksPending() || !jobs_.empty(); }

    // While the returned object lives, the commands that the handlers queue or send at once
    // are filed as `origin`'s (a script driving the operator's handlers).
    class OriginScope {
    public:
        OriginScope(UnitControl& control, ExchangeOrigin origin)
            : control_(control), previous_(control.queueingAs_) {
            control_.queueingAs_ = origin;
        }
        ~OriginScope() { control_.queueingAs_ = previous_; }
        OriginScope(const OriginScope&) = delete;
        OriginScope& operator=(const OriginScope&) = delete;

    private:
        UnitControl& control_;
        std::optional<ExchangeOrigin> previous_;
    };
    [[nodiscard]] OriginScope queueAs(ExchangeOrigin origin) { return {*this, origin}; }
    // Sends every command that waited when it began, oldest first, unless the line is taken
    // (a status poll, or a box's nested event loop inside an exchange); then they wait.
    void ProcessTasks();
    // One status poll of every present module in polling order. Skipped while the line is
    // taken; PortLost when the port could not be reopened (the operator has been asked and
    // the restart or exit has run: nothing may be polled after that).
    PollOutcome UpdateStatus();
    // Sends a command at once, ahead of the queue. While the line is taken it is queued
    // instead, so that it never cuts into another exchange and is not lost.
    void SendAtOnce(const std::string& command);

    // One module's status word, read and shown as the poll reads it, and told as a status read;
    // for a job that holds the line (a script's wait for arrival between two polls).
    struct StatusRead {
        std::int32_t word = 0;
        bool replied = false;
        // The reply did not read as a word: `word` is 0, or a hexadecimal attenuator's previous
        // one.
        bool unreadable = false;
    };
    StatusRead readStatus(LineExchange& line, ModuleId id);

    // Who caused the exchange under way: start-up while it holds the line, the poll, or the
    // origin of the queued command (or the operator's command sent at once) going out now.
    ExchangeOrigin origin() const;

    // Holds batches, polls and commands sent at once for as long as the returned scope lives:
    // the owner's start-up holds it from its first step to its last, so that the first batch
    // goes out on a task tick after start-up has returned to the event loop.
    [[nodiscard]] ExchangeGuard::Scope holdForStartUp() { return guard_.startUp(); }

    bool ProcessingTasks() const { return guard_.ProcessingTasks(); }
    bool UpdatingStatus() const { return guard_.UpdatingStatus(); }
    const CommandQueue& queue() const { return queue_; }
    std::int32_t StatusWord(ModuleId id) const {
        return statusWords_[static_cast<std::size_t>(index(id))];
    }
    // The line is gone (the program ends): later calls touch nothing, and the jobs still
    // waiting run at once without a line.
    void detachLine();

    ModuleRegistry& registry() { return registry_; }

private:
    StatusRead readStatusWord(LineExchange& line, ModuleId id);

    ModuleRegistry& registry_;
    Prompts& prompts_;
    Events events_;
    ExchangeGuard guard_;
    CommandQueue queue_;
    StatusView* view_ = nullptr;
    ExchangeOrigin sending_ = ExchangeOrigin::Operator;
    std::optional<ExchangeOrigin> queueingAs_;
    struct WaitingJob {
        Job job;
        ExchangeOrigin origin;
    };
    std::deque<WaitingJob> jobs_;
    std::array<std::int32_t, kModuleIdCount> statusWords_{};
};

} // namespace tavro
