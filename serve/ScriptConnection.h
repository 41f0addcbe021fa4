#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

class QLocalSocket;

namespace tavro::serve {

// One script's connection: splits what arrives into request lines within the line limit, and
// writes replies and events as JSON lines. A line longer than the limit is answered as too long
// and skipped up to its end without being kept, so a hostile client cannot make the panel hold
// more than the limit.
class ScriptConnection : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qsizetype maxLine;   // bytes, without the newline
        qint64 maxUnwritten; // bytes the client has not read yet before it is dropped
    };

    ScriptConnection(QLocalSocket* socket, Limits limits, QObject* parent);
    ~ScriptConnection() override;

    // Writes one JSON line; drops the client (and returns false) when it has stopped reading.
    bool write(const QJsonObject& message);
    void drop();
    // Hands what is written so far to the socket, without waiting for the client to read it.
    void flush();
    bool dropped() const { return dropped_; }

    // Requests of this client waiting for their turn or for their reply.
    int pending = 0;
    bool subscribed = false;

signals:
    void lineReceived(const QByteArray& line);
    void lineTooLong();
    void closed();

private:
    void readLines();

    QLocalSocket* socket_;
    Limits limits_;
    QByteArray buffer_;
    bool skipping_ = false; // inside a line that was too long
    bool dropped_ = false;
};

} // namespace tavro::serve
