/*
 * Keeps two illumination levels, reported by the IL query as "a,b" and changed one channel at a
 * time by an IL setting.
 */
#include "ModuleController.h"

#include "DeviceText.h"

namespace tavro::sim {

ModuleController::ModuleController(std::string identification, std::array<int, 2> levels)
    : Module("MC", std::move(identification)), levels_(levels) {}

std::optional<std::string> ModuleController::respond(const DeviceCommand& c, TimePoint) {
    using Kind = DeviceCommand::Kind;
    if (is(c, "IL", Kind::Query)) {
        return std::to_string(levels_[0]) + "," + std::to_string(levels_[1]);
    }
    if (is(c, "IL", Kind::Setting)) {
        auto comma = c.argument.find(',');
        if (comma == std::string::npos) {
            return kBadArgument;
        }
        // The split is at the first comma, so "1,500" sets channel 1 to 500, while "1,2,3" fails
        // because "2,3" is no integer.
        auto channel = DeviceText::parseInteger(c.argument.substr(0, comma));
        auto level = DeviceText::parseInteger(c.argument.substr(comma + 1));
        if (!channel || !level || *channel < 0 || *channel > 1 || *level < 0 || *level > 1000) {
            return kBadArgument;
        }
        levels_[std::size_t(*channel)] = int(*level);
        return kOk;
    }
    return kUnknown;
}

} // namespace tavro::sim
