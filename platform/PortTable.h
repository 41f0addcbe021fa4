#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>

namespace tavro {

// Maps port numbers (COM numbers) to device files. With TAVRO_PORT_DIR set, port n is
// $TAVRO_PORT_DIR/COM<n>; otherwise 1-32 are /dev/ttyS0-31, 33-64 /dev/ttyUSB0-31, 65-96
// /dev/ttyACM0-31 and 97-100 /dev/rfcomm0-3. An empty path is a port that cannot be opened.
//
// The settings file's group [Ports] maps single numbers to addresses instead ("5=rfc2217://
// lab-server:4001", "6=tcp://10.0.0.7:4002", or a device path): such a port leads to the
// address, whatever the table above says.
class PortTable {
public:
    // The port numbers the search, the pick dialog and the command line cover.
    static constexpr int firstPort = 1;
    static constexpr int lastPort = 100;
    static constexpr bool inRange(int port) { return port >= firstPort && port <= lastPort; }

    // The default table of the serial devices.
    PortTable() = default;
    explicit PortTable(std::string portDir) : portDir_(std::move(portDir)) {}
    // The table TAVRO_PORT_DIR in `env` chooses, with the addresses of the settings file.
    static PortTable fromEnvironment(const QProcessEnvironment& env);

    // The [Ports] group of an INI settings file: port numbers in range to the texts that read
    // as addresses (a device path only when absolute). `rejected` (when given) receives a line
    // for every entry left out ("13=bogus: not an address (...)"). A file that is no regular
    // file is not read.
    static std::map<int, std::string> readAddresses(const QString& settingsFile,
                                                    QStringList* rejected = nullptr);
    // What the operator should hear about the settings file fromEnvironment() read: that it is
    // not read (no regular file), and each [Ports] entry left out; one line each.
    const QStringList& settingsProblems() const { return settingsProblems_; }
    // Port `port` leads to `address` (a device path or a network address) from now on.
    void setAddress(int port, const std::string& address) { addresses_[port] = address; }
    const std::map<int, std::string>& addresses() const { return addresses_; }
    // The number that leads to `address`, if one does.
    std::optional<int> portOf(const std::string& address) const;

    std::string devicePath(int port) const;
    const std::string& portDir() const { return portDir_; }

    // "COM<n>".
    static QString name(int port);
    // "COM<n> (<where>)", the way lists and reports show a port; control characters in
    // `where` (it comes from outside: a path, an address) become "?" to keep it on one line.
    static QString label(int port, const QString& where);
    // The port with its place in this table.
    QString label(int port) const;

private:
    std::string portDir_;
    std::map<int, std::string> addresses_;
    QStringList settingsProblems_;
};

} // namespace tavro
