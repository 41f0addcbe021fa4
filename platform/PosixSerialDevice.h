#pragma once

#include "SerialDevice.h"

#include <termios.h>

namespace tavro {

// SerialDevice on a POSIX tty: O_NONBLOCK | O_NOCTTY, exclusive through TIOCEXCL and an
// advisory flock, raw mode with CLOCAL, reads of what FIONREAD reports, waits with poll().
class PosixSerialDevice : public SerialDevice {
public:
    PosixSerialDevice() = default;
    ~PosixSerialDevice() override;
    PosixSerialDevice(const PosixSerialDevice&) = delete;
    PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

    bool open(const std::string& path) override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    // Why the last open failed: the errno of open(), or EWOULDBLOCK when another descriptor
    // holds the lock; 0 after a successful open.
    int lastError() const { return lastError_; }
    bool canReadSettings() const override;
    bool applySettings(const LineSettings& settings) override;
    int bytesWaiting() override;
    long readAvailable(char* buffer, std::size_t capacity) override;
    long write(const char* data, std::size_t size) override;
    void purge() override;
    bool waitWritable(int timeoutMs) override;
    WaitResult waitReadable(int timeoutMs) override;

    // The termios record that applySettings() derives from the device's current one: every
    // member outside the line settings keeps its value. Exposed for tests, since a pty drops
    // parity and other bits that it cannot carry.
    static termios termiosFor(const termios& current, const LineSettings& settings);
    // The speed constant for a baud rate, or B0 when termios has none for it.
    static speed_t speedFor(std::int32_t baud);

    // True while this device raised the driver's low-latency flag (and owes it back on close).
    bool raisedLowLatency() const { return raisedLowLatency_; }

private:
    void askLowLatency();

    int fd_ = -1;
    bool raisedLowLatency_ = false;
    int lastError_ = 0;
    bool haveOriginal_ = false;
    termios original_{};
};

} // namespace tavro
