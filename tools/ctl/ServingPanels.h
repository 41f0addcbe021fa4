#pragma once

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>

#include <vector>

namespace tavro::ctl {

// The servers of the script protocol this user's tools reach: every socket in the directory
// where tavro-ctl looks for a panel (PanelSocket::directory) on which a server greets in the
// protocol's version. A socket file nobody listens on, or a listener that does not greet, is no
// server. The greeting says what the server holds, whatever program it is.
class ServingPanels {
public:
    struct Server {
        int port = 0;
        QString device; // the device path or network address the server opened
        qint64 pid = 0;
        QString socket;
        QJsonObject greeting;
    };

    // The servers in port order; `directory` receives where they were looked for (empty when
    // there is no such directory).
    static std::vector<Server> list(const QProcessEnvironment& env, QString* directory);
};

} // namespace tavro::ctl
