/*
 * Maps modules to their address names and back; moduleNamed compares case-insensitively against
 * each module in kAllModuleIds order and gives nothing for an unknown name.
 */
#include "ModuleName.h"

namespace tavro {

QString moduleName(ModuleId id) {
    const std::string_view name = CommandSet::addressName(addressOf(id));
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

std::optional<ModuleId> moduleNamed(const QString& name) {
    for (const ModuleId id : kAllModuleIds) {
        if (name.compare(moduleName(id), Qt::CaseInsensitive) == 0) {
            return id;
        }
    }
    return std::nullopt;
}

} // namespace tavro
