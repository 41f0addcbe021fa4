/*
 * Timers add themselves to the service's list when created and remove themselves when destroyed.
 * Each round of advance fires the earliest active timer that is due by the target time, until none
 * is. If the service is destroyed first, every remaining timer is cut loose and made inactive.
 */
#include "control/ManualTimerService.h"

#include <algorithm>

namespace tavro {

class ManualTimerService::ManualTimer : public Timer {
public:
    ManualTimer(ManualTimerService* service, std::function<void()> timeout)
        : service_(service), timeout_(std::move(timeout)) {}
    ~ManualTimer() override {
        if (service_) {
            auto& timers = service_->timers_;
            timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
        }
    }

    void setInterval(int ms) override { interval_ = std::max(ms, 0); }
    int interval() const override { return interval_; }
    void start() override {
        active_ = true;
        if (service_) {
            // An interval of 0 still falls due 1 ms later, so a running zero-interval timer cannot
            // fire forever at one instant inside advance.
            due_ = service_->now_ + std::max(interval_, 1);
        }
    }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }

    ManualTimerService* service_;
    std::function<void()> timeout_;
    int interval_ = 0;
    bool active_ = false;
    std::int64_t due_ = 0;
};

ManualTimerService::~ManualTimerService() {
    for (ManualTimer* timer : timers_) {
        timer->service_ = nullptr;
        timer->active_ = false;
    }
}

std::unique_ptr<Timer> ManualTimerService::createTimer(std::function<void()> timeout) {
    auto timer = std::make_unique<ManualTimer>(this, std::move(timeout));
    timers_.push_back(timer.get());
    return timer;
}

void ManualTimerService::advance(std::int64_t ms) {
    const std::int64_t end = now_ + std::max<std::int64_t>(ms, 0);
    for (;;) {
        ManualTimer* next = nullptr;
        for (ManualTimer* timer : timers_) {
            // On equal due times the timer created first wins, since only a strictly earlier due
            // time replaces the candidate.
            if (timer->active_ && timer->due_ <= end && (!next || timer->due_ < next->due_)) {
                next = timer;
            }
        }
        if (!next) {
            break;
        }
        now_ = next->due_;
        // Rescheduling before the call keeps the timer periodic unless the timeout stops or
        // restarts it. With a 100 ms timer, advance(250) fires at 100 and 200 and ends with the
        // clock at 250.
        next->due_ = now_ + std::max(next->interval_, 1);
        // The timeout may stop, restart or destroy any timer, this one included.
        const std::function<void()> timeout = next->timeout_;
        timeout();
    }
    now_ = end;
}

int ManualTimerService::activeCount() const {
    return static_cast<int>(
        std::count_if(timers_.begin(), timers_.end(), [](const ManualTimer* t) { return t->active_; }));
}

} // namespace tavro
