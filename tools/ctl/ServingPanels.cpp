/*
 * Lists the panel servers in the socket directory without creating it. Each tavro*.sock file is
 * probed, and only servers whose greeting has the expected protocol version are kept. Port, device
 * and pid come from that greeting.
 */
#include "ServingPanels.h"

#include "PanelClient.h"
#include "PanelSocket.h"

#include <QDir>

#include <algorithm>

namespace tavro::ctl {

std::vector<ServingPanels::Server> ServingPanels::list(const QProcessEnvironment& env,
                                                       QString* directory) {
    std::vector<Server> out;
    const auto dir = PanelSocket::directory(env, nullptr, false);
    if (directory) {
        *directory = dir.value_or(QString());
    }
    if (!dir) {
        return out;
    }
    const QStringList names = QDir(*dir).entryList({QStringLiteral("tavro*.sock")},
                                                   QDir::System | QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString socket = *dir + u'/' + name;
        if (PanelSocket::probe(socket) != PanelSocket::State::Live) {
            continue;
        }
        // Each connection exists only to read the greeting and closes when the client leaves
        // scope.
        PanelClient client;
        QString problem;
        if (!client.connect(socket, &problem)) {
            continue;
        }
        const QJsonObject& hello = client.greeting();
        out.push_back({hello.value("port").toInt(), hello.value("device").toString(),
                       hello.value("pid").toInteger(), socket, hello});
    }
    // A stable sort keeps name order among servers with equal ports, such as several that report
    // none and read as 0.
    std::stable_sort(out.begin(), out.end(),
                     [](const Server& a, const Server& b) { return a.port < b.port; });
    return out;
}

} // namespace tavro::ctl
