/*
 * Plays the device end of a pseudo-terminal for tests. A background thread reads what the panel
 * writes to the master side and splits it into CRLF-terminated lines. Each line goes to a
 * responder, and any reply is written back, after delayMs if set. All bytes read and a count of
 * handled lines are kept under mutex_, so the test thread can poll received and waitForLines while
 * the thread runs.
 */
#include "PtyPeer.h"

#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace tavro::test {

namespace {

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Calls stop first so only one reader thread runs at a time; the responder is moved into the
// thread.
void PtyPeer::start(Responder responder, int delayMs) {
    stop();
    stop_ = false;
    thread_ =
        std::thread([this, responder = std::move(responder), delayMs] { run(responder, delayMs); });
}

void PtyPeer::stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string PtyPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// Polls lines_ every 2 ms until count lines are handled or maxMs passes. A line counts only after
// any reply to it is written.
bool PtyPeer::waitForLines(std::size_t count, int maxMs) const {
    const long long end = nowMs() + maxMs;
    while (nowMs() < end) {
        {
            std::lock_guard lock(mutex_);
            if (lines_ >= count) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void PtyPeer::run(Responder responder, int delayMs) {
    std::string pending;
    while (!stop_) {
        pollfd p{pty.masterFd(), POLLIN, 0};
        // The 20 ms poll timeout bounds how long stop waits before the loop sees stop_ and the
        // join returns.
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        char buf[512];
        const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
        if (n <= 0) {
            continue;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        {
            std::lock_guard lock(mutex_);
            received_.append(buf, static_cast<std::size_t>(n));
        }
        std::size_t end;
        // For example, pending "A\r\nB" yields line "A", and "B" waits for its CRLF in a later
        // read.
        while ((end = pending.find("\r\n")) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            const auto reply = responder(line);
            if (reply) {
                if (delayMs > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                }
                write(*reply);
            }
            // Counted even when the responder returns no reply.
            std::lock_guard lock(mutex_);
            ++lines_;
        }
    }
}

// Collects output until no byte arrives for quietMs or maxMs passes in all, whichever comes first.
std::string PtyPeer::readFor(int quietMs, int maxMs) {
    std::string out;
    const long long end = nowMs() + maxMs;
    for (;;) {
        const long long left = end - nowMs();
        if (left <= 0) {
            break;
        }
        pollfd p{pty.masterFd(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(quietMs, left))) <= 0) {
            break;
        }
        char buf[512];
        const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Loops over partial writes and gives up without reporting on an error or after 5 s with no room.
void PtyPeer::write(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(pty.masterFd(), data.data() + done, data.size() - done);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The panel's side has not read yet: wait for room rather than drop bytes.
            pollfd p{pty.masterFd(), POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0) {
                return;
            }
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace tavro::test
