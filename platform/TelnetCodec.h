#pragma once

#include "SerialDevice.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavro {

// The telnet layer of a network serial server that speaks the serial-port option (option 44):
// splits what the server sends into line data and telnet commands, answers the server's option
// requests, and builds the option's requests. Pure: bytes in, bytes out, no socket.
//
// The client asks for binary transmission both ways (so a carriage return travels alone),
// offers the serial-port option, accepts suppress-go-ahead, and refuses every other option
// (echo included: a server that echoed would hand the unit's commands back as replies).
// A subnegotiation longer than kMaxSubnegotiation bytes is dropped up to its end, so that a
// server that never ends one costs no memory; the bytes it swallows are never taken for data.
class TelnetCodec {
public:
    static constexpr std::uint8_t IAC = 255;
    static constexpr std::uint8_t DONT = 254;
    static constexpr std::uint8_t DO = 253;
    static constexpr std::uint8_t WONT = 252;
    static constexpr std::uint8_t WILL = 251;
    static constexpr std::uint8_t SB = 250;
    static constexpr std::uint8_t SE = 240;
    static constexpr std::uint8_t kBinary = 0;
    static constexpr std::uint8_t kEcho = 1;
    static constexpr std::uint8_t kSuppressGoAhead = 3;
    static constexpr std::uint8_t kComPort = 44;
    static constexpr std::size_t kMaxSubnegotiation = 64;

    // The serial-port option's commands (client to server; the server answers with +100).
    enum ComPortCommand : std::uint8_t {
        SetBaudRate = 1,
        SetDataSize = 2,
        SetParity = 3,
        SetStopSize = 4,
        SetControl = 5,
        PurgeData = 12,
    };

    // What the server confirmed of the line settings, as its answers gave them.
    struct ServerSettings {
        std::optional<std::uint32_t> baud;
        std::optional<std::uint8_t> dataSize;
        std::optional<std::uint8_t> parity;
        std::optional<std::uint8_t> stopSize;
        std::optional<std::uint8_t> control;
    };

    // The client's opening requests.
    std::string greeting();
    // Takes `size` received bytes (any split of the stream); appends line data to `data` and
    // the answers owed to the server to `replies`.
    void decode(const char* bytes, std::size_t size, std::string& data, std::string& replies);
    // Line data for the server: every 255 doubled.
    static std::string escape(const char* bytes, std::size_t size);
    // One serial-port request with its value (IAC in the value doubled).
    static std::string comPortRequest(std::uint8_t command, const std::string& value);
    // The requests that set speed, 8 data bits, parity, one stop bit and output flow control.
    // Modem lines (DTR, RTS) are left to the server.
    static std::string lineSettingsRequests(const LineSettings& settings);
    // Discards the server's receive and transmit buffers.
    static std::string purgeRequest();

    // The server's answer to the offer of the serial-port option: nothing while none came.
    std::optional<bool> comPortAccepted() const { return comPortAccepted_; }
    const ServerSettings& serverSettings() const { return serverSettings_; }
    // Subnegotiations dropped for their length.
    std::size_t droppedSubnegotiations() const { return dropped_; }

private:
    enum class State { Data, Iac, Option, Sub, SubIac, SubDrop, SubDropIac };

    void option(std::uint8_t verb, std::uint8_t code, std::string& replies);
    void subnegotiation();

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::string sub_;
    std::size_t dropped_ = 0;
    // Per option: enabled on our side (we WILL) and on the server's side (it WILL).
    std::array<bool, 256> local_{};
    std::array<bool, 256> remote_{};
    // Requests we sent and that have not been answered yet.
    std::array<bool, 256> localAsked_{};
    std::array<bool, 256> remoteAsked_{};
    std::optional<bool> comPortAccepted_;
    ServerSettings serverSettings_;
};

} // namespace tavro
