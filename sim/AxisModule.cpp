/*
 * Simulates a one-motor module from a Setup that fixes its address, position mnemonic, number
 * format, range and home. The four factory functions fill a Setup for the tube lens, polarizer,
 * filter wheel and laser attenuator. respond() then answers position queries and settings, homing,
 * the status word and, for the sub-addressed kind, the EN enable query, all from the motor's state
 * at the given time.
 */
#include "AxisModule.h"

#include "DeviceText.h"

#include <cmath>

namespace tavro::sim {

AxisModule::AxisModule(Setup setup, std::string identification, double position, double speed,
                       bool calibrated, Clock::duration homingTime)
    : Module(setup.address, std::move(identification)), setup_(std::move(setup)),
      motor_(position, speed, setup_.home, calibrated), homingTime_(homingTime) {}

AxisModule::Setup AxisModule::tubeLens() {
    Setup s;
    s.address = "TL";
    s.mnemonic = "WL";
    s.min = 1;
    s.max = 5;
    s.home = 1;
    return s;
}

AxisModule::Setup AxisModule::polarizer() {
    Setup s;
    s.address = "RP";
    s.mnemonic = "PA";
    s.format = Format::Tenths;
    s.min = -90;
    s.max = 90;
    s.home = 0;
    return s;
}

AxisModule::Setup AxisModule::filterWheel() {
    Setup s;
    s.address = "FW";
    s.mnemonic = "FP";
    s.min = 1;
    s.max = 5;
    s.home = 1;
    // With min 1, this makes "0" an accepted setting that moves nothing, while 1..5 remain the
    // only positions.
    s.zeroMeansNone = true;
    return s;
}

AxisModule::Setup AxisModule::laserAttenuator(std::optional<std::string> enabledReply) {
    Setup s;
    s.address = "LA";
    s.mnemonic = "AP";
    s.format = Format::Tenths;
    s.min = 0;
    s.max = 100;
    s.home = 0;
    s.subAddressed = true;
    // The enabled reply starts as given and changes with each EN setting.
    s.enabledReply = std::move(enabledReply);
    return s;
}

std::string AxisModule::positionText(TimePoint now) {
    double p = motor_.position(now);
    if (setup_.format == Format::Tenths) {
        // Tenths format prints rounded tenths, so 12.34 goes out as 123 tenths; integer format
        // prints the rounded value, so 2.6 gives 3.
        return DeviceText::tenths(std::lround(p * 10.0));
    }
    return std::to_string(std::lround(p));
}

int AxisModule::status(TimePoint now) {
    return bit(motor_.moving(now), 0) | bit(motor_.homing(now), 1) |
           bit(motor_.calibrated(now), 2) | bit(motor_.inPosition(now), 3) | forcedStatusBits();
}

std::optional<std::string> AxisModule::respond(const DeviceCommand& c, TimePoint now) {
    using Kind = DeviceCommand::Kind;
    // A sub-addressed module refuses commands without "AT:", and every other module refuses
    // commands with it.
    if (c.subAddress != setup_.subAddressed) {
        return kUnknown;
    }
    if (setup_.subAddressed && c.mnemonic == "EN") {
        if (c.kind == Kind::Query) {
            // The stored reply is returned as it stands, nullopt included.
            return setup_.enabledReply;
        }
        if (c.kind == Kind::Setting && (c.argument == "0" || c.argument == "1")) {
            setup_.enabledReply = c.argument;
            return kOk;
        }
        // An EN setting other than "0" or "1" is a bad argument; EN as an action or a malformed
        // command is unknown.
        return c.kind == Kind::Setting ? kBadArgument : kUnknown;
    }
    if (is(c, setup_.mnemonic.c_str(), Kind::Query)) {
        return positionText(now);
    }
    if (is(c, setup_.mnemonic.c_str(), Kind::Setting)) {
        std::optional<double> value;
        if (setup_.format == Format::Integer) {
            if (auto n = DeviceText::parseInteger(c.argument)) {
                value = double(*n);
            }
        } else if (auto x = DeviceText::parseNumber(c.argument)) {
            // Tenths values are rounded to one decimal before the range check: "45.26" becomes
            // 45.3.
            value = std::round(*x * 10.0) / 10.0;
        }
        // The filter wheel's zero answers OK ahead of the range check that would refuse it, and
        // moves nothing.
        if (value && setup_.zeroMeansNone && *value == 0.0) {
            return kOk;
        }
        if (!value || *value < setup_.min || *value > setup_.max) {
            return kBadArgument;
        }
        motor_.moveTo(*value, now);
        return kOk;
    }
    if (is(c, "HM", Kind::Action)) {
        motor_.home(now, homingTime_);
        return kOk;
    }
    if (is(c, "SS", Kind::Query)) {
        return std::to_string(status(now));
    }
    return kUnknown;
}

} // namespace tavro::sim
