/*
 * Turns the text of a port address into a PortAddress and back. Text without "://" is kept whole
 * as a device path. Otherwise the scheme before it picks the kind, and the host is either a
 * bracketed IPv6 address or a name or IPv4 address, checked character by character. What follows
 * the separating colon must be a decimal port in 1..65535. text() writes the form parse() accepts,
 * bracketing any host that holds a colon.
 */
#include "PortAddress.h"

#include <charconv>

namespace tavro {

namespace {

bool hostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool ipv6Character(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.';
}

} // namespace

std::optional<PortAddress> PortAddress::parse(const std::string& text) {
    const std::size_t scheme = text.find("://");
    if (scheme == std::string::npos) {
        if (text.empty()) {
            return std::nullopt;
        }
        return PortAddress{Kind::Device, text, {}, 0};
    }
    PortAddress a;
    const std::string name = text.substr(0, scheme);
    if (name == "rfc2217") {
        a.kind = Kind::Rfc2217;
    } else if (name == "tcp") {
        a.kind = Kind::Tcp;
    } else {
        return std::nullopt;
    }
    const std::string rest = text.substr(scheme + 3);
    std::size_t colon;
    // A bracketed host must be followed at once by ':' and must itself hold a colon, so "[::1]:80"
    // passes while "[::1]80" and "[host]:80" fail.
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return std::nullopt;
        }
        a.host = rest.substr(1, close - 1);
        if (a.host.empty() || a.host.find(':') == std::string::npos) {
            return std::nullopt;
        }
        for (char c : a.host) {
            if (!ipv6Character(c)) {
                return std::nullopt;
            }
        }
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) {
            return std::nullopt;
        }
        a.host = rest.substr(0, colon);
        // A host name never starts with a hyphen: the text must not read as a resolver option.
        if (a.host.empty() || a.host.front() == '-' || a.host.front() == '.') {
            return std::nullopt;
        }
        for (char c : a.host) {
            if (!hostCharacter(c)) {
                return std::nullopt;
            }
        }
    }
    const std::string digits = rest.substr(colon + 1);
    unsigned value = 0;
    // from_chars takes no sign or leading space, the end check refuses trailing text such as
    // "80x", and a value too large for unsigned sets ec.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 1 ||
        value > 65535) {
        return std::nullopt;
    }
    a.port = static_cast<std::uint16_t>(value);
    return a;
}

std::string PortAddress::text() const {
    if (kind == Kind::Device) {
        return path;
    }
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return (kind == Kind::Rfc2217 ? "rfc2217://" : "tcp://") + shown + ":" + std::to_string(port);
}

} // namespace tavro
