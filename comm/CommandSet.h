#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// The module addresses of the unit, in the order in which discovery probes them.
enum class ModuleAddress : std::uint8_t { LC, SL, AT, A0, A1, A2, A3, A4, A5, TL, LA, RP, FW, MC };

inline constexpr std::array<ModuleAddress, 14> kAllModuleAddresses = {
    ModuleAddress::LC, ModuleAddress::SL, ModuleAddress::AT, ModuleAddress::A0, ModuleAddress::A1,
    ModuleAddress::A2, ModuleAddress::A3, ModuleAddress::A4, ModuleAddress::A5, ModuleAddress::TL,
    ModuleAddress::LA, ModuleAddress::RP, ModuleAddress::FW, ModuleAddress::MC};

// The seven attenuators differ only by address; index 0 is AT, 1 to 6 are A0 to A5.
inline constexpr std::array<ModuleAddress, 7> kAttenuatorAddresses = {
    ModuleAddress::AT, ModuleAddress::A0, ModuleAddress::A1, ModuleAddress::A2,
    ModuleAddress::A3, ModuleAddress::A4, ModuleAddress::A5};

// Every command text the panel sends, built in one place. Texts are 8-bit, without the "?" of a
// query and without line end (the transport adds both); settings carry their blank and argument.
//
// Commands that move, home or report a module (status, home, position) go to the module's
// motion prefix, which for the laser attenuator is its attenuator sub-address ";LA:AT:"; the
// identification goes to the plain prefix ";LA:".
class CommandSet {
public:
    // "LC", "SL", ... "MC".
    static std::string_view addressName(ModuleAddress address);
    // ";LC:" ... ";MC:", the prefix a port scan sends "ID" after.
    static std::string prefix(ModuleAddress address);
    // prefix(address), except ";LA:AT:" for the laser attenuator.
    static std::string motionPrefix(ModuleAddress address);
    // 0 for AT, 1 to 6 for A0 to A5, nothing for other modules.
    static std::optional<int> attenuatorIndex(ModuleAddress address);

    // prefix + "ID": identify(";SL:") -> ";SL:ID".
    static std::string identify(std::string_view prefix);
    static std::string identify(ModuleAddress address);

    // ";LC:SEC " + the access code.
    static std::string unlock(std::string_view accessCode);
    // Where access codes sit in a text: the argument of every ";LC:SEC" in it (its ";" may be
    // missing) followed by blanks or a digit, in any letter case and anywhere on the line (an
    // operator may type several commands on one line). An argument runs from its first
    // character after the blanks up to the next ";" or control character; it may be empty.
    struct Span {
        std::size_t offset;
        std::size_t length;
        bool operator==(const Span&) const = default;
    };
    static std::vector<Span> accessCodes(std::string_view command);
    static bool carriesAccessCode(std::string_view command);
    // What a code is shown as: always seven asterisks, so not even its length shows.
    static constexpr std::string_view kCodeMask = "*******";
    // The copy of a command for every place it is shown or recorded (terminal, history, log,
    // the tools' output): each access code becomes kCodeMask; nothing else changes.
    static std::string maskedForDisplay(std::string_view command);
    // ";LC:SL 574".
    static std::string lscSelect();

    // motionPrefix + "SS" / "HM": ";FW:SS", ";LA:AT:HM".
    static std::string status(ModuleAddress address);
    static std::string home(ModuleAddress address);

    // Attenuators AT, A0 to A5, and the laser attenuator (LA, always decimal).
    // ";A0:AP"; ";A0:AP 45.5" in decimal mode, ";A0:AP 01C7" in hexadecimal mode.
    static std::string attenuatorPositionQuery(ModuleAddress address);
    static std::string attenuatorPosition(ModuleAddress address, double percent,
                                          bool decimalPosition);
    // ";A2:SH 0" closes the shutter, ";A2:SH 1" opens it.
    static std::string shutter(ModuleAddress address, bool close);
    // ";A3:FL".
    static std::string numberMode(ModuleAddress address);

    // ";LA:AT:EN", ";LA:AT:AP", ";LA:AT:AP 12.5".
    static std::string laserAttenuatorEnabled();
    static std::string laserAttenuatorPositionQuery();
    static std::string laserAttenuatorPosition(double percent);

    // ";TL:WL", ";TL:WL 4".
    static std::string tubeLensWavelengthQuery();
    static std::string tubeLensWavelength(int selection);

    // ";RP:PA", ";RP:PA -90.0".
    static std::string polarizerAngleQuery();
    static std::string polarizerAngle(double angle);

    // ";FW:FP", ";FW:FP 3" (0 when no position is selected).
    static std::string filterWheelPositionQuery();
    static std::string filterWheelPosition(int position);

    // ";SL:SA", ";SL:SA -450"; ";SL:SP", ";SL:SP 1.25,2"; ";SL:SZ". Sizes and rotation in the
    // general format.
    static std::string apertureRotationQuery();
    static std::string apertureRotation(double rotation);
    static std::string apertureSizeQuery();
    static std::string apertureSize(double xSize, double ySize);
    static std::string apertureMaxSizeQuery();

    // ";MC:IL"; ";MC:IL 1,250": channel 0 is "Illum #1", channel 1 "Illum #2", the level is
    // the operator's text unchanged.
    static std::string illuminationQuery();
    static std::string illumination(int channel, std::string_view typedLevel);
};

} // namespace tavro
