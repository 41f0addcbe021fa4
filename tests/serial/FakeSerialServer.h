#pragma once

#include "Loopback.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <linux/sockios.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tavro::test {

// A network serial server for the tests, on 127.0.0.1: raw TCP, or telnet with the serial-port
// option (it takes the option and confirms a line speed at once, as a server with its line open
// does). One client at a time; its data is cut into lines at CR LF and handed, on the server's
// thread, to the test's handler, which answers through the Peer. In telnet mode a purge request
// of the client is an event of its own.
class FakeSerialServer {
public:
    enum class Mode { Raw, Telnet };
    struct Event {
        enum class Kind { Line, Purge } kind = Kind::Line;
        std::string line; // without its CR LF
    };

    // The connection to the client as the handler sees it.
    class Peer {
    public:
        // Sends all of `data` (IAC doubled in telnet mode); false once the client is gone.
        bool send(const std::string& data) {
            std::string wire;
            for (const char c : data) {
                wire += c;
                if (server_.mode_ == Mode::Telnet && static_cast<unsigned char>(c) == 255) {
                    wire += c;
                }
            }
            return server_.sendAll(fd_, wire);
        }
        // Sends line data as fast as the client takes it, until the client goes away or the
        // server stops.
        void flood() {
            const std::string block(64 * 1024, 'x');
            while (!server_.stopping_ && server_.sendAll(fd_, block)) {
                server_.flooded_ += block.size();
            }
        }
        // Waits until the client's side has acknowledged every byte sent, so it is in the
        // client's socket.
        bool waitAcknowledged() {
            for (int i = 0; i < 10000 && !server_.stopping_; ++i) {
                int unacked = 0;
                if (::ioctl(fd_, SIOCOUTQ, &unacked) != 0) {
                    return false;
                }
                if (unacked == 0) {
                    return true;
                }
                ::poll(nullptr, 0, 1);
            }
            return false;
        }
        // Ends the connection.
        void close() { closed_ = true; }

    private:
        friend class FakeSerialServer;
        Peer(FakeSerialServer& server, int fd) : server_(server), fd_(fd) {}
        FakeSerialServer& server_;
        int fd_;
        bool closed_ = false;
    };

    using Handler = std::function<void(Peer&, const Event&)>;

    FakeSerialServer(Mode mode, Handler handler) : mode_(mode), handler_(std::move(handler)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port_ = bindLoopback(listen_);
        EXPECT_EQ(::listen(listen_, 8), 0);
        EXPECT_EQ(::pipe2(wake_, O_CLOEXEC | O_NONBLOCK), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeSerialServer() {
        stopping_ = true;
        const char c = 0;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
        thread_.join();
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    FakeSerialServer(const FakeSerialServer&) = delete;
    FakeSerialServer& operator=(const FakeSerialServer&) = delete;

    std::string address() const {
        return std::string(mode_ == Mode::Telnet ? "rfc2217" : "tcp") +
               "://127.0.0.1:" + std::to_string(port_);
    }
    int accepts() const { return accepts_; }
    std::size_t flooded() const { return flooded_; }

private:
    bool sendAll(int fd, const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n =
                ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
            pollfd p[2] = {{fd, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, 100) < 0 || (p[0].revents & (POLLERR | POLLHUP)) || stopping_) {
                return false;
            }
        }
        return true;
    }

    void run() {
        for (;;) {
            pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (stopping_) {
                return;
            }
            if (p[0].revents & POLLIN) {
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    ++accepts_;
                    serve(fd);
                    ::close(fd);
                }
            }
        }
    }

    void serve(int fd) {
        Peer peer(*this, fd);
        if (mode_ == Mode::Telnet) {
            // DO COM-PORT-OPTION, and the answer to a speed request: 57600 baud.
            const unsigned char hello[] = {255, 253, 44, 255, 250, 44, 101, 0, 0, 225, 0, 255, 240};
            sendAll(fd, std::string(reinterpret_cast<const char*>(hello), sizeof hello));
        }
        std::string line;
        enum class State { Data, Iac, Option, Sub, SubIac } state = State::Data;
        std::string sub;
        while (!stopping_ && !peer.closed_) {
            pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (stopping_) {
                return;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                return;
            }
            for (ssize_t i = 0; i < n && !peer.closed_; ++i) {
                const auto b = static_cast<unsigned char>(buffer[i]);
                if (mode_ == Mode::Telnet) {
                    switch (state) {
                    case State::Data:
                        if (b == 255) {
                            state = State::Iac;
                            continue;
                        }
                        break;
                    case State::Iac:
                        state = b == 250 ? State::Sub : b >= 251 ? State::Option : State::Data;
                        sub.clear();
                        if (b != 255) {
                            continue;
                        }
                        break;
                    case State::Option:
                        state = State::Data;
                        continue;
                    case State::Sub:
                        if (b == 255) {
                            state = State::SubIac;
                        } else {
                            sub += static_cast<char>(b);
                        }
                        continue;
                    case State::SubIac:
                        if (b == 240) {
                            state = State::Data;
                            // COM-PORT-OPTION PURGE-DATA
                            if (sub.size() >= 2 && sub[0] == 44 && sub[1] == 12) {
                                handler_(peer, Event{Event::Kind::Purge, {}});
                            }
                        } else {
                            sub += static_cast<char>(b);
                            state = State::Sub;
                        }
                        continue;
                    }
                }
                line += static_cast<char>(b);
                if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
                    line.resize(line.size() - 2);
                    handler_(peer, Event{Event::Kind::Line, line});
                    line.clear();
                }
            }
        }
    }

    const Mode mode_;
    Handler handler_;
    int listen_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepts_{0};
    std::atomic<std::size_t> flooded_{0};
    std::thread thread_;
};

} // namespace tavro::test
