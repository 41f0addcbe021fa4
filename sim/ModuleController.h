#pragma once

#include "Module.h"

#include <array>

namespace tavro::sim {

// The module controller (MC): two illumination channels, levels 0..1000.
class ModuleController : public Module {
public:
    ModuleController(std::string identification, std::array<int, 2> levels);

protected:
    std::optional<std::string> respond(const DeviceCommand& command, TimePoint now) override;

private:
    std::array<int, 2> levels_;
};

} // namespace tavro::sim
