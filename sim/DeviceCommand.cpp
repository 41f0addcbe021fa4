/*
 * Splits one received line into its address, an optional "AT:" sub-address, its mnemonic, and the
 * kind of command with its argument. trimmed() strips blanks from both ends of a setting's
 * argument.
 */
#include "DeviceCommand.h"

#include <cctype>

namespace tavro::sim {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

std::optional<DeviceCommand> DeviceCommand::parse(std::string_view line) {
    // Line noise before the start of a frame is skipped, as the modules resynchronise on ";".
    auto start = line.find(';');
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    line.remove_prefix(start);
    // Once the skip is done, ";TL:" needs four characters, so ";TL" or ";TLX" yields nullopt.
    if (line.size() < 4 || line[0] != ';' || line[3] != ':') {
        return std::nullopt;
    }
    DeviceCommand c;
    c.address = std::string(line.substr(1, 2));
    std::string_view rest = line.substr(4);
    if (rest.starts_with("AT:")) {
        c.subAddress = true;
        rest.remove_prefix(3);
    }
    std::size_t n = 0;
    // The mnemonic is the run of letters: ";TL:WL 3" gives WL and leaves " 3".
    while (n < rest.size() && std::isalpha(static_cast<unsigned char>(rest[n]))) {
        ++n;
    }
    c.mnemonic = std::string(rest.substr(0, n));
    rest.remove_prefix(n);
    // Trailing blanks are forgiven: a typed command may carry them.
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) {
        rest.remove_suffix(1);
    }
    // ";TL:?" has no letters and is malformed; ";TL:WL3" is malformed as well, because its
    // argument lacks the leading blank.
    if (c.mnemonic.empty()) {
        c.kind = Kind::Malformed;
    } else if (rest.empty()) {
        c.kind = Kind::Action;
    } else if (rest == "?") {
        c.kind = Kind::Query;
    } else if (rest.front() == ' ') {
        c.kind = Kind::Setting;
        c.argument = std::string(trimmed(rest));
    } else {
        c.kind = Kind::Malformed;
    }
    return c;
}

} // namespace tavro::sim
