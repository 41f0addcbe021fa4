#pragma once

#include <cstdint>
#include <functional>

#include <QDateTime>

namespace tavro {

// The program's clocks: a monotonic millisecond tick for time budgets and elapsed times, and the
// local date and time for time stamps.
class Clock {
public:
    // A monotonic millisecond tick as the parts that measure time take it, so that a test can
    // hand them a clock of its own.
    using Tick = std::function<std::uint32_t()>;

    static std::uint32_t tickMs();
    static QDateTime localNow() { return QDateTime::currentDateTime(); }
};

} // namespace tavro
