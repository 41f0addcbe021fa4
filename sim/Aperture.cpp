/*
 * Simulates the motorized aperture with two size motors and an optional rotation motor. respond()
 * checks each command in turn: it reads or moves the sizes and the angle, homes every motor, or
 * builds the status word from each motor's state at the given time. Anything else, including any
 * sub-addressed command, answers kUnknown.
 */
#include "Aperture.h"

#include "DeviceText.h"

#include <cmath>

namespace tavro::sim {

Aperture::Aperture(std::string identification, const UnitConfig& config)
    : Module("SL", std::move(identification)), maxSize_(config.apertureMaxSize),
      x_(config.apertureX, config.motion.apertureSpeed, 0.0, config.startCalibrated),
      y_(config.apertureY, config.motion.apertureSpeed, 0.0, config.startCalibrated),
      homingTime_(config.motion.homingTime) {
    // The rotation motor exists only when the configuration asks for it, and every T-axis command
    // checks for it.
    if (config.apertureRotation) {
        theta_.emplace(config.apertureRotationPosition, config.motion.rotationSpeed, 0.0,
                       config.startCalibrated);
    }
}

// Sizes are reported to a hundredth of a unit.
std::string Aperture::sizeText(double size) {
    // 12.3456 becomes 1234.56, rounds to 1235 and prints as 12.35.
    return DeviceText::general(std::round(size * 100.0) / 100.0);
}

int Aperture::status(TimePoint now) {
    // Axis order in every group of bits: X1, X2, Y1, Y2, T.
    Motor* axes[5] = {&x_, &x_, &y_, &y_, theta_ ? &*theta_ : nullptr};
    int word = 0;
    bool anyHoming = false;
    for (int i = 0; i < 5; ++i) {
        if (!axes[i]) {
            continue;
        }
        Motor& m = *axes[i];
        bool homing = m.homing(now);
        anyHoming = anyHoming || homing;
        // Slot i sets moving at bit 1+i, homing at 6+i, calibrated at 12+i and in position at
        // 17+i: X1 uses 1, 6, 12 and 17, and T uses 5, 10, 16 and 21.
        word |= bit(m.moving(now), 1 + i) | bit(homing, 6 + i) | bit(m.calibrated(now), 12 + i) |
                bit(m.inPosition(now), 17 + i);
    }
    // Bit 11 is set while any motor is homing.
    return word | bit(anyHoming, 11) | forcedStatusBits();
}

std::optional<std::string> Aperture::respond(const DeviceCommand& c, TimePoint now) {
    using Kind = DeviceCommand::Kind;
    if (c.subAddress) {
        return kUnknown;
    }
    if (is(c, "SP", Kind::Query)) {
        return sizeText(x_.position(now)) + "," + sizeText(y_.position(now));
    }
    if (is(c, "SP", Kind::Setting)) {
        // Both sizes come in one argument, "x,y"; each must read and lie within 0..maxSize_, or
        // neither motor moves.
        auto comma = c.argument.find(',');
        if (comma == std::string::npos) {
            return kBadArgument;
        }
        auto x = DeviceText::parseNumber(c.argument.substr(0, comma));
        auto y = DeviceText::parseNumber(c.argument.substr(comma + 1));
        if (!x || !y || *x < 0 || *y < 0 || *x > maxSize_ || *y > maxSize_) {
            return kBadArgument;
        }
        x_.moveTo(*x, now);
        y_.moveTo(*y, now);
        return kOk;
    }
    if (is(c, "SZ", Kind::Query)) {
        return std::to_string(maxSize_);
    }
    if (theta_ && is(c, "SA", Kind::Query)) {
        // The angle reads back rounded to whole units.
        return DeviceText::general(std::round(theta_->position(now)));
    }
    if (theta_ && is(c, "SA", Kind::Setting)) {
        auto angle = DeviceText::parseNumber(c.argument);
        // Angles outside -450..450 are refused; a valid one is rounded before the move, so 12.6
        // moves to 13.
        if (!angle || *angle < -450 || *angle > 450) {
            return kBadArgument;
        }
        theta_->moveTo(std::round(*angle), now);
        return kOk;
    }
    if (is(c, "HM", Kind::Action)) {
        x_.home(now, homingTime_);
        y_.home(now, homingTime_);
        if (theta_) {
            theta_->home(now, homingTime_);
        }
        return kOk;
    }
    if (is(c, "SS", Kind::Query)) {
        return std::to_string(status(now));
    }
    return kUnknown;
}

} // namespace tavro::sim
