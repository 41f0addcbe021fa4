#pragma once

#include <array>
#include <string>

namespace tavro {

// One attenuator address (AT, A0 to A5).
struct AttenuatorEntry {
    bool Present = false;         // a standard attenuator answered here
    bool IsCube = false;          // an attenuator with shutter ("Cube") answered here
    bool DecimalPosition = false; // positions as "0.0" text; otherwise hexadecimal tenths
    double Position = 0.0;        // last known position in percent

    bool present() const { return Present || IsCube; }
};

// What discovery found and what start-up read back: which modules the unit carries and how
// each is spoken to. Written by discovery and the read-back, read by the poll and the controls.
struct ModuleRegistry {
    bool LaserControllerFound = false;
    bool AperturePresent = false;
    bool ApertureThetaPresent = false;
    // AT, A0, A1, A2, A3, A4, A5: the order of kAttenuatorAddresses.
    std::array<AttenuatorEntry, 7> Attenuators{};
    bool TubeLensPresent = false;
    bool LaserAttenuatorPresent = false;
    bool PolarizerPresent = false;
    bool FilterWheelPresent = false;
    bool ModuleControllerPresent = false;
    // The identification reply the port scan accepted last; discovery shortens it in place.
    std::string IdentificationReply;
};

} // namespace tavro
