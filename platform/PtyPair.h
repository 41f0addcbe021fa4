#pragma once

#include <string>

namespace tavro {

// A pseudo-terminal pair in raw mode: the master side is the "far end" (a device, a
// scripted peer), the slave path is what a serial-port user opens.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return masterFd_ >= 0; }
    int masterFd() const { return masterFd_; }
    const std::string& slavePath() const { return slavePath_; }

    // Closes the master: the slave side sees a hang-up.
    void closeMaster();

    // Keeps one descriptor of the slave open so that the master does not report a hang-up
    // (EIO) while no client has the slave open; closeMaster() or the destructor releases it.
    void holdSlaveOpen();

private:
    int masterFd_ = -1;
    int slaveHoldFd_ = -1;
    std::string slavePath_;
};

} // namespace tavro
