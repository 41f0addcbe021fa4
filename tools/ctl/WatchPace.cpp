/*
 * Decides, poll by poll, whether a watch row is shown.
 */
#include "WatchPace.h"

#include <algorithm>

namespace tavro::ctl {

bool WatchPace::take(std::int64_t timeMs) {
    if (lastMs_) {
        const std::int64_t gap = timeMs - *lastMs_;
        shortestGapMs_ = shortestGapMs_ ? std::min(*shortestGapMs_, gap) : gap;
    }
    lastMs_ = timeMs;
    const std::int64_t slack = shortestGapMs_ ? *shortestGapMs_ / 2 : 0;
    // With an interval of 1000 and polls every 400 ms, the poll at 0 is shown and due becomes
    // 1000. At 400 the slack is 200, and 400 < 800 hides it. At 800 the poll is shown and due
    // becomes 2000.
    if (dueMs_ && timeMs < *dueMs_ - slack) {
        return false;
    }
    dueMs_ = dueMs_ ? std::max(*dueMs_, timeMs) + intervalMs_ : timeMs + intervalMs_;
    return true;
}

} // namespace tavro::ctl
