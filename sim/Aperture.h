#pragma once

#include "Module.h"
#include "Motor.h"
#include "UnitConfig.h"

#include <optional>

namespace tavro::sim {

// The motorized aperture (SL): X size (blades X1 and X2), Y size (Y1 and Y2) and, on some
// units, a rotation axis T. Its status word has 22 bits: per axis active, homing, calibrated
// and in position, plus "System Homing".
class Aperture : public Module {
public:
    Aperture(std::string identification, const UnitConfig& config);

protected:
    std::optional<std::string> respond(const DeviceCommand& command, TimePoint now) override;

private:
    int status(TimePoint now);
    static std::string sizeText(double size);

    int maxSize_;
    Motor x_;
    Motor y_;
    std::optional<Motor> theta_;
    Clock::duration homingTime_;
};

} // namespace tavro::sim
