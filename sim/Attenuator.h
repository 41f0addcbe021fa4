#pragma once

#include "Module.h"
#include "Motor.h"
#include "Shutter.h"
#include "UnitConfig.h"

namespace tavro::sim {

// A motorized attenuator at AT or A0..A5: the standard kind (decimal positions, ten status
// bits) or the Cube kind (with its own eight-bit status layout, a number-mode query FL, and
// positions either decimal or as hexadecimal tenths).
class Attenuator : public Module {
public:
    Attenuator(std::string address, std::string identification, const AttenuatorConfig& config,
               const MotionConfig& motion, bool calibrated);

protected:
    std::optional<std::string> respond(const DeviceCommand& command, TimePoint now) override;

private:
    bool cube() const { return kind_ == AttenuatorKind::Cube; }
    bool hex() const { return cube() && hexPositions_; }
    std::optional<long> parsePosition(const std::string& argument) const;
    int status(TimePoint now);

    AttenuatorKind kind_;
    bool hexPositions_;
    std::optional<std::string> flReply_;
    Motor motor_;
    Shutter shutter_;
    Clock::duration homingTime_;
    Clock::duration shutterTime_;
};

} // namespace tavro::sim
