#pragma once

#include "SerialDevice.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// A serial device that plays a script: bytes of a stream arrive when the port waits, in chunks
// the script sizes, and the script can also report a wait with nothing, a hang-up, end of file,
// bytes the input count has not caught up with, and failing reads or counts. It never sleeps:
// once the script is played, every wait reports a hang-up, so a read ends at once.
class FuzzSerialDevice : public tavro::SerialDevice {
public:
    enum class Event : std::uint8_t {
        Arrive,    // up to `count` bytes of the stream arrive
        Nothing,   // the wait times out
        HangUp,    // the wait reports a hang-up
        EndOfFile, // readable, but nothing to read
        Uncounted, // bytes arrive that the input count reports only after the next wait
        ReadError, // readable, and the next read fails
        CountError // readable, and the next input count fails
    };
    struct Step {
        Event event;
        std::size_t count;
    };

    FuzzSerialDevice(std::string stream, std::size_t maxRead) : stream_(std::move(stream)) {
        maxRead_ = maxRead == 0 ? 1 : maxRead;
    }

    void addStep(Step step) { script_.push_back(step); }

    // Every byte handed out by readAvailable, in order.
    const std::string& delivered() const { return delivered_; }
    std::size_t waits() const { return waits_; }
    // Size of delivered() when the port last waited.
    std::size_t deliveredAtLastWait() const { return deliveredAtLastWait_; }
    std::size_t counted() const { return pending_.size() - uncounted_; }

    bool open(const std::string&) override {
        open_ = true;
        return true;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    bool canReadSettings() const override { return true; }
    bool applySettings(const tavro::LineSettings&) override { return true; }
    int bytesWaiting() override;
    long readAvailable(char* buffer, std::size_t capacity) override;
    long write(const char*, std::size_t size) override { return static_cast<long>(size); }
    bool waitWritable(int) override { return true; }
    void purge() override;
    tavro::WaitResult waitReadable(int timeoutMs) override;

private:
    std::size_t arrive(std::size_t count);

    std::string stream_;
    std::size_t next_ = 0; // first byte of the stream that has not arrived
    std::string pending_;  // arrived and not yet read; the last `uncounted_` are not counted
    std::size_t uncounted_ = 0;
    std::size_t maxRead_;
    std::deque<Step> script_;
    int readErrors_ = 0;
    int countErrors_ = 0;
    bool open_ = false;
    std::string delivered_;
    std::size_t waits_ = 0;
    std::size_t deliveredAtLastWait_ = 0;
};
