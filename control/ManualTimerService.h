#pragma once

#include "control/TimerService.h"

#include <cstdint>
#include <vector>

namespace tavro {

// Timers on a clock that moves only when its owner says so: a program that drives the core
// step by step (tavro-ctl calls the queue and the poll itself) never lets it move, and a test
// moves it by hand and sees exactly which ticks fell due.
class ManualTimerService : public TimerService {
public:
    ManualTimerService() = default;
    ~ManualTimerService() override;
    ManualTimerService(const ManualTimerService&) = delete;
    ManualTimerService& operator=(const ManualTimerService&) = delete;

    std::unique_ptr<Timer> createTimer(std::function<void()> timeout) override;

    // Moves the clock `ms` forward, running every expiry that falls due on the way in time
    // order (a timer started or stopped by a timeout counts from then on).
    void advance(std::int64_t ms);
    std::int64_t nowMs() const { return now_; }
    // Timers running now.
    int activeCount() const;

private:
    class ManualTimer;
    friend class ManualTimer;

    std::vector<ManualTimer*> timers_;
    std::int64_t now_ = 0;
};

} // namespace tavro
