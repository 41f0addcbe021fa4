#pragma once

#include "ModuleId.h"
#include "ModuleRegistry.h"
#include "PortDiagnostics.h"
#include "PortScan.h"
#include "PortTable.h"

#include "control/UnitSession.h"

#include <QDateTime>
#include <QString>

#include <functional>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavro {
class DebugLogSink;
class ModuleHandlers;
class Prompts;
class ReadBackView;
class TimerService;
class UnitControl;
} // namespace tavro

namespace tavro::ctl {

class RecordedLine;

// The tool's client of the unit session the panel uses too: finds the unit as the panel does,
// or on a given port, tells why not when nothing answered, and records each exchange so that
// the tool can print what went out and what came back. Its timers never run (a clock that
// nobody moves): the tool calls the queue and the poll itself.
class CtlSession {
public:
    struct Services {
        Prompts& prompts;
        PortTable portTable;
        PortScan::AccessCodeSource accessCode;
        DebugLogSink* log = nullptr;
        PortDiagnostics diagnostics;
        std::function<QDateTime()> now{};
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
    // The line hung up during the last read (a reply cut short counts as none): the message
    // that says so, with the reason where the port is a network address.
    std::optional<QString> lineLost() const;

    ModuleRegistry& registry() { return unit_->registry(); }
    RecordedLine& line() { return *line_; }
    UnitSession& unit() { return *unit_; }
    UnitControl& control() { return unit_->control(); }
    ModuleHandlers& handlers() { return unit_->handlers(); }
    // Start-up's read-back of every module found, into the registry.
    void readBack(ReadBackView& view) { unit_->readBack(view); }
    // One status poll of every module present.
    UnitControl::PollOutcome poll() { return unit_->poll(); }
    const PortDiagnostics& diagnostics() const { return services_.diagnostics; }
    const PortTable& portTable() const { return services_.portTable; }

private:
    Connection notFound(int first, int last, bool portGiven);
    PortDiagnosis diagnose(int port) const;

    Services services_;
    bool portLost_ = false;
    std::unique_ptr<TimerService> timers_;
    std::unique_ptr<RecordedLine> line_;
    std::unique_ptr<UnitSession> unit_;
};

} // namespace tavro::ctl
