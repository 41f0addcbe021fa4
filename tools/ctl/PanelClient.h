#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tavro::ctl {

// The tool's side of a panel's script socket: blocking, one request at a time, so the tool needs
// no event loop. Events of the panel (status samples) are skipped.
class PanelClient {
public:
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

private:
    std::optional<QJsonObject> readMessage(const QDeadlineTimer& deadline, QString* problem);

    int fd_ = -1;
    QByteArray buffer_;
    QJsonObject greeting_;
    int nextId_ = 0;
};

} // namespace tavro::ctl
