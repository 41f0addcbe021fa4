/*
 * Adapts the unit session that the panel uses to the command-line tool. The constructor hands it a
 * manual timer service, so nothing fires on its own and the tool drives the queue and the poll
 * itself, and it registers a RecordedLine that collects every exchange until the tool takes them.
 * connect runs the unit's search over every port or over one given port; when nothing answers,
 * notFound and diagnose explain why, with busy ports ahead of every other reason. restrictTo
 * narrows later polls to chosen modules, and the destructor releases the unit session.
 */
#include "CtlSession.h"

#include "ModuleDiscovery.h"
#include "PortAddress.h"
#include "PortMode.h"
#include "RecordedLine.h"
#include "TWZComPort.h"
#include "control/ManualTimerService.h"

#include <algorithm>

namespace tavro::ctl {

namespace {

// Keeps the modules found with their labels; the progress texts are for the panel's window.
class FoundList : public DiscoveryProgress {
public:
    // Progress texts are ignored; only moduleFound keeps anything, in the order the search reports
    // modules.
    void listChanged(const std::string&) override {}
    void checking(const std::string&) override {}
    void moduleFound(ModuleId id, const std::string& label) override {
        modules.push_back({id, label});
    }

    std::vector<CtlSession::FoundModule> modules;
};

// Device paths come from the system, so they are decoded with the local 8-bit encoding.
QString portText(int port, const std::string& path) {
    return PortTable::label(
        port, QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())));
}

} // namespace

// timers_ and line_ must exist before unit_, which takes a reference to *timers_; the header
// declares them in that order, so unit_ is also destroyed first. Both events set only portLost_,
// which the tool reads after a poll.
CtlSession::CtlSession(Services services) : services_(std::move(services)) {
    timers_ = std::make_unique<ManualTimerService>();
    line_ = std::make_unique<RecordedLine>();
    // The poll asks whether to restart when the port is gone; the answer is No, and the tool
    // ends either way.
    unit_ = std::make_unique<UnitSession>(
        UnitSession::Services{.prompts = services_.prompts,
                              .timers = *timers_,
                              .portTable = services_.portTable,
                              .accessCode = services_.accessCode,
                              .log = services_.log,
                              .now = services_.now},
        UnitSession::Events{.restart = [this] { portLost_ = true; },
                            .exit = [this] { portLost_ = true; }});
    // From here on every exchange on the line collects in line_ until take() empties it.
    unit_->addObserver(line_.get());
}

// Released explicitly, before the unique_ptr members are destroyed.
CtlSession::~CtlSession() {
    unit_->release();
}

int CtlSession::portNumber() const {
    return unit_->portNumber();
}

std::string CtlSession::devicePath() const {
    return unit_->devicePath();
}

// Without a port the scope keeps its defaults and `modules` is ignored, so the search covers the
// full range; with one, the first and last port are both that port.
CtlSession::Connection CtlSession::connect(std::optional<int> port,
                                           std::optional<std::vector<ModuleId>> modules) {
    ModuleDiscovery::Scope scope;
    if (port) {
        scope.firstPort = *port;
        scope.lastPort = *port;
        scope.modules = std::move(modules);
    }
    FoundList found;
    if (!unit_->search(found, scope)) {
        return notFound(scope.firstPort, scope.lastPort, port.has_value());
    }
    // Discards the search's own exchanges, so the first take() after connecting returns only the
    // command's.
    line_->take();
    PortMode::operation().applyTo(*unit_->port());
    Connection c;
    c.outcome = Outcome::Found;
    c.modules = std::move(found.modules);
    return c;
}

// Skips the search entirely: no module is identified and the registry is not filled by it; a
// failed Open is closed before the diagnosis.
CtlSession::Connection CtlSession::openOnly(int port) {
    TWZComPort& comPort = *unit_->port();
    comPort.setPort(port);
    PortMode::operation().applyTo(comPort);
    if (!comPort.Open()) {
        comPort.Close();
        return notFound(port, port, true);
    }
    return {Outcome::Found, {}, {}};
}

// Diagnoses every port in the range; any busy port makes the outcome Busy, with all busy ports
// joined by "; ". Otherwise it is NoUnit, and `single`, the last port diagnosed, is the given port
// when there was one, so its own reason can be shown.
CtlSession::Connection CtlSession::notFound(int first, int last, bool portGiven) {
    Connection c;
    QStringList busy;
    PortDiagnosis single;
    for (int n = first; n <= last; ++n) {
        const PortDiagnosis d = diagnose(n);
        if (d.access == PortDiagnosis::Access::Busy) {
            busy << portText(n, d.path) + QStringLiteral(" is ") + PortDiagnostics::describe(d);
        }
        single = d;
    }
    if (!busy.isEmpty()) {
        // The unit may be behind a port another program holds: the line is not shared.
        c.outcome = Outcome::Busy;
        c.message = busy.join(QStringLiteral("; ")) + QStringLiteral("; not sharing the line");
        return c;
    }
    c.outcome = Outcome::NoUnit;
    if (portGiven && !single.canOpen()) {
        c.message =
            portText(first, single.path) + QStringLiteral(": ") + PortDiagnostics::describe(single);
    } else if (portGiven) {
        c.message = QStringLiteral("no unit answered on ") + portText(first, single.path);
    } else {
        c.message = QStringLiteral("no unit answered on ports %1 to %2").arg(first).arg(last);
    }
    return c;
}

// A network-address port is first explained from the last scan's most recent record for it (the
// list is walked newest first), then from the port's own failure reason, both only while the unit
// is not released; anything else goes to the diagnostics on the table's path.
PortDiagnosis CtlSession::diagnose(int port) const {
    const std::string path = services_.portTable.devicePath(port);
    const auto address = PortAddress::parse(path);
    if (address && address->isNetwork() && !unit_->released()) {
        // A network port that just failed says why; asking again would dial it once more and,
        // on a server that does not answer, cost another response time.
        const PortScan* scan = unit_->scan();
        for (auto a = scan->lastScan().rbegin(); a != scan->lastScan().rend(); ++a) {
            if (a->port == port && a->diagnosis) {
                return *a->diagnosis;
            }
        }
        if (const auto why = unit_->port()->whyNotOpened(port)) {
            return *why;
        }
    }
    return services_.diagnostics.diagnose(port, path);
}

// nullopt when there is no port or it has not hung up; the reason is appended only when the port
// reports Unreachable.
std::optional<QString> CtlSession::lineLost() const {
    const TWZComPort* port = unit_->port();
    if (!port || !port->HungUp()) {
        return std::nullopt;
    }
    QString message = QStringLiteral("the port is no longer available");
    if (const auto why = port->whyNotOpened(port->Port());
        why && why->access == PortDiagnosis::Access::Unreachable) {
        message += QStringLiteral(": ") + QString::fromStdString(why->reason);
    }
    return message;
}

// For each module not listed, an attenuator's entry is reset to a default AttenuatorEntry and any
// other module's presence flag is cleared; a module with no presence flag is left as it is.
// Duplicates in the list change nothing.
void CtlSession::restrictTo(const std::vector<ModuleId>& modules) {
    for (const ModuleId id : kAllModuleIds) {
        if (std::find(modules.begin(), modules.end(), id) != modules.end()) {
            continue;
        }
        if (const auto a = attenuatorIndex(id)) {
            registry().attenuator(*a) = AttenuatorEntry{};
        } else if (bool* present = registry().presentFlag(id)) {
            *present = false;
        }
    }
}

} // namespace tavro::ctl
