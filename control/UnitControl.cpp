/*
 * Every use of the unit's line goes through one exchange guard. Queued commands and waiting jobs
 * go out in batches on the owner's task tick, status polls read each present module's word, and
 * commands sent at once go ahead of the queue when the line is free. Each entry point first asks
 * the guard whether the line is busy, and if so it skips, returns or queues instead of touching
 * the line. Before each exchange its origin is stored in sending_, so that origin() can tell the
 * transport who caused the exchange under way.
 */
#include "UnitControl.h"

#include "LineExchange.h"
#include "ModuleRegistry.h"
#include "Prompts.h"
#include "StatusLayout.h"
#include "ValueFormat.h"
#include "control/StatusBits.h"

#include <utility>

namespace tavro {

UnitControl::UnitControl(ModuleRegistry& registry, LineExchange& line, Prompts& prompts,
                         Events events)
    : registry_(registry), prompts_(prompts), events_(std::move(events)), guard_(&line) {}

void UnitControl::QueuedCommandToPort(std::string command, ExchangeOrigin origin) {
    // queueingAs_ is set only while an OriginScope lives, and it overrides the caller's origin for
    // everything filed meanwhile.
    queue_.enqueue(std::move(command), queueingAs_.value_or(origin));
    if (events_.commandQueued) {
        events_.commandQueued();
    }
}

void UnitControl::runWhenFree(Job job, ExchangeOrigin origin) {
    // With no line, the job still runs at once with null rather than waiting in jobs_ for a tick.
    if (!guard_.line()) {
        job(nullptr);
        return;
    }
    if (!guard_.lineBusy() && !TasksPending()) {
        // The line is free and nothing waits ahead of it: now, as one batch, rather than at
        // the next tick. A box inside it keeps the poll and the queue off the line.
        const auto scope = guard_.batch();
        sending_ = origin;
        job(guard_.line());
        return;
    }
    // Otherwise it waits behind whatever is queued, and commandQueued lets the owner start the
    // task tick.
    jobs_.push_back({std::move(job), origin});
    if (events_.commandQueued) {
        events_.commandQueued();
    }
}

void UnitControl::ProcessTasks() {
    // While a poll, the start-up hold or another exchange has the line, the batch is left for a
    // later tick, and the ticker keeps ticking while anything is pending.
    if (guard_.lineBusy()) {
        return;
    }
    const auto scope = guard_.batch();
    for (const CommandQueue::Queued& queued : queue_.takeBatch()) {
        LineExchange* line = guard_.line();
        // The line can be detached in the middle of a batch, for example by a release from a box
        // opened during a send; the batch then stops at once.
        if (!line) {
            return;
        }
        sending_ = queued.origin;
        line->SendCommand(queued.command);
    }
    // The jobs that waited when the batch began; one queued from inside a job waits for the
    // next tick.
    for (std::size_t n = jobs_.size(); n > 0 && !jobs_.empty(); --n) {
        LineExchange* line = guard_.line();
        if (!line) {
            return;
        }
        // The job is moved out and popped before it runs, so it is no longer at the front if it
        // re-enters. With 3 jobs waiting, at most 3 run, even if the first one queues a fourth.
        WaitingJob waiting = std::move(jobs_.front());
        jobs_.pop_front();
        sending_ = waiting.origin;
        waiting.job(line);
    }
}

void UnitControl::SendAtOnce(const std::string& command) {
    // Queued with the active scope's origin, if there is one, so it never cuts into the exchange
    // under way.
    if (guard_.lineBusy()) {
        QueuedCommandToPort(command);
        return;
    }
    const auto scope = guard_.sendAtOnce();
    sending_ = queueingAs_.value_or(ExchangeOrigin::Operator);
    // A box opened during the exchange lets the operator's controls through: theirs are the
    // operator's commands.
    const auto asked = std::exchange(queueingAs_, std::nullopt);
    guard_.line()->SendCommand(command);
    // Restored after the send, so that the scope that was active before still applies to later
    // commands.
    queueingAs_ = asked;
}

void UnitControl::detachLine() {
    guard_.detach();
    // Each waiting job gets a null line and ends its block without exchanges.
    while (!jobs_.empty()) {
        WaitingJob waiting = std::move(jobs_.front());
        jobs_.pop_front();
        waiting.job(nullptr);
    }
}

// The checks run in priority order: a poll wins over a batch or a send at once, which wins over
// the start-up hold. An exchange under none of these is counted as the operator's.
ExchangeOrigin UnitControl::origin() const {
    if (guard_.UpdatingStatus()) {
        return ExchangeOrigin::Poll;
    }
    if (guard_.ProcessingTasks() || guard_.SendingAtOnce()) {
        return sending_;
    }
    if (guard_.StartingUp()) {
        return ExchangeOrigin::StartUp;
    }
    return ExchangeOrigin::Operator;
}

UnitControl::StatusRead UnitControl::readStatusWord(LineExchange& line, ModuleId id) {
    const std::string reply = line.QueryCommand(CommandSet::status(addressOf(id)));
    const bool replied = !reply.empty();
    const auto attenuator = attenuatorIndex(id);
    // Non-attenuators, and attenuators with a decimal position, read the reply as a decimal word.
    // No reply gives {0, false, false}, and a reply that does not parse gives {0, true, true}.
    if (!attenuator || registry_.attenuator(*attenuator).DecimalPosition) {
        const auto word = ValueFormat::readInteger(reply);
        return {word.value_or(0), replied, replied && !word};
    }
    // A hexadecimal attenuator keeps its previous word when the reply does not read.
    const auto word = ValueFormat::readHex(reply);
    return {word.value_or(StatusWord(id)), replied, replied && !word};
}

UnitControl::StatusRead UnitControl::readStatus(LineExchange& line, ModuleId id) {
    const StatusRead read = readStatusWord(line, id);
    // The word is stored before the event, so StatusWord already returns it inside statusRead.
    statusWords_[static_cast<std::size_t>(index(id))] = read.word;
    if (events_.statusRead) {
        events_.statusRead(id, read.word, read.replied, read.unreadable);
    }
    if (const auto a = attenuatorIndex(id)) {
        AttenuatorEntry& entry = registry_.attenuator(*a);
        // A pending click means the operator has just changed the box, so this read does not
        // overwrite it. The flag clears after one read either way.
        if (entry.IsCube && !entry.ShutterClickPending && view_) {
            view_->showShutterClosed(*a, StatusBits::any(StatusLayout::Kind::Cube,
                                                         StatusBits::Meaning::ShutterClosed,
                                                         read.word));
        }
        entry.ShutterClickPending = false;
    }
    return read;
}

UnitControl::PollOutcome UnitControl::UpdateStatus() {
    if (guard_.lineBusy()) {
        return PollOutcome::Skipped;
    }
    const auto scope = guard_.poll();
    // Reopening the port is tried before every poll. If it fails, the operator picks restart or
    // exit, and nothing is read.
    if (!guard_.line()->ReopenPort()) {
        if (events_.portLost) {
            events_.portLost();
        }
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
        // A box opened inside a read can lead to a release that detaches the line; the poll then
        // stops.
        if (!line) {
            break;
        }
        readStatus(*line, id);
    }
    return PollOutcome::Polled;
}

} // namespace tavro
