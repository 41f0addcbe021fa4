#pragma once

#include <QProcessEnvironment>

#include <string>

namespace tavro {

// Maps port numbers (COM numbers) to device files. With TAVRO_PORT_DIR set, port n is
// $TAVRO_PORT_DIR/COM<n>; otherwise 1-32 are /dev/ttyS0-31, 33-64 /dev/ttyUSB0-31, 65-96
// /dev/ttyACM0-31 and 97-100 /dev/rfcomm0-3. An empty path is a port that cannot be opened.
class PortTable {
public:
    // The default table of the serial devices.
    PortTable() = default;
    explicit PortTable(std::string portDir) : portDir_(std::move(portDir)) {}
    // The table TAVRO_PORT_DIR in `env` chooses.
    static PortTable fromEnvironment(const QProcessEnvironment& env);

    std::string devicePath(int port) const;
    const std::string& portDir() const { return portDir_; }

private:
    std::string portDir_;
};

} // namespace tavro
