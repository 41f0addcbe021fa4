#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavro {

// Where a port number leads: a device file, or a network serial server reached over TCP, either
// speaking telnet with the serial-port option (the server takes the line settings from us) or
// passing raw bytes (the server keeps its own line settings).
struct PortAddress {
    enum class Kind { Device, Rfc2217, Tcp };

    Kind kind = Kind::Device;
    std::string path;       // Device
    std::string host;       // Rfc2217, Tcp: a name, an IPv4 address or an IPv6 address
    std::uint16_t port = 0; // Rfc2217, Tcp: 1..65535

    bool isNetwork() const { return kind != Kind::Device; }

    // "rfc2217://HOST:PORT" and "tcp://HOST:PORT" (an IPv6 host in brackets) are network
    // addresses; any other text that does not name a scheme is a device path. Nothing for an
    // unknown scheme, a malformed host or a port outside 1..65535.
    static std::optional<PortAddress> parse(const std::string& text);
    // The text parse() reads back to this address.
    std::string text() const;

    bool operator==(const PortAddress&) const = default;
};

} // namespace tavro
