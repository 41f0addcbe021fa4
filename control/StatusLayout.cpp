/*
 * Maps each kind of status word to its list of bit captions, where item i names bit i, and chooses
 * a module's kind from its id and, for attenuator slots, from the registry's IsCube flag.
 * setBits() joins captions() and ticked() to list the captions of the bits set in a word.
 */
#include "StatusLayout.h"

#include "ModuleRegistry.h"

namespace tavro {

QStringList StatusLayout::captions(Kind kind) {
    // Bits 0 to 3 are shared by the motor-based kinds, which append their own higher bits.
    const QStringList motor = {"Motor Active", "Motor Homing", "Motor Calibrated",
                               "Motor In Posiiton"};
    switch (kind) {
    case Kind::Aperture:
        return {"Reserved",       "X1 Active",      "X2 Active",      "Y1 Active",
                "Y2 Active",      "T Active",       "X1 Homing",      "X2 Homing",
                "Y1 Homing",      "Y2 Homing",      "T Homing",       "System Homing",
                "X1 Calibrated",  "X2 Calibrated",  "Y1 Calibrated",  "Y2 Calibrated",
                "T Calibrated",   "X1 In Position", "X2 In Position", "Y1 In Position",
                "Y2 In Position", "T In Position"};
    case Kind::Attenuator:
        return motor + QStringList{"Shutter Active", "Shutter Initialized", "Shutter Open",
                                   "Shutter Closed", "Motor Stalled",       "Motor Error"};
    case Kind::Cube:
        return {"Bus Active",  "Motor Active", "Homing",         "Motor Installed",
                "Motor Fault", "Limit A",      "Shutter Closed", "Limit B"};
    case Kind::TubeLens:
        return motor +
               QStringList{"Spare", "Spare", "Spare", "Spare", "Motor Stalled", "Motor Error"};
    case Kind::LaserAttenuator:
        return motor + QStringList{"Motor Stalled", "Motor Error"};
    case Kind::Polarizer:
    case Kind::FilterWheel:
        return motor;
    }
    // Reached only by a value outside the enumerators, which gets no captions.
    return {};
}

std::optional<StatusLayout::Kind> StatusLayout::kindOf(ModuleId id,
                                                       const ModuleRegistry& registry) {
    // Attenuator slots are settled here, before the switch, by whether the registry marks them as
    // cubes.
    if (const auto a = attenuatorIndex(id)) {
        return registry.attenuator(*a).IsCube ? Kind::Cube : Kind::Attenuator;
    }
    switch (id) {
    case ModuleId::Aperture:
        return Kind::Aperture;
    case ModuleId::TubeLens:
        return Kind::TubeLens;
    case ModuleId::LaserAttenuator:
        return Kind::LaserAttenuator;
    case ModuleId::Polarizer:
        return Kind::Polarizer;
    case ModuleId::FilterWheel:
        return Kind::FilterWheel;
    // Any id without a case, such as the module controller, has no status kind.
    default:
        return std::nullopt;
    }
}

bool StatusLayout::ticked(std::int32_t word, int item) {
    // The unsigned cast keeps the shift of bit 31 well defined; items outside 0 to 31 are never
    // ticked.
    return item >= 0 && item < 32 && ((static_cast<std::uint32_t>(word) >> item) & 1U) != 0;
}

QStringList StatusLayout::setBits(Kind kind, std::int32_t word) {
    const QStringList all = captions(kind);
    QStringList out;
    // Only bits with a caption are tested, so higher set bits are dropped. Example: word 195 sets
    // bits 0, 1, 6 and 7, giving Motor Active, Motor Homing, Shutter Open and Shutter Closed for
    // an attenuator.
    for (int i = 0; i < all.size(); ++i) {
        if (ticked(word, i)) {
            out << all[i];
        }
    }
    return out;
}

} // namespace tavro
