#include "CommandQueue.h"

namespace tavro {

void CommandQueue::enqueue(std::string command, ExchangeOrigin origin) {
    if (QueuedCount_ < kSlots) {
        ++QueuedCount_;
    }
    slots_[static_cast<std::size_t>(QueuedCount_ - 1)] = {std::move(command), origin};
    TasksPending_ = true;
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
