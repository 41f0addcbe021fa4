#include "CommandSet.h"

#include "ValueFormat.h"

#include <algorithm>

namespace tavro {

namespace {

constexpr std::array<std::string_view, 14> kAddressNames = {
    "LC", "SL", "AT", "A0", "A1", "A2", "A3", "A4", "A5", "TL", "LA", "RP", "FW", "MC"};

constexpr std::string_view kUnlockMnemonic = ";LC:SEC";

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) {
        return false;
    }
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (upper(text[i]) != start[i]) {
            return false;
        }
    }
    return true;
}

std::string concat(std::string_view a, std::string_view b) {
    std::string result;
    result.reserve(a.size() + b.size());
    result.append(a);
    result.append(b);
    return result;
}

// Length of the unlock command's text up to and including the blank before the code, 0 when
// the text is no unlock command.
std::size_t unlockHeadLength(std::string_view command) {
    const std::size_t start = std::min(command.find_first_not_of(' '), command.size());
    const std::string_view rest = command.substr(start);
    if (!startsWithIgnoringCase(rest, kUnlockMnemonic) || rest.size() <= kUnlockMnemonic.size() ||
        rest[kUnlockMnemonic.size()] != ' ') {
        return 0;
    }
    return start + kUnlockMnemonic.size() + 1;
}

} // namespace

std::string_view CommandSet::addressName(ModuleAddress address) {
    return kAddressNames[static_cast<std::size_t>(address)];
}

std::string CommandSet::prefix(ModuleAddress address) {
    return concat(concat(";", addressName(address)), ":");
}

std::string CommandSet::motionPrefix(ModuleAddress address) {
    return address == ModuleAddress::LA ? std::string(";LA:AT:") : prefix(address);
}

std::optional<int> CommandSet::attenuatorIndex(ModuleAddress address) {
    for (std::size_t i = 0; i < kAttenuatorAddresses.size(); ++i) {
        if (kAttenuatorAddresses[i] == address) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

std::string CommandSet::identify(std::string_view prefix) {
    return concat(prefix, "ID");
}

std::string CommandSet::identify(ModuleAddress address) {
    return identify(prefix(address));
}

std::string CommandSet::unlock(std::string_view accessCode) {
    return concat(concat(kUnlockMnemonic, " "), accessCode);
}

bool CommandSet::isUnlockCommand(std::string_view command) {
    return unlockHeadLength(command) > 0;
}

std::string CommandSet::maskedForDisplay(std::string_view command) {
    const std::size_t head = unlockHeadLength(command);
    if (head == 0) {
        return std::string(command);
    }
    return concat(command.substr(0, head), "*******");
}

std::string CommandSet::lscSelect() {
    return ";LC:SL 574";
}

std::string CommandSet::status(ModuleAddress address) {
    return concat(motionPrefix(address), "SS");
}

std::string CommandSet::home(ModuleAddress address) {
    return concat(motionPrefix(address), "HM");
}

std::string CommandSet::attenuatorPositionQuery(ModuleAddress address) {
    return concat(motionPrefix(address), "AP");
}

std::string CommandSet::attenuatorPosition(ModuleAddress address, double percent,
                                           bool decimalPosition) {
    return concat(concat(motionPrefix(address), "AP "), decimalPosition
                                                            ? ValueFormat::oneDecimal(percent)
                                                            : ValueFormat::hexTenths(percent));
}

std::string CommandSet::shutter(ModuleAddress address, bool close) {
    return concat(motionPrefix(address), close ? "SH 0" : "SH 1");
}

std::string CommandSet::numberMode(ModuleAddress address) {
    return concat(motionPrefix(address), "FL");
}

std::string CommandSet::laserAttenuatorEnabled() {
    return concat(motionPrefix(ModuleAddress::LA), "EN");
}

std::string CommandSet::laserAttenuatorPositionQuery() {
    return attenuatorPositionQuery(ModuleAddress::LA);
}

std::string CommandSet::laserAttenuatorPosition(double percent) {
    return attenuatorPosition(ModuleAddress::LA, percent, true);
}

std::string CommandSet::tubeLensWavelengthQuery() {
    return ";TL:WL";
}

std::string CommandSet::tubeLensWavelength(int selection) {
    return concat(";TL:WL ", ValueFormat::integer(selection));
}

std::string CommandSet::polarizerAngleQuery() {
    return ";RP:PA";
}

std::string CommandSet::polarizerAngle(double angle) {
    return concat(";RP:PA ", ValueFormat::oneDecimal(angle));
}

std::string CommandSet::filterWheelPositionQuery() {
    return ";FW:FP";
}

std::string CommandSet::filterWheelPosition(int position) {
    return concat(";FW:FP ", ValueFormat::integer(position));
}

std::string CommandSet::apertureRotationQuery() {
    return ";SL:SA";
}

std::string CommandSet::apertureRotation(double rotation) {
    return concat(";SL:SA ", ValueFormat::general(rotation));
}

std::string CommandSet::apertureSizeQuery() {
    return ";SL:SP";
}

std::string CommandSet::apertureSize(double xSize, double ySize) {
    return concat(concat(";SL:SP ", ValueFormat::general(xSize)),
                  concat(",", ValueFormat::general(ySize)));
}

std::string CommandSet::apertureMaxSizeQuery() {
    return ";SL:SZ";
}

std::string CommandSet::illuminationQuery() {
    return ";MC:IL";
}

std::string CommandSet::illumination(int channel, std::string_view typedLevel) {
    return concat(concat(";MC:IL ", ValueFormat::integer(channel)), concat(",", typedLevel));
}

} // namespace tavro
