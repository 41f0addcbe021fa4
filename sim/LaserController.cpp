/*
 * Answers the laser controller's own commands: a seven-digit unlock that sets a flag nothing here
 * clears, and a level setting that is only checked.
 */
#include "LaserController.h"

#include "DeviceText.h"

#include <algorithm>
#include <cctype>

namespace tavro::sim {

LaserController::LaserController(std::string identification, std::string accessCode)
    : Module("LC", std::move(identification)), accessCode_(std::move(accessCode)) {}

std::optional<std::string> LaserController::respond(const DeviceCommand& c, TimePoint) {
    using Kind = DeviceCommand::Kind;
    if (is(c, "SEC", Kind::Setting)) {
        const std::string& code = c.argument;
        bool sevenDigits = code.size() == 7 && std::all_of(code.begin(), code.end(), [](char ch) {
                               return std::isdigit(static_cast<unsigned char>(ch));
                           });
        // Anything but exactly seven ASCII digits fails, even with an empty access code; a set
        // code must also match exactly.
        if (!sevenDigits || (!accessCode_.empty() && code != accessCode_)) {
            return std::string("ERR");
        }
        unlocked_ = true;
        return kOk;
    }
    if (is(c, "SL", Kind::Setting)) {
        // Any integer is accepted and then forgotten.
        return DeviceText::parseInteger(c.argument) ? kOk : kBadArgument;
    }
    return kUnknown;
}

} // namespace tavro::sim
