#pragma once

#include <QTemporaryDir>

#include <string>
#include <unistd.h>

namespace tavro::test {

// A temporary port directory: COM<n> entries are symlinks, as the simulator makes them.
class PortDir {
public:
    std::string path() const { return dir.path().toStdString(); }
    std::string entry(int port) const { return path() + "/COM" + std::to_string(port); }
    bool link(int port, const std::string& target) const {
        return ::symlink(target.c_str(), entry(port).c_str()) == 0;
    }
    bool unlink(int port) const { return ::unlink(entry(port).c_str()) == 0; }

    QTemporaryDir dir;
};

} // namespace tavro::test
