#pragma once

#include "Clock.h"
#include "LineSettingsFor.h"
#include "PortChoice.h"
#include "PortDiagnostics.h"
#include "PortTable.h"
#include "SerialDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

class Prompts;

// Owns one serial port: opens it by number, applies the line settings, writes, reads text up to
// an end-of-response sequence within a time budget, and lets the operator pick a port.
// Failures are results (false, empty text, 0) and, with ShowErrors, message boxes.
class TWZComPort {
public:
    using NotifyEvent = std::function<void(TWZComPort& sender)>;

    // What is kept of one reply: a peer that floods the line without ever ending its reply
    // costs the response time, not memory. The rest is read and dropped.
    static constexpr std::size_t kMaxReply = 64 * 1024;

    explicit TWZComPort(Prompts& prompts, std::unique_ptr<SerialDevice> device = nullptr,
                        PortTable portTable = PortTable());
    ~TWZComPort();
    TWZComPort(const TWZComPort&) = delete;
    TWZComPort& operator=(const TWZComPort&) = delete;

    bool Open();
    void Close();
    void Flush();
    // One reply: everything received until the end-of-response sequence has arrived (bytes
    // after it in the same batch included), or the partial text after a time-out. A device
    // that hangs up before the end has come gives nothing.
    std::string Read();
    // Copies the bytes now waiting, at most `capacity`, into `buffer`; returns the number
    // copied (0 when refused or nothing waits).
    std::size_t ReadRaw(char* buffer, std::size_t capacity);
    // Writes every byte, opening a closed port first. What the output queue does not take at
    // once follows as it drains; false when the bytes cannot all go out within ResponseTime or
    // the device fails.
    bool Write(const std::string& sData);
    bool WriteRaw(const std::uint8_t* bData, std::size_t bSize);
    // Asks the operator for a port among PortChoices(); true with Port() set to the chosen one.
    bool Pick();
    // Every port of the table that opens, and those another program holds, that may not be
    // opened or whose network address cannot be reached (disabled, with the reason), each named
    // by its label and what the system knows of the device. A network address costs at most one
    // connection attempt within the response time. Probing leaves every port closed and Port()
    // as it was.
    std::vector<PortChoice> PortChoices();
    // After a reply that did not come within the response time, the next exchange on that port
    // first waits (until one response time after the time-out) for the late reply and discards
    // it, so that it is never taken for the reply to the next command.
    void DrainOverdueReply();
    bool ReplyOverdue() const { return FOverduePort != 0; }

    bool AllowEvents() const { return FAllowEvents; }
    void setAllowEvents(bool v) { FAllowEvents = v; }
    std::int32_t Baud() const { return FBaudRate; }
    void setBaud(std::int32_t v);
    const std::string& EndOfResponse() const { return FEndOfResponse; }
    void setEndOfResponse(const std::string& v);
    const std::string& EndOfResponseRaw() const { return FEndOfResponseRaw; }
    THandshake Handshaking() const { return FHandshake; }
    void setHandshaking(THandshake v);
    TParity Parity() const { return FParity; }
    void setParity(TParity v);
    int InCount() const;
    bool State() const;
    bool InUse() const { return FPortInUse; }
    std::uint32_t ResponseTime() const { return FResponseTime; }
    void setResponseTime(std::uint32_t ms) { FResponseTime = ms; }
    const NotifyEvent& OnTimeout() const { return FOnTimeout; }
    void setOnTimeout(NotifyEvent e) { FOnTimeout = std::move(e); }
    bool Opened() const { return device_->isOpen(); }
    std::int32_t Port() const { return FPortNumber; }
    void setPort(std::int32_t v);
    bool ShowErrors() const { return FShowErrors; }
    void setShowErrors(bool v) { FShowErrors = v; }
    bool TimedOut() const { return FTimedOut; }
    // The last read ended because the device hung up or the connection ended: the port is gone.
    bool HungUp() const { return FHungUp; }
    const std::string& Version() const { return FVersion; }
    void setVersion(const std::string&) {}

    // The line settings that Open applies for the current Baud, Parity and Handshaking.
    LineSettings lineSettings() const { return lineSettingsFor(FBaudRate, FParity, FHandshake); }
    std::string devicePath(int port) const { return portTable_.devicePath(port); }

    // Why port `port` could not be opened, asked of the system. Nothing when the component
    // does not speak to real device files (a test's in-memory device), so that no real device
    // is opened on its behalf.
    std::optional<PortDiagnosis> whyNotOpened(int port) const;
    // The diagnostics' roots (sysfs, /dev/serial/by-id, /proc), for tests.
    void setDiagnostics(PortDiagnostics diagnostics) { diagnostics_ = std::move(diagnostics); }

    // The monotonic clock of the time budgets (Clock::tickMs by default).
    void setTick(Clock::Tick tick) { tick_ = tick ? std::move(tick) : Clock::Tick(&Clock::tickMs); }

    // What runs "pending user-interface events" while a read waits with AllowEvents on.
    // Defaults to processing the Qt event queue.
    void setEventPump(std::function<void()> pump) { eventPump_ = std::move(pump); }

    // The bytes an EndOfResponse text stands for: "#" starts a decimal character code, the rest
    // is literal; a malformed code makes the whole text literal.
    static std::string decodeEndOfResponse(const std::string& text);

private:
    void reopenIfOpen();
    // Refuses a read while one is running and opens a closed port; false when the read
    // cannot go on.
    bool readMayStart();
    // Reads what is waiting into `out`; false when the device has hung up or failed.
    bool gather(std::string& out);
    void waitForTerminator(std::string& result);

    Prompts& prompts_;
    std::unique_ptr<SerialDevice> device_;
    PortTable portTable_;
    PortDiagnostics diagnostics_;
    std::function<void()> eventPump_;
    Clock::Tick tick_ = &Clock::tickMs;

    bool FAllowEvents = false;
    std::int32_t FBaudRate = 9600;
    THandshake FHandshake = hsNone;
    TParity FParity = parNone;
    std::string FEndOfResponse;
    std::string FEndOfResponseRaw;
    bool FPortInUse = false;
    std::int32_t FPortNumber = 1;
    std::uint32_t FResponseTime = 1000;
    bool FShowErrors = true;
    bool FTimedOut = false;
    bool FHungUp = false;
    std::int32_t FOverduePort = 0; // the port whose last reply is overdue; 0 for none
    std::uint32_t FOverdueAt = 0;
    const std::string FVersion = "2.0.2";
    NotifyEvent FOnTimeout;
};

} // namespace tavro
