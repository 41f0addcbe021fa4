#pragma once

#include "SimClock.h"

namespace tavro::sim {

// An attenuator's shutter: it takes a short travel time to reach the ordered state and
// reports neither open nor closed on the way.
class Shutter {
public:
    explicit Shutter(bool closed) : closed_(closed) {}

    void order(bool closed, TimePoint now, Clock::duration travel) {
        if (closed != closed_) {
            closed_ = closed;
            end_ = now + travel;
        }
    }
    bool active(TimePoint now) const { return now < end_; }
    bool closed(TimePoint now) const { return closed_ && !active(now); }
    bool open(TimePoint now) const { return !closed_ && !active(now); }

private:
    bool closed_;
    TimePoint end_{};
};

} // namespace tavro::sim
