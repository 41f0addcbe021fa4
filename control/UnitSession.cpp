/*
 * Builds the session's objects in dependency order: the serial component, the transport over it,
 * the port scan, the core control with its events, the two timers, the task ticker and the module
 * handlers. The transport's write and reply observers turn each exchange into one ExchangeRecord,
 * and the control's statusRead event turns reads into samples; both reach observers through
 * publish. The task timer's timeout drives TaskTicker::tick, and the poll timer's timeout drives
 * poll. release stops both timers and detaches the control before closing the port, but every
 * object stays alive until the destructor.
 */
#include "control/UnitSession.h"

#include "Communication.h"
#include "ModuleHandlers.h"
#include "PortMode.h"
#include "ReadBack.h"
#include "TWZComPort.h"
#include "control/TaskTicker.h"
#include "control/Timer.h"
#include "control/TimerService.h"

#include <algorithm>

namespace tavro {

UnitSession::UnitSession(Services services, Events events)
    : services_(std::move(services)), events_(std::move(events)) {
    // Falling back here means nowMs always has a clock to call.
    if (!services_.now) {
        services_.now = [] { return QDateTime::currentDateTime(); };
    }
    port_ = std::make_unique<TWZComPort>(services_.prompts, nullptr, services_.portTable);
    PortMode::atCreation().applyTo(*port_);
    // Port 1 is set as the starting port after the creation mode is applied.
    port_->setPort(1);

    transport_ = std::make_unique<Communication>(*port_, services_.transcript, services_.log,
                                                 services_.prompts, services_.now, services_.tick);
    scan_ = std::make_unique<PortScan>(*port_, *transport_, services_.transcript, services_.prompts,
                                       services_.accessCode);
    scan_->setTimings(services_.scanTimings);

    // Each exchange is stamped at its write and published once its reply is in: who caused it
    // is known only while it is under way.
    transport_->setExchangeObserver([this](const std::string& command) {
        writing_ = ExchangeRecord{};
        writing_.timeMs = nowMs();
        writing_.command = command;
        // control_ is assigned further down in this constructor, so no exchange may pass through
        // the transport before then.
        writing_.origin = control_->origin();
    });
    transport_->setReplyObserver([this](const std::string& reply, std::uint32_t elapsedMs) {
        // The record is moved out and writing_ reset before publishing, so an exchange caused by
        // an observer starts from a blank record.
        ExchangeRecord record = std::move(writing_);
        writing_ = {};
        record.reply = reply;
        record.elapsedMs = elapsedMs;
        record.outcome =
            reply.empty() ? ExchangeRecord::Outcome::NoReply : ExchangeRecord::Outcome::Replied;
        publish([&](SessionObserver& o) { o.exchanged(record); });
    });

    UnitControl::Events controlEvents;
    // ticker_ is assigned later in this constructor, so nothing may queue a command before
    // construction ends.
    controlEvents.commandQueued = [this] { ticker_->commandQueued(); };
    controlEvents.portLost = [this] {
        // lost_ keeps the poll timer from restarting after this poll, whatever the operator
        // chooses.
        lost_ = true;
        publish([](SessionObserver& o) { o.portLost(); });
    };
    controlEvents.restart = [this] {
        if (events_.restart) {
            events_.restart();
        }
    };
    controlEvents.exit = [this] {
        if (events_.exit) {
            events_.exit();
        }
    };
    controlEvents.statusRead = [this](ModuleId id, std::int32_t word, bool replied,
                                      bool unreadable) {
        const StatusSample sample{.timeMs = nowMs(),
                                  .module = id,
                                  .word = word,
                                  .replied = replied,
                                  .unreadable = unreadable};
        // A read between polls (a script's wait) is a sample, but no part of a poll.
        if (control_->UpdatingStatus()) {
            pollSamples_.push_back(sample);
        }
        publish([&](SessionObserver& o) { o.statusSampled(sample); });
    };
    control_ = std::make_unique<UnitControl>(registry_, *transport_, services_.prompts,
                                             std::move(controlEvents));

    taskTimer_ = services_.timers.createTimer([this] { processTasks(); });
    taskTimer_->setInterval(kTaskIntervalMs);
    statusTimer_ = services_.timers.createTimer([this] { statusTimerTimer(); });
    statusTimer_->setInterval(kPollIntervalMs);
    ticker_ = std::make_unique<TaskTicker>(
        *control_, TaskTicker::Timer{.start = [this] { taskTimer_->start(); },
                                     .stop = [this] { taskTimer_->stop(); },
                                     .isActive = [this] { return taskTimer_->isActive(); }});
    handlers_ = std::make_unique<ModuleHandlers>(*control_, services_.prompts);
}

UnitSession::~UnitSession() {
    // Observers are dropped first, so nothing set off by release is published.
    observers_.clear();
    release();
}

void UnitSession::addObserver(SessionObserver* observer) {
    // Null and duplicate observers are ignored, so each observer is told once per event.
    if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
}

void UnitSession::removeObserver(SessionObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

template <typename Call> void UnitSession::publish(Call call) {
    // An observer may add or remove observers (itself included) from inside its call: the
    // ones present at the start are told, unless they were removed meanwhile.
    const std::vector<SessionObserver*> present = observers_;
    // If observer A removes B during its call, B is skipped even though it was present at the
    // start. An observer that A adds is told only from the next event on.
    for (SessionObserver* observer : present) {
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
            call(*observer);
        }
    }
}

std::int64_t UnitSession::nowMs() const {
    return services_.now().toMSecsSinceEpoch();
}

int UnitSession::portNumber() const {
    return port_->Port();
}

std::string UnitSession::devicePath() const {
    return services_.portTable.devicePath(port_->Port());
}

bool UnitSession::search(DiscoveryProgress& progress, const ModuleDiscovery::Scope& scope) {
    // After release, the scan and port are no longer used and the search fails at once.
    if (released_) {
        return false;
    }
    // A new discovery is built for each call, working over the session's shared scan, port,
    // transport and registry.
    ModuleDiscovery discovery(*scan_, *port_, *transport_, registry_);
    return discovery.run(progress, scope);
}

void UnitSession::readBack(ReadBackView& view) {
    if (released_) {
        return;
    }
    ReadBack(registry_, *transport_, services_.prompts).Initialize(view);
}

void UnitSession::start(bool poll) {
    if (released_) {
        return;
    }
    ticker_->startTicking();
    if (poll) {
        statusTimer_->start();
    }
}

void UnitSession::processTasks() {
    ticker_->tick();
}

void UnitSession::statusTimerTimer() {
    // A poll never interrupts a batch. This timeout is dropped, and the timer, still running,
    // fires again a second later.
    if (control_->ProcessingTasks()) {
        return;
    }
    poll();
}

UnitControl::PollOutcome UnitSession::poll() {
    // Whether the timer was running is noted before it is stopped, so a poll called by hand while
    // polling is off does not switch polling on.
    const bool polling = statusTimer_->isActive();
    statusTimer_->stop();
    // Cleared first, so samples left by a poll that ended in port loss are not carried into this
    // one.
    pollSamples_.clear();
    const auto outcome = control_->UpdateStatus();
    if (outcome == UnitControl::PollOutcome::Polled) {
        // Moved into a local before publishing, so a poll started from an observer's call cannot
        // change the list being read.
        const std::vector<StatusSample> samples = std::move(pollSamples_);
        pollSamples_.clear();
        publish([&](SessionObserver& o) { o.pollEnded(samples); });
    }
    // Skipped keeps the timer going. PortLost, a release or a lost port leaves it stopped.
    if (polling && outcome != UnitControl::PollOutcome::PortLost && !released_ && !lost_) {
        statusTimer_->start();
    }
    return outcome;
}

void UnitSession::release() {
    if (released_) {
        return;
    }
    // Set first, so anything re-entered from the steps below already sees the session as released.
    released_ = true;
    statusTimer_->stop();
    ticker_->stopForGood();
    // The core may be on the stack (a poll that asked about the lost port): it stays, but the
    // line it spoke through is gone.
    control_->detachLine();
    // Closed only after the core has let go of the line and the waiting jobs have run without it.
    port_->Close();
}

} // namespace tavro
