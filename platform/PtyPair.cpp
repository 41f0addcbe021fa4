/*
 * Creates a raw, non-blocking pseudo-terminal master and records the slave's path; a failure at
 * any step closes the descriptor and leaves the pair not ok().
 */
#include "PtyPair.h"

#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tavro {

PtyPair::PtyPair() {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    // The slave cannot be opened until grantpt() and unlockpt() have both succeeded.
    if (grantpt(fd) != 0 || unlockpt(fd) != 0) {
        ::close(fd);
        return;
    }
    char name[128];
    if (ptsname_r(fd, name, sizeof name) != 0) {
        ::close(fd);
        return;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    masterFd_ = fd;
    slavePath_ = name;
}

PtyPair::~PtyPair() {
    closeMaster();
}

// The slave hold is closed as well; both descriptors are reset to -1, so repeated calls do
// nothing.
void PtyPair::closeMaster() {
    if (slaveHoldFd_ >= 0) {
        ::close(slaveHoldFd_);
        slaveHoldFd_ = -1;
    }
    if (masterFd_ >= 0) {
        ::close(masterFd_);
        masterFd_ = -1;
    }
}

void PtyPair::holdSlaveOpen() {
    // Returns early when a hold already exists or when construction failed, so there is at most
    // one hold descriptor.
    if (slaveHoldFd_ >= 0 || slavePath_.empty()) {
        return;
    }
    slaveHoldFd_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slaveHoldFd_ >= 0) {
        termios tio{};
        if (tcgetattr(slaveHoldFd_, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(slaveHoldFd_, TCSANOW, &tio);
        }
    }
}

} // namespace tavro
