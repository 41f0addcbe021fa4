/*
 * A scripted serial device for fuzzing. Each wait pops one step, which lets bytes from a fixed
 * stream arrive, times out, hangs up, or arms a one-shot read or count error. Arrived bytes sit in
 * pending_ until read, and reads, capped by maxRead_, move them to delivered_. uncounted_ keeps
 * part of pending_ out of the byte count until the next wait.
 */
#include "FuzzSerialDevice.h"

#include <algorithm>

using tavro::WaitResult;

int FuzzSerialDevice::bytesWaiting() {
    // Each armed count error fails one count with -1, after which counting resumes.
    if (countErrors_ > 0) {
        --countErrors_;
        return -1;
    }
    return static_cast<int>(counted());
}

long FuzzSerialDevice::readAvailable(char* buffer, std::size_t capacity) {
    if (readErrors_ > 0) {
        --readErrors_;
        return -1;
    }
    const std::size_t n = std::min({capacity, pending_.size(), maxRead_});
    std::copy_n(pending_.data(), n, buffer);
    delivered_.append(pending_, 0, n);
    pending_.erase(0, n);
    // A read can shrink pending_ below the held-back amount, so that amount is clamped.
    uncounted_ = std::min(uncounted_, pending_.size());
    return static_cast<long>(n);
}

void FuzzSerialDevice::purge() {
    pending_.clear();
    uncounted_ = 0;
}

std::size_t FuzzSerialDevice::arrive(std::size_t count) {
    // Never reads past the stream's end: asking for 10 bytes with 4 left delivers 4.
    const std::size_t n = std::min(count, stream_.size() - next_);
    pending_.append(stream_, next_, n);
    next_ += n;
    return n;
}

WaitResult FuzzSerialDevice::waitReadable(int) {
    ++waits_;
    deliveredAtLastWait_ = delivered_.size();
    // The count catches up with everything that arrived before this wait.
    uncounted_ = 0;
    if (script_.empty()) {
        return WaitResult::HangUp;
    }
    const Step step = script_.front();
    script_.pop_front();
    switch (step.event) {
    case Event::Arrive:
        // An arrival of nothing, because the stream is used up or the count is 0, is reported as a
        // timeout.
        return arrive(step.count) > 0 ? WaitResult::Readable : WaitResult::TimedOut;
    case Event::Nothing:
        return WaitResult::TimedOut;
    case Event::HangUp:
        return WaitResult::HangUp;
    case Event::EndOfFile:
        return WaitResult::Readable;
    case Event::Uncounted:
        // These bytes arrive but stay out of bytesWaiting until the next wait.
        uncounted_ = arrive(step.count);
        return WaitResult::Readable;
    case Event::ReadError:
        ++readErrors_;
        return WaitResult::Readable;
    case Event::CountError:
        ++countErrors_;
        return WaitResult::Readable;
    }
    return WaitResult::HangUp;
}
