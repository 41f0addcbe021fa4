#pragma once

#include <array>
#include <string>
#include <vector>

namespace tavro {

// Ten slots of command text, filled from the first upward. When all ten are full, a new command
// replaces the one in the tenth slot and the first nine stay.
class CommandQueue {
public:
    static constexpr int kSlots = 10;

    void enqueue(std::string command);
    int QueuedCount() const { return QueuedCount_; }
    bool TasksPending() const { return TasksPending_; }
    // The waiting commands, oldest first; the queue is empty afterwards, so that commands
    // queued while this batch is being sent wait for the next one.
    std::vector<std::string> takeBatch();

private:
    std::array<std::string, kSlots> slots_{};
    int QueuedCount_ = 0;
    bool TasksPending_ = false;
};

} // namespace tavro
