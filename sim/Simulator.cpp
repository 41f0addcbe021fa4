/*
 * Runs the simulated serial devices on pseudo-terminals, with one worker thread polling every
 * port's master side plus an eventfd used to wake it. Bytes read from a port go through that
 * port's LineAssembler into onLine(). There the line may be muted, answered from a replay log, or
 * passed to the Unit model or the port's fixed role. Replies become timed Chunks in port.out,
 * which flushOutput() writes when they are due. It paces them byte by byte when pacing is on. All
 * state sits under mutex_. The worker releases the lock only while it is inside ppoll. Devices and
 * replay are set up before start(), and stop() joins the worker and closes every port.
 */
#include "Simulator.h"

#include "DeviceCommand.h"
#include "DeviceText.h"
#include "PtyPair.h"
#include "Unit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tavro::sim {

namespace {

// A negative span means the time is already due. It becomes zero, so ppoll returns at once instead
// of getting a negative timeout.
timespec toTimespec(Clock::duration d) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    if (ns < 0) {
        ns = 0;
    }
    return timespec{time_t(ns / 1000000000), long(ns % 1000000000)};
}

// The time that `bytes` characters take on the line: kByteTime times the count. It is used both
// for a command's arrival and for each reply byte.
Clock::duration wireTime(std::size_t bytes) {
    return std::chrono::duration_cast<Clock::duration>(Simulator::kByteTime *
                                                       static_cast<long>(bytes));
}

// `value` is left untouched when the word is not one of the four accepted words.
bool parseOnOff(std::string_view word, bool& value) {
    if (word == "on" || word == "1") {
        value = true;
        return true;
    }
    if (word == "off" || word == "0") {
        value = false;
        return true;
    }
    return false;
}

} // namespace

// Builds one stderr line for a replay divergence. The "line N: " prefix appears only when the
// lookup gave a log line above zero.
std::string Simulator::Divergence::text() const {
    std::string where;
    if (line > 0) {
        where = "line " + std::to_string(line) + ": ";
    }
    std::string what = where + "COM" + std::to_string(port) + " \"" + command + "\" ";
    // UsedUp means the command was in the log but all its recorded exchanges have been replayed.
    // Any other kind means the command was never recorded.
    if (kind == Kind::UsedUp) {
        what += "after its " + std::to_string(recorded) + " recorded exchange" +
                (recorded == 1 ? "" : "s") + " (the last on this line)";
    } else {
        what += line > 0 ? "is not in the log (replay is past this line)"
                         : "is not in the log (nothing replayed yet)";
    }
    switch (answer) {
    case Answer::Model:
        return what + "; answered by the model";
    case Answer::Refused:
        return what + "; refused: no reply";
    case Answer::Silent:
        return what + "; no reply (a silent device)";
    case Answer::Foreign:
        return what + "; answered \"" + ReplayLog::shown(foreignReply) + "\" (a foreign device)";
    }
    return what;
}

// Only the unit's port exists at first. addSilentDevice() and addForeignDevice() add the others,
// which start() then opens.
Simulator::Simulator(std::filesystem::path portDir, UnitConfig config, int unitPort)
    : portDir_(std::move(portDir)), config_(std::move(config)), unitPort_(unitPort),
      unit_(std::make_unique<Unit>(config_)), pacing_(config_.pacing),
      replyDelay_(config_.replyDelay) {
    Port unit;
    unit.number = unitPort;
    unit.role = Role::Unit;
    ports_.emplace(unitPort, std::move(unit));
}

// stop() also handles a simulator that was never started or is already stopped.
Simulator::~Simulator() {
    stop();
}

// Under the lock, because onLine() on the worker reads replay_ and these options.
void Simulator::setReplay(std::unique_ptr<ReplayLog> log, ReplayOptions options,
                          DivergenceSink report) {
    std::lock_guard lock(mutex_);
    replay_ = std::move(log);
    replayOptions_ = options;
    replayReport_ = std::move(report);
}

// nullopt when no replay log has been set.
std::optional<ReplayLog::Unused> Simulator::replayUnused() const {
    std::lock_guard lock(mutex_);
    if (!replay_) {
        return std::nullopt;
    }
    return replay_->unused();
}

void Simulator::addSilentDevice(int port) {
    addDevice(port, Role::Silent, {});
}

void Simulator::addForeignDevice(int port, std::string reply) {
    addDevice(port, Role::Foreign, std::move(reply));
}

// A second device on a taken number, the unit's port included, is not added. The error is stored
// so that start() can report it.
void Simulator::addDevice(int number, Role role, std::string reply) {
    std::lock_guard lock(mutex_);
    Port p;
    p.number = number;
    p.role = role;
    p.reply = std::move(reply);
    if (!ports_.try_emplace(number, std::move(p)).second) {
        setupError_ = "port " + std::to_string(number) + " is given twice";
    }
}

// Calling start() again while the worker runs is a no-op that returns true. Any failure after the
// directory check calls stop(), so ports opened so far are closed and their links removed.
bool Simulator::start(std::string* error) {
    // `fail` calls stop(), which takes mutex_ itself, so each caller releases the lock before
    // calling it.
    auto fail = [&](const std::string& why) {
        if (error) {
            *error = why;
        }
        stop();
        return false;
    };
    {
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) {
            return true;
        }
        std::error_code ec;
        // Any error from creating the directory is ignored; only whether a directory exists
        // afterwards counts.
        std::filesystem::create_directories(portDir_, ec);
        if (!std::filesystem::is_directory(portDir_)) {
            if (error) {
                *error = "cannot create the port directory " + portDir_.string();
            }
            return false;
        }
    }
    std::unique_lock lock(mutex_);
    if (!setupError_.empty()) {
        std::string why = setupError_;
        lock.unlock();
        return fail(why);
    }
    // Ports open in ascending number order. When one fails, the ports before it are already
    // linked, and stop() undoes them.
    for (auto& [number, port] : ports_) {
        if (number < 1) {
            lock.unlock();
            return fail("port numbers start at 1");
        }
        std::string why;
        if (!openPort(port, why)) {
            lock.unlock();
            return fail(why);
        }
    }
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        lock.unlock();
        return fail("cannot create an eventfd");
    }
    // These flags are reset so that a simulator stopped earlier can be started again.
    stopping_ = false;
    loopEnded_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

// The thread is moved out under the lock and joined without it, because the loop needs mutex_ to
// see stopping_ and return.
void Simulator::stop() {
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        worker = std::move(thread_);
    }
    // wake() interrupts a ppoll that has no timeout, which would otherwise wait for port input
    // that may never come.
    if (worker.joinable()) {
        wake();
        worker.join();
    }
    // Tasks posted but not run by the loop are run here, so no runInLoop() caller stays blocked.
    // After that every port is closed.
    std::lock_guard lock(mutex_);
    runPendingTasks();
    for (auto& [number, port] : ports_) {
        closePort(port);
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

bool Simulator::running() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable() && !stopping_;
}

// Also used by restorePort(), so the per-port line state is reset here: the hang-up and blocked
// flags and any half-assembled input.
bool Simulator::openPort(Port& port, std::string& error) {
    port.pty = std::make_unique<PtyPair>();
    if (!port.pty->ok()) {
        error = "cannot create a pseudo-terminal: " + std::string(std::strerror(errno));
        port.pty.reset();
        return false;
    }
    // The held slave keeps the master from reading end of file while no client has the port open;
    // readPort() treats end of file as a hang-up.
    port.pty->holdSlaveOpen();
    port.slavePath = port.pty->slavePath();
    port.link = portDir_ / ("COM" + std::to_string(port.number));
    port.hungUp = false;
    port.blocked = false;
    port.input.reset();
    std::error_code ec;
    // An existing symbolic link, for example one left by an earlier run, is replaced. Any other
    // kind of file there is refused so that it is not deleted.
    auto status = std::filesystem::symlink_status(port.link, ec);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_symlink(status)) {
            error = port.link.string() + " exists and is not a symbolic link";
            port.pty.reset();
            return false;
        }
        std::filesystem::remove(port.link, ec);
    }
    std::filesystem::create_symlink(port.slavePath, port.link, ec);
    if (ec) {
        error = "cannot create " + port.link.string() + ": " + ec.message();
        port.pty.reset();
        return false;
    }
    // Tells closePort() that a link was made and may need removing.
    port.linked = true;
    return true;
}

// A link that now points elsewhere, for example to another simulator's pty, is left alone. Bytes
// still queued for the port are dropped.
void Simulator::closePort(Port& port) {
    if (port.linked) {
        // Only remove the link if it is still ours.
        std::error_code ec;
        if (std::filesystem::read_symlink(port.link, ec) == port.slavePath) {
            std::filesystem::remove(port.link, ec);
        }
        port.linked = false;
    }
    if (port.pty) {
        port.pty->closeMaster();
        port.pty.reset();
    }
    port.out.clear();
}

// A vanished port is still listed, with an empty slave path. The link path is listed whether or
// not the link exists.
std::vector<Simulator::PortInfo> Simulator::ports() const {
    std::lock_guard lock(mutex_);
    std::vector<PortInfo> list;
    for (const auto& [number, port] : ports_) {
        list.push_back({number, port.role, port.pty ? port.slavePath : std::string(),
                        portDir_ / ("COM" + std::to_string(number))});
    }
    return list;
}

std::string Simulator::slavePath(int port) const {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(port);
    return it != ports_.end() && it->second.pty ? it->second.slavePath : std::string();
}

std::filesystem::path Simulator::linkPath(int port) const {
    return portDir_ / ("COM" + std::to_string(port));
}

// Only the last kReceivedKept lines are kept, while receivedCount counts every line since
// clearReceived().
std::vector<std::string> Simulator::received(int port) const {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(port);
    if (it == ports_.end()) {
        return {};
    }
    return {it->second.received.begin(), it->second.received.end()};
}

void Simulator::clearReceived() {
    std::lock_guard lock(mutex_);
    for (auto& [number, port] : ports_) {
        port.received.clear();
        port.receivedCount = 0;
    }
}

// Waits on the total count, not on the trimmed list, so a count above kReceivedKept can still be
// reached.
bool Simulator::waitForReceived(int port, std::size_t count,
                                std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return receivedCv_.wait_for(lock, timeout, [&] {
        auto it = ports_.find(port);
        return it != ports_.end() && it->second.receivedCount >= count;
    });
}

// Goes straight to the model. Silence, muting, replay, faults and the ports are all skipped.
std::optional<std::string> Simulator::ask(std::string_view line) {
    std::lock_guard lock(mutex_);
    return unit_->handle(line, Clock::now());
}

void Simulator::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

bool Simulator::silent() const {
    std::lock_guard lock(mutex_);
    return silent_;
}

// Returns false when the unit has no module at that address. Muting only applies to lines that
// come in on the unit's port.
bool Simulator::setModuleSilent(const std::string& address, bool silent) {
    std::lock_guard lock(mutex_);
    if (!unit_->has(address)) {
        return false;
    }
    if (silent) {
        silentModules_.insert(address);
    } else {
        silentModules_.erase(address);
    }
    return true;
}

bool Simulator::setStatusBits(const std::string& address, long bits) {
    std::lock_guard lock(mutex_);
    return unit_->setForcedStatusBits(address, static_cast<int>(bits));
}

// Runs on the loop thread because closing a port changes the set of descriptors the loop polls.
// Returns false when the port is unknown or already vanished.
bool Simulator::vanishPort(int number) {
    bool found = false;
    runInLoop([&] {
        Port* port = findPort(number);
        if (port && port->pty) {
            closePort(*port);
            found = true;
        }
    });
    return found;
}

// Refused while the loop is not running. Otherwise it reopens, on the loop thread, only a port
// that is known and currently closed. `why` keeps its "no vanished port" text when no such port is
// found.
bool Simulator::restorePort(int number, std::string* error) {
    bool restored = false;
    std::string why = "no vanished port " + std::to_string(number);
    if (!running()) {
        if (error) {
            *error = "the simulator is not running";
        }
        return false;
    }
    runInLoop([&] {
        Port* port = findPort(number);
        if (port && !port->pty) {
            why.clear();
            restored = openPort(*port, why);
        }
    });
    if (!restored && error) {
        *error = why;
    }
    return restored;
}

// Port number 0 stands for the unit's port. The bytes go behind replies that are already queued
// and are due at once.
void Simulator::sendGarbage(std::string bytes, int number) {
    std::lock_guard lock(mutex_);
    Port* port = findPort(number == 0 ? unitPort_ : number);
    if (!port || !port->pty) {
        return;
    }
    Chunk chunk;
    chunk.data = std::move(bytes);
    chunk.notBefore = Clock::now();
    port->out.push_back(std::move(chunk));
    wake();
}

void Simulator::garbleNextReply(std::string bytes) {
    std::lock_guard lock(mutex_);
    garble_ = std::move(bytes);
}

void Simulator::splitNextReply(bool on, std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    splitNext_ = on;
    splitPause_ = pause;
}

// An empty aim lets the next reply take the one-shot faults. Otherwise only a reply to this exact
// command line takes them.
void Simulator::aimReplyFaults(std::string line) {
    std::lock_guard lock(mutex_);
    faultAim_ = std::move(line);
}

bool Simulator::replyFaultPending() const {
    std::lock_guard lock(mutex_);
    return !garble_.empty() || splitNext_;
}

bool Simulator::outputPending(int number) const {
    std::lock_guard lock(mutex_);
    const auto it = ports_.find(number == 0 ? unitPort_ : number);
    return it != ports_.end() && !it->second.out.empty();
}

void Simulator::setReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    replyDelay_ = delay;
}

void Simulator::setPacing(bool on) {
    std::lock_guard lock(mutex_);
    pacing_ = on;
    wake();
}

// The length is given explicitly because the literal holds a zero byte, at which a constructor
// from a C string would stop.
std::string Simulator::defaultGarbage() {
    return std::string("\xA5\x00\xFF\x13~#", 6);
}

// Parses one FIFO line: the first word picks the action and the next words are its arguments.
// Words left over after the expected arguments are ignored, except for the byte lists.
bool Simulator::control(std::string_view line, std::string* error) {
    std::istringstream in{std::string(line)};
    std::string verb;
    in >> verb;
    auto bad = [&](const std::string& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    // Reads every remaining word as a hexadecimal byte. One value above 0xFF, or one word that is
    // not hexadecimal, fails the whole command.
    auto bytes = [&](std::string& out) {
        std::string word;
        while (in >> word) {
            auto value = DeviceText::parseHex(word);
            if (!value || *value > 0xFF) {
                return false;
            }
            out.push_back(char(*value));
        }
        return true;
    };
    std::string word;
    if (verb == "silent") {
        bool on = false;
        if (!(in >> word) || !parseOnOff(word, on)) {
            return bad("usage: silent on|off");
        }
        setSilent(on);
    } else if (verb == "mute") {
        std::string address;
        bool on = false;
        if (!(in >> address >> word) || !parseOnOff(word, on)) {
            return bad("usage: mute ADDR on|off");
        }
        if (!setModuleSilent(address, on)) {
            return bad("no module at " + address);
        }
    } else if (verb == "bits") {
        std::string address;
        auto bits = (in >> address >> word) ? DeviceText::parseInteger(word) : std::nullopt;
        if (!bits || *bits < 0) {
            return bad("usage: bits ADDR N");
        }
        if (!setStatusBits(address, *bits)) {
            return bad("no module at " + address);
        }
    } else if (verb == "pace") {
        bool on = false;
        if (!(in >> word) || !parseOnOff(word, on)) {
            return bad("usage: pace on|off");
        }
        setPacing(on);
    } else if (verb == "vanish") {
        auto n = (in >> word) ? DeviceText::parseInteger(word) : std::nullopt;
        if (!n) {
            return bad("usage: vanish N");
        }
        if (!vanishPort(int(*n))) {
            return bad("no open port " + word);
        }
    } else if (verb == "restore") {
        auto n = (in >> word) ? DeviceText::parseInteger(word) : std::nullopt;
        std::string why;
        if (!n) {
            return bad("usage: restore N");
        }
        if (!restorePort(int(*n), &why)) {
            return bad(why);
        }
    } else if (verb == "garbage" || verb == "garble") {
        std::string data;
        if (!bytes(data)) {
            return bad("usage: " + verb + " [HEXBYTE ...]");
        }
        // "garbage" and "garble" with no bytes use the built-in sequence.
        if (data.empty()) {
            data = defaultGarbage();
        }
        if (verb == "garbage") {
            sendGarbage(data);
        } else {
            garbleNextReply(data);
        }
    } else if (verb == "split") {
        // 100 ms applies only when no word follows; a word that is not a number is an error.
        std::optional<long> ms = 100;
        if (in >> word) {
            ms = DeviceText::parseInteger(word);
        }
        if (!ms || *ms < 0) {
            return bad("usage: split [MS]");
        }
        splitNextReply(true, std::chrono::milliseconds(*ms));
    } else if (verb == "delay") {
        auto ms = (in >> word) ? DeviceText::parseInteger(word) : std::nullopt;
        if (!ms || *ms < 0) {
            return bad("usage: delay MS");
        }
        setReplyDelay(std::chrono::milliseconds(*ms));
    } else {
        return bad("unknown control command: " + std::string(line));
    }
    return true;
}

Simulator::Port* Simulator::findPort(int number) {
    auto it = ports_.find(number);
    return it != ports_.end() ? &it->second : nullptr;
}

// Adding 1 to the eventfd counter makes it readable, which ends the loop's ppoll. It does nothing
// before start() and after stop().
void Simulator::wake() {
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    }
}

// While the loop is not running, the task runs right here under the lock. Otherwise it is queued,
// and the caller sleeps on tasksDone_, which releases mutex_, until the loop has run this ticket.
// Either way the task runs with mutex_ held, and references it captures stay valid because the
// caller waits.
void Simulator::runInLoop(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable() || stopping_ || loopEnded_) {
        task();
        return;
    }
    // Tickets count up, so waiting for tasksCompleted_ to reach this ticket also covers every task
    // posted earlier.
    tasks_.push_back(std::move(task));
    std::uint64_t ticket = ++tasksPosted_;
    wake();
    // stop() runs whatever the thread left, so the task always runs before this returns.
    tasksDone_.wait(lock, [&] { return tasksCompleted_ >= ticket; });
}

// Must be called with mutex_ held. Tasks run one at a time in the order they were posted.
void Simulator::runPendingTasks() {
    while (!tasks_.empty()) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        task();
        ++tasksCompleted_;
    }
    tasksDone_.notify_all();
}

// Each pass does the same steps in order. It writes the output that is due, polls with the lock
// released until input, a wake or the next due time, drains the eventfd, runs posted tasks, and
// reads the ports that have input.
void Simulator::run() {
    std::unique_lock lock(mutex_);
    std::vector<pollfd> fds;
    std::vector<Port*> polled;
    while (!stopping_) {
        TimePoint now = Clock::now();
        std::optional<TimePoint> due;
        // Slot 0 is always the eventfd, and polled[0] is null to match. Port slots start at 1.
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        polled.assign(1, nullptr);
        for (auto& [number, port] : ports_) {
            if (!port.pty || port.hungUp) {
                continue;
            }
            // flushOutput() writes what is due now and gives the earliest time at which more
            // becomes due. The smallest such time over all ports becomes the ppoll timeout.
            if (auto next = flushOutput(port, now)) {
                due = due ? std::min(*due, *next) : *next;
            }
            short events = POLLIN;
            // Write readiness is asked for only after a write would have blocked. Otherwise a
            // writable pty would wake the loop all the time.
            if (port.blocked) {
                events |= POLLOUT;
            }
            fds.push_back(pollfd{port.pty->masterFd(), events, 0});
            polled.push_back(&port);
        }
        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        // With nothing due, ppoll has no timeout and only input or wake() ends it.
        if (due) {
            timeout = toTimespec(*due - now);
            timeoutPtr = &timeout;
        }
        lock.unlock();
        int ready = ::ppoll(fds.data(), fds.size(), timeoutPtr, nullptr);
        // errno is saved before relocking, because taking the mutex may change it.
        int pollError = errno;
        lock.lock();
        if (ready < 0 && pollError != EINTR) {
            break;
        }
        // Reading resets the eventfd counter. Without this it would stay readable and every later
        // ppoll would return at once.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof count);
        }
        // Tasks run here may close or reopen ports, which is why the loop below checks each fd
        // again.
        runPendingTasks();
        now = Clock::now();
        for (std::size_t i = 1; i < fds.size(); ++i) {
            Port& port = *polled[i];
            // The port may have vanished while the lock was released.
            if (!port.pty || port.pty->masterFd() != fds[i].fd) {
                continue;
            }
            if (fds[i].revents & POLLOUT) {
                port.blocked = false;
            }
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                readPort(port, now);
            }
        }
    }
    // Callers of runInLoop() must not wait for a loop that has ended.
    loopEnded_ = true;
    runPendingTasks();
}

// Reads until the master has nothing more, feeding each byte to the port's LineAssembler.
// lineStart records when the first byte of a line came in, and queueReply() uses it for pacing.
void Simulator::readPort(Port& port, TimePoint now) {
    char buffer[1024];
    for (;;) {
        ssize_t n = ::read(port.pty->masterFd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // An empty master is the normal way out.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (n <= 0) {
            // No slave is open (the hold failed): stop polling rather than spin on it.
            port.hungUp = true;
            return;
        }
        // Several complete lines in one read are each handled in turn, in order.
        for (ssize_t i = 0; i < n; ++i) {
            LineAssembler::Step step = port.input.push(buffer[i]);
            if (step.started) {
                port.lineStart = now;
            }
            if (step.line) {
                onLine(port, *step.line, now);
            }
        }
    }
}

// The line is recorded and waiters are notified before any silence check, so tests see commands
// even when the unit does not answer.
void Simulator::onLine(Port& port, const std::string& line, TimePoint now) {
    port.received.push_back(line);
    if (port.received.size() > kReceivedKept) {
        port.received.pop_front();
    }
    ++port.receivedCount;
    port.lastLineLength = line.size();
    receivedCv_.notify_all();
    // A silent unit reads and records its commands but answers none of them.
    if (port.role == Role::Unit && silent_) {
        return;
    }
    // A line that DeviceCommand cannot parse has no address to mute, so it goes on to be answered.
    if (port.role == Role::Unit && !silentModules_.empty()) {
        const auto command = DeviceCommand::parse(line);
        if (command && silentModules_.count(command->address) != 0) {
            return;
        }
    }
    // Replay applies to every port, whatever its role. When the log does not deal with the line,
    // the port answers as it would without replay.
    if (replay_ && replayLine(port, line, now)) {
        return;
    }
    switch (port.role) {
    case Role::Silent:
        return;
    case Role::Foreign:
        queueReply(port, port.reply, now, false);
        return;
    case Role::Unit:
        if (auto reply = unit_->handle(line, now)) {
            queueReply(port, *reply, now, true, takeOneShotFaults(line));
        }
        return;
    }
}

// True when the line is dealt with: answered from the log, or refused.
bool Simulator::replayLine(Port& port, const std::string& line, TimePoint now) {
    // On a recorded hit the model still gets the line, with its reply thrown away, so that its
    // state, such as motion or the unlock, follows the log.
    const bool unit = port.role == Role::Unit;
    ReplayLog::Lookup found = replay_->next(line);
    if (found.result == ReplayLog::Lookup::Result::Recorded) {
        if (unit) {
            unit_->handle(line, now);
        }
        // The unit never sends an empty reply: an empty one in the log is a reply that did not
        // come, and the panel's wait runs out as it did then.
        if (!found.reply.empty()) {
            // The `&&` keeps non-unit ports from using up the aim of the one-shot faults. With
            // timing on, the recorded delay is added to the reply's due time.
            queueReply(port, found.reply, now, unit, unit && takeOneShotFaults(line),
                       replayOptions_.timing ? Clock::duration(found.delay) : Clock::duration{});
        }
        return true;
    }
    Divergence d;
    d.kind = found.result == ReplayLog::Lookup::Result::UsedUp ? Divergence::Kind::UsedUp
                                                               : Divergence::Kind::NotHeld;
    d.port = port.number;
    d.command = ReplayLog::shown(line);
    d.line = found.line;
    d.recorded = found.recorded;
    // Strict refuses and reports the line as handled, so no one answers. Otherwise `answer` is set
    // only for silent and foreign ports and keeps its default for the unit.
    if (replayOptions_.strict) {
        d.answer = Divergence::Answer::Refused;
    } else if (port.role == Role::Silent) {
        d.answer = Divergence::Answer::Silent;
    } else if (port.role == Role::Foreign) {
        d.answer = Divergence::Answer::Foreign;
        d.foreignReply = port.reply;
    }
    if (replayReport_) {
        replayReport_(d);
    }
    // False sends the line back to onLine(), which answers it by role.
    return replayOptions_.strict;
}

// A match clears the aim, so after it any line is aimed again. For example, with the aim "A2:PO?",
// the line "A2:PO?" returns true and lets garble and split act, while other lines return false and
// leave them pending.
bool Simulator::takeOneShotFaults(const std::string& line) {
    const bool aimed = faultAim_.empty() || faultAim_ == line;
    if (aimed) {
        faultAim_.clear();
    }
    return aimed;
}

// `faults` adds the reply delay, and only unit replies pass true. `oneShot` uses up the pending
// garble and split. `wait` is extra time after `now`, used for replay timing.
void Simulator::queueReply(Port& port, const std::string& text, TimePoint now, bool faults,
                           bool oneShot, Clock::duration wait) {
    std::string data = text + config_.replyTerminator;
    TimePoint notBefore = now + wait;
    // A reply must not start before the command would have finished on the line. Two is added to
    // the line length for its CR LF.
    if (pacing_) {
        // The command itself (with its CR LF) took this long on the wire.
        notBefore = std::max(notBefore, port.lineStart + wireTime(port.lastLineLength + 2));
    }
    if (faults) {
        notBefore += replyDelay_;
    }
    // The garble bytes go in front of the reply and are then cleared, so they apply once.
    if (oneShot) {
        data = garble_ + data;
        garble_.clear();
    }
    Chunk first;
    first.notBefore = notBefore;
    // The split also needs at least two bytes. For example, "OK\r" has size 3 and half 1, so "O"
    // is written and then "K\r" after splitPause_. With only one byte, the split stays pending for
    // a later reply.
    if (oneShot && splitNext_ && data.size() > 1) {
        splitNext_ = false;
        std::size_t half = data.size() / 2;
        first.data = data.substr(0, half);
        Chunk second;
        second.data = data.substr(half);
        second.notBefore = notBefore;
        second.pauseBefore = splitPause_;
        port.out.push_back(std::move(first));
        port.out.push_back(std::move(second));
        return;
    }
    first.data = std::move(data);
    port.out.push_back(std::move(first));
}

// Writes queued chunks in order and stops at the first one not yet due, returning its due time. It
// returns nullopt when the queue is empty, when the port is blocked (the loop then waits for write
// readiness), or after a write error.
std::optional<TimePoint> Simulator::flushOutput(Port& port, TimePoint now) {
    if (port.blocked) {
        return std::nullopt;
    }
    const int fd = port.pty->masterFd();
    while (!port.out.empty()) {
        Chunk& chunk = port.out.front();
        if (!chunk.started) {
            // A chunk starts at its own due time, or at the time the line was last free plus its
            // pause, whichever is later. That is how the second half of a split reply waits
            // splitPause_ after the first half ends.
            TimePoint start = std::max(chunk.notBefore, port.lineFreeAt + chunk.pauseBefore);
            if (now < start) {
                return start;
            }
            chunk.started = true;
            // With pacing, byte timing is measured from the planned start, so a loop that wakes
            // late sends bytes without drifting.
            chunk.startAt = pacing_ ? start : now;
        }
        while (chunk.sent < chunk.data.size()) {
            std::size_t count = chunk.data.size() - chunk.sent;
            // With pacing, byte k of a chunk is due at startAt + wireTime(k) and is written alone.
            // For example, three bytes started at T go at T, T+b and T+2b, where b is kByteTime.
            if (pacing_) {
                TimePoint byteDue = chunk.startAt + wireTime(chunk.sent);
                if (now < byteDue) {
                    return byteDue;
                }
                count = 1;
            }
            ssize_t n = ::write(fd, chunk.data.data() + chunk.sent, count);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // The rest of the chunk stays queued and is continued from `sent` once the pty can
            // take bytes again.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                port.blocked = true;
                return std::nullopt;
            }
            // Any other write error drops everything queued for the port.
            if (n < 0) {
                port.out.clear();
                return std::nullopt;
            }
            chunk.sent += std::size_t(n);
        }
        // With pacing the line stays busy until the last byte's wire time ends. Without pacing it
        // is free at once.
        port.lineFreeAt = pacing_ ? chunk.startAt + wireTime(chunk.data.size()) : now;
        port.out.pop_front();
    }
    return std::nullopt;
}

} // namespace tavro::sim
