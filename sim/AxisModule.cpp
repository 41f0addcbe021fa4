#include "AxisModule.h"

#include "DeviceText.h"

#include <cmath>

namespace tavro::sim {

AxisModule::AxisModule(Spec spec, std::string identification, double position, double speed,
                       bool calibrated, Clock::duration homingTime)
    : Module(spec.address, std::move(identification)), spec_(std::move(spec)),
      motor_(position, speed, spec_.home, calibrated), homingTime_(homingTime) {}

AxisModule::Spec AxisModule::tubeLens() {
    Spec s;
    s.address = "TL";
    s.mnemonic = "WL";
    s.min = 1;
    s.max = 5;
    s.home = 1;
    return s;
}

AxisModule::Spec AxisModule::polarizer() {
    Spec s;
    s.address = "RP";
    s.mnemonic = "PA";
    s.format = Format::Tenths;
    s.min = -90;
    s.max = 90;
    s.home = 0;
    return s;
}

AxisModule::Spec AxisModule::filterWheel() {
    Spec s;
    s.address = "FW";
    s.mnemonic = "FP";
    s.min = 1;
    s.max = 5;
    s.home = 1;
    s.zeroMeansNone = true;
    return s;
}

AxisModule::Spec AxisModule::laserAttenuator(std::optional<std::string> enabledReply) {
    Spec s;
    s.address = "LA";
    s.mnemonic = "AP";
    s.format = Format::Tenths;
    s.min = 0;
    s.max = 100;
    s.home = 0;
    s.subAddressed = true;
    s.enabledReply = std::move(enabledReply);
    return s;
}

std::string AxisModule::positionText(TimePoint now) {
    double p = motor_.position(now);
    if (spec_.format == Format::Tenths) {
        return DeviceText::tenths(std::lround(p * 10.0));
    }
    return std::to_string(std::lround(p));
}

int AxisModule::status(TimePoint now) {
    return bit(motor_.moving(now), 0) | bit(motor_.homing(now), 1) |
           bit(motor_.calibrated(now), 2) | bit(motor_.inPosition(now), 3);
}

std::optional<std::string> AxisModule::respond(const DeviceCommand& c, TimePoint now) {
    using Kind = DeviceCommand::Kind;
    if (c.subAddress != spec_.subAddressed) {
        return kUnknown;
    }
    if (spec_.subAddressed && c.mnemonic == "EN") {
        if (c.kind == Kind::Query) {
            return spec_.enabledReply;
        }
        if (c.kind == Kind::Setting && (c.argument == "0" || c.argument == "1")) {
            spec_.enabledReply = c.argument;
            return kOk;
        }
        return c.kind == Kind::Setting ? kBadArgument : kUnknown;
    }
    if (is(c, spec_.mnemonic.c_str(), Kind::Query)) {
        return positionText(now);
    }
    if (is(c, spec_.mnemonic.c_str(), Kind::Setting)) {
        std::optional<double> value;
        if (spec_.format == Format::Integer) {
            if (auto n = DeviceText::parseInteger(c.argument)) {
                value = double(*n);
            }
        } else if (auto x = DeviceText::parseNumber(c.argument)) {
            value = std::round(*x * 10.0) / 10.0;
        }
        if (value && spec_.zeroMeansNone && *value == 0.0) {
            return kOk;
        }
        if (!value || *value < spec_.min || *value > spec_.max) {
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
