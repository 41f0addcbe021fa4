/*
 * Builds the port table from the environment and the settings file's [Ports] group, and turns port
 * numbers into device paths or network addresses. fromEnvironment() takes the port directory from
 * TAVRO_PORT_DIR, then reads the addresses through readAddresses() and keeps one line per problem
 * in settingsProblems_. devicePath() tries the settings addresses first, then the port directory,
 * then the fixed device ranges. Every piece of outside text that goes into a message or a label
 * passes through oneLine() first.
 */
#include "PortTable.h"

#include "AccessCodeSetting.h"
#include "PortAddress.h"
#include "SettingsFile.h"

#include <QSettings>

namespace tavro {

namespace {

// Outside text (a path, an address, a settings entry) kept on one line: control characters
// become "?".
QString oneLine(QString text) {
    // Each character is replaced in place, so the length never changes; Other_Control covers
    // newlines and tabs, and Other_Format covers invisible format characters.
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            c = u'?';
        }
    }
    return text;
}

} // namespace

PortTable PortTable::fromEnvironment(const QProcessEnvironment& env) {
    PortTable table(env.value(QStringLiteral("TAVRO_PORT_DIR")).toStdString());
    const QString path = AccessCodeSetting::settingsFilePath(env);
    // A skipped settings file is the only problem recorded, and no addresses are read, so the
    // table falls back to the directory or the default ranges.
    if (const auto skipped = SettingsFile::skipped(path)) {
        table.settingsProblems_ << oneLine(*skipped);
        return table;
    }
    QStringList rejected;
    // Rejected entries are collected first and then reported one line each, all naming the same
    // settings file.
    table.addresses_ = readAddresses(path, &rejected);
    for (const QString& entry : rejected) {
        table.settingsProblems_ << QStringLiteral("the settings file %1, group [Ports]: %2; the "
                                                  "entry is left out")
                                       .arg(oneLine(path), oneLine(entry));
    }
    return table;
}

std::map<int, std::string> PortTable::readAddresses(const QString& settingsFile,
                                                    QStringList* rejected) {
    std::map<int, std::string> out;
    if (!SettingsFile::readable(settingsFile)) {
        return out;
    }
    QSettings file(settingsFile, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Ports"));
    for (const QString& key : file.childKeys()) {
        bool ok = false;
        const int port = key.toInt(&ok);
        // The value is trimmed, so " /dev/ttyS0 " is stored as "/dev/ttyS0".
        const QString value = file.value(key).toString().trimmed();
        const std::string text = value.toStdString();
        const auto address = PortAddress::parse(text);
        // A relative path would depend on the working directory of whoever reads the table.
        const bool usable = address && (address->isNetwork() || text.front() == '/');
        // The number is checked before the address, so "200=/dev/ttyS0" or "abc=..." gets only the
        // port-number message.
        if (!ok || !inRange(port)) {
            if (rejected) {
                *rejected << QStringLiteral("%1=%2: not a port number from %3 to %4")
                                 .arg(key, value)
                                 .arg(firstPort)
                                 .arg(lastPort);
            }
            continue;
        }
        if (!usable) {
            if (rejected) {
                *rejected << QStringLiteral("%1=%2: not an address (rfc2217://HOST:PORT, "
                                            "tcp://HOST:PORT or an absolute device path)")
                                 .arg(key, value);
            }
            continue;
        }
        // Keys that read as the same number, such as "5" and "05", share one slot: the later one
        // in childKeys() order wins.
        out[port] = text;
    }
    return out;
}

// Ports are scanned in ascending order with an exact text match, so when two ports share an
// address the lowest number is returned.
std::optional<int> PortTable::portOf(const std::string& address) const {
    for (const auto& [port, text] : addresses_) {
        if (text == address) {
            return port;
        }
    }
    return std::nullopt;
}

std::string PortTable::devicePath(int port) const {
    // Zero and negative numbers give an empty path, even if setAddress() stored an address for
    // them.
    if (port < 1) {
        return {};
    }
    if (const auto it = addresses_.find(port); it != addresses_.end()) {
        return it->second;
    }
    // With a port directory set, every positive number maps without a range check, e.g. 150
    // becomes "<dir>/COM150".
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
            // The device number counts from the range start, e.g. port 40 lies in 33-64 and
            // becomes /dev/ttyUSB7.
            return r.prefix + std::to_string(port - r.first);
        }
    }
    // Above 100, with no address and no directory, the path is empty: a port that cannot be
    // opened.
    return {};
}

QString PortTable::name(int port) {
    return QStringLiteral("COM%1").arg(port);
}

QString PortTable::label(int port, const QString& where) {
    return QStringLiteral("%1 (%2)").arg(name(port), oneLine(where));
}

QString PortTable::label(int port) const {
    const std::string path = devicePath(port);
    // The path is converted with the local 8-bit encoding, since file names are bytes.
    return label(port, QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())));
}

} // namespace tavro
