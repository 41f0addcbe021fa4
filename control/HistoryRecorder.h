#pragma once

#include "ExchangeOrigin.h"
#include "ModuleId.h"
#include "StatusHistory.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace tavro {

struct ModuleRegistry;

// Feeds the status history from a running session: each module's poll and each command on the
// line, stamped with the session's clock, and tells its viewer that something was added.
class HistoryRecorder {
public:
    // Milliseconds since the epoch (UTC).
    using Clock = std::function<std::int64_t()>;

    explicit HistoryRecorder(Clock now, StatusHistory::Limits limits = {});

    // The bits' captions of the modules discovery found.
    void setKinds(const ModuleRegistry& registry);
    // A module's poll; a poll without reply is a gap in its history.
    void statusRead(ModuleId id, std::int32_t word, bool replied);
    // A command written to the line; the poll's own queries are not kept.
    void exchangeSent(ExchangeOrigin origin, std::string_view command);

    // Called after every addition.
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

    const StatusHistory& history() const { return history_; }

private:
    void notify();

    Clock now_;
    StatusHistory history_;
    std::function<void()> changed_;
};

} // namespace tavro
