#pragma once

#include "UnitConfig.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavro::sim {

// The command line of tavro-unit-sim, turned into a unit and its ports.
struct SimOptions {
    bool help = false;
    bool version = false;
    std::string portDir;
    int unitPort = 1;
    std::vector<int> silentPorts;
    std::vector<std::pair<int, std::string>> foreignPorts; // port, reply
    std::string controlPath;
    UnitConfig unit;
    // A debug log to answer from; empty: none.
    std::string replayPath;
    bool replayStrict = false;
    bool replayTiming = false;

    // `envAccessCode` is the value of TAVRO_LSC_ACCESS_CODE (empty when unset), the default of
    // --access-code. nullopt with `error` set when the arguments are wrong.
    static std::optional<SimOptions> parse(const std::vector<std::string>& args,
                                           const std::string& envAccessCode, std::string& error);
    static std::string helpText();
};

} // namespace tavro::sim
