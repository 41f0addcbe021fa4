/*
 * Fills the slots in call order and hands them all out at once. A full queue overwrites only the
 * last slot, and takeBatch clears the count and the pending flag together.
 */
#include "CommandQueue.h"

namespace tavro {

void CommandQueue::enqueue(std::string command, ExchangeOrigin origin) {
    if (QueuedCount_ < kSlots) {
        ++QueuedCount_;
    }
    // With ten commands held, the count stays at 10, so the new command lands in slots_[9] and
    // replaces the one there.
    slots_[static_cast<std::size_t>(QueuedCount_ - 1)] = {std::move(command), origin};
    TasksPending_ = true;
}

bool CommandQueue::holds(ExchangeOrigin origin) const {
    for (int i = 0; i < QueuedCount_; ++i) {
        if (slots_[static_cast<std::size_t>(i)].origin == origin) {
            return true;
        }
    }
    return false;
}

std::vector<CommandQueue::Queued> CommandQueue::takeBatch() {
    std::vector<Queued> batch;
    if (TasksPending_) {
        batch.assign(slots_.begin(), slots_.begin() + QueuedCount_);
    }
    QueuedCount_ = 0;
    TasksPending_ = false;
    return batch;
}

} // namespace tavro
