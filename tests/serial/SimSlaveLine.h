#pragma once

#include <chrono>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace tavro::test {

// The panel's side of a simulated port: the slave opened raw, as a serial-port user opens it.
class SimSlaveLine {
public:
    explicit SimSlaveLine(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0) {
            termios tio{};
            if (tcgetattr(fd_, &tio) == 0) {
                cfmakeraw(&tio);
                tcsetattr(fd_, TCSANOW, &tio);
            }
        }
    }
    ~SimSlaveLine() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SimSlaveLine(const SimSlaveLine&) = delete;
    SimSlaveLine& operator=(const SimSlaveLine&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void write(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n > 0) {
                done += std::size_t(n);
            } else {
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0) {
                    return;
                }
            }
        }
    }

    // Everything that arrives until a CR has been read or `timeout` has passed.
    std::string readUntilCr(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        return readWhile(timeout, true);
    }
    // Everything that arrives until at least `count` bytes have been read or `timeout` has
    // passed.
    std::string readAtLeast(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        return readWhile(timeout, false, count);
    }
    // Everything that arrives within `window`.
    std::string readFor(std::chrono::milliseconds window) { return readWhile(window, false); }

    // One exchange as the panel makes it: purge, write the command with CR LF, read up to CR.
    // The reply without its CR; nullopt when no CR arrived in time.
    std::optional<std::string>
    ask(const std::string& command,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        tcflush(fd_, TCIFLUSH);
        write(command + "\r\n");
        std::string reply = readUntilCr(timeout);
        auto cr = reply.find('\r');
        if (cr == std::string::npos) {
            return std::nullopt;
        }
        return reply.substr(0, cr);
    }

private:
    std::string readWhile(std::chrono::milliseconds limit, bool stopAtCr,
                          std::size_t stopAtCount = 0) {
        using Clock = std::chrono::steady_clock;
        auto end = Clock::now() + limit;
        std::string data;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) {
                return data;
            }
            pollfd p{fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, int(left.count()));
            if (ready <= 0 || !(p.revents & POLLIN)) {
                if (ready > 0) {
                    return data; // hang-up or error
                }
                continue;
            }
            char buffer[256];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                return data;
            }
            data.append(buffer, std::size_t(n));
            if (stopAtCr && data.find('\r') != std::string::npos) {
                return data;
            }
            if (stopAtCount > 0 && data.size() >= stopAtCount) {
                return data;
            }
        }
    }

    int fd_ = -1;
};

} // namespace tavro::test
