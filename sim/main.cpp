/*
 * Command-line entry of the unit simulator. It parses options (the access code may come from
 * TAVRO_LSC_ACCESS_CODE), optionally loads a replay log and registers silent and foreign ports. It
 * then starts the Simulator, prints each port mapping, and waits in a poll loop on a signalfd and
 * an optional control FIFO. FIFO lines go to Simulator::control, SIGUSR1 toggles silence, and
 * SIGINT or SIGTERM end the loop. The simulator is then stopped and recorded exchanges never asked
 * for are reported.
 */
#include "SimOptions.h"
#include "Simulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

using tavro::sim::SimOptions;
using tavro::sim::Simulator;

namespace {

const char* roleText(Simulator::Role role) {
    switch (role) {
    case Simulator::Role::Unit:
        return "unit";
    case Simulator::Role::Silent:
        return "silent";
    case Simulator::Role::Foreign:
        return "foreign";
    }
    // Reached only for a value outside the enum; the port list then shows an empty role.
    return "";
}

// The control FIFO, opened so that it never reports end of file: we hold a writer ourselves.
struct ControlFifo {
    std::string path;
    bool created = false;
    int readFd = -1;
    int writeFd = -1;
    // Bytes already read but not yet ended by a newline, kept across read() calls.
    std::string pending;

    bool open(const std::string& p) {
        path = p;
        struct stat st {};
        // A missing path is created as an owner-only FIFO and marked so close() removes it. An
        // existing path that is not a FIFO fails with errno set to EEXIST.
        if (::stat(p.c_str(), &st) != 0) {
            if (::mkfifo(p.c_str(), 0600) != 0) {
                return false;
            }
            created = true;
        } else if (!S_ISFIFO(st.st_mode)) {
            errno = EEXIST;
            return false;
        }
        // The read end is opened first and non-blocking, so it does not wait for a writer. A
        // non-blocking write open of a FIFO fails unless a reader exists, so this order is
        // required.
        readFd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writeFd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // On failure a descriptor that did open stays stored, and close() releases it.
        return readFd >= 0 && writeFd >= 0;
    }
    void close() {
        if (readFd >= 0) {
            ::close(readFd);
        }
        if (writeFd >= 0) {
            ::close(writeFd);
        }
        // Only a FIFO this process created is unlinked; a pre-existing one is left in place.
        if (created) {
            ::unlink(path.c_str());
        }
    }
    void read(Simulator& sim) {
        char buffer[512];
        ssize_t n;
        // Drains everything available; the non-blocking read stops with -1 once the FIFO is empty.
        while ((n = ::read(readFd, buffer, sizeof buffer)) > 0) {
            pending.append(buffer, std::size_t(n));
        }
        std::size_t end;
        // Each complete line is handled; a trailing CR is dropped so CRLF writers work, blank
        // lines are skipped, and a partial tail stays in pending.
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.empty()) {
                continue;
            }
            std::string error;
            // An accepted command is echoed to stderr; a rejected one prints the simulator's error
            // instead.
            if (sim.control(line, &error)) {
                std::cerr << "tavro-unit-sim: " << line << std::endl;
            } else {
                std::cerr << "tavro-unit-sim: " << error << std::endl;
            }
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("TAVRO_LSC_ACCESS_CODE");
    std::string error;
    // The arguments after the program name; a missing environment variable becomes an empty
    // string.
    auto options =
        SimOptions::parse(std::vector<std::string>(argv + 1, argv + argc), env ? env : "", error);
    if (!options) {
        std::cerr << "tavro-unit-sim: " << error << "\nTry 'tavro-unit-sim --help'.\n";
        // Usage errors exit with 2, runtime failures with 1.
        return 2;
    }
    if (options->help) {
        std::cout << SimOptions::helpText();
        return 0;
    }
    if (options->version) {
        std::cout << "tavro-unit-sim " TAVRO_VERSION "\n";
        return 0;
    }

    // A closed stderr must not end the simulator.
    std::signal(SIGPIPE, SIG_IGN);
    // Signals are taken through a signalfd; blocked before the serving thread starts so that
    // it inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    // Blocked signals stay pending instead of being delivered, which is what lets signalfd read
    // them and stopRequested see them.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("tavro-unit-sim: signalfd");
        return 1;
    }

    Simulator sim(options->portDir, options->unit, options->unitPort);
    if (!options->replayPath.empty()) {
        const std::string prefix = "tavro-unit-sim: " + options->replayPath + ": ";
        auto log = std::make_unique<tavro::sim::ReplayLog>();
        // SIGINT and SIGTERM wait blocked for the signalfd: a long log is read in pieces, and
        // one of them pending ends the reading.
        int stopSignal = 0;
        // Checks the pending set without consuming it. If both are pending, SIGINT is checked last
        // and so is the one reported.
        const auto stopRequested = [&stopSignal] {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            for (const int s : {SIGTERM, SIGINT}) {
                if (sigismember(&pending, s)) {
                    stopSignal = s;
                }
            }
            return stopSignal != 0;
        };
        if (!log->load(
                options->replayPath,
                [&](const tavro::sim::LogProblem& p) { std::cerr << prefix << p.text() << "\n"; },
                error, stopRequested)) {
            // A stop while loading ends as a normal shutdown with status 0; any other load failure
            // exits 1.
            if (stopSignal != 0) {
                std::cerr << prefix << "stopped by "
                          << (stopSignal == SIGTERM ? "SIGTERM" : "SIGINT")
                          << " while reading the log\n";
                return 0;
            }
            std::cerr << "tavro-unit-sim: " << error << "\n";
            return 1;
        }
        std::cerr << prefix << "replaying " << log->exchanges() << " exchanges of "
                  << log->commands() << " commands" << std::endl;
        // The log's ownership moves into the simulator. The divergence callback copies prefix
        // because it is called after this block ends.
        sim.setReplay(std::move(log), {options->replayStrict, options->replayTiming},
                      [prefix](const Simulator::Divergence& d) {
                          std::cerr << prefix << d.text() << std::endl;
                      });
    }
    for (int port : options->silentPorts) {
        sim.addSilentDevice(port);
    }
    for (const auto& [port, reply] : options->foreignPorts) {
        sim.addForeignDevice(port, reply);
    }
    if (!sim.start(&error)) {
        std::cerr << "tavro-unit-sim: " << error << "\n";
        return 1;
    }
    ControlFifo fifo;
    // When the FIFO cannot be opened, the already started simulator is stopped and any half-opened
    // descriptor is closed.
    if (!options->controlPath.empty() && !fifo.open(options->controlPath)) {
        std::cerr << "tavro-unit-sim: cannot open the control FIFO " << options->controlPath << ": "
                  << std::strerror(errno) << "\n";
        sim.stop();
        fifo.close();
        return 1;
    }
    for (const auto& port : sim.ports()) {
        std::cout << "COM" << port.number << " -> " << port.slavePath << " (" << roleText(port.role)
                  << ")\n";
    }
    std::cout.flush();

    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {fifo.readFd, POLLIN, 0}};
        // Without a FIFO only the signalfd is polled; a timeout of -1 waits indefinitely.
        int n = ::poll(fds, fifo.readFd >= 0 ? 2 : 1, -1);
        // An interrupted poll just loops; any other poll error ends the loop like a stop signal.
        if (n < 0 && errno != EINTR) {
            break;
        }
        // FIFO input is handled before the signal, so lines that arrive together with a stop are
        // still applied.
        if (fifo.readFd >= 0 && (fds[1].revents & POLLIN)) {
            fifo.read(sim);
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            // A short read is ignored and the loop waits again.
            if (::read(signalFd, &info, sizeof info) != sizeof info) {
                continue;
            }
            if (info.ssi_signo == SIGUSR1) {
                bool silent = !sim.silent();
                sim.setSilent(silent);
                std::cerr << "tavro-unit-sim: unit " << (silent ? "silent" : "answering")
                          << std::endl;
                continue;
            }
            // Any other signal in the set, SIGINT or SIGTERM, ends the loop.
            break;
        }
    }
    sim.stop();
    // Checked only after stop(), when no more commands can consume exchanges.
    if (const auto unused = sim.replayUnused(); unused && unused->count > 0) {
        std::cerr << "tavro-unit-sim: " << options->replayPath << ": line " << unused->firstLine
                  << ": " << unused->count
                  << " recorded exchanges were not asked for, the first of them \""
                  << unused->command << "\"" << std::endl;
    }
    fifo.close();
    ::close(signalFd);
    return 0;
}
