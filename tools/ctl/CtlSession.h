#pragma once

#include "ModuleId.h"
#include "ModuleRegistry.h"
#include "PortDiagnostics.h"
#include "PortScan.h"
#include "PortTable.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavro {
class Communication;
class DebugLogSink;
class ModuleHandlers;
class Prompts;
class TWZComPort;
class UnitControl;
} // namespace tavro

namespace tavro::ctl {

class RecordedLine;

// The objects the panel's main window owns, built the same way without a window: the serial
// component, the transport (with the debug log when asked), the port scan, the registry, the
// queue and poll, and the handlers. Finds the unit as the panel does, or on a given port, and
// tells why not when nothing answered.
class CtlSession {
public:
    struct Services {
        Prompts& prompts;
        PortTable portTable;
        PortScan::AccessCodeSource accessCode;
        DebugLogSink* log = nullptr;
        PortDiagnostics diagnostics;
    };
    struct FoundModule {
        ModuleId id;
        std::string label; // the identification without its tag
    };
    enum class Outcome { Found, NoUnit, Busy };
    struct Connection {
        Outcome outcome = Outcome::NoUnit;
        QString message; // why not, one line
        std::vector<FoundModule> modules;
    };

    explicit CtlSession(Services services);
    ~CtlSession();
    CtlSession(const CtlSession&) = delete;
    CtlSession& operator=(const CtlSession&) = delete;

    // Without a port: the panel's search (every port, every module, the panel's order, unlock
    // rule and reply times; without the 2000 ms pause the panel keeps its progress window
    // open). With a port: the laser system controller and `modules` (nothing: every module)
    // on that port alone.
    Connection connect(std::optional<int> port, std::optional<std::vector<ModuleId>> modules);
    // Opens the port with the working line settings and identifies nothing.
    Connection openOnly(int port);
    // Marks every module outside `modules` as absent, so that a poll asks only those.
    void restrictTo(const std::vector<ModuleId>& modules);

    int portNumber() const;
    std::string devicePath() const;
    // The status poll found the port gone (and was told not to restart).
    bool portLost() const { return portLost_; }

    ModuleRegistry& registry() { return registry_; }
    RecordedLine& line() { return *line_; }
    UnitControl& control() { return *control_; }
    ModuleHandlers& handlers() { return *handlers_; }
    const PortDiagnostics& diagnostics() const { return services_.diagnostics; }
    const PortTable& portTable() const { return services_.portTable; }

private:
    Connection notFound(int first, int last, bool portGiven);

    Services services_;
    ModuleRegistry registry_;
    bool portLost_ = false;
    std::unique_ptr<TWZComPort> port_;
    std::unique_ptr<Communication> transport_;
    std::unique_ptr<PortScan> scan_;
    std::unique_ptr<RecordedLine> line_;
    std::unique_ptr<UnitControl> control_;
    std::unique_ptr<ModuleHandlers> handlers_;
};

} // namespace tavro::ctl
