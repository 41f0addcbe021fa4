/*
 * Turns SIGINT and SIGTERM into a readable signalfd the first time a pause or wait runs, then
 * polls it together with the caller's descriptor. Once a signal has been read the flag stays set,
 * and every later call returns true at once. The destructor restores the saved mask.
 */
#include "SignalWatch.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace tavro::ctl {

SignalWatch::~SignalWatch() {
    if (fd_ >= 0) {
        ::close(fd_);
        // A signal still pending acts once it is unblocked, as it would have without us.
        ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
}

bool SignalWatch::arm() {
    if (fd_ >= 0) {
        return true;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The signals must be blocked before signalfd() is made; otherwise their default action would
    // still end the process.
    if (::sigprocmask(SIG_BLOCK, &set, &previous_) != 0) {
        return false;
    }
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) {
        ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
        return false;
    }
    return true;
}

bool SignalWatch::pause(int ms) {
    return waitReadable(-1, ms);
}

bool SignalWatch::waitReadable(int fd, int ms) {
    if (signalled_) {
        return true;
    }
    const bool armed = arm();
    // With no signalfd and no descriptor, a plain sleep stands in; the signals keep their default
    // action.
    if (!armed && fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return false;
    }
    // poll() skips a negative descriptor.
    pollfd p[2] = {{armed ? fd_ : -1, POLLIN, 0}, {fd, POLLIN, 0}};
    int r;
    do {
        r = ::poll(p, 2, ms);
    } while (r < 0 && errno == EINTR);
    if (r > 0 && (p[0].revents & POLLIN)) {
        signalfd_siginfo info{};
        // Every queued signal is drained; the non-blocking descriptor ends the loop when none are
        // left.
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            signalled_ = true;
        }
    }
    return signalled_;
}

} // namespace tavro::ctl
