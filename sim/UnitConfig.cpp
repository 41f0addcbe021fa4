/*
 * Presets and identification replies for the simulated unit. fullUnit() switches on every module
 * with standard attenuators at position 0, and demoUnit() starts from it, puts Cubes at A2 and A4
 * and sets several positions. identificationOf() uses an explicit entry in the identification map
 * first. Otherwise it falls back to defaultIdentification(), which builds an attenuator's text
 * from its kind and its index in kAttenuatorAddresses.
 */
#include "UnitConfig.h"

namespace tavro::sim {

AttenuatorConfig AttenuatorConfig::standard(double position) {
    AttenuatorConfig c;
    c.kind = AttenuatorKind::Standard;
    c.position = position;
    return c;
}

AttenuatorConfig AttenuatorConfig::cube(bool hexPositions, double position) {
    AttenuatorConfig c;
    c.kind = AttenuatorKind::Cube;
    c.hexPositions = hexPositions;
    // The FL reply follows the mode: a hexadecimal Cube answers "0" and a decimal one "1". It
    // stays a separate field, so a caller can overwrite it later without touching hexPositions.
    c.flReply = hexPositions ? "0" : "1";
    c.position = position;
    return c;
}

UnitConfig UnitConfig::fullUnit() {
    UnitConfig c;
    c.laserController = true;
    c.aperture = true;
    // Each of the seven slots (AT, A0..A5) becomes a standard attenuator at position 0.
    for (auto& a : c.attenuators) {
        a = AttenuatorConfig::standard();
    }
    c.tubeLens = true;
    c.laserAttenuator = true;
    c.polarizer = true;
    c.filterWheel = true;
    c.moduleController = true;
    return c;
}

UnitConfig UnitConfig::demoUnit() {
    UnitConfig c = fullUnit();
    // The literals are all in kAttenuatorAddresses, so these indices are 3 (A2), 6 (A4) and 0
    // (AT), never -1.
    c.attenuators[attenuatorIndex("A2")] = AttenuatorConfig::cube(true, 45.5);
    c.attenuators[attenuatorIndex("A4")] = AttenuatorConfig::cube(false, 20.0);
    c.attenuators[attenuatorIndex("AT")].position = 10.0;
    c.laserAttenuatorPosition = 5.0;
    c.polarizerAngle = 12.5;
    c.filterPosition = 2;
    c.tubeLensPosition = 2;
    c.illumination = {250, 500};
    return c;
}

std::string UnitConfig::identificationOf(const std::string& address) const {
    if (auto it = identification.find(address); it != identification.end()) {
        return it->second;
    }
    // A non-attenuator address yields -1 and is passed as Absent; defaultIdentification then
    // ignores the kind.
    int index = attenuatorIndex(address);
    return defaultIdentification(address,
                                 index >= 0 ? attenuators[index].kind : AttenuatorKind::Absent);
}

bool UnitConfig::attenuatorPresent(int index) const {
    // The range check comes first, so -1 or an index past 6 returns false without touching the
    // array.
    return index >= 0 && index < int(attenuators.size()) &&
           attenuators[index].kind != AttenuatorKind::Absent;
}

std::string defaultIdentification(const std::string& address, AttenuatorKind kind) {
    int index = attenuatorIndex(address);
    if (index >= 0) {
        // The serial is a base plus the index. A2 (index 3) gives 22343 as a Cube and 12343
        // otherwise; an Absent kind takes the standard text.
        std::string serial = std::to_string((kind == AttenuatorKind::Cube ? 22340 : 12340) + index);
        return kind == AttenuatorKind::Cube ? "WZ,Attenuator Cube," + serial + ",1.2.03"
                                            : "WZ,Attenuator," + serial + ",1.0.07";
    }
    static const std::map<std::string, std::string> texts = {
        {"LC", "WZ,Laser System Controller,20417,2.1.04"},
        {"SL", "WZ,TavroSlit,31245,1.4.02,2.5mm"},
        {"TL", "WZ,Tube Lens,40112,1.0.03"},
        {"LA", "WZ,Laser Attenuator,50218,1.1.00"},
        {"RP", "WZ,Rotating Polar,60331,1.0.05"},
        {"FW", "WZ,Filter Wheel,70442,1.0.02"},
        {"MC", "WZ,Module Controller,80553,2.0.01"},
    };
    auto it = texts.find(address);
    // An address in neither table answers "WZ," followed by the address itself.
    return it != texts.end() ? it->second : "WZ," + address;
}

int attenuatorIndex(const std::string& address) {
    // A linear search over the seven addresses; the position found is the index into
    // UnitConfig::attenuators.
    for (std::size_t i = 0; i < kAttenuatorAddresses.size(); ++i) {
        if (address == kAttenuatorAddresses[i]) {
            return int(i);
        }
    }
    return -1;
}

} // namespace tavro::sim
