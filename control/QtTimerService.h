#pragma once

#include "control/TimerService.h"

namespace tavro {

// Timers of the Qt event loop (QTimer, Qt Core only); they fire in nested loops too (a modal
// box), so a timer's function must allow for being called while its owner is busy.
class QtTimerService : public TimerService {
public:
    std::unique_ptr<Timer> createTimer(std::function<void()> timeout) override;
};

} // namespace tavro
