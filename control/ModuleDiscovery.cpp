/*
 * Probes the module kinds in a fixed order through the port scan, reports progress, and records
 * each answer in the registry. The laser system controller is probed first, and whether it was
 * found is passed to every later scan. Once anything answers, later scans try only the port that
 * port_ holds. Attenuators are recorded by index, with cubes flagged; every other kind sets its
 * own presence flag.
 */
#include "ModuleDiscovery.h"

#include "CommandSet.h"
#include "LineExchange.h"
#include "ModuleRegistry.h"
#include "PortScan.h"
#include "TWZComPort.h"

#include <algorithm>

namespace tavro {

namespace {

struct Step {
    ModuleId id;
    const char* progress;
    const char* name; // in the list of modules found
};

constexpr Step kSteps[] = {
    {ModuleId::Aperture, "Checking for SL.", "Aperture"},
    {ModuleId::AT, "Checking for AT.", "AT"},
    {ModuleId::A0, "Checking for A0.", "A0"},
    {ModuleId::A1, "Checking for A1.", "A1"},
    {ModuleId::A2, "Checking for A2.", "A2"},
    {ModuleId::A3, "Checking for A3.", "A3"},
    {ModuleId::A4, "Checking for A4.", "A4"},
    {ModuleId::A5, "Checking for A5.", "A5"},
    {ModuleId::TubeLens, "Checking for Tube Lens.", "TL"},
    {ModuleId::LaserAttenuator, "Checking for Laser AT.", "Laser AT"},
    {ModuleId::Polarizer, "Checking for RP.", "RP"},
    {ModuleId::FilterWheel, "Checking for FW.", "FW"},
    {ModuleId::ModuleController, "Checking for Module Controller.", "Module Controller"},
};

} // namespace

ModuleDiscovery::ModuleDiscovery(PortScan& scan, TWZComPort& port, LineExchange& line,
                                 ModuleRegistry& registry)
    : scan_(scan), port_(port), line_(line), registry_(registry) {}

std::string ModuleDiscovery::label(const std::string& identification) {
    // Replies of three characters or fewer give an empty label.
    return identification.size() > 3 ? identification.substr(3) : std::string();
}

bool ModuleDiscovery::isCube(const std::string& identification) {
    return identification.find("Cube") != std::string::npos;
}

bool ModuleDiscovery::decimalPositions(const std::string& numberModeReply) {
    // Any '0' anywhere counts against decimal, so "1" is decimal but "10" is not.
    return numberModeReply.find('?') == std::string::npos &&
           numberModeReply.find('0') == std::string::npos;
}

bool ModuleDiscovery::laserAttenuatorEnabled(const std::string& reply) {
    // Any '1' counts, so "10" and "01" both enable it.
    return reply.find('1') != std::string::npos;
}

bool ModuleDiscovery::run(DiscoveryProgress& progress) {
    return run(progress, Scope{});
}

bool ModuleDiscovery::run(DiscoveryProgress& progress, const Scope& scope) {
    std::string list = "Modules found: ";
    bool found = false;
    bool listEmpty = true;
    progress.listChanged(list);
    progress.checking("Checking for LSC.");

    // Nothing has answered yet, so this scan covers the scope's whole port range. A hit pins every
    // later scan to one port and sends the select command before any module is probed.
    if (auto id = scan_.ScanForUnit(scope.firstPort, scope.lastPort,
                                    CommandSet::prefix(ModuleAddress::LC), false)) {
        registry_.IdentificationReply = *id;
        registry_.LaserControllerFound = true;
        registry_.LaserControllerIdentification = label(*id);
        found = true;
        list += "LSC";
        listEmpty = false;
        line_.SendCommand(CommandSet::lscSelect());
    }

    for (const Step& step : kSteps) {
        // A module missing from scope.modules is skipped without a progress report. An empty list
        // skips every module but the laser system controller.
        if (scope.modules && std::find(scope.modules->begin(), scope.modules->end(), step.id) ==
                                 scope.modules->end()) {
            continue;
        }
        progress.listChanged(list);
        progress.checking(step.progress);

        // After the first module answered, only its port is tried.
        const int first = found ? port_.Port() : scope.firstPort;
        const int last = found ? port_.Port() : scope.lastPort;
        const ModuleAddress address = addressOf(step.id);
        const auto reply = scan_.ScanForUnit(first, last, CommandSet::prefix(address),
                                             registry_.LaserControllerFound);
        if (!reply) {
            continue;
        }
        // The reply is stored before the laser attenuator's check, so a disabled laser attenuator
        // still leaves its reply as the last identification.
        registry_.IdentificationReply = *reply;
        if (step.id == ModuleId::LaserAttenuator &&
            !laserAttenuatorEnabled(line_.QueryCommand(CommandSet::laserAttenuatorEnabled()))) {
            continue;
        }
        found = true;
        if (!listEmpty) {
            list += ",";
        }
        list += step.name;
        listEmpty = false;

        if (const auto a = attenuatorIndex(step.id)) {
            AttenuatorEntry& entry = registry_.attenuator(*a);
            entry.Present = true;
            entry.DecimalPosition = true;
            // A cube is recorded as a cube that is not present. Only a cube is asked for its
            // number mode; other attenuators keep decimal positions.
            if (isCube(*reply)) {
                entry.IsCube = true;
                entry.Present = false;
                entry.DecimalPosition =
                    decimalPositions(line_.QueryCommand(CommandSet::numberMode(address)));
            }
        } else {
            *registry_.presentFlag(step.id) = true;
        }
        // A cube is reported here too, even though its Present flag is false.
        progress.moduleFound(step.id, label(*reply));
    }
    // Each step reports the list before adding to it, so only this call shows the last module
    // found.
    progress.listChanged(list);
    return found;
}

} // namespace tavro
