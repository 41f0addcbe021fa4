#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include <functional>
#include <vector>

namespace tavro::test {

// Runs the event loop until `done` holds or a generous bound passes.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A script on the same event loop as the server: sends request lines and collects every
// message that comes back.
class ScriptClient {
public:
    explicit ScriptClient(const QString& path) {
        socket.connectToServer(path);
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] {
            while (socket.canReadLine()) {
                messages.push_back(QJsonDocument::fromJson(socket.readLine()).object());
            }
        });
    }

    bool greeted() {
        return pumpUntil([this] { return !messages.empty(); }) &&
               messages.front().contains("hello");
    }
    void sendLine(const QByteArray& line) {
        socket.write(line + '\n');
        socket.flush();
    }
    void request(const QJsonObject& r) {
        sendLine(QJsonDocument(r).toJson(QJsonDocument::Compact));
    }
    // The reply to request `id`; an empty object when none came.
    QJsonObject replyTo(const QJsonValue& id, int ms = 30000) {
        QJsonObject found;
        pumpUntil(
            [&] {
                for (const QJsonObject& m : messages) {
                    if (m.contains("id") && m.value("id") == id) {
                        found = m;
                        return true;
                    }
                }
                return false;
            },
            ms);
        return found;
    }
    QJsonObject ask(const QJsonObject& r) {
        request(r);
        return replyTo(r.value("id"));
    }
    int events(const QString& name) const {
        int n = 0;
        for (const QJsonObject& m : messages) {
            n += m.value("event").toString() == name ? 1 : 0;
        }
        return n;
    }

    QLocalSocket socket;
    std::vector<QJsonObject> messages;
};

} // namespace tavro::test
