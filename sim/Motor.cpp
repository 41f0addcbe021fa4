/*
 * Models an axis lazily: a move is stored as its from, to, start and end, and every query first
 * calls advance to apply what has finished by the given time.
 */
#include "Motor.h"

#include <algorithm>
#include <cmath>

namespace tavro::sim {

Motor::Motor(double position, double speed, double homePosition, bool calibrated)
    : speed_(speed > 0.0 ? speed : 1.0), home_(homePosition), from_(position), to_(position),
      calibrated_(calibrated) {}

void Motor::startMove(double from, double to, TimePoint start, Clock::duration shortest) {
    from_ = from;
    to_ = to;
    start_ = start;
    // Travel takes |to - from| / speed seconds, e.g. 10 units at speed 2 take 5 s; a home run
    // lasts at least `shortest`.
    auto travel = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::abs(to - from) / speed_));
    end_ = start + std::max(travel, shortest);
}

void Motor::advance(TimePoint now) {
    while (now >= end_ && (homing_ || queued_)) {
        if (homing_) {
            homing_ = false;
            calibrated_ = true;
        }
        if (queued_) {
            double target = *queued_;
            queued_.reset();
            // The queued move starts at the home run's end, not at now, so later positions follow
            // as if it had started on time; both flags are then clear, which ends the loop.
            startMove(to_, target, end_, Clock::duration::zero());
        }
    }
}

void Motor::moveTo(double target, TimePoint now) {
    advance(now);
    if (homing_) {
        queued_ = target;
        return;
    }
    startMove(position(now), target, now, Clock::duration::zero());
}

void Motor::home(TimePoint now, Clock::duration shortest) {
    advance(now);
    queued_.reset();
    startMove(position(now), home_, now, shortest);
    homing_ = true;
    calibrated_ = false;
}

double Motor::position(TimePoint now) {
    advance(now);
    // end_ <= start_ covers a zero-length move and the default times, where the fraction would
    // divide by zero.
    if (now >= end_ || end_ <= start_) {
        return to_;
    }
    double fraction =
        std::chrono::duration<double>(now - start_) / std::chrono::duration<double>(end_ - start_);
    return from_ + (to_ - from_) * fraction;
}

bool Motor::moving(TimePoint now) {
    advance(now);
    return now < end_;
}

bool Motor::homing(TimePoint now) {
    advance(now);
    return homing_;
}

bool Motor::calibrated(TimePoint now) {
    advance(now);
    return calibrated_;
}

} // namespace tavro::sim
