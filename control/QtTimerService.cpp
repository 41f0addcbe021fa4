/*
 * Supplies Timer objects, each backed by its own QTimer. The timeout function is moved into the
 * lambda connected to the QTimer's timeout signal, and every other call passes straight to that
 * QTimer.
 */
#include "control/QtTimerService.h"

#include <QTimer>

namespace tavro {

namespace {

class QtTimer : public Timer {
public:
    explicit QtTimer(std::function<void()> timeout) {
        QObject::connect(&timer_, &QTimer::timeout, [f = std::move(timeout)] { f(); });
    }
    void setInterval(int ms) override { timer_.setInterval(ms); }
    int interval() const override { return timer_.interval(); }
    void start() override { timer_.start(); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

} // namespace

std::unique_ptr<Timer> QtTimerService::createTimer(std::function<void()> timeout) {
    return std::make_unique<QtTimer>(std::move(timeout));
}

} // namespace tavro
