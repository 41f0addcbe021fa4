/*
 * Turns session events into history entries and calls the changed callback after each entry is
 * added.
 */
#include "HistoryRecorder.h"

namespace tavro {

HistoryRecorder::HistoryRecorder(StatusHistory::Limits limits) : history_(limits) {}

void HistoryRecorder::setKinds(const ModuleRegistry& registry) {
    history_.setKinds(registry);
    notify();
}

void HistoryRecorder::statusSampled(const StatusSample& sample) {
    history_.addSample(sample.timeMs, sample.module, sample.word, sample.replied);
    notify();
}

void HistoryRecorder::exchanged(const ExchangeRecord& record) {
    // The poll's queries already reach the history as samples through statusSampled, so they add
    // no exchange mark and no notification.
    if (record.origin == ExchangeOrigin::Poll) {
        return;
    }
    history_.addExchange(record.timeMs, record.origin, record.command);
    notify();
}

void HistoryRecorder::notify() {
    if (changed_) {
        changed_();
    }
}

} // namespace tavro
