/*
 * Simulates a motorized attenuator with one position motor and a shutter, in the standard or the
 * Cube form. respond() reads and moves the position, homes, orders the shutter and builds the
 * status word. The Cube form adds FL and its own status layout, and with hex positions both the
 * position and the status travel as four hex digits.
 */
#include "Attenuator.h"

#include "DeviceText.h"

#include <cmath>

namespace tavro::sim {

Attenuator::Attenuator(std::string address, std::string identification,
                       const AttenuatorConfig& config, const MotionConfig& motion, bool calibrated)
    : Module(std::move(address), std::move(identification)), kind_(config.kind),
      hexPositions_(config.hexPositions), flReply_(config.flReply),
      motor_(config.position, motion.attenuatorSpeed, 0.0, calibrated),
      shutter_(config.shutterClosed), homingTime_(motion.homingTime),
      shutterTime_(motion.shutterTime) {}

// Tenths of a percent, 0..1000.
std::optional<long> Attenuator::parsePosition(const std::string& argument) const {
    // Hex arguments are taken as tenths directly; decimal ones are percent, so "45.6" becomes 456.
    // Anything outside 0..1000 is refused, for example "100.1", which gives 1001.
    std::optional<long> tenths;
    if (hex()) {
        tenths = DeviceText::parseHex(argument);
    } else if (auto value = DeviceText::parseNumber(argument)) {
        tenths = std::lround(*value * 10.0);
    }
    if (!tenths || *tenths < 0 || *tenths > 1000) {
        return std::nullopt;
    }
    return tenths;
}

int Attenuator::status(TimePoint now) {
    bool moving = motor_.moving(now);
    // In the Cube layout bits 0 and 3 are always set, bit 5 marks a position at or below 0 and bit
    // 7 one at or above 100.
    if (cube()) {
        double p = motor_.position(now);
        return bit(true, 0) | bit(moving, 1) | bit(motor_.homing(now), 2) | bit(true, 3) |
               bit(p <= 0.0, 5) | bit(shutter_.closed(now), 6) | bit(p >= 100.0, 7) |
               forcedStatusBits();
    }
    // In the standard layout bit 3 is the inverse of bit 0, bit 5 is always set and bits 4, 6 and
    // 7 follow the shutter.
    return bit(moving, 0) | bit(motor_.homing(now), 1) | bit(motor_.calibrated(now), 2) |
           bit(!moving, 3) | bit(shutter_.active(now), 4) | bit(true, 5) |
           bit(shutter_.open(now), 6) | bit(shutter_.closed(now), 7) | forcedStatusBits();
}

std::optional<std::string> Attenuator::respond(const DeviceCommand& c, TimePoint now) {
    using Kind = DeviceCommand::Kind;
    if (c.subAddress) {
        return kUnknown;
    }
    if (is(c, "AP", Kind::Query)) {
        // A position of 45.67 becomes 457 tenths, sent as four hex digits or as decimal tenths.
        long tenths = std::lround(motor_.position(now) * 10.0);
        return hex() ? DeviceText::hex(tenths, 4) : DeviceText::tenths(tenths);
    }
    if (is(c, "AP", Kind::Setting)) {
        auto tenths = parsePosition(c.argument);
        if (!tenths) {
            return kBadArgument;
        }
        motor_.moveTo(double(*tenths) / 10.0, now);
        return kOk;
    }
    if (is(c, "HM", Kind::Action)) {
        motor_.home(now, homingTime_);
        return kOk;
    }
    if (is(c, "SH", Kind::Setting)) {
        // Only "0" and "1" are accepted; "0" passes true to the shutter's order and "1" passes
        // false.
        if (c.argument != "0" && c.argument != "1") {
            return kBadArgument;
        }
        shutter_.order(c.argument == "0", now, shutterTime_);
        return kOk;
    }
    if (is(c, "SS", Kind::Query)) {
        int word = status(now);
        return hex() ? DeviceText::hex(word, 4) : std::to_string(word);
    }
    // FL is answered only by the Cube kind, with the configured reply as it stands.
    if (cube() && is(c, "FL", Kind::Query)) {
        return flReply_;
    }
    return kUnknown;
}

} // namespace tavro::sim
