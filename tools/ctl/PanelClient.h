#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace tavro::ctl {

// The tool's side of a panel's script socket: blocking, so the tool needs no event loop. call()
// makes one request and skips what else comes (status events); send() and next() let the tool
// read the events and a wait's messages itself.
class PanelClient {
public:
    // Waits until `fd` can be read or `ms` pass (-1: no bound); true when the wait is to end
    // early (a signal).
    using Wait = std::function<bool(int fd, int ms)>;
    enum class Next { Message, Closed, TimedOut, Interrupted };

    PanelClient() = default;
    ~PanelClient();
    PanelClient(const PanelClient&) = delete;
    PanelClient& operator=(const PanelClient&) = delete;

    // Connects and reads the greeting; false with `problem` set when no panel answers with a
    // protocol version this client speaks.
    bool connect(const QString& socketPath, QString* problem);
    const QJsonObject& greeting() const { return greeting_; }

    // Sends `request` with the next id and returns its reply, or nullopt (and `problem`) when
    // the panel went away or did not answer within `timeoutMs` (-1: no bound).
    std::optional<QJsonObject> call(QJsonObject request, int timeoutMs, QString* problem);
    // Sends `request` with the next id; the id, or nullopt (and `problem`) when the panel went
    // away.
    std::optional<int> send(QJsonObject request, QString* problem);
    // The next message, whatever it is, into `message`; `wait` (when given) is how to wait for
    // it. `problem` says why there is none when the panel went away or the deadline passed.
    Next next(QJsonObject& message, const QDeadlineTimer& deadline, QString* problem,
              const Wait& wait = {});

private:
    int fd_ = -1;
    QByteArray buffer_;
    QJsonObject greeting_;
    int nextId_ = 0;
};

} // namespace tavro::ctl
