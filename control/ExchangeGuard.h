#pragma once

namespace tavro {

class LineExchange;

// The one place that decides whether an exchange may start. The panel is single-threaded, but
// every modal box runs a nested event loop in which timer ticks and operator events keep
// arriving; while start-up, a batch of queued commands, a status poll, a command sent at once,
// or a read is under way, nothing else may start an exchange.
class ExchangeGuard {
public:
    explicit ExchangeGuard(LineExchange* line) : line_(line) {}

    // Marks one kind of work on the line for the lifetime of the object.
    class Scope {
    public:
        explicit Scope(bool& flag) : flag_(flag) { flag_ = true; }
        ~Scope() { flag_ = false; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool& flag_;
    };

    bool ProcessingTasks() const { return processingTasks_; }
    bool UpdatingStatus() const { return updatingStatus_; }
    bool SendingAtOnce() const { return sendingAtOnce_; }
    bool StartingUp() const { return startingUp_; }
    // True when the line is taken (or gone): no new exchange may start now.
    bool lineBusy() const;

    [[nodiscard]] Scope batch() { return Scope(processingTasks_); }
    [[nodiscard]] Scope poll() { return Scope(updatingStatus_); }
    [[nodiscard]] Scope sendAtOnce() { return Scope(sendingAtOnce_); }
    // Discovery and the read-back talk to the line directly, and the commands that the
    // read-back's values queue go out only after start-up has ended, boxes opened during it
    // included.
    [[nodiscard]] Scope startUp() { return Scope(startingUp_); }

    LineExchange* line() const { return line_; }
    // The line is gone for good (the program is ending): every later exchange is refused.
    void detach() { line_ = nullptr; }

private:
    LineExchange* line_;
    bool processingTasks_ = false;
    bool updatingStatus_ = false;
    bool sendingAtOnce_ = false;
    bool startingUp_ = false;
};

} // namespace tavro
