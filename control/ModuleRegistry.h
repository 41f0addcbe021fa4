#pragma once

#include "ModuleId.h"

#include <array>
#include <cstdint>
#include <string>

namespace tavro {

// One attenuator address (AT, A0 to A5).
struct AttenuatorEntry {
    bool Present = false;         // a standard attenuator answered here
    bool IsCube = false;          // an attenuator with shutter ("Cube") answered here
    bool DecimalPosition = false; // positions as "0.0" text; otherwise hexadecimal tenths
    double Position = 0.0;        // last known position in percent
    // The operator clicked the "Shutter Close" box since the last poll of this attenuator, so
    // that poll leaves the box as the operator set it.
    bool ShutterClickPending = false;

    bool present() const { return Present || IsCube; }
};

// What discovery found and what start-up read back: which modules the unit carries, how each is
// spoken to, and the last setting sent to or read from each. Written by discovery, the read-back
// and the handlers; read by the poll and the handlers.
struct ModuleRegistry {
    bool LaserControllerFound = false;
    // The laser system controller's identification without its tag, as discovery read it.
    std::string LaserControllerIdentification;
    bool AperturePresent = false;
    bool ApertureThetaPresent = false;
    // AT, A0, A1, A2, A3, A4, A5: the order of kAttenuatorAddresses.
    std::array<AttenuatorEntry, 7> Attenuators{};
    bool TubeLensPresent = false;
    bool LaserAttenuatorPresent = false;
    bool PolarizerPresent = false;
    bool FilterWheelPresent = false;
    bool ModuleControllerPresent = false;
    // The identification reply the port scan accepted last, as received.
    std::string IdentificationReply;

    double ApertureTheta = 0.0;
    double ApertureX = 0.0;
    double ApertureY = 0.0;
    std::int32_t ApertureMaxSize = 0;
    std::int32_t TubeLensWavelength = 0; // 1-based
    double LaserAttenuatorPosition = 0.0;
    double PolarizerAngle = 0.0;
    std::int32_t FilterWheelPosition = 0; // 1-based
    double Illumination1 = 0.0;
    double Illumination2 = 0.0;

    AttenuatorEntry& attenuator(int index) {
        return Attenuators.at(static_cast<std::size_t>(index));
    }
    const AttenuatorEntry& attenuator(int index) const {
        return Attenuators.at(static_cast<std::size_t>(index));
    }

    // Whether discovery found the module (an attenuator of either kind counts).
    bool present(ModuleId id) const {
        if (const auto a = attenuatorIndex(id)) {
            return attenuator(*a).present();
        }
        switch (id) {
        case ModuleId::Aperture:
            return AperturePresent;
        case ModuleId::TubeLens:
            return TubeLensPresent;
        case ModuleId::LaserAttenuator:
            return LaserAttenuatorPresent;
        case ModuleId::Polarizer:
            return PolarizerPresent;
        case ModuleId::FilterWheel:
            return FilterWheelPresent;
        case ModuleId::ModuleController:
            return ModuleControllerPresent;
        default:
            return false;
        }
    }
    bool* presentFlag(ModuleId id) {
        switch (id) {
        case ModuleId::Aperture:
            return &AperturePresent;
        case ModuleId::TubeLens:
            return &TubeLensPresent;
        case ModuleId::LaserAttenuator:
            return &LaserAttenuatorPresent;
        case ModuleId::Polarizer:
            return &PolarizerPresent;
        case ModuleId::FilterWheel:
            return &FilterWheelPresent;
        case ModuleId::ModuleController:
            return &ModuleControllerPresent;
        default:
            return nullptr; // attenuators: their entry's Present and IsCube
        }
    }
};

} // namespace tavro
