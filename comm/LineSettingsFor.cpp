/*
 * Maps a baud rate, parity and handshaking mode onto the serial line settings, starting from
 * LineSettings' defaults.
 */
#include "LineSettingsFor.h"

namespace tavro {

LineSettings lineSettingsFor(std::int32_t baud, TParity parity, THandshake handshake) {
    LineSettings s;
    s.baud = baud;
    // Any parity other than even or odd becomes no parity.
    s.parity = parity == parEven  ? SerialParity::Even
               : parity == parOdd ? SerialParity::Odd
                                  : SerialParity::None;
    switch (handshake) {
    case hsNone:
        break;
    case hsHardware:
        s.ctsOutputFlow = true;
        s.rts = ModemLine::Toggle;
        break;
    case hsAssertAll:
        s.dtr = ModemLine::Active;
        s.rts = ModemLine::Active;
        break;
    }
    return s;
}

} // namespace tavro
