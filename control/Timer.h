#pragma once

namespace tavro {

// A repeating timer of the core: once started it calls its owner's function every interval
// until stopped. Made by a TimerService, so that the core needs no event loop of its own and a
// test can run time by hand.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    // (Re)starts the interval from now.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

} // namespace tavro
