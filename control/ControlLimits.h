#pragma once

#include <QString>

#include <array>

namespace tavro {

struct ModuleRegistry;

// The range of every setting an operator or a script can send, in one table: the panels' spin
// edits, lists and entries, the handlers and tavro-ctl all read it here, so that no client can
// put a value on the line that the panel's controls could not.
class ControlLimits {
public:
    enum class Setting {
        AttenuatorPosition,      // ATAttenuatorAdj, A0AttenuatorAdj .. A5AttenuatorAdj: percent
        LaserAttenuatorPosition, // LaserAttenuatorAdj: percent
        PolarizerAngle,          // PolarizerAngleAdj: degrees
        FilterWheelPosition,     // FilterWheelPosAdj: 1-based position
        TubeLensWavelength,      // WLSelector: 1-based button
        ApertureSize,            // SlitXPosEdit, SlitYPosEdit: up to the unit's largest size
        ApertureTheta,           // SlitTPosEdit: whole degrees
        IlluminationLevel,       // IllumAdj1, IllumAdj2: whole digits
        ShutterState,            // the "Shutter Close" boxes: 0 closes, 1 opens
    };

    struct Range {
        double min;
        double max;
        bool wholeNumbers;

        // False for NaN as well.
        bool admits(double value) const;
        // "0 to 100".
        QString text() const;
    };

    // The table. The aperture's size has no fixed upper limit: it is the largest size the unit
    // reported at read-back, `ApertureMaxSize`, and reads 0 here.
    static constexpr Range fixed(Setting setting) {
        return kTable[static_cast<std::size_t>(setting)].range;
    }
    // The range with the unit's own limits filled in.
    static Range of(Setting setting, const ModuleRegistry& registry);
    // "A3: '150' is outside the module's limits, 0 to 100": every client says it so.
    static QString outsideText(const QString& module, const QString& value, const Range& limits);

private:
    struct Entry {
        Setting setting;
        Range range;
    };
    static constexpr std::array<Entry, 9> kTable = {{
        {Setting::AttenuatorPosition, {0, 100, false}},
        {Setting::LaserAttenuatorPosition, {0, 100, false}},
        {Setting::PolarizerAngle, {-90, 90, false}},
        {Setting::FilterWheelPosition, {1, 5, true}},
        {Setting::TubeLensWavelength, {1, 5, true}},
        {Setting::ApertureSize, {0, 0, false}},
        {Setting::ApertureTheta, {-450, 450, true}},
        {Setting::IlluminationLevel, {0, 1000, true}},
        {Setting::ShutterState, {0, 1, true}},
    }};
    static constexpr bool inTableOrder() {
        for (std::size_t i = 0; i < kTable.size(); ++i) {
            if (static_cast<std::size_t>(kTable[i].setting) != i) {
                return false;
            }
        }
        return true;
    }
};

} // namespace tavro
