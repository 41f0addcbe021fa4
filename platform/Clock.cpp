/*
 * Reads the steady clock in milliseconds, cut to 32 bits so it wraps around.
 */
#include "Clock.h"

#include <chrono>

namespace tavro {

std::uint32_t Clock::tickMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace tavro
