/*
 * Serves script clients on a local socket and runs their JSON requests against the panel's unit.
 * Each accepted connection gets a greeting, then its lines go through received(). Modules and
 * subscribe are answered at once; the other verbs are queued in queue_. scheduleNext() and
 * startNext() hand one job at a time to status(), get(), move() or send(). A job's turn at the
 * target ends with release(), directly or through finish(). Status replies come later through
 * answer(), and waits for arrival live in waiters_ until endWait(). running_, nextScheduled_,
 * lost_ and each connection's pending count are the state that every one of these paths reads and
 * updates.
 */
#include "ScriptServer.h"
#include "ModuleName.h"

#include "ArrivalRule.h"
#include "ControlLimits.h"
#include "ModuleRegistry.h"
#include "PanelSocket.h"
#include "PortTable.h"
#include "RawCommandCheck.h"
#include "ScriptConnection.h"
#include "ValueFormat.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro::serve {

namespace {

using ctl::CtlOptions;
using ctl::CtlResults;
using ctl::ExitCode;
using ctl::ResultLine;
using Command = CtlOptions::Command;
using Verb = ScriptRequest::Verb;

// Modules and Subscribe are answered in received() from what the panel already holds; every other
// verb is queued for the target.
bool needsLine(Verb verb) {
    return verb != Verb::Modules && verb != Verb::Subscribe;
}

// The user id of the process at the other end of an accepted connection.
std::optional<uid_t> peerUser(qintptr descriptor) {
    // SO_PEERCRED fills the peer's process, user and group ids as they were when it connected; if
    // getsockopt fails there is no user, and accept() closes the descriptor.
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) !=
        0) {
        return std::nullopt;
    }
    return credentials.uid;
}

// Each byte becomes one character, and the size is passed explicitly so that no byte cuts the text
// short; it is used for a command's text in a timeout message.
QString latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Hands each accepted connection's descriptor on: the connection is served on it directly, so
// that a client's end of input does not close the way back.
class Listener final : public QLocalServer {
public:
    Listener(std::function<void(int)> accepted, QObject* parent)
        : QLocalServer(parent), accepted_(std::move(accepted)) {}

protected:
    // Because this override does not call the base class, QLocalServer never wraps the descriptor
    // in a socket and has no pending connection to hand out. The callback owns the descriptor and
    // must either close it or serve it.
    void incomingConnection(quintptr descriptor) override {
        accepted_(static_cast<int>(descriptor));
    }

private:
    // Bound by the ScriptServer constructor to accept().
    std::function<void(int)> accepted_;
};

// The message for NoUnit answers once the port is lost, both for queued jobs and for status
// requests.
QString portGone() {
    return QStringLiteral("the port is no longer available");
}

} // namespace

// With the default Limits: 16 clients, 64 KiB lines, 32 pending requests per client and 1 MiB left
// unread.
ScriptServer::ScriptServer(ScriptTarget& target, QObject* parent)
    : ScriptServer(target, Limits{}, parent) {}

// The listener is a child of this object, so its callback, which captures this, cannot outlive the
// server.
ScriptServer::ScriptServer(ScriptTarget& target, Limits limits, QObject* parent)
    : QObject(parent), target_(target), limits_(limits),
      server_(new Listener([this](int descriptor) { accept(descriptor); }, this)) {
    // Qt restricts the socket file to the creating user; listen() also sets mode 0600, and
    // accept() checks the peer's user id as well.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
}

// Clients are flushed and dropped before Qt deletes the children.
ScriptServer::~ScriptServer() {
    close();
}

bool ScriptServer::listen(const QString& socketPath, QString* problem) {
    // Writes the reason only when the caller passed a place for it, so that each refusal is a
    // single return.
    auto refuse = [problem](const QString& why) {
        if (problem) {
            *problem = why;
        }
        return false;
    };
    // Only a stale socket is removed. A live one, or anything that is not a socket, makes listen()
    // refuse without touching the file.
    switch (ctl::PanelSocket::probe(socketPath)) {
    case ctl::PanelSocket::State::Live:
        return refuse(QStringLiteral("%1 is served by another program").arg(socketPath));
    case ctl::PanelSocket::State::Stale:
        // Left by a panel that did not end normally.
        if (::unlink(QFile::encodeName(socketPath).constData()) != 0) {
            return refuse(QStringLiteral("the stale socket %1 cannot be removed").arg(socketPath));
        }
        break;
    case ctl::PanelSocket::State::NotASocket:
        return refuse(
            QStringLiteral("%1 exists and is not a socket; it is left as it is").arg(socketPath));
    case ctl::PanelSocket::State::Absent:
        break;
    }
    if (!server_->listen(socketPath)) {
        return refuse(
            QStringLiteral("cannot listen on %1: %2").arg(socketPath, server_->errorString()));
    }
    ::chmod(QFile::encodeName(socketPath).constData(), 0600);
    // Set only on success, so a failed listen leaves socketPath() as it was.
    socketPath_ = socketPath;
    return true;
}

// Disconnecting each client from this server first keeps its closed signal from erasing it from
// clients_ while this loop walks the vector.
void ScriptServer::close() {
    server_->close();
    for (ScriptConnection* c : clients_) {
        c->disconnect(this);
        // The last replies and events (the port's loss) go out before the connection ends.
        c->flush();
        c->drop();
        c->deleteLater();
    }
    clients_.clear();
    // Queued jobs and waits for arrival are discarded without any reply.
    queue_.clear();
    waiters_.clear();
    reading_.clear();
}

QString ScriptServer::socketPath() const {
    return socketPath_;
}

int ScriptServer::clientCount() const {
    return static_cast<int>(clients_.size());
}

// Counts only queue_. The job at the target and the waits in waiters_ are not included.
int ScriptServer::queuedRequests() const {
    return static_cast<int>(queue_.size());
}

// The user id is checked before any connection object exists, and the client limit after it. For
// example, with maxClients 16, a 17th client of the same user is told "too many clients (16)" with
// code PortBusy and then closed.
void ScriptServer::accept(int descriptor) {
    const auto uid = peerUser(descriptor);
    // A failed credentials lookup is treated like another user.
    if (!uid || *uid != ::getuid()) {
        // Another user: no word on the line, whatever the file's mode let through.
        ::close(descriptor);
        return;
    }
    const ScriptConnection::Limits limits{limits_.maxLine, limits_.maxUnwritten};
    // The refused connection is never put in clients_, so it does not count against the limit and
    // gets no request handling; its own closed signal deletes it.
    if (static_cast<int>(clients_.size()) >= limits_.maxClients) {
        // Told why, then closed once the words are out.
        auto* refused = new ScriptConnection(descriptor, limits, this);
        connect(refused, &ScriptConnection::closed, refused, &QObject::deleteLater);
        refused->write(QJsonObject{
            {"error",
             QJsonObject{
                 {"code", ctl::code(ExitCode::PortBusy)},
                 {"message", QStringLiteral("too many clients (%1)").arg(limits_.maxClients)}}}});
        refused->closeWhenWritten();
        return;
    }
    auto* client = new ScriptConnection(descriptor, limits, this);
    clients_.push_back(client);
    connect(client, &ScriptConnection::lineReceived, this,
            [this, client](const QByteArray& line) { received(client, line); });
    // No id could be read from the line, so the error reply carries a null id, with code
    // BadArguments.
    connect(client, &ScriptConnection::lineTooLong, this, [this, client] {
        reply(client, QJsonValue::Null,
              failure(ExitCode::BadArguments,
                      QStringLiteral("request line longer than %1 bytes").arg(limits_.maxLine)));
    });
    // If requests are still pending, the close waits: answer() and endWait() call
    // closeIfAnswered() again after each reply.
    connect(client, &ScriptConnection::inputEnded, this,
            [this, client] { closeIfAnswered(client); });
    // Jobs and waiters hold the client through a QPointer. Once it is deleted, their decrement of
    // pending and their reply are skipped.
    connect(client, &ScriptConnection::closed, this, [this, client] {
        // Its requests still run to the end: a command that was asked is completed and
        // logged; only the reply has nobody to go to.
        std::erase(clients_, client);
        client->deleteLater();
    });
    // The first line on every served connection: protocol version 1, the panel's pid, its port
    // number and the device path decoded from local 8-bit.
    client->write(QJsonObject{{"hello", "tavro-panel"},
                              {"version", kProtocolVersion},
                              {"pid", static_cast<qint64>(QCoreApplication::applicationPid())},
                              {"port", target_.portNumber()},
                              {"device", QString::fromLocal8Bit(target_.devicePath())}});
}

// This runs after every answer, after every ended wait and when input ends. A client is closed
// only when it is not dropped, its input has ended, its pending count is zero and it has not
// subscribed.
void ScriptServer::closeIfAnswered(ScriptConnection* client) {
    // A subscriber asked for the events: it keeps them until it goes.
    if (client && !client->dropped() && client->inputHasEnded() && client->pending == 0 &&
        !client->subscribed) {
        client->closeWhenWritten();
    }
}

// An outcome with no result lines, only a code and a message.
ScriptServer::Outcome ScriptServer::failure(ExitCode code, const QString& message) {
    return {{}, code, message};
}

// On success the client gets {"id":…,"result":{"lines":[…],"text":[…]}}. On error it gets
// {"id":…,"error":{"code":…,"message":…}}, which carries lines and text only when the outcome has
// lines. For example, the reply to subscribe has empty lines and text arrays. Nothing is written
// to a null or dropped client.
void ScriptServer::reply(ScriptConnection* client, const QJsonValue& id, const Outcome& outcome) {
    if (!client || client->dropped()) {
        return;
    }
    // The two arrays run in parallel: entry i of each comes from the same result line.
    QJsonArray lines;
    QJsonArray text;
    for (const ResultLine& line : outcome.lines) {
        lines.append(line.json);
        text.append(line.text);
    }
    QJsonObject message{{"id", id}};
    if (outcome.error) {
        QJsonObject error{{"code", ctl::code(*outcome.error)}, {"message", outcome.message}};
        if (!outcome.lines.empty()) {
            error.insert("lines", lines);
            error.insert("text", text);
        }
        message.insert("error", error);
    } else {
        message.insert("result", QJsonObject{{"lines", lines}, {"text", text}});
    }
    client->write(message);
}

// The checks run in this order: parse error, pending limit, immediate verbs, busy panel. A line
// that fails to parse never counts toward pending.
void ScriptServer::received(ScriptConnection* client, const QByteArray& line) {
    ScriptRequest request = ScriptRequest::parse(line);
    if (request.errorCode) {
        reply(client, request.id, failure(*request.errorCode, request.error));
        return;
    }
    // The limit also applies to modules and subscribe. With maxPending 32, a client with 32
    // requests still unanswered is refused its 33rd with PortBusy.
    if (client->pending >= limits_.maxPending) {
        reply(client, request.id,
              failure(ExitCode::PortBusy, QStringLiteral("more than %1 requests of this client "
                                                         "are waiting")
                                              .arg(limits_.maxPending)));
        return;
    }
    if (!needsLine(request.verb)) {
        // Answered from what the panel knows, at once, even while the line is busy.
        if (request.verb == Verb::Subscribe) {
            client->subscribed = true;
            reply(client, request.id, {});
        } else {
            // The modules verb returns a single result line built from the port, the device and
            // the modules the search found.
            reply(client, request.id,
                  {{CtlResults::found(target_.portNumber(),
                                      QString::fromLocal8Bit(target_.devicePath()),
                                      target_.registry(), target_.foundModules())},
                   std::nullopt,
                   {}});
        }
        return;
    }
    // The busy check is made here, and again in startNext(), because a box may open while the job
    // waits in the queue.
    if (target_.busy()) {
        reply(client, request.id,
              failure(ExitCode::PortBusy,
                      QStringLiteral("the panel is busy: a box is open on its screen")));
        return;
    }
    // Pending goes up once per queued request and comes down in answer(), or in endWait() for a
    // set, home or shutter that waits for arrival.
    ++client->pending;
    queue_.push_back({client, std::move(request)});
    scheduleNext();
}

void ScriptServer::scheduleNext() {
    // From the event loop, never from inside a target's callback: a long queue must not nest.
    if (nextScheduled_ || running_ || queue_.empty()) {
        return;
    }
    nextScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        nextScheduled_ = false;
        startNext();
    });
}

void ScriptServer::startNext() {
    if (running_ || queue_.empty()) {
        return;
    }
    // The job leaves the queue before it runs, and its callbacks keep their own copy of it.
    const Job job = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    // After portLost() every queued job is answered NoUnit without reaching the target.
    if (lost_) {
        finish(job, failure(ExitCode::NoUnit, portGone()));
    } else if (target_.busy()) {
        finish(job, failure(ExitCode::PortBusy,
                            QStringLiteral("the panel is busy: a box is open on its screen")));
    } else {
        execute(job);
    }
}

// Does not end the turn at the target. It is used alone where release() has already been called,
// as in the poll callback of status().
void ScriptServer::answer(const Job& job, const Outcome& outcome) {
    if (job.client) {
        --job.client->pending;
    }
    reply(job.client, job.request.id, outcome);
    closeIfAnswered(job.client);
}

void ScriptServer::finish(const Job& job, Outcome outcome) {
    answer(job, outcome);
    release();
}

// Every started job must reach release() exactly once: until it does, running_ stays true and
// startNext() returns at once.
void ScriptServer::release() {
    running_ = false;
    scheduleNext();
}

// Returns a NoModule answer for the first module in the list that is missing, naming the module
// and the port; an empty list always gives nullopt.
std::optional<ScriptServer::Outcome>
ScriptServer::absent(const std::vector<ModuleId>& modules) const {
    for (const ModuleId id : modules) {
        if (!target_.registry().present(id)) {
            return failure(ExitCode::NoModule,
                           QStringLiteral("%1 is not present on the unit at %2")
                               .arg(moduleName(id), PortTable::name(target_.portNumber())));
        }
    }
    return std::nullopt;
}

void ScriptServer::execute(const Job& job) {
    switch (job.request.verb) {
    case Verb::Status:
        return status(job);
    case Verb::Get:
        return get(job);
    case Verb::Set:
    case Verb::Home:
    case Verb::Shutter:
        return move(job);
    case Verb::Send:
        return send(job);
    case Verb::Modules:
    case Verb::Subscribe:
        // Never reached, since received() answers these verbs without queueing them.
        break; // answered on arrival
    }
}

void ScriptServer::status(const Job& job) {
    // Sorting and removing duplicates means a request that names a module twice gets one line for
    // it.
    std::vector<ModuleId> modules = job.request.options.modules;
    std::sort(modules.begin(), modules.end());
    modules.erase(std::unique(modules.begin(), modules.end()), modules.end());
    if (const auto missing = absent(modules)) {
        return finish(job, *missing);
    }
    // With no module named, every present module that has a status layout is used, in
    // kAllModuleIds order.
    if (modules.empty()) {
        for (const ModuleId id : kAllModuleIds) {
            if (StatusLayout::kindOf(id, target_.registry()) && target_.registry().present(id)) {
                modules.push_back(id);
            }
        }
    }
    if (modules.empty()) {
        return finish(job, failure(ExitCode::NoModule,
                                   QStringLiteral("no module with a status word was found")));
    }
    // Answered by the next poll, with every other status request waiting for it; the requests
    // behind it go on meanwhile.
    QPointer<ScriptServer> self(this);
    // The callback holds the server only through a QPointer, so a poll ending after the server is
    // destroyed does nothing.
    target_.poll(modules, [self, job, modules](std::optional<std::vector<ScriptStatus>> sample) {
        if (!self) {
            return;
        }
        if (!sample) {
            return self->answer(job, failure(ExitCode::NoUnit, portGone()));
        }
        Outcome outcome;
        bool allReplied = true;
        for (const ModuleId id : modules) {
            const auto s = std::find_if(sample->begin(), sample->end(),
                                        [id](const ScriptStatus& e) { return e.id == id; });
            // A module missing from the sample still gets a line, with its kind taken from the
            // layout and no word. Its missing word turns the whole answer into TimedOut, but the
            // reply still includes all the lines.
            const auto kind = s != sample->end()
                                  ? std::optional(s->kind)
                                  : StatusLayout::kindOf(id, self->target_.registry());
            const auto word = s != sample->end() ? s->word : std::nullopt;
            allReplied = allReplied && word.has_value();
            outcome.lines.push_back(CtlResults::statusLine(id, *kind, word));
        }
        if (!allReplied) {
            outcome.error = ExitCode::TimedOut;
            outcome.message = QStringLiteral("a module did not reply");
        }
        self->answer(job, outcome);
    });
    // The turn is given up as soon as the poll is registered, so the next queued request runs
    // while this one waits for the poll.
    release();
}

void ScriptServer::get(const Job& job) {
    // Relies on the request carrying at least one module.
    const ModuleId id = job.request.options.modules[0];
    if (const auto missing = absent({id})) {
        return finish(job, *missing);
    }
    QPointer<ScriptServer> self(this);
    target_.read(id, [self, job, id](ScriptTarget::Reading reading) {
        if (!self) {
            return;
        }
        // A missing reply is reported first, naming the first command left unanswered, and it
        // takes precedence over any conversion problem.
        for (const ScriptExchange& e : reading.exchanges) {
            if (e.reply.empty()) {
                return self->finish(
                    job, failure(ExitCode::TimedOut, QStringLiteral("%1: no reply to %2")
                                                         .arg(moduleName(id), latin1(e.command))));
            }
        }
        // No exchange at all, with an explanation given, means the unit could not be reached:
        // NoUnit.
        if (reading.exchanges.empty() && !reading.unreadable.isEmpty()) {
            return self->finish(job, failure(ExitCode::NoUnit, reading.unreadable));
        }
        // Values that did convert are still returned; a partly unreadable read carries them with
        // error Failed and the target's message.
        Outcome outcome{{CtlResults::reading(id, reading.values)}, std::nullopt, {}};
        if (!reading.unreadable.isEmpty()) {
            outcome.error = ExitCode::Failed;
            outcome.message = reading.unreadable;
        }
        self->finish(job, std::move(outcome));
    });
}

void ScriptServer::move(const Job& job) {
    const CtlOptions& options = job.request.options;
    // The checks run in this order: value form, presence, shutter capability, size limits. Only
    // then is the command sent.
    if (const QString problem = CtlResults::valueProblem(options); !problem.isEmpty()) {
        return finish(job, failure(ExitCode::BadArguments, problem));
    }
    const ModuleId id = options.modules[0];
    if (const auto missing = absent({id})) {
        return finish(job, *missing);
    }
    const ModuleRegistry& registry = target_.registry();
    if (options.command == Command::Shutter && !registry.attenuator(*attenuatorIndex(id)).IsCube) {
        return finish(job, failure(ExitCode::NoModule,
                                   QStringLiteral("%1 has no shutter control (only attenuators "
                                                  "with shutter, 'Cube', have one)")
                                       .arg(moduleName(id))));
    }
    // A size value holds two numbers, and each must fall within the unit's aperture limits. The
    // dereferences rely on valueProblem having accepted the value's form.
    if (options.command == Command::Set && options.field == CtlOptions::Field::Size) {
        // Both sizes against the unit's largest, as the entry checks them.
        const auto limits = ControlLimits::of(ControlLimits::Setting::ApertureSize, registry);
        const auto pair = ValueFormat::splitPair(options.value.toStdString());
        if (!limits.admits(*ValueFormat::readNumber(pair.first)) ||
            !limits.admits(*ValueFormat::readNumber(pair.second))) {
            return finish(
                job, failure(ExitCode::BadArguments, CtlResults::outsideLimits(options, limits)));
        }
    }
    QPointer<ScriptServer> self(this);
    target_.command(options, [self, job, id](std::optional<ScriptExchange> e, QString problem) {
        if (!self) {
            return;
        }
        // An empty problem means the handler simply sent nothing (Failed). A stated problem means
        // the handler refused the client's value (BadArguments).
        if (!e) {
            // What a handler says instead of sending is the client's value at fault.
            return self->finish(job, problem.isEmpty() ? failure(ExitCode::Failed,
                                                                 QStringLiteral("nothing was sent"))
                                                       : failure(ExitCode::BadArguments, problem));
        }
        ResultLine line = CtlResults::exchange(id, e->command, e->reply);
        const ExitCode code = CtlResults::replyCode(e->reply);
        // A reply with an error code ends the request at once, with the exchange's line attached
        // to the error.
        if (code != ExitCode::Ok) {
            return self->finish(
                job, {{line}, code, CtlResults::replyProblem(id, code, e->command, e->reply)});
        }
        const CtlOptions& options = job.request.options;
        if (!options.wait) {
            return self->finish(job, {{line}, std::nullopt, {}});
        }
        // The reply to the command comes when the module has arrived; the queue goes on. A
        // client that asked is told that the command went out, so that it can say so when it
        // stops waiting.
        if (job.request.progress && job.client) {
            job.client->write(QJsonObject{{"id", job.request.id},
                                          {"sent", QJsonObject{{"lines", QJsonArray{line.json}},
                                                               {"text", QJsonArray{line.text}}}}});
        }
        // The serial is the only way the timeout finds this wait again. shutterClose is set only
        // for a shutter, and lastWord stays empty until a status word arrives.
        Waiter waiter{++self->nextSerial_,
                      job.client,
                      job.request.id,
                      id,
                      options.command == Command::Shutter ? std::optional(options.close)
                                                          : std::nullopt,
                      options.timeoutMs,
                      line,
                      {},
                      std::nullopt};
        waiter.started.start();
        self->waiters_.push_back(std::move(waiter));
        const int serial = self->nextSerial_;
        // If the wait has already ended, the serial is no longer found and the timer does nothing;
        // a destroyed server cancels the timer as its context.
        QTimer::singleShot(options.timeoutMs, self, [self, serial] {
            if (const auto w = self->waiter(serial); w != self->waiters_.end()) {
                self->endWait(w, ExitCode::TimedOut);
            }
        });
        self->readWhileWaiting(id);
        // The queue moves on while the wait runs, but pending stays counted until endWait().
        self->release();
    });
}

// Linear search; end() once the wait has ended and been erased.
std::list<ScriptServer::Waiter>::iterator ScriptServer::waiter(int serial) {
    return std::find_if(waiters_.begin(), waiters_.end(),
                        [serial](const Waiter& w) { return w.serial == serial; });
}

// A status without a word leaves the wait running and lastWord as it was. Otherwise the word is
// recorded and judged by the shutter rule or the motion rule. Moving keeps waiting, Arrived ends
// with Ok, and any other verdict ends with ModuleFault. When it ends, the iterator is erased.
bool ScriptServer::decide(std::list<Waiter>::iterator w, const ScriptStatus& status) {
    if (!status.word) {
        return false;
    }
    w->lastWord = *status.word;
    const auto v = w->shutterClose
                       ? ctl::ArrivalRule::shutter(status.kind, *status.word, *w->shutterClose)
                       : ctl::ArrivalRule::motion(status.kind, *status.word);
    if (v == ctl::ArrivalRule::Verdict::Moving) {
        return false;
    }
    endWait(w, v == ctl::ArrivalRule::Verdict::Arrived ? ExitCode::Ok : ExitCode::ModuleFault);
    return true;
}

// Several waits on one module share a single read, guarded by reading_. A finished read decides
// every wait on that module, then schedules the next read 250 ms later while anyone still waits.
// Nothing is scheduled after a failed read or once the port is lost.
void ScriptServer::readWhileWaiting(ModuleId module) {
    const auto waits = [this, module] {
        return std::any_of(waiters_.begin(), waiters_.end(),
                           [module](const Waiter& w) { return w.module == module; });
    };
    // One read at a time for a module, whoever waits for it: the line's load stays bounded.
    if (lost_ || !waits() || reading_.contains(module)) {
        return;
    }
    reading_.insert(module);
    QPointer<ScriptServer> self(this);
    target_.readStatus(module, [self, module, waits](std::optional<ScriptStatus> status) {
        if (!self) {
            return;
        }
        self->reading_.erase(module);
        // Without a line the port's loss ends the waits.
        if (!status) {
            return;
        }
        // The next iterator is taken before decide(), because decide() may erase w; erasing from a
        // std::list leaves every other iterator valid.
        for (auto w = self->waiters_.begin(); w != self->waiters_.end();) {
            const auto next = std::next(w);
            if (w->module == module) {
                self->decide(w, *status);
            }
            w = next;
        }
        if (waits()) {
            QTimer::singleShot(kWaitReadMs, self, [self, module] {
                if (self) {
                    self->readWhileWaiting(module);
                }
            });
        }
    });
}

void ScriptServer::endWait(std::list<Waiter>::iterator waiter, ExitCode code) {
    // The waiter is removed before the reply, so no later status word or timeout can end it a
    // second time.
    Waiter w = std::move(*waiter);
    waiters_.erase(waiter);
    if (w.client) {
        --w.client->pending;
    }
    const auto kind = StatusLayout::kindOf(w.module, target_.registry());
    // When the module has a status layout, addArrival adds the outcome code, the elapsed
    // milliseconds and the last word to the line that was sent. Because that line is always
    // present, an error reply for a wait also carries lines and text.
    if (kind) {
        CtlResults::addArrival(w.result, w.module, code, w.started.elapsed(), *kind, w.lastWord);
    }
    Outcome outcome{{w.result}, std::nullopt, {}};
    if (code != ExitCode::Ok) {
        outcome.error = code;
        outcome.message = CtlResults::arrivalProblem(w.module, code, w.timeoutMs);
    }
    reply(w.client, w.id, outcome);
    closeIfAnswered(w.client);
}

// The target's problem text is ignored here; a send that went nowhere is always Failed.
void ScriptServer::send(const Job& job) {
    const std::string command = job.request.options.value.toStdString();
    // The terminal sends what the operator types; a script may not send what no control could.
    if (const QString problem = RawCommandCheck::problem(command, target_.registry());
        !problem.isEmpty()) {
        return finish(job, failure(ExitCode::BadArguments, problem));
    }
    QPointer<ScriptServer> self(this);
    target_.send(command, [self, job](std::optional<ScriptExchange> e, QString) {
        if (!self) {
            return;
        }
        if (!e) {
            return self->finish(job, failure(ExitCode::Failed, QStringLiteral("nothing was sent")));
        }
        Outcome outcome{{CtlResults::rawExchange(e->command, e->reply)}, std::nullopt, {}};
        // A reply carrying an error code still returns the raw exchange's line, together with the
        // code and rawProblem's message.
        if (const ExitCode code = CtlResults::replyCode(e->reply); code != ExitCode::Ok) {
            outcome.error = code;
            outcome.message = CtlResults::rawProblem(e->command, e->reply);
        }
        self->finish(job, std::move(outcome));
    });
}

void ScriptServer::statusPolled(const std::vector<ScriptStatus>& sample) {
    // Waits are decided before the event goes out. The next iterator is taken first because
    // decide() may erase the waiter.
    for (auto w = waiters_.begin(); w != waiters_.end();) {
        const auto s = std::find_if(sample.begin(), sample.end(),
                                    [&](const ScriptStatus& e) { return e.id == w->module; });
        auto next = std::next(w);
        if (s != sample.end()) {
            decide(w, *s);
        }
        w = next;
    }
    QJsonArray lines;
    for (const ScriptStatus& s : sample) {
        lines.append(CtlResults::statusLine(s.id, s.kind, s.word).json);
    }
    // With the UTC offset, so that a client can place the poll in time.
    const QDateTime now = QDateTime::currentDateTime();
    const QJsonObject event{
        {"event", "status"},
        {"time", now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs)},
        {"lines", lines}};
    // A copy of clients_ is walked, so that a connection closed during write and erased by its
    // closed handler does not break the loop.
    for (ScriptConnection* c : std::vector(clients_)) {
        if (c->subscribed) {
            c->write(event); // drops a subscriber that has stopped reading
        }
    }
}

void ScriptServer::portLost() {
    // Set first: from now on startNext() answers queued jobs NoUnit and readWhileWaiting() stops.
    // Nothing shown ever clears it.
    lost_ = true;
    while (!waiters_.empty()) {
        // Each call erases the front waiter, so the loop ends when every wait has been answered
        // NoUnit.
        endWait(waiters_.begin(), ExitCode::NoUnit);
    }
    for (ScriptConnection* c : std::vector(clients_)) {
        if (c->subscribed) {
            c->write(QJsonObject{{"event", "portLost"}});
        }
    }
}

} // namespace tavro::serve
