#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavro {

enum class SerialParity { None, Even, Odd };

// How a modem control line is driven. Toggle means "raised only while transmitting"; a POSIX
// tty cannot express it and holds the line inactive instead.
enum class ModemLine { Inactive, Active, Toggle };

struct LineSettings {
    std::int32_t baud = 9600;
    SerialParity parity = SerialParity::None;
    bool ctsOutputFlow = false; // output waits for CTS
    ModemLine dtr = ModemLine::Inactive;
    ModemLine rts = ModemLine::Inactive;

    bool operator==(const LineSettings&) const = default;
};

enum class WaitResult { Readable, TimedOut, HangUp };

// One serial device, opened exclusively and never blocking. Every failure is a result, never an
// exception: a port may vanish between any two calls (a USB adapter pulled).
class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Opens the device for reading and writing without adopting it as controlling terminal.
    // Fails when the device is missing or another program holds it.
    virtual bool open(const std::string& path) = 0;
    // How long open() may wait for a device that answers over a network (name resolution,
    // connecting, the server's first answer). A device file opens at once and ignores it.
    virtual void setOpenTimeout(int /*ms*/) {}
    // Restores the line settings found at open, releases exclusive access and closes.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // True when the device's line settings can be read (it is a serial port).
    virtual bool canReadSettings() const = 0;
    virtual bool applySettings(const LineSettings& settings) = 0;

    // Bytes waiting in the input queue; negative when the query fails.
    virtual int bytesWaiting() = 0;
    // Reads at most `capacity` bytes that are already waiting. Returns the number read, 0 when
    // nothing was there, negative on failure (a hang-up reads as failure or end of file).
    virtual long readAvailable(char* buffer, std::size_t capacity) = 0;
    // Writes what the output queue takes now, without waiting: a full queue (or CTS held low with
    // output flow control) takes part of the data or none. Returns the number of bytes written,
    // 0 when the queue is full, negative on failure.
    virtual long write(const char* data, std::size_t size) = 0;
    // Waits until the output queue takes more bytes; false when `timeoutMs` passes first or the
    // device fails or hangs up.
    virtual bool waitWritable(int timeoutMs) = 0;
    // Discards both queues.
    virtual void purge() = 0;
    // Waits until input is readable, the device hangs up, or `timeoutMs` passes.
    virtual WaitResult waitReadable(int timeoutMs) = 0;
};

} // namespace tavro
