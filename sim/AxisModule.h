#pragma once

#include "Module.h"
#include "Motor.h"

#include <optional>

namespace tavro::sim {

// A module with one motor and one position mnemonic: the tube lens (WL), the polarizer (PA),
// the filter wheel (FP) and the laser attenuator (AP, behind the sub-address "AT:", with its
// enabled query EN).
class AxisModule : public Module {
public:
    enum class Format { Integer, Tenths };

    struct Setup {
        std::string address;
        std::string mnemonic;
        Format format = Format::Integer;
        double min = 0.0;
        double max = 0.0;
        double home = 0.0;
        // The setting 0 is accepted and moves nothing (the filter wheel's "no position").
        bool zeroMeansNone = false;
        // Motor commands need the sub-address "AT:" (the laser attenuator).
        bool subAddressed = false;
        std::optional<std::string> enabledReply;
    };

    AxisModule(Setup setup, std::string identification, double position, double speed,
               bool calibrated, Clock::duration homingTime);

    static Setup tubeLens();
    static Setup polarizer();
    static Setup filterWheel();
    static Setup laserAttenuator(std::optional<std::string> enabledReply);

protected:
    std::optional<std::string> respond(const DeviceCommand& command, TimePoint now) override;

private:
    std::string positionText(TimePoint now);
    // Bits 0..3 (active, homing, calibrated, in position) are common to all four layouts;
    // stall and error are raised only as forced bits.
    int status(TimePoint now);

    Setup setup_;
    Motor motor_;
    Clock::duration homingTime_;
};

} // namespace tavro::sim
