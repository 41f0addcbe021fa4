#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

class QSocketNotifier;

namespace tavro::serve {

// One script's connection, on the accepted socket itself: splits what arrives into request
// lines within the line limit, and writes replies and events as JSON lines. A line longer than
// the limit is answered as too long and skipped up to its end without being kept, so a hostile
// client cannot make the panel hold more than the limit.
//
// A client may end its sending side and wait for its replies (`printf ... | socat`): the end of
// its input is told (`inputEnded`), and the connection stays for writing until the server has
// answered and closes it (`closeWhenWritten`). A client that has gone altogether is told as
// `closed`, at the end of its input or at a write that finds nobody.
class ScriptConnection : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qsizetype maxLine;   // bytes, without the newline
        qint64 maxUnwritten; // bytes the client has not read yet before it is dropped
    };

    // Takes the descriptor of an accepted connection.
    ScriptConnection(int descriptor, Limits limits, QObject* parent);
    ~ScriptConnection() override;
    ScriptConnection(const ScriptConnection&) = delete;
    ScriptConnection& operator=(const ScriptConnection&) = delete;

    // Writes one JSON line; drops the client (and returns false) when it has stopped reading.
    bool write(const QJsonObject& message);
    void drop();
    // Hands what is written so far to the socket, without waiting for the client to read it.
    void flush();
    // Reads nothing more, and closes once everything written has gone out.
    void closeWhenWritten();
    bool dropped() const { return dropped_; }
    bool inputHasEnded() const { return inputEnded_; }

    // Requests of this client waiting for their turn or for their reply.
    int pending = 0;
    bool subscribed = false;

signals:
    void lineReceived(const QByteArray& line);
    void lineTooLong();
    void inputEnded();
    void closed();

private:
    void readLines();
    void take(const char* data, qsizetype size);
    void endOfInput();
    void writeOut();
    void closeDescriptor();

    int fd_;
    Limits limits_;
    QSocketNotifier* readable_;
    QSocketNotifier* writable_;
    QByteArray chunk_; // one read
    QByteArray buffer_;
    QByteArray unwritten_;
    bool skipping_ = false; // inside a line that was too long
    bool dropped_ = false;
    bool inputEnded_ = false;
    bool closing_ = false;
};

} // namespace tavro::serve
