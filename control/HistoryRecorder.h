#pragma once

#include "ModuleId.h"
#include "StatusHistory.h"
#include "control/UnitSession.h"

#include <functional>

namespace tavro {

struct ModuleRegistry;

// Feeds the status history from a running session, as one of its observers: each module's poll
// and each command on the line (the poll's own queries are its samples, not marks), at the times
// the session stamped them, and tells its viewer that something was added.
class HistoryRecorder : public SessionObserver {
public:
    explicit HistoryRecorder(StatusHistory::Limits limits = {});

    // The bits' captions of the modules discovery found.
    void setKinds(const ModuleRegistry& registry);

    void exchanged(const ExchangeRecord& record) override;
    void statusSampled(const StatusSample& sample) override;

    // Called after every addition.
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

    const StatusHistory& history() const { return history_; }

private:
    void notify();

    StatusHistory history_;
    std::function<void()> changed_;
};

} // namespace tavro
