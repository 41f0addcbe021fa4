/*
 * Connects the script server to the unit held by a running session, without ever polling or taking
 * the line itself. A request made after the port is gone is answered at once, with an empty
 * result, through the event loop. Otherwise a poll request waits in polls_ until pollEnded answers
 * it. Reads and status reads run as jobs of the session's queue. A command or raw send parks its
 * one `done` in exchange_, which is ended by the first script exchange record, by a poll that
 * finds no script work left, or by endAll. While a read runs, reading_ diverts script records into
 * that read's list.
 */
#include "serve/SessionTarget.h"

#include "ControlLimits.h"
#include "ModuleHandlers.h"
#include "ModuleRegistry.h"
#include "ReadBack.h"
#include "StatusLayout.h"
#include "ValueFormat.h"
#include "control/SettingsView.h"
#include "platform/Prompts.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace tavro::serve {

namespace {

using Command = ctl::CtlOptions::Command;
using Field = ctl::CtlOptions::Field;

// Problem text for a request that finds the port unusable, whether before queuing or when the
// queue hands its job no line.
QString portGone() {
    return QStringLiteral("the port is no longer available");
}

// The read-back's error boxes become the script's answer instead of a box on the panel.
class ReplyPrompts : public Prompts {
public:
    // Every question gets the cautious answer without anyone being asked: yes/no is No,
    // abort/retry is Abort, and a port choice is declined.
    Answer askYesNo(const QString&) override { return Answer::No; }
    Answer askAbortRetry(const QString&) override { return Answer::Abort; }
    void inform(const QString&) override {}
    // Warnings and errors are both collected for the reply; plain information is dropped.
    void warn(const QString& text) override { add(text); }
    void showError(const QString& text) override { add(text); }
    std::optional<int> pickPort(const std::vector<PortChoice>&, int) override {
        return std::nullopt;
    }
    QString text;

private:
    // Joins lines with "; ": "a" then "b" gives "a; b", and a single line stays as it is.
    void add(const QString& line) {
        text += (text.isEmpty() ? QString() : QStringLiteral("; ")) + line;
    }
};

// Both helpers hand the text to ValueFormat's readers, so text they reject comes back empty and
// file() queues nothing for it.
std::optional<double> number(const QString& text) {
    return ValueFormat::readNumber(text.toStdString());
}

std::optional<std::int32_t> integer(const QString& text) {
    return ValueFormat::readInteger(text.toStdString());
}

} // namespace

// Registers as an observer so that exchange records, poll ends and port loss reach this object;
// the destructor removes it again, so the session must outlive it.
SessionTarget::SessionTarget(UnitSession& session, SettingsView& view, Hooks hooks)
    : session_(session), view_(view), hooks_(std::move(hooks)) {
    session_.addObserver(this);
}

SessionTarget::~SessionTarget() {
    session_.removeObserver(this);
}

// A zero-time single shot on the application instance runs `call` on a later turn of the event
// loop, which keeps every `done` out of the stack of the call that received it.
void SessionTarget::later(std::function<void()> call) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(call));
}

// True once portLost or portReleased has set lost_, or whenever the session itself reports its
// port released.
bool SessionTarget::gone() const {
    return lost_ || session_.released();
}

// Without a busy hook, no box counts as open.
bool SessionTarget::busy() const {
    return hooks_.busy && hooks_.busy();
}

int SessionTarget::portNumber() const {
    return session_.portNumber();
}

std::string SessionTarget::devicePath() const {
    return session_.devicePath();
}

const ModuleRegistry& SessionTarget::registry() const {
    return session_.registry();
}

// The request only waits in polls_: pollEnded answers it from the session's next poll, and endAll
// ends it with nullopt if the port goes first.
void SessionTarget::poll(const std::vector<ModuleId>& modules, PollDone done) {
    if (gone()) {
        later([done] { done(std::nullopt); });
        return;
    }
    polls_.push_back({modules, std::move(done)});
}

void SessionTarget::readStatus(ModuleId id, StatusDone done) {
    if (gone()) {
        later([done] { done(std::nullopt); });
        return;
    }
    // Filed as the poll's: a status read is a sample of the module, not a command of the
    // script's in the history.
    session_.control().runWhenFree(
        [this, id, done](LineExchange* line) {
            // A module whose status layout the registry doesn't know, or a job that got no line,
            // answers nullopt rather than a status.
            const auto kind = StatusLayout::kindOf(id, session_.registry());
            if (!line || !kind) {
                later([done] { done(std::nullopt); });
                return;
            }
            // With origin Poll, this read's record is ignored by exchanged(), so it neither ends a
            // waiting command nor lands in a read's list.
            const UnitControl::StatusRead read = session_.control().readStatus(*line, id);
            // A module that didn't reply still yields a status, with an empty word.
            const ScriptStatus status{id, *kind,
                                      read.replied ? std::optional(read.word) : std::nullopt};
            later([done, status] { done(status); });
        },
        ExchangeOrigin::Poll);
}

void SessionTarget::read(ModuleId id, ReadDone done) {
    if (gone()) {
        later([done] { done({{}, {}, portGone()}); });
        return;
    }
    session_.control().runWhenFree(
        [this, id, done](LineExchange* line) {
            // The queue hands the job no line when the port went away while it waited, so it
            // answers with the port-gone problem.
            if (!line) {
                later([done] { done({{}, {}, portGone()}); });
                return;
            }
            // Into a copy: while a motor moves, the position it passes through is the reply,
            // never the operator's setpoint.
            Reading reading{{}, session_.registry(), {}};
            ReplyPrompts problems;
            QuietReadBackView quiet;
            // While reading_ points here, exchanged() appends each script record to this read's
            // list instead of ending a waiting command; clearing it right after readModule sends
            // later records back to exchange_.
            reading_ = &reading.exchanges;
            ReadBack(reading.values, *line, problems).readModule(id, quiet);
            reading_ = nullptr;
            // What the read-back warned about or failed on, joined by ReplyPrompts, becomes the
            // reading's unreadable text instead of a box.
            reading.unreadable = problems.text;
            later([done, reading = std::move(reading)] { done(reading); });
        },
        ExchangeOrigin::Script);
}

bool SessionTarget::file(const ctl::CtlOptions& options, QString& problem) {
    // command() has already refused an empty module list, so at(0) finds the first module.
    const ModuleId id = options.modules.at(0);
    const auto attenuator = attenuatorIndex(id);
    ModuleHandlers& handlers = session_.handlers();
    const ModuleRegistry& registry = session_.registry();
    // Held to the end of the method while the handlers queue, so what they queue here is filed as
    // the script's.
    const auto script = session_.control().queueAs(ExchangeOrigin::Script);
    // A handler run for a script opens no box on the operator's screen: its words are the reply.
    ReplyPrompts words;
    // The handlers report into `words` for as long as `quiet` lives.
    const auto quiet = handlers.reportTo(words);
    // Declared after `words`, this guard runs before `words` is destroyed, on every return, and
    // copies what was said into `problem`.
    const auto said = qScopeGuard([&] { problem = words.text; });
    // An entry counts only when it was sent and left the other field's text untouched.
    const auto sent = [](const ModuleHandlers::Entry& e) {
        return e.outcome == ModuleHandlers::Entry::Outcome::Sent && !e.otherFieldText;
    };

    switch (options.command) {
    case Command::Set: {
        // The server has checked the value; one that does not read queues nothing.
        const auto value = number(options.value);
        const auto index = integer(options.value);
        if (attenuator) {
            return value && handlers.attenuatorChanged(*attenuator, *value);
        }
        switch (id) {
        case ModuleId::LaserAttenuator:
            return value && handlers.laserAttenuatorChanged(*value);
        case ModuleId::Polarizer:
            return value && handlers.polarizerAngleChanged(*value);
        case ModuleId::TubeLens:
            // Indices come 1-based from the script and go 0-based to the handlers: "3" selects
            // entry 2.
            return index && handlers.wavelengthClicked(*index - 1);
        case ModuleId::FilterWheel:
            return index && handlers.filterWheelChanged(*index - 1);
        default:
            break;
        }
        if (options.field == Field::Size) {
            // Both sizes within the limits, or nothing: the entry would put the last size in
            // place of the other one.
            const auto limits = ControlLimits::of(ControlLimits::Setting::ApertureSize, registry);
            // The value carries both sizes as a pair; if 12 lies outside the aperture's limits,
            // "4,12" queues neither size.
            const auto pair = ValueFormat::splitPair(options.value.toStdString());
            const auto x = ValueFormat::readNumber(pair.first);
            const auto y = ValueFormat::readNumber(pair.second);
            if (!x || !y || !limits.admits(*x) || !limits.admits(*y)) {
                return false;
            }
            return sent(handlers.sizeEntered(ModuleHandlers::SizeField::X,
                                             QString::fromStdString(pair.first),
                                             QString::fromStdString(pair.second)));
        }
        if (options.field == Field::Theta) {
            return sent(handlers.thetaEntered(options.value));
        }
        if (options.field == Field::Illumination1 || options.field == Field::Illumination2) {
            // Illumination1 maps to index 0 and Illumination2 to 1.
            return sent(handlers.illuminationEntered(options.field == Field::Illumination1 ? 0 : 1,
                                                     options.value));
        }
        return false;
    }
    case Command::Home:
        // Home is taken as filed, with no result to check.
        handlers.homeClicked(id);
        return true;
    case Command::Shutter:
        // Only a Cube attenuator takes the shutter command here; any other module refuses it.
        if (!attenuator || !registry.attenuator(*attenuator).IsCube) {
            return false;
        }
        handlers.shutterClicked(*attenuator, options.close);
        // The view marks the requested shutter state; the command itself went out through the
        // handler.
        view_.showShutterAsked(*attenuator, options.close);
        return true;
    default:
        return false;
    }
}

void SessionTarget::command(const ctl::CtlOptions& options, ExchangeDone done) {
    // An empty module list ends the same way as a lost port: nullopt and no problem text, from the
    // event loop.
    if (gone() || options.modules.empty()) {
        later([done] { done(std::nullopt, {}); });
        return;
    }
    // Waiting before the handler runs: the polarizer's Home goes out from inside it.
    exchange_ = std::move(done);
    QString problem;
    // A refusal ends the exchange through the event loop, with the handlers' words as the problem.
    if (!file(options, problem)) {
        endExchange(std::nullopt, false, problem);
        return;
    }
    // After a Set, the view shows the new value in its control without sending it again.
    if (options.command == Command::Set) {
        view_.showSettings(options.modules[0], session_.registry());
    }
}

// The raw line goes through the terminal handler as the script's; its reply comes back through
// exchanged().
void SessionTarget::send(const std::string& command, ExchangeDone done) {
    if (gone()) {
        later([done] { done(std::nullopt, {}); });
        return;
    }
    exchange_ = std::move(done);
    const auto script = session_.control().queueAs(ExchangeOrigin::Script);
    session_.handlers().terminalSend(QString::fromStdString(command));
}

// exchange_ is moved out and cleared before the call, so a second end finds nothing and each
// `done` runs once.
void SessionTarget::endExchange(std::optional<ScriptExchange> exchange, bool now, QString problem) {
    if (!exchange_) {
        return;
    }
    ExchangeDone done = std::move(exchange_);
    exchange_ = nullptr;
    // `now` comes only from callers already outside the server's calls, such as the endAll of
    // portLost.
    if (now) {
        done(exchange, problem);
    } else {
        later([done, exchange, problem] { done(exchange, problem); });
    }
}

// Records of other origins are ignored; with no read under way, the first script record answers
// the waiting command with its command and reply.
void SessionTarget::exchanged(const ExchangeRecord& record) {
    if (record.origin != ExchangeOrigin::Script) {
        return;
    }
    if (reading_) {
        reading_->push_back({record.command, record.reply});
        return;
    }
    endExchange(ScriptExchange{record.command, record.reply}, false);
}

void SessionTarget::pollEnded(const std::vector<StatusSample>& samples) {
    // A poll runs between batches: a script's command that waits neither in the queue nor on
    // the line lost its slot to a newer command of a full queue, and is never sent.
    if (exchange_ && !session_.control().queue().holds(ExchangeOrigin::Script)) {
        endExchange(std::nullopt, false);
    }
    // A module counts only if the registry knows its status layout and the poll sampled it;
    // otherwise it is left out, so an answer may list fewer modules than were asked for.
    const ModuleRegistry& registry = session_.registry();
    const auto statusOf = [&](ModuleId id) -> std::optional<ScriptStatus> {
        const auto kind = StatusLayout::kindOf(id, registry);
        if (!kind) {
            return std::nullopt;
        }
        const auto s = std::find_if(samples.begin(), samples.end(),
                                    [id](const StatusSample& e) { return e.module == id; });
        if (s == samples.end()) {
            return std::nullopt;
        }
        return ScriptStatus{id, *kind, s->replied ? std::optional(s->word) : std::nullopt};
    };

    std::vector<PollWait> waiting;
    // Swapped out first, so polls_ is left empty and requests made from here on wait for the next
    // poll.
    waiting.swap(polls_);
    for (PollWait& w : waiting) {
        std::vector<ScriptStatus> answer;
        for (const ModuleId id : w.modules) {
            if (const auto s = statusOf(id)) {
                answer.push_back(*s);
            }
        }
        later([done = std::move(w.done), answer] { done(answer); });
    }
    // The hook sees every sampled module with a known layout, not only those a script asked for.
    if (hooks_.polled) {
        std::vector<ScriptStatus> all;
        for (const StatusSample& s : samples) {
            if (const auto status = statusOf(s.module)) {
                all.push_back(*status);
            }
        }
        hooks_.polled(all);
    }
}

// Every waiting poll and the waiting command end with nullopt; with `now` false, each answer is
// deferred to the event loop.
void SessionTarget::endAll(bool now) {
    std::vector<PollWait> waiting;
    waiting.swap(polls_);
    for (PollWait& w : waiting) {
        if (now) {
            w.done(std::nullopt);
        } else {
            later([done = std::move(w.done)] { done(std::nullopt); });
        }
    }
    endExchange(std::nullopt, now);
}

void SessionTarget::portReleased() {
    lost_ = true;
    // Possibly from a box opened inside one of the server's calls: the answers wait for it.
    endAll(false);
}

void SessionTarget::portLost() {
    lost_ = true;
    // Told from the poll, before the operator is asked: the answers are out before the box.
    endAll(true);
    // The hook runs only after the waiting answers are out.
    if (hooks_.lost) {
        hooks_.lost();
    }
}

} // namespace tavro::serve
