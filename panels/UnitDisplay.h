#pragma once

#include "control/ModuleId.h"
#include "control/UnitSession.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

class ModulePanels;
class PortDiagnostics;
class SilenceBar;
class UnitStatusBar;
struct ModuleRegistry;

// What the main window shows of the session, on the window's thread: it observes the session's
// events and turns them into the status lists (a word as read, or unknown since the first poll
// without reply), the fault marks of the panels' titles, the bar of a silent unit and the status
// bar (port, unit, last complete poll, commands waiting, scripts connected, simulated unit or
// demo mode). Every rule of what those show is written here; the widgets only draw it.
class UnitDisplay : public SessionObserver {
public:
    UnitDisplay(ModulePanels& panels, SilenceBar& silence, UnitStatusBar& statusBar);

    // The unit start-up found: the laser controller, and the modules the poll asks.
    void showUnit(const ModuleRegistry& registry);
    // The port start-up holds (`port` 0: none is open): its COM label with the device path or
    // network address, the pseudo-terminal behind a simulated unit, a USB adapter's by-id name.
    void showPort(int port, const std::string& path, const PortDiagnostics& diagnostics);
    // No unit: nothing is polled.
    void showDemoMode();

    // A time of the session's events (milliseconds since the epoch) on the local clock:
    // "12:34:56".
    static QString clockText(std::int64_t ms);

    void statusSampled(const StatusSample& sample) override;
    void pollEnded(const std::vector<StatusSample>& samples) override;
    void unitSilenceChanged(bool silent, std::int64_t sinceMs) override;
    void waitingChanged(int waiting) override;
    void scriptClientsChanged(int clients) override;

private:
    ModulePanels& panels_;
    SilenceBar& silence_;
    UnitStatusBar& statusBar_;
    QString port_;
    std::vector<ModuleId> polled_;
    // The first poll without reply of each module since its last reply.
    std::array<std::optional<std::int64_t>, kModuleIdCount> noReplySince_{};
};

} // namespace tavro
