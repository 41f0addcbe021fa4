#pragma once

#include <cstdint>
#include <string_view>

namespace tavro {

// Who caused an exchange on the line: an operator's control (a queued setting, a Home button),
// the command terminal, start-up (discovery and read-back), the status poll (with the status
// reads of a script's wait between polls: samples, as the poll's are), or a script driving the
// unit from outside the window.
enum class ExchangeOrigin : std::uint8_t { Operator, Terminal, StartUp, Poll, Script };

inline constexpr int kExchangeOriginCount = 5;

inline constexpr std::string_view originName(ExchangeOrigin origin) {
    switch (origin) {
    case ExchangeOrigin::Operator:
        return "operator";
    case ExchangeOrigin::Terminal:
        return "terminal";
    case ExchangeOrigin::StartUp:
        return "start-up";
    case ExchangeOrigin::Poll:
        return "poll";
    case ExchangeOrigin::Script:
        return "script";
    }
    return "";
}

} // namespace tavro
