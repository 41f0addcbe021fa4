#pragma once

#include <functional>

namespace tavro {

class UnitControl;

// Runs the 5 ms task tick only while commands or jobs wait in the queue: a queued command goes
// out at the next tick, and a panel with nothing to send is not woken 200 times a second. The owner
// supplies the timer and calls tick() on its timeout; every start and stop is decided here.
// Re-entry is expected: a box's nested event loop inside a batch keeps the timer firing, and
// commands queued there keep the tick running until a batch has sent them.
class TaskTicker {
public:
    struct Timer {
        std::function<void()> start; // (re)starts the interval from now
        std::function<void()> stop;
        std::function<bool()> isActive;
    };

    TaskTicker(UnitControl& control, Timer timer);

    // A command has been queued: tick if not ticking already (a running interval is kept).
    void commandQueued();
    // One tick from now, whatever waits: it sends what start-up queued and stops the ticks
    // when nothing did.
    void startTicking();
    // The timer's timeout: one batch, then the next tick 5 ms after this one has ended, but
    // only while commands still wait (a refused batch leaves them waiting).
    void tick();
    // The line is gone: nothing starts the tick again.
    void stopForGood();

private:
    UnitControl& control_;
    Timer timer_;
    bool ended_ = false;
};

} // namespace tavro
