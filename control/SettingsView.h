#pragma once

#include "ModuleId.h"

namespace tavro {

struct ModuleRegistry;

// Shows settings that reached the unit from outside the window (a script): the controls take
// the values without treating that as the operator's change, so nothing is queued or sent
// again.
class SettingsView {
public:
    virtual ~SettingsView() = default;
    // The module's settings as the registry holds them; a value outside its control's limits
    // leaves the control as it was.
    virtual void showSettings(ModuleId id, const ModuleRegistry& registry) = 0;
    // A cube attenuator's shutter was asked to close (or open).
    virtual void showShutterAsked(int attenuator, bool closed) = 0;
};

} // namespace tavro
