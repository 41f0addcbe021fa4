#pragma once

#include <cstdint>

#include <QDateTime>

namespace tavro {

// The program's clocks: a monotonic millisecond tick for time budgets and elapsed times, and the
// local date and time for time stamps.
class Clock {
public:
    static std::uint32_t tickMs();
    static QDateTime localNow() { return QDateTime::currentDateTime(); }
};

} // namespace tavro
