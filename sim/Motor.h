#pragma once

#include "SimClock.h"

#include <optional>

namespace tavro::sim {

// One motor axis that travels at a fixed speed. A home run travels to the home position, takes
// at least a given time and leaves the axis calibrated; a move ordered during a home run starts
// when the run has finished.
class Motor {
public:
    Motor(double position, double speed, double homePosition, bool calibrated);

    void moveTo(double target, TimePoint now);
    void home(TimePoint now, Clock::duration shortest);

    double position(TimePoint now);
    double target() const { return queued_.value_or(to_); }
    bool moving(TimePoint now);
    bool homing(TimePoint now);
    bool calibrated(TimePoint now);
    bool inPosition(TimePoint now) { return !moving(now); }

private:
    void advance(TimePoint now);
    void startMove(double from, double to, TimePoint start, Clock::duration shortest);

    double speed_;
    double home_;
    double from_;
    double to_;
    TimePoint start_{};
    TimePoint end_{};
    bool homing_ = false;
    bool calibrated_;
    std::optional<double> queued_;
};

} // namespace tavro::sim
