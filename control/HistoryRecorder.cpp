#include "HistoryRecorder.h"

namespace tavro {

HistoryRecorder::HistoryRecorder(Clock now, StatusHistory::Limits limits)
    : now_(std::move(now)), history_(limits) {}

void HistoryRecorder::setKinds(const ModuleRegistry& registry) {
    history_.setKinds(registry);
    notify();
}

void HistoryRecorder::statusRead(ModuleId id, std::int32_t word, bool replied) {
    history_.addSample(now_(), id, word, replied);
    notify();
}

void HistoryRecorder::exchangeSent(ExchangeOrigin origin, std::string_view command) {
    if (origin == ExchangeOrigin::Poll) {
        return;
    }
    history_.addExchange(now_(), origin, command);
    notify();
}

void HistoryRecorder::notify() {
    if (changed_) {
        changed_();
    }
}

} // namespace tavro
