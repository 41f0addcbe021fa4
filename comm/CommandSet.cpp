/*
 * Builds the panel's command texts by joining a module's prefix, a mnemonic and, for settings, an
 * argument formatted through ValueFormat. Every member is static and keeps no state. addressName
 * reads a name table by the enum's value, and prefix, motionPrefix and every command builder rest
 * on it. accessCodes finds the arguments of the unlock mnemonic; carriesAccessCode and
 * maskedForDisplay both work from its spans.
 */
#include "CommandSet.h"

#include "ValueFormat.h"

namespace tavro {

namespace {

// The order must match ModuleAddress exactly, because addressName indexes this array by the enum's
// underlying value; a new address needs its name at the same position.
constexpr std::array<std::string_view, 14> kAddressNames = {
    "LC", "SL", "AT", "A0", "A1", "A2", "A3", "A4", "A5", "TL", "LA", "RP", "FW", "MC"};

constexpr std::string_view kUnlockMnemonic = ";LC:SEC";

// Folds only ASCII a to z and is independent of locale; every other byte passes unchanged.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Only text is folded, so start must already be upper case: "lc:sec" matches "LC:SEC", but a
// lower-case start would never match.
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

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Where an argument ends: at the next command or at a line end.
bool endsArgument(char c) {
    // A tab is below 0x20, so it ends an argument, while a space inside one does not.
    return c == ';' || static_cast<unsigned char>(c) < 0x20;
}

std::string concat(std::string_view a, std::string_view b) {
    std::string result;
    result.reserve(a.size() + b.size());
    result.append(a);
    result.append(b);
    return result;
}

} // namespace

std::string_view CommandSet::addressName(ModuleAddress address) {
    return kAddressNames[static_cast<std::size_t>(address)];
}

std::string CommandSet::prefix(ModuleAddress address) {
    return concat(concat(";", addressName(address)), ":");
}

std::string CommandSet::motionPrefix(ModuleAddress address) {
    // Only the laser attenuator differs; its sub-address is written out rather than built from
    // prefix.
    return address == ModuleAddress::LA ? std::string(";LA:AT:") : prefix(address);
}

std::optional<int> CommandSet::attenuatorIndex(ModuleAddress address) {
    // The position in kAttenuatorAddresses is the index returned, so that array's order fixes the
    // numbering.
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

std::vector<CommandSet::Span> CommandSet::accessCodes(std::string_view command) {
    std::vector<Span> spans;
    // The address and mnemonic without the ";": a code typed without it is still the code.
    constexpr std::string_view word = kUnlockMnemonic.substr(1);
    std::size_t at = 0;
    // Each 'L' or 'l' is a candidate start. For "lc:sec 123;SL:SS", at 0 matches, the blank at 6
    // is skipped, the argument stops at the ';' at 10, and the span is {7, 3}.
    while ((at = command.find_first_of("Ll", at)) != std::string_view::npos) {
        if (!startsWithIgnoringCase(command.substr(at), word)) {
            // Moving on by one keeps a non-matching 'L' from being found again forever.
            ++at;
            continue;
        }
        std::size_t start = at + word.size();
        // ";LC:SEC?" asks, ";LC:SECX" is another word: neither carries a code.
        if (start >= command.size() || (!isBlank(command[start]) && !isDigit(command[start]))) {
            at = start;
            continue;
        }
        while (start < command.size() && isBlank(command[start])) {
            ++start;
        }
        std::size_t end = start;
        // The argument may be empty: ";LC:SEC " at the end of the text gives a span of length 0.
        // Trailing blanks before a ';' stay inside the span.
        while (end < command.size() && !endsArgument(command[end])) {
            ++end;
        }
        spans.push_back({start, end - start});
        // Resuming at the argument's end keeps the spans ascending and non-overlapping, which
        // maskedForDisplay relies on.
        at = end;
    }
    return spans;
}

bool CommandSet::carriesAccessCode(std::string_view command) {
    return !accessCodes(command).empty();
}

std::string CommandSet::maskedForDisplay(std::string_view command) {
    std::string shown;
    shown.reserve(command.size());
    std::size_t from = 0;
    for (const Span& code : accessCodes(command)) {
        // Because the spans ascend and never overlap, from never passes code.offset. An empty span
        // still receives the mask, so ";LC:SEC 1234567" becomes ";LC:SEC *******".
        shown.append(command.substr(from, code.offset - from));
        shown.append(kCodeMask);
        from = code.offset + code.length;
    }
    shown.append(command.substr(from));
    return shown;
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
    // With decimalPosition false the percent goes through hexTenths instead;
    // laserAttenuatorPosition always passes true.
    return concat(concat(motionPrefix(address), "AP "), decimalPosition
                                                            ? ValueFormat::oneDecimal(percent)
                                                            : ValueFormat::hexTenths(percent));
}

std::string CommandSet::shutter(ModuleAddress address, bool close) {
    // A true close gives "SH 0" and false gives "SH 1", the reverse of what the flag's name might
    // suggest.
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
    // The level is appended exactly as typed, with no parsing or range check here.
    return concat(concat(";MC:IL ", ValueFormat::integer(channel)), concat(",", typedLevel));
}

} // namespace tavro
