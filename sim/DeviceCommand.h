#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavro::sim {

// One command line as a module of the unit reads it: ";" + address + ":" [+ "AT:"] +
// mnemonic, then "?" (query), " " + argument (setting) or nothing (action).
struct DeviceCommand {
    enum class Kind { Query, Setting, Action, Malformed };

    std::string address;     // two characters, as received
    bool subAddress = false; // "AT:" followed the address (the laser attenuator's motor)
    std::string mnemonic;    // letters only
    Kind kind = Kind::Malformed;
    std::string argument; // settings only; surrounding blanks removed

    // nullopt when the line carries no address frame at all: no module feels addressed. Bytes
    // before the first ";" are ignored.
    static std::optional<DeviceCommand> parse(std::string_view line);
};

} // namespace tavro::sim
