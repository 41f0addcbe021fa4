/*
 * Turns session events into what the main window shows. showUnit records the modules a poll asks,
 * and pollEnded checks each poll's samples against that list before it moves the "Last poll" time.
 * showPort builds the port label that the silence bar later repeats. statusSampled keeps, per
 * module, the time of the first poll without a readable reply, so a run of failed polls keeps
 * showing one unchanged time until a reply clears it. The constructor fills the Poll, Waiting and
 * Scripts fields so that the bar shows them before any event arrives.
 */
#include "panels/UnitDisplay.h"

#include "control/ModuleRegistry.h"
#include "control/StatusLayout.h"
#include "panels/ModuleGroupBox.h"
#include "panels/ModulePanels.h"
#include "panels/SilenceBar.h"
#include "panels/StatusList.h"
#include "panels/UnitStatusBar.h"
#include "platform/PortDiagnostics.h"
#include "platform/PortTable.h"
#include "platform/PseudoTerminal.h"

#include <QDateTime>

#include <algorithm>
#include <sys/stat.h>

namespace tavro {

namespace {

using Field = UnitStatusBar::Field;

QString local(const std::string& text) {
    // The explicit length takes the whole string, embedded NULs included, decoded from the local
    // 8-bit encoding.
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

UnitDisplay::UnitDisplay(ModulePanels& panels, SilenceBar& silence, UnitStatusBar& statusBar)
    : panels_(panels), silence_(silence), statusBar_(statusBar) {
    statusBar_.setField(Field::Poll, QStringLiteral("No complete poll yet"));
    waitingChanged(0);
    scriptClientsChanged(0);
}

QString UnitDisplay::clockText(std::int64_t ms) {
    // Local time of day only, so times on different days look alike.
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("hh:mm:ss"));
}

void UnitDisplay::showUnit(const ModuleRegistry& registry) {
    statusBar_.setField(Field::Unit, registry.LaserControllerFound
                                         ? local(registry.LaserControllerIdentification)
                                         : QStringLiteral("no laser controller"));
    polled_.clear();
    for (const ModuleId id : kAllModuleIds) {
        // Only modules that are present and have a status layout are expected in a poll; others
        // never hold back completeness.
        if (registry.present(id) && StatusLayout::kindOf(id, registry)) {
            polled_.push_back(id);
        }
    }
}

void UnitDisplay::showPort(int port, const std::string& path, const PortDiagnostics& diagnostics) {
    // Clearing port_ keeps a later silence bar from naming a port that has closed; the Mode field
    // is left as it was.
    if (port == 0) {
        port_.clear();
        statusBar_.setField(Field::Port, QStringLiteral("No port open"));
        return;
    }
    // The simulator's ports are links to pseudo-terminals: the one behind says which it is.
    const auto pty = pseudoTerminalBehind(path);
    port_ = PortTable::label(port, local(pty.value_or(path)));
    struct stat st {};
    // Only a character device has a device number to look up, so network addresses and missing
    // paths skip the by-id name. For "/dev/serial/by-id/usb-X", " by-id/usb-X" is appended. A name
    // without '/' gives rfind npos, and npos + 1 wraps to 0, so the whole name is kept.
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        const std::string byId = diagnostics.byIdName(st.st_rdev);
        if (!byId.empty() && byId != path) {
            port_ += QStringLiteral(" by-id/") + local(byId.substr(byId.rfind('/') + 1));
        }
    }
    statusBar_.setField(Field::Port, port_);
    // An empty text hides the Mode field for a real device.
    statusBar_.setField(Field::Mode, pty ? QStringLiteral("Simulated unit") : QString());
}

void UnitDisplay::showDemoMode() {
    statusBar_.setField(Field::Mode, QStringLiteral("Demo mode"));
    statusBar_.setField(Field::Poll, QStringLiteral("No status poll"));
}

void UnitDisplay::statusSampled(const StatusSample& sample) {
    ModulePanels::Panel& panel = panels_.panel(sample.module);
    StatusList* list = panel.statusBox;
    // A module without a status list is skipped, and its no-reply time is left as it was.
    if (!list) {
        return;
    }
    std::optional<std::int64_t>& since =
        noReplySince_[static_cast<std::size_t>(index(sample.module))];
    // For example, no reply at 10:00:00 and again at 10:00:05 shows "10:00:00" both times, and a
    // readable reply at 10:00:10 clears it.
    if (sample.replied && !sample.unreadable) {
        since.reset();
        list->showWord(sample.word);
    } else {
        // The word of a poll without a readable reply is none the module sent (0, or the one a
        // hexadecimal attenuator kept): it is never shown as fresh.
        if (!since) {
            since = sample.timeMs;
        }
        list->showNoReply(clockText(*since));
    }
    // The title mark follows the list's current alarms, so an empty alarm list clears it.
    panel.group->setMarked(!list->alarms().isEmpty(), list->alarms());
}

void UnitDisplay::pollEnded(const std::vector<StatusSample>& samples) {
    // Complete: every module was asked (the poll of a silent unit asks one).
    const bool complete =
        !polled_.empty() && std::all_of(polled_.begin(), polled_.end(), [&](ModuleId id) {
            return std::any_of(samples.begin(), samples.end(),
                               [id](const StatusSample& s) { return s.module == id; });
        });
    if (complete) {
        statusBar_.setField(Field::Poll,
                            QStringLiteral("Last poll ") + clockText(samples.back().timeMs));
    }
}

void UnitDisplay::unitSilenceChanged(bool silent, std::int64_t sinceMs) {
    if (silent) {
        // port_ is whatever the last showPort set, empty after port 0.
        silence_.showSilence(clockText(sinceMs), port_);
    } else {
        silence_.hide();
    }
}

void UnitDisplay::waitingChanged(int waiting) {
    statusBar_.setField(Field::Waiting, QStringLiteral("Commands waiting: %1").arg(waiting));
}

void UnitDisplay::scriptClientsChanged(int clients) {
    statusBar_.setField(Field::Scripts, QStringLiteral("Scripts connected: %1").arg(clients));
}

} // namespace tavro
