#pragma once

#include "PortAddress.h"
#include "SerialDevice.h"
#include "TelnetCodec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct addrinfo;

namespace tavro {

// Why a network port could not be opened, or why its connection ended.
enum class NetworkFailure {
    None,
    BadAddress,      // the text is no rfc2217:// or tcp:// address
    NameNotResolved, // the host name has no address, or none came within the time-out
    Refused,         // nothing listens at that address
    TimedOut,        // neither a connection nor a refusal within the time-out
    Closed,          // the server ended the connection (end of stream)
    Reset,           // the server reset the connection
    Other            // any other error: see the errno
};

// SerialDevice on a TCP connection to a network serial server: raw bytes (tcp://), or telnet
// with the serial-port option (rfc2217://), in which case the line settings and purges go to
// the server and modem-line requests are left out. Never listens; connects only to the address
// it is given.
//
// Name resolution and connecting are bounded by the open time-out: a numeric host is taken as
// it is, a name is looked up asynchronously (getaddrinfo_a) and abandoned when the time-out
// passes. TCP_NODELAY, since every exchange is a short command and a short reply.
//
// The serial component reopens its port before every status poll; close() followed by open()
// of the same address keeps a connection that is still up instead of dialling again, so that
// the server does not reopen its serial line once a second. A connection that ended is the
// port's loss, as a hang-up is on a device file: open() of the same address fails with the
// reason instead of dialling again, until another address is opened or disconnect() runs. The
// connection ends on open() of another address and with the object.
//
// Line data received and not yet read is kept up to kMaxPending bytes; beyond that the socket
// is not read until the reader has taken some, so a server that floods costs no memory.
class NetworkSerialDevice : public SerialDevice {
public:
    static constexpr std::size_t kMaxPending = 64 * 1024;

    NetworkSerialDevice() = default;
    ~NetworkSerialDevice() override;
    NetworkSerialDevice(const NetworkSerialDevice&) = delete;
    NetworkSerialDevice& operator=(const NetworkSerialDevice&) = delete;

    void setOpenTimeout(int ms) override { openTimeoutMs_ = ms; }
    bool open(const std::string& address) override;
    void close() override;
    bool isOpen() const override { return open_; }
    bool canReadSettings() const override { return open_; }
    bool applySettings(const LineSettings& settings) override;
    int bytesWaiting() override;
    long readAvailable(char* buffer, std::size_t capacity) override;
    long write(const char* data, std::size_t size) override;
    bool waitWritable(int timeoutMs) override;
    void purge() override;
    WaitResult waitReadable(int timeoutMs) override;

    // Ends the connection, also one that close() kept for a reopen.
    void disconnect();

    // The bytes the device holds for the connection: line data not yet read and requests not
    // yet taken by the socket, with the room kept for them.
    std::size_t heldBytes() const { return input_.capacity() + output_.capacity(); }

    // Why the last open failed, or why the connection ended; None while it is up.
    NetworkFailure lastFailure() const { return failure_; }
    int lastErrno() const { return errno_; }
    // The address the last open() was asked for.
    const std::string& lastAddress() const { return lastAddress_; }
    // What the server confirmed of the line settings (rfc2217:// only).
    const TelnetCodec::ServerSettings& serverSettings() const { return codec_.serverSettings(); }

    // A short text for a failure: "connection refused", "no answer within 1000 ms", ...
    static std::string describe(NetworkFailure failure, int error, int timeoutMs);

private:
    bool connectTo(const PortAddress& address, std::uint32_t deadline);
    void fail(NetworkFailure failure, int error);
    // Reads what the socket holds into the line data, up to kMaxPending unread bytes, or (with
    // a limit) at most that many bytes of the stream; false when the connection is gone.
    bool pump(std::size_t limit = SIZE_MAX);
    // The unread line data.
    std::size_t pending() const { return input_.size() - inputAt_; }
    // Sends what is queued for the server as far as the socket takes it; false on failure.
    bool flushOutput();
    struct Lookup;
    bool resolve(const PortAddress& address, std::uint32_t deadline, ::addrinfo*& result);
    void reapLookups();
    bool telnet() const { return address_.kind == PortAddress::Kind::Rfc2217; }

    int fd_ = -1;
    bool open_ = false;
    bool lost_ = false;
    int openTimeoutMs_ = 1000;
    PortAddress address_;
    std::string lastAddress_;
    NetworkFailure failure_ = NetworkFailure::None;
    int errno_ = 0;
    TelnetCodec codec_;
    std::string input_; // line data received, not yet read
    std::size_t inputAt_ = 0;
    std::size_t received_ = 0; // bytes read from the socket, telnet commands included
    std::string output_;       // bytes for the server that the socket has not taken yet
    std::optional<LineSettings> sentSettings_;
    // Name lookups abandoned at their time-out that the resolver could not cancel: freed once
    // it is done with them.
    std::vector<Lookup*> abandoned_;
};

} // namespace tavro
