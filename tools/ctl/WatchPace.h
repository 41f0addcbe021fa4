#pragma once

#include <cstdint>
#include <optional>

namespace tavro::ctl {

// Which of a running panel's polls `status --watch SECONDS` shows: rows come from the polls,
// one every SECONDS on average and at most one a poll. A poll is shown when it is the one
// nearest the time that is due (less than half the shortest gap between polls before it);
// the next time due is SECONDS later, or SECONDS after a poll that came later than due (the
// panel was busy), so that a stall is not made up with a burst of rows.
class WatchPace {
public:
    explicit WatchPace(std::int64_t intervalMs) : intervalMs_(intervalMs) {}

    // A poll at `timeMs` (not before the one before it): whether it is shown.
    bool take(std::int64_t timeMs);

private:
    std::int64_t intervalMs_;
    std::optional<std::int64_t> dueMs_;
    std::optional<std::int64_t> lastMs_;
    std::optional<std::int64_t> shortestGapMs_;
};

} // namespace tavro::ctl
