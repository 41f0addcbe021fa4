#pragma once

#include <csignal>

namespace tavro::ctl {

// Pauses that SIGINT and SIGTERM cut short, for --watch and --wait: from the first pause on,
// both signals are blocked and read from a signalfd, so that the loop ends in order (the port
// closed and its settings restored) instead of the process dying in the middle of an exchange.
// Before the first pause the signals keep their default action, so that a long search can
// still be stopped. For a single-threaded program.
class SignalWatch {
public:
    SignalWatch() = default;
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Waits `ms` milliseconds; true when a signal arrived (now or since the first pause).
    bool pause(int ms);
    // Waits until `fd` can be read (or has hung up), at most `ms` milliseconds (-1: no bound);
    // true when a signal arrived, as pause() does.
    bool waitReadable(int fd, int ms);

private:
    bool arm();

    int fd_ = -1;
    bool signalled_ = false;
    sigset_t previous_{};
};

} // namespace tavro::ctl
