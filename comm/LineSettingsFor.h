#pragma once

#include "SerialDevice.h"

#include <cstdint>

namespace tavro {

enum THandshake { hsNone, hsHardware, hsAssertAll };
enum TParity { parNone, parEven, parOdd };

// The line settings of a handshaking mode: 8 data bits, one stop bit, the parity bit generated
// but never checked, no software flow control.
//   hsNone:      DTR and RTS inactive, no flow control
//   hsHardware:  output waits for CTS, DTR inactive, RTS toggled around transmissions
//   hsAssertAll: DTR and RTS active, no flow control
LineSettings lineSettingsFor(std::int32_t baud, TParity parity, THandshake handshake);

} // namespace tavro
