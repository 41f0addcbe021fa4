#pragma once

#include <QString>

#include <string_view>

namespace tavro {

struct ModuleRegistry;

// Which raw command texts set what a control of the panel sets, and whether their values lie
// within that control's limits (ControlLimits): a script's or tavro-ctl's `send` may not put on
// the line what the controls could not. The panel's own terminal sends what the operator types.
//
// Every frame of the text is looked at (the modules take a command at each ";"), its address and
// mnemonic in any letter case, blanks around them forgiven, a sub-address ("AT:") or none: a
// module may read more leniently than the panel writes. Known settings: an attenuator's position
// ("AP") and shutter ("SH"), the laser attenuator's position, the polarizer's angle ("PA"), the
// tube lens's wavelength ("WL"), the filter wheel's position ("FP", 0 for none), the aperture's
// size ("SP", up to the unit's largest) and rotation ("SA"), and an illumination level ("IL":
// channel 0 or 1, the level as its entry takes it). A value of a known setting that does not
// read is refused too: nobody can tell what a module makes of it. Anything else goes as it is.
class RawCommandCheck {
public:
    // Why the text may not go out ("A3: '150' is outside the module's limits, 0 to 100"); empty
    // when it may. An attenuator's position reads in the number mode that discovery found for
    // it; where none was found (the module is not known to be present), it must be within the
    // limits in whichever of the two modes it reads.
    static QString problem(std::string_view text, const ModuleRegistry& registry);
    // The text sets the aperture's size: its limit is the unit's largest size, which a client
    // asks for first when it does not know it.
    static bool setsApertureSize(std::string_view text);
};

} // namespace tavro
