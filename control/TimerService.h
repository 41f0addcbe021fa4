#pragma once

#include "control/Timer.h"

#include <functional>
#include <memory>

namespace tavro {

// Where the core's timers come from: the event loop's timers in the programs, a clock turned by
// hand in tests.
class TimerService {
public:
    virtual ~TimerService() = default;
    // A stopped timer that calls `timeout` on each expiry.
    virtual std::unique_ptr<Timer> createTimer(std::function<void()> timeout) = 0;
};

} // namespace tavro
