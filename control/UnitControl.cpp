#include "UnitControl.h"

#include "LineExchange.h"
#include "ModuleRegistry.h"
#include "Prompts.h"
#include "StatusLayout.h"
#include "ValueFormat.h"
#include "control/StatusBits.h"

namespace tavro {

UnitControl::UnitControl(ModuleRegistry& registry, LineExchange& line, Prompts& prompts,
                         Events events)
    : registry_(registry), prompts_(prompts), events_(std::move(events)), guard_(&line) {}

void UnitControl::QueuedCommandToPort(std::string command) {
    queue_.enqueue(std::move(command));
    if (events_.commandQueued) {
        events_.commandQueued();
    }
}

void UnitControl::ProcessTasks() {
    if (guard_.lineBusy()) {
        return;
    }
    const auto scope = guard_.batch();
    for (const std::string& command : queue_.takeBatch()) {
        LineExchange* line = guard_.line();
        if (!line) {
            return;
        }
        line->SendCommand(command);
    }
}

void UnitControl::SendAtOnce(const std::string& command) {
    if (guard_.lineBusy()) {
        QueuedCommandToPort(command);
        return;
    }
    const auto scope = guard_.sendAtOnce();
    guard_.line()->SendCommand(command);
}

std::int32_t UnitControl::readStatusWord(LineExchange& line, ModuleId id) {
    const std::string query = CommandSet::status(addressOf(id));
    const auto attenuator = attenuatorIndex(id);
    if (!attenuator || registry_.attenuator(*attenuator).DecimalPosition) {
        return line.QueryInteger(query);
    }
    // A hexadecimal attenuator keeps its previous word when the reply does not read.
    return ValueFormat::readHex(line.QueryCommand(query)).value_or(StatusWord(id));
}

UnitControl::PollOutcome UnitControl::UpdateStatus() {
    if (guard_.lineBusy()) {
        return PollOutcome::Skipped;
    }
    const auto scope = guard_.poll();
    if (!guard_.line()->ReopenPort()) {
        const bool restart =
            prompts_.askYesNo(QStringLiteral("Port no longer available, restart?")) ==
            Prompts::Answer::Yes;
        const auto& end = restart ? events_.restart : events_.exit;
        if (end) {
            end();
        }
        return PollOutcome::PortLost;
    }
    for (const ModuleId id : kAllModuleIds) {
        if (id == ModuleId::ModuleController || !registry_.present(id)) {
            continue;
        }
        LineExchange* line = guard_.line();
        if (!line) {
            break;
        }
        const std::int32_t word = readStatusWord(*line, id);
        statusWords_[static_cast<std::size_t>(index(id))] = word;
        if (view_) {
            view_->showStatusWord(id, word);
        }
        if (const auto a = attenuatorIndex(id)) {
            AttenuatorEntry& entry = registry_.attenuator(*a);
            if (entry.IsCube && !entry.ShutterClickPending && view_) {
                view_->showShutterClosed(*a,
                                         StatusBits::any(StatusLayout::Kind::Cube,
                                                         StatusBits::Meaning::ShutterClosed, word));
            }
            entry.ShutterClickPending = false;
        }
    }
    return PollOutcome::Polled;
}

} // namespace tavro
