#pragma once

#include "ModuleId.h"
#include "PortTable.h"

#include <optional>
#include <string>
#include <vector>

namespace tavro {

class LineExchange;
class PortScan;
class TWZComPort;
struct ModuleRegistry;

// Where discovery reports its progress: the growing list of modules found, the step it is on,
// and each module found with its identification label.
class DiscoveryProgress {
public:
    virtual ~DiscoveryProgress() = default;
    virtual void listChanged(const std::string& list) = 0; // "Modules found: LSC,Aperture"
    virtual void checking(const std::string& step) = 0;    // "Checking for SL."
    virtual void moduleFound(ModuleId id, const std::string& label) = 0;
};

// Finds the unit's port and the modules it carries, in a fixed order: the laser system
// controller first on every port, then each module kind; once a module has answered, only its
// port is tried. Fills the registry (presence, the attenuators' kind and number mode).
class ModuleDiscovery {
public:
    // The ports and modules a run probes. The panel's search is the default: ports 1 to 100 and
    // every module. A program that knows the port and the few modules it needs narrows both;
    // the laser system controller is probed in any case, since the unlock rule depends on it.
    struct Scope {
        int firstPort = PortTable::firstPort;
        int lastPort = PortTable::lastPort;
        std::optional<std::vector<ModuleId>> modules; // nothing: every module
    };

    ModuleDiscovery(PortScan& scan, TWZComPort& port, LineExchange& line, ModuleRegistry& registry);

    // True when any module answered. The port of the last module found stays open.
    bool run(DiscoveryProgress& progress);
    bool run(DiscoveryProgress& progress, const Scope& scope);

    // The identification reply without the tag and its separator ("WZ,Tube Lens,..." ->
    // "Tube Lens,...").
    static std::string label(const std::string& identification);
    static bool isCube(const std::string& identification);
    // A cube's reply to its number-mode query: positions are decimal unless it holds "?" or "0"
    // (no reply at all counts as decimal).
    static bool decimalPositions(const std::string& numberModeReply);
    // The laser attenuator counts as present only when its enable query answers with a "1".
    static bool laserAttenuatorEnabled(const std::string& reply);

private:
    PortScan& scan_;
    TWZComPort& port_;
    LineExchange& line_;
    ModuleRegistry& registry_;
};

} // namespace tavro
