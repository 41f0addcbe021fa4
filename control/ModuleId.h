#pragma once

#include "CommandSet.h"

#include <array>
#include <optional>

namespace tavro {

// The module kinds that have a panel, in the order in which the read-back places the panels and
// the status poll asks for status words. The seven attenuators follow each other in the order
// of kAttenuatorAddresses.
enum class ModuleId : int {
    Aperture,
    AT,
    A0,
    A1,
    A2,
    A3,
    A4,
    A5,
    TubeLens,
    LaserAttenuator,
    Polarizer,
    FilterWheel,
    ModuleController
};

inline constexpr int kModuleIdCount = 13;

inline constexpr std::array<ModuleId, kModuleIdCount> kAllModuleIds = {ModuleId::Aperture,
                                                                       ModuleId::AT,
                                                                       ModuleId::A0,
                                                                       ModuleId::A1,
                                                                       ModuleId::A2,
                                                                       ModuleId::A3,
                                                                       ModuleId::A4,
                                                                       ModuleId::A5,
                                                                       ModuleId::TubeLens,
                                                                       ModuleId::LaserAttenuator,
                                                                       ModuleId::Polarizer,
                                                                       ModuleId::FilterWheel,
                                                                       ModuleId::ModuleController};

inline constexpr int index(ModuleId id) {
    return static_cast<int>(id);
}

// The attenuator with table index 0 (AT) to 6 (A5).
inline constexpr ModuleId attenuatorModule(int attenuator) {
    return static_cast<ModuleId>(static_cast<int>(ModuleId::AT) + attenuator);
}

// 0 for AT to 6 for A5; nothing for the other modules.
inline constexpr std::optional<int> attenuatorIndex(ModuleId id) {
    const int i = static_cast<int>(id) - static_cast<int>(ModuleId::AT);
    if (i < 0 || i > 6) {
        return std::nullopt;
    }
    return i;
}

inline constexpr ModuleAddress addressOf(ModuleId id) {
    constexpr std::array<ModuleAddress, kModuleIdCount> addresses = {
        ModuleAddress::SL, ModuleAddress::AT, ModuleAddress::A0, ModuleAddress::A1,
        ModuleAddress::A2, ModuleAddress::A3, ModuleAddress::A4, ModuleAddress::A5,
        ModuleAddress::TL, ModuleAddress::LA, ModuleAddress::RP, ModuleAddress::FW,
        ModuleAddress::MC};
    return addresses[static_cast<std::size_t>(id)];
}

} // namespace tavro
