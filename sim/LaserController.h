#pragma once

#include "Module.h"

namespace tavro::sim {

// The laser system controller (LC): identification, the unlock ";LC:SEC <digits>" and the
// fixed setting ";LC:SL <n>".
class LaserController : public Module {
public:
    // An empty access code accepts any seven digits.
    LaserController(std::string identification, std::string accessCode);

    // Whether a correct unlock has been received since the unit started.
    bool unlocked() const { return unlocked_; }

protected:
    std::optional<std::string> respond(const DeviceCommand& command, TimePoint now) override;

private:
    std::string accessCode_;
    bool unlocked_ = false;
};

} // namespace tavro::sim
