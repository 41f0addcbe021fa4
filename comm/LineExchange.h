#pragma once

#include "ValueFormat.h"

#include <cstdint>
#include <string>

namespace tavro {

// The exchanges the module logic needs of the line: a query with its reply, a command echoed in
// the terminal, whether an exchange is under way, and reopening the port. The transport
// implements it; tests put a scripted fake in its place.
class LineExchange {
public:
    virtual ~LineExchange() = default;

    // Sends the command with "?" and returns the reply without trailing blanks and line ends;
    // empty when nothing usable arrived or the exchange was refused.
    virtual std::string QueryCommand(const std::string& command) = 0;
    // Sends the command and echoes command and reply in the terminal.
    virtual void SendCommand(const std::string& command) = 0;
    // A read is waiting for its reply (a box opened by it may be running a nested event loop).
    virtual bool ExchangeUnderWay() const = 0;
    // Closes and opens the port again with its line settings; false when it cannot be opened.
    virtual bool ReopenPort() = 0;

    // The reply as an integer ("$" marks hexadecimal); 0 when empty or not a number.
    std::int32_t QueryInteger(const std::string& command) {
        return ValueFormat::integerOrZero(QueryCommand(command));
    }
    // The reply as a number with "." as decimal separator; 0 when empty or not a number.
    double QueryFloat(const std::string& command) {
        return ValueFormat::numberOrZero(QueryCommand(command));
    }
};

} // namespace tavro
