#pragma once

#include "ExchangeOrigin.h"

#include <array>
#include <string>
#include <vector>

namespace tavro {

// Ten slots of command text, filled from the first upward. When all ten are full, a new command
// replaces the one in the tenth slot and the first nine stay. Each command keeps who queued it,
// so that the history can tell the operator's controls from the terminal.
class CommandQueue {
public:
    static constexpr int kSlots = 10;

    struct Queued {
        std::string command;
        ExchangeOrigin origin = ExchangeOrigin::Operator;
        bool operator==(const Queued&) const = default;
    };

    void enqueue(std::string command, ExchangeOrigin origin = ExchangeOrigin::Operator);
    int QueuedCount() const { return QueuedCount_; }
    bool TasksPending() const { return TasksPending_; }
    // A command of `origin` waits (one that lost the tenth slot to a newer one does not).
    bool holds(ExchangeOrigin origin) const;
    // The waiting commands, oldest first; the queue is empty afterwards, so that commands
    // queued while this batch is being sent wait for the next one.
    std::vector<Queued> takeBatch();

private:
    std::array<Queued, kSlots> slots_{};
    int QueuedCount_ = 0;
    bool TasksPending_ = false;
};

} // namespace tavro
