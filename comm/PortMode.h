#pragma once

#include "LineSettingsFor.h"

#include <cstdint>
#include <string>

namespace tavro {

class TWZComPort;

// Everything that decides how the serial component behaves on the line, set as a whole for
// each use, so that the mode a port is in never depends on what ran before.
struct PortMode {
    std::int32_t baud = 57600;
    TParity parity = parEven;
    THandshake handshaking = hsNone;
    std::uint32_t responseTime = 1000;
    bool showErrors = true;
    std::string endOfResponse = "\r";

    // As the main window creates its component: errors are shown in boxes.
    static PortMode atCreation();
    // A search for the unit: no boxes, the given reply time-out.
    static PortMode scan(std::uint32_t responseTime);
    // A port the operator picked by hand: no boxes.
    static PortMode manualPort();
    // Working with the unit after start-up: 1000 ms replies, no boxes.
    static PortMode operation();

    // Applies every field; the property writers reopen an open port where a line setting
    // changed. Events are never processed during a read.
    void applyTo(TWZComPort& port) const;

    bool operator==(const PortMode&) const = default;
};

} // namespace tavro
