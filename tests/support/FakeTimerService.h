#pragma once

#include "control/TimerService.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tavro::test {

// Timers on a clock the test turns: advance() fires every expiry on the way, earliest first,
// as often as it falls due. `now` is also the tick a test may hand the port and the transport.
class FakeTimerService : public TimerService {
public:
    std::unique_ptr<Timer> createTimer(std::function<void()> timeout) override {
        auto timer = std::make_unique<FakeTimer>(*this, std::move(timeout));
        timers_.push_back(timer.get());
        return timer;
    }

    // Runs the clock `ms` milliseconds on.
    void advance(std::uint32_t ms) {
        const std::uint32_t end = now + ms;
        for (;;) {
            FakeTimer* next = nullptr;
            for (FakeTimer* t : timers_) {
                if (t->active_ && t->due_ <= end && (!next || t->due_ < next->due_)) {
                    next = t;
                }
            }
            if (!next) {
                break;
            }
            now = std::max(now, next->due_);
            next->due_ = now + static_cast<std::uint32_t>(std::max(next->interval_, 1));
            next->timeout_();
        }
        now = end;
    }

    std::uint32_t now = 0;

private:
    class FakeTimer : public Timer {
    public:
        FakeTimer(FakeTimerService& service, std::function<void()> timeout)
            : service_(service), timeout_(std::move(timeout)) {}
        ~FakeTimer() override { std::erase(service_.timers_, this); }
        void setInterval(int ms) override { interval_ = ms; }
        int interval() const override { return interval_; }
        void start() override {
            active_ = true;
            due_ = service_.now + static_cast<std::uint32_t>(std::max(interval_, 0));
        }
        void stop() override { active_ = false; }
        bool isActive() const override { return active_; }

        FakeTimerService& service_;
        std::function<void()> timeout_;
        int interval_ = 0;
        bool active_ = false;
        std::uint32_t due_ = 0;
    };

    std::vector<FakeTimer*> timers_;
};

} // namespace tavro::test
