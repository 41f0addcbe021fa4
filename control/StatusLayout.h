#pragma once

#include "ModuleId.h"

#include <QStringList>

#include <cstdint>

namespace tavro {

struct ModuleRegistry;

// The meaning of each module's status word: item i of a status list shows bit i. Attenuators
// with a shutter ("Cube") report a layout of their own.
class StatusLayout {
public:
    enum class Kind {
        Aperture,
        Attenuator,
        Cube,
        TubeLens,
        LaserAttenuator,
        Polarizer,
        FilterWheel
    };

    static QStringList captions(Kind kind);
    // The kind of a module's status word as discovery found it; nothing for the module
    // controller, which reports none.
    static std::optional<Kind> kindOf(ModuleId id, const ModuleRegistry& registry);
    // Whether item `item` of a status list is ticked for `word`: item i shows bit i, bit 0 the
    // least significant. The one reading of a word into ticks, for the panel and the tool alike.
    static bool ticked(std::int32_t word, int item);
    // The captions of the items ticked for `word`, in bit order; bits beyond the list are not
    // shown.
    static QStringList setBits(Kind kind, std::int32_t word);
};

} // namespace tavro
