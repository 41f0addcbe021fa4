/*
 * Checks values against the setting table and words its limits for messages. The aperture size
 * gets its upper bound from the registry at lookup time, not from the table.
 */
#include "ControlLimits.h"

#include "ModuleRegistry.h"
#include "ValueFormat.h"

#include <cmath>

namespace tavro {

bool ControlLimits::Range::admits(double value) const {
    // A fraction fails only where wholeNumbers is set: 2.5 is refused for the filter wheel (1 to
    // 5) but admitted for the polarizer (-90 to 90).
    return value >= min && value <= max && (!wholeNumbers || std::floor(value) == value);
}

QString ControlLimits::Range::text() const {
    return QStringLiteral("%1 to %2")
        .arg(QString::fromStdString(ValueFormat::general(min)),
             QString::fromStdString(ValueFormat::general(max)));
}

QString ControlLimits::outsideText(const QString& module, const QString& value,
                                   const Range& limits) {
    return QStringLiteral("%1: '%2' is outside the module's limits, %3")
        .arg(module, value, limits.text());
}

ControlLimits::Range ControlLimits::of(Setting setting, const ModuleRegistry& registry) {
    static_assert(inTableOrder(), "one entry per setting, in the order of Setting");
    Range range = fixed(setting);
    // The table's 0 maximum for the aperture is always replaced, so with ApertureMaxSize 0 only a
    // size of 0 is admitted.
    if (setting == Setting::ApertureSize) {
        range.max = registry.ApertureMaxSize;
    }
    return range;
}

} // namespace tavro
