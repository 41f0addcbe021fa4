#include "PortTable.h"

#include "AccessCodeSetting.h"
#include "PortAddress.h"

#include <QFile>
#include <QSettings>

namespace tavro {

PortTable PortTable::fromEnvironment(const QProcessEnvironment& env) {
    PortTable table(env.value(QStringLiteral("TAVRO_PORT_DIR")).toStdString());
    table.addresses_ = readAddresses(AccessCodeSetting::settingsFilePath(env));
    return table;
}

std::map<int, std::string> PortTable::readAddresses(const QString& settingsFile,
                                                    QStringList* rejected) {
    std::map<int, std::string> out;
    if (!QFile::exists(settingsFile)) {
        return out;
    }
    QSettings file(settingsFile, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Ports"));
    for (const QString& key : file.childKeys()) {
        bool ok = false;
        const int port = key.toInt(&ok);
        const std::string text = file.value(key).toString().trimmed().toStdString();
        if (!ok || !inRange(port)) {
            if (rejected) {
                *rejected << QStringLiteral("%1: not a port number from %2 to %3")
                                 .arg(key)
                                 .arg(firstPort)
                                 .arg(lastPort);
            }
            continue;
        }
        if (!PortAddress::parse(text)) {
            if (rejected) {
                *rejected << QStringLiteral("%1: not an address: %2")
                                 .arg(key, QString::fromStdString(text));
            }
            continue;
        }
        out[port] = text;
    }
    return out;
}

std::optional<int> PortTable::portOf(const std::string& address) const {
    for (const auto& [port, text] : addresses_) {
        if (text == address) {
            return port;
        }
    }
    return std::nullopt;
}

std::string PortTable::devicePath(int port) const {
    if (port < 1) {
        return {};
    }
    if (const auto it = addresses_.find(port); it != addresses_.end()) {
        return it->second;
    }
    if (!portDir_.empty()) {
        return portDir_ + "/COM" + std::to_string(port);
    }
    struct Range {
        int first;
        int last;
        const char* prefix;
    };
    static constexpr Range ranges[] = {{1, 32, "/dev/ttyS"},
                                       {33, 64, "/dev/ttyUSB"},
                                       {65, 96, "/dev/ttyACM"},
                                       {97, 100, "/dev/rfcomm"}};
    for (const Range& r : ranges) {
        if (port >= r.first && port <= r.last) {
            return r.prefix + std::to_string(port - r.first);
        }
    }
    return {};
}

QString PortTable::name(int port) {
    return QStringLiteral("COM%1").arg(port);
}

QString PortTable::label(int port, const QString& where) {
    QString text = where;
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            c = u'?';
        }
    }
    return QStringLiteral("%1 (%2)").arg(name(port), text);
}

QString PortTable::label(int port) const {
    const std::string path = devicePath(port);
    return label(port, QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())));
}

} // namespace tavro
