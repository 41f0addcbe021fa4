/*
 * Turns a module's status word into the verdict of a wait through the bit meanings of StatusBits.
 * Fault bits are tested first, so a fault wins over any motion, arrival or shutter bits.
 */
#include "ArrivalRule.h"

#include "control/StatusBits.h"

namespace tavro::ctl {

using Meaning = StatusBits::Meaning;

ArrivalRule::Verdict ArrivalRule::motion(StatusLayout::Kind kind, std::int32_t word) {
    if (StatusBits::any(kind, Meaning::Fault, word)) {
        return Verdict::Fault;
    }
    if (StatusBits::any(kind, Meaning::Active, word) ||
        StatusBits::any(kind, Meaning::Homing, word)) {
        return Verdict::Moving;
    }
    // Arrival needs every in-position bit the kind defines, so a single unset aperture blade keeps
    // the verdict Moving.
    return StatusBits::all(kind, Meaning::InPosition, word) ? Verdict::Arrived : Verdict::Moving;
}

ArrivalRule::Verdict ArrivalRule::shutter(StatusLayout::Kind kind, std::int32_t word, bool close) {
    if (StatusBits::any(kind, Meaning::Fault, word)) {
        return Verdict::Fault;
    }
    // When close is true, the shutter has arrived once the closed bit is set; when close is false,
    // once that bit is clear.
    return StatusBits::any(kind, Meaning::ShutterClosed, word) == close ? Verdict::Arrived
                                                                        : Verdict::Moving;
}

} // namespace tavro::ctl
