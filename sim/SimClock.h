#pragma once

#include <chrono>

namespace tavro::sim {

// Motion runs on the monotonic clock; every behaviour takes "now" as an argument so that it
// can be driven with chosen instants.
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

} // namespace tavro::sim
