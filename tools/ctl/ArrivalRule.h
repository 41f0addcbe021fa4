#pragma once

#include "control/StatusLayout.h"

#include <cstdint>

namespace tavro::ctl {

// When a module that was told to move, home or switch its shutter has arrived, read from its
// status word through the bit meanings the core names (StatusBits).
//
// A motor has arrived when no axis is active or homing and the in-position bits are set: the
// one "Motor In Posiiton" bit of the single-motor kinds, and the four blade bits (X1, X2, Y1,
// Y2 In Position) of the aperture, whose rotation counts through "T Active" only, since an
// aperture without rotation need not report "T In Position". An attenuator with shutter
// ("Cube") has no in-position bit: it has arrived when "Motor Active" and "Homing" have
// cleared. Its shutter has arrived when "Shutter Closed" shows what was asked.
// "Motor Stalled", "Motor Error" and "Motor Fault" end the wait as a fault.
//
// The unit marks a motor active when it takes the command, before its reply, so the first
// poll after the reply already shows the motion.
class ArrivalRule {
public:
    enum class Verdict { Moving, Arrived, Fault };

    static Verdict motion(StatusLayout::Kind kind, std::int32_t word);
    static Verdict shutter(StatusLayout::Kind kind, std::int32_t word, bool close);
};

} // namespace tavro::ctl
