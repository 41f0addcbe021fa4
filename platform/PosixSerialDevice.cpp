#include "PosixSerialDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro {

PosixSerialDevice::~PosixSerialDevice() {
    close();
}

bool PosixSerialDevice::open(const std::string& path) {
    close();
    lastError_ = 0;
    if (path.empty()) {
        lastError_ = ENOENT;
        return false;
    }
    // Only a terminal is a port: a regular file, a directory or a FIFO in the port table must
    // never receive a command. Judged before opening, so that opening has no effect on them.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        lastError_ = errno;
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        lastError_ = ENOTTY;
        return false;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastError_ = errno;
        return false;
    }
    if (!::isatty(fd)) {
        lastError_ = ENOTTY;
        ::close(fd);
        return false;
    }
    // The advisory lock keeps two panels (or a panel and a terminal program that locks) apart
    // even for root, whom TIOCEXCL does not stop.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        lastError_ = errno;
        ::close(fd);
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    haveOriginal_ = ::tcgetattr(fd, &original_) == 0;
    fd_ = fd;
    askLowLatency();
    return true;
}

void PosixSerialDevice::askLowLatency() {
    // A USB adapter holds received bytes up to its latency timer (16 ms on common chips) before
    // passing them on; every exchange would wait that long for its reply. Drivers that know the
    // flag shorten it; a pty or a built-in port refuses the request, which changes nothing.
    serial_struct info{};
    if (::ioctl(fd_, TIOCGSERIAL, &info) != 0) {
        return;
    }
    raisedLowLatency_ = (info.flags & ASYNC_LOW_LATENCY) == 0;
    if (raisedLowLatency_) {
        info.flags |= ASYNC_LOW_LATENCY;
        raisedLowLatency_ = ::ioctl(fd_, TIOCSSERIAL, &info) == 0;
    }
}

void PosixSerialDevice::close() {
    if (fd_ < 0) {
        return;
    }
    if (haveOriginal_) {
        ::tcsetattr(fd_, TCSANOW, &original_);
    }
    if (raisedLowLatency_) {
        // Give the driver its previous setting back.
        serial_struct info{};
        if (::ioctl(fd_, TIOCGSERIAL, &info) == 0) {
            info.flags &= ~ASYNC_LOW_LATENCY;
            ::ioctl(fd_, TIOCSSERIAL, &info);
        }
        raisedLowLatency_ = false;
    }
    // A pty keeps exclusive mode after its last close: release it, or the next open by a
    // non-root user fails with EBUSY.
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    haveOriginal_ = false;
}

bool PosixSerialDevice::canReadSettings() const {
    termios t{};
    return fd_ >= 0 && ::tcgetattr(fd_, &t) == 0;
}

speed_t PosixSerialDevice::speedFor(std::int32_t baud) {
    struct Rate {
        std::int32_t baud;
        speed_t speed;
    };
    static constexpr Rate rates[] = {
        {50, B50},         {75, B75},         {110, B110},        {134, B134},
        {150, B150},       {200, B200},       {300, B300},        {600, B600},
        {1200, B1200},     {1800, B1800},     {2400, B2400},      {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},    {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800},  {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
    for (const Rate& r : rates) {
        if (r.baud == baud) {
            return r.speed;
        }
    }
    return B0;
}

termios PosixSerialDevice::termiosFor(const termios& current, const LineSettings& s) {
    termios t = current;
    // Raw mode: no translation, no echo, no signals; received parity is never checked.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IGNPAR);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    if (s.parity == SerialParity::Even) {
        t.c_cflag |= PARENB;
    } else if (s.parity == SerialParity::Odd) {
        t.c_cflag |= PARENB | PARODD;
    }
    if (s.ctsOutputFlow) {
        t.c_cflag |= CRTSCTS;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t speed = speedFor(s.baud);
    if (speed != B0) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
    }
    return t;
}

bool PosixSerialDevice::applySettings(const LineSettings& s) {
    termios current{};
    if (fd_ < 0 || ::tcgetattr(fd_, &current) != 0) {
        return false;
    }
    const termios wanted = termiosFor(current, s);
    const bool ok = ::tcsetattr(fd_, TCSANOW, &wanted) == 0;
    // Modem lines: a pty refuses these ioctls (ENOTTY), which is as harmless as on a port
    // without the lines wired.
    const int dtr = TIOCM_DTR;
    ::ioctl(fd_, s.dtr == ModemLine::Active ? TIOCMBIS : TIOCMBIC, &dtr);
    if (!s.ctsOutputFlow) {
        const int rts = TIOCM_RTS;
        ::ioctl(fd_, s.rts == ModemLine::Active ? TIOCMBIS : TIOCMBIC, &rts);
    }
    return ok;
}

int PosixSerialDevice::bytesWaiting() {
    if (fd_ < 0) {
        return -1;
    }
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) {
        return -1;
    }
    return n;
}

long PosixSerialDevice::readAvailable(char* buffer, std::size_t capacity) {
    if (fd_ < 0) {
        return -1;
    }
    if (capacity == 0) {
        return 0;
    }
    const ssize_t n = ::read(fd_, buffer, capacity);
    if (n < 0) {
        return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    }
    if (n == 0) {
        // End of file on a tty: the other side hung up.
        return -1;
    }
    return static_cast<long>(n);
}

long PosixSerialDevice::write(const char* data, std::size_t size) {
    if (fd_ < 0) {
        return -1;
    }
    if (size == 0) {
        return 0;
    }
    ssize_t n;
    do {
        n = ::write(fd_, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return errno == EAGAIN ? 0 : -1;
    }
    return static_cast<long>(n);
}

bool PosixSerialDevice::waitWritable(int timeoutMs) {
    if (fd_ < 0) {
        return false;
    }
    pollfd p{fd_, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        return false;
    }
    return (p.revents & POLLOUT) != 0;
}

void PosixSerialDevice::purge() {
    if (fd_ >= 0) {
        ::tcflush(fd_, TCIOFLUSH);
    }
}

WaitResult PosixSerialDevice::waitReadable(int timeoutMs) {
    if (fd_ < 0) {
        return WaitResult::HangUp;
    }
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        return WaitResult::HangUp;
    }
    if (r == 0) {
        return WaitResult::TimedOut;
    }
    if (p.revents & POLLIN) {
        return WaitResult::Readable;
    }
    return WaitResult::HangUp;
}

} // namespace tavro
