#include "TaskTicker.h"

#include "UnitControl.h"

namespace tavro {

TaskTicker::TaskTicker(UnitControl& control, Timer timer)
    : control_(control), timer_(std::move(timer)) {}

void TaskTicker::commandQueued() {
    // Restarting a running timer would push the waiting command's tick back.
    if (!ended_ && !timer_.isActive()) {
        timer_.start();
    }
}

void TaskTicker::startTicking() {
    if (!ended_) {
        timer_.start();
    }
}

void TaskTicker::tick() {
    timer_.stop();
    control_.ProcessTasks();
    // A nested loop inside the batch may have started the timer: what decides is the queue.
    if (!ended_ && control_.TasksPending()) {
        timer_.start();
    } else {
        timer_.stop();
    }
}

void TaskTicker::stopForGood() {
    ended_ = true;
    timer_.stop();
}

} // namespace tavro
