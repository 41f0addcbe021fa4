#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <string>

namespace tavro {

// Maps port numbers (COM numbers) to device files. With TAVRO_PORT_DIR set, port n is
// $TAVRO_PORT_DIR/COM<n>; otherwise 1-32 are /dev/ttyS0-31, 33-64 /dev/ttyUSB0-31, 65-96
// /dev/ttyACM0-31 and 97-100 /dev/rfcomm0-3. An empty path is a port that cannot be opened.
class PortTable {
public:
    // The port numbers the search, the pick dialog and the command line cover.
    static constexpr int firstPort = 1;
    static constexpr int lastPort = 100;
    static constexpr bool inRange(int port) { return port >= firstPort && port <= lastPort; }

    // The default table of the serial devices.
    PortTable() = default;
    explicit PortTable(std::string portDir) : portDir_(std::move(portDir)) {}
    // The table TAVRO_PORT_DIR in `env` chooses.
    static PortTable fromEnvironment(const QProcessEnvironment& env);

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
};

} // namespace tavro
