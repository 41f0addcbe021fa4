#pragma once

#include "CtlResults.h"
#include "ExitCode.h"
#include "ScriptRequest.h"
#include "ScriptTarget.h"

#include <QElapsedTimer>
#include <QJsonValue>
#include <QLocalServer>
#include <QObject>
#include <QPointer>

#include <deque>
#include <list>
#include <optional>
#include <set>
#include <vector>

namespace tavro::serve {

class ScriptConnection;

// Serves the unit that a panel holds to local scripts: a Unix domain socket that only the
// panel's own user may use (mode 0600, and the peer's user id checked on every connection), and
// JSON lines on it: a greeting with the protocol's version, then one reply per request, in the
// order the requests arrived, and the status events of the clients that subscribed.
//
// Requests are checked as tavro-ctl checks its command line, and its results and exit classes
// come back, so a script reads the same through the panel as on its own port. Reads and
// commands reach the target one at a time; a status request waits for the panel's next poll
// without holding the others up, and a wait for arrival reads the module's status four times a
// second between the polls. While a box of the panel is open a request that needs the line is
// refused at once. A client that ends its sending side gets the replies to everything it sent,
// then the connection is closed. Every bound holds against a hostile client: the line length,
// the number of clients, the requests queued per client, and the replies a client has not read
// yet.
class ScriptServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kProtocolVersion = 1;
    // A wait for arrival reads the module's status this often, as tavro-ctl on its own port.
    static constexpr int kWaitReadMs = 250;
    struct Limits {
        int maxClients = 16;
        qsizetype maxLine = 64 * 1024;
        int maxPending = 32;           // per client, queued or waiting for arrival
        qint64 maxUnwritten = 1 << 20; // a client that leaves this much unread is dropped
    };

    explicit ScriptServer(ScriptTarget& target, QObject* parent = nullptr);
    ScriptServer(ScriptTarget& target, Limits limits, QObject* parent = nullptr);
    ~ScriptServer() override;

    // Listens on `socketPath`. A socket file nobody listens on (a panel that was killed) is
    // replaced; a live one is never taken over, nor anything that is not a socket: false, and
    // `problem` says why.
    bool listen(const QString& socketPath, QString* problem);
    void close();
    QString socketPath() const;
    int clientCount() const;
    // Requests waiting for their turn (not the one at the unit, nor waits for arrival).
    int queuedRequests() const;

    // The panel's status poll has read these words: subscribers get them, and a wait for
    // arrival decides on them.
    void statusPolled(const std::vector<ScriptStatus>& sample);
    // The panel has lost the port: waits end, subscribers are told.
    void portLost();

private:
    struct Job {
        QPointer<ScriptConnection> client;
        ScriptRequest request;
    };
    struct Outcome {
        std::vector<ctl::ResultLine> lines;
        std::optional<ctl::ExitCode> error;
        QString message;
    };
    struct Waiter {
        int serial;
        QPointer<ScriptConnection> client;
        QJsonValue id;
        ModuleId module;
        std::optional<bool> shutterClose; // a shutter's wait: the state asked
        int timeoutMs;
        ctl::ResultLine result;
        QElapsedTimer started;
        std::optional<std::int32_t> lastWord; // none until a poll has answered
    };

    void accept(int descriptor);
    void received(ScriptConnection* client, const QByteArray& line);
    void scheduleNext();
    void startNext();
    void execute(const Job& job);
    // The request is answered; `finish` also ends its turn at the target.
    void answer(const Job& job, const Outcome& outcome);
    void finish(const Job& job, Outcome outcome);
    // The request at the target waits on its own from now on: the next one may go.
    void release();
    void reply(ScriptConnection* client, const QJsonValue& id, const Outcome& outcome);
    // A client whose input has ended is closed once nothing of it is left to answer.
    void closeIfAnswered(ScriptConnection* client);
    std::list<Waiter>::iterator waiter(int serial);
    // Decides the wait on a status word; true when it has ended.
    bool decide(std::list<Waiter>::iterator waiter, const ScriptStatus& status);
    // Reads the module's status while anyone waits for it, four times a second.
    void readWhileWaiting(ModuleId module);
    void endWait(std::list<Waiter>::iterator waiter, ctl::ExitCode code);
    std::optional<Outcome> absent(const std::vector<ModuleId>& modules) const;
    static Outcome failure(ctl::ExitCode code, const QString& message);

    void status(const Job& job);
    void get(const Job& job);
    void move(const Job& job);
    void send(const Job& job);

    ScriptTarget& target_;
    Limits limits_;
    QLocalServer* server_;
    QString socketPath_;
    std::vector<ScriptConnection*> clients_;
    std::deque<Job> queue_;
    bool running_ = false;
    bool nextScheduled_ = false;
    bool lost_ = false;
    std::list<Waiter> waiters_;
    std::set<ModuleId> reading_; // a wait's status read is under way
    int nextSerial_ = 0;
};

} // namespace tavro::serve
