#pragma once

#include "control/StatusLayout.h"

#include <cstdint>

namespace tavro {

// What the bits of each kind's status word mean to the program, named once for every client
// (the panel's shutter boxes and fault marks, the tool's wait for arrival): which bits report a
// motor moving or homing, in position, a fault, a limit switch reached, the shutter closed.
class StatusBits {
public:
    enum class Meaning { Active, Homing, InPosition, Fault, Limit, ShutterClosed };

    // The bits of `kind`'s word with `meaning`; 0 where the kind reports none. An aperture's
    // in-position bits are its four blades': one without rotation need not report "T In
    // Position", and its rotation's motion shows in "T Active".
    static constexpr std::uint32_t mask(StatusLayout::Kind kind, Meaning meaning) {
        using K = StatusLayout::Kind;
        constexpr std::uint32_t motorActive = 1U << 0;
        constexpr std::uint32_t motorHoming = 1U << 1;
        constexpr std::uint32_t motorInPosition = 1U << 3;
        switch (meaning) {
        case Meaning::Active:
            return kind == K::Aperture ? 0x3EU : kind == K::Cube ? 1U << 1 : motorActive;
        case Meaning::Homing:
            return kind == K::Aperture ? 0xFC0U : kind == K::Cube ? 1U << 2 : motorHoming;
        case Meaning::InPosition:
            return kind == K::Aperture ? 0x1E0000U : kind == K::Cube ? 0U : motorInPosition;
        case Meaning::Fault:
            switch (kind) {
            case K::Attenuator:
            case K::TubeLens:
                return 3U << 8; // stalled, error
            case K::LaserAttenuator:
                return 3U << 4;
            case K::Cube:
                return 1U << 4;
            default:
                return 0U;
            }
        case Meaning::Limit:
            // Only the attenuator with shutter reports its limit switches.
            return kind == K::Cube ? (1U << 5) | (1U << 7) : 0U;
        case Meaning::ShutterClosed:
            return kind == K::Attenuator ? 1U << 7 : kind == K::Cube ? 1U << 6 : 0U;
        }
        return 0U;
    }

    // Whether `word` has any bit of the meaning set.
    static constexpr bool any(StatusLayout::Kind kind, Meaning meaning, std::int32_t word) {
        return (static_cast<std::uint32_t>(word) & mask(kind, meaning)) != 0;
    }
    // Whether `word` has every bit of the meaning set (true where the kind has none).
    static constexpr bool all(StatusLayout::Kind kind, Meaning meaning, std::int32_t word) {
        const std::uint32_t m = mask(kind, meaning);
        return (static_cast<std::uint32_t>(word) & m) == m;
    }
};

} // namespace tavro
