#pragma once

#include "ModuleId.h"

#include <QString>

#include <optional>

namespace tavro {

// A module's name wherever one is written or read (the history's CSV and lanes, the command-line
// tool): its address, "SL", "AT", "A0".."A5", "TL", "LA", "RP", "FW", "MC".
QString moduleName(ModuleId id);
// The module a name stands for, in any letter case.
std::optional<ModuleId> moduleNamed(const QString& name);

} // namespace tavro
