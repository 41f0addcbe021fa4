#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tavro::sim {

// Addresses of the seven attenuators, in the order of UnitConfig::attenuators.
inline constexpr std::array<const char*, 7> kAttenuatorAddresses = {"AT", "A0", "A1", "A2",
                                                                    "A3", "A4", "A5"};

enum class AttenuatorKind { Absent, Standard, Cube };

struct AttenuatorConfig {
    AttenuatorKind kind = AttenuatorKind::Absent;
    // Positions and the status word are exchanged as hexadecimal text (Cube only: a standard
    // attenuator always works in decimal).
    bool hexPositions = false;
    // What a Cube answers to the number-mode query "FL?"; nullopt: it does not answer at all.
    // A standard attenuator does not know the query and answers "?".
    std::optional<std::string> flReply = "1";
    double position = 0.0; // percent, 0..100
    bool shutterClosed = false;

    static AttenuatorConfig standard(double position = 0.0);
    // A Cube in decimal mode ("1") or hexadecimal mode ("0"); the FL reply can be changed
    // afterwards without changing the mode.
    static AttenuatorConfig cube(bool hexPositions, double position = 0.0);
};

// Motor speeds and durations of the emulated mechanics.
struct MotionConfig {
    double attenuatorSpeed = 50.0;              // percent per second (also the laser attenuator)
    double apertureSpeed = 1000.0;              // size units per second, each blade pair
    double rotationSpeed = 300.0;               // aperture rotation units per second
    double polarizerSpeed = 45.0;               // degrees per second
    double wheelSpeed = 2.0;                    // filter wheel and tube lens positions per second
    std::chrono::milliseconds homingTime{1000}; // shortest homing run
    std::chrono::milliseconds shutterTime{100};
};

// Everything the simulated unit is made of. Default-constructed: no module at all; use
// fullUnit() or demoUnit() as starting points.
struct UnitConfig {
    bool laserController = false; // LC
    bool aperture = false;        // SL
    bool apertureRotation = true;
    int apertureMaxSize = 2500;
    double apertureX = 1000.0;
    double apertureY = 1000.0;
    double apertureRotationPosition = 0.0; // -450..450

    std::array<AttenuatorConfig, 7> attenuators{}; // AT, A0..A5

    bool tubeLens = false; // TL
    int tubeLensPosition = 1;

    bool laserAttenuator = false; // LA
    // Reply to ";LA:AT:EN?"; nullopt: no reply.
    std::optional<std::string> laserEnabledReply = "1";
    double laserAttenuatorPosition = 0.0;

    bool polarizer = false; // RP
    double polarizerAngle = 0.0;

    bool filterWheel = false; // FW
    int filterPosition = 1;

    bool moduleController = false; // MC
    std::array<int, 2> illumination{0, 0};

    // Full identification replies by address ("LC", "SL", "AT", "A0".."A5", "TL", "LA", "RP",
    // "FW", "MC"), tag included; an address without an entry answers defaultIdentification().
    std::map<std::string, std::string> identification;

    // Seven digits expected by ";LC:SEC"; empty: any seven digits unlock.
    std::string accessCode;
    // Modules other than LC stay silent until LC has received the right ";LC:SEC".
    bool locked = false;
    // Transmit at the real line rate: 57600 baud, 11 bits a character.
    bool pacing = false;
    std::chrono::milliseconds replyDelay{0};
    std::string replyTerminator = "\r";
    // Motors start calibrated and in position; false: calibrated only after a home run.
    bool startCalibrated = true;
    MotionConfig motion;

    // All fourteen addresses, standard attenuators, aperture with rotation, laser attenuator
    // enabled.
    static UnitConfig fullUnit();
    // The unit of the demo: fullUnit() with a hexadecimal Cube at A2 (FL reply "0") and a
    // decimal Cube at A4 (FL reply "1").
    static UnitConfig demoUnit();

    std::string identificationOf(const std::string& address) const;
    bool attenuatorPresent(int index) const;
};

// "WZ," + a text that names the module; Cube attenuators contain "Cube".
std::string defaultIdentification(const std::string& address, AttenuatorKind kind);

// Index 0..6 of an attenuator address, or -1.
int attenuatorIndex(const std::string& address);

} // namespace tavro::sim
