/*
 * Runs the client side of telnet for a serial server. greeting() sends the wanted option requests
 * and marks each one as asked. decode() feeds received bytes one at a time through a state machine
 * whose state lasts between calls, so a command split across two reads still parses. Option verbs
 * go to option(), which answers from the enabled and asked tables. A finished serial-port
 * subnegotiation goes to subnegotiation(), which records the settings the server confirmed. The
 * static builders escape outgoing data and frame serial-port requests, and they use no instance
 * state.
 */
#include "TelnetCodec.h"

namespace tavro {

namespace {

// Options the client enables on its own side when the server sends DO; any other code is answered
// with WONT.
bool wantLocal(std::uint8_t code) {
    return code == TelnetCodec::kBinary || code == TelnetCodec::kSuppressGoAhead ||
           code == TelnetCodec::kComPort;
}

// Options the server may enable when it sends WILL; the serial-port option is offered by the
// client but never accepted from the server.
bool wantRemote(std::uint8_t code) {
    return code == TelnetCodec::kBinary || code == TelnetCodec::kSuppressGoAhead;
}

std::string command(std::uint8_t verb, std::uint8_t code) {
    return {static_cast<char>(TelnetCodec::IAC), static_cast<char>(verb), static_cast<char>(code)};
}

} // namespace

// Each request is marked as asked before it goes out, so the server's matching answer counts as a
// reply and is not confirmed again. That would otherwise echo requests back and forth. The result
// is five 3-byte commands, 15 bytes.
std::string TelnetCodec::greeting() {
    std::string out;
    for (const std::uint8_t code : {kBinary, kSuppressGoAhead, kComPort}) {
        localAsked_[code] = true;
        out += command(WILL, code);
    }
    for (const std::uint8_t code : {kBinary, kSuppressGoAhead}) {
        remoteAsked_[code] = true;
        out += command(DO, code);
    }
    return out;
}

void TelnetCodec::decode(const char* bytes, std::size_t size, std::string& data,
                         std::string& replies) {
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        switch (state_) {
        case State::Data:
            // An IAC switches to command parsing and adds nothing to the line data.
            if (b == IAC) {
                state_ = State::Iac;
            } else {
                data += static_cast<char>(b);
            }
            break;
        case State::Iac:
            if (b == IAC) {
                data += static_cast<char>(b);
                state_ = State::Data;
            } else if (b >= WILL) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == SB) {
                sub_.clear();
                state_ = State::Sub;
            } else {
                // NOP, data mark, break, go-ahead, a stray SE...: nothing for the line.
                state_ = State::Data;
            }
            break;
        case State::Option:
            option(verb_, b, replies);
            state_ = State::Data;
            break;
        // Bytes are collected up to kMaxSubnegotiation. The byte that would pass the limit marks
        // the subnegotiation as dropped, and the rest is skipped up to IAC SE.
        case State::Sub:
            if (b == IAC) {
                state_ = State::SubIac;
            } else if (sub_.size() < kMaxSubnegotiation) {
                sub_ += static_cast<char>(b);
            } else {
                ++dropped_;
                sub_.clear();
                state_ = State::SubDrop;
            }
            break;
        case State::SubIac:
            // Inside a subnegotiation, IAC IAC stands for one literal 255 and counts against the
            // same limit.
            if (b == IAC) {
                if (sub_.size() < kMaxSubnegotiation) {
                    sub_ += static_cast<char>(b);
                    state_ = State::Sub;
                } else {
                    ++dropped_;
                    sub_.clear();
                    state_ = State::SubDrop;
                }
            } else if (b == SE) {
                subnegotiation();
                state_ = State::Data;
            } else {
                // A command inside a subnegotiation ends it unfinished; the command counts.
                sub_.clear();
                state_ = State::Iac;
                // Stepping back makes the loop handle this byte again in State::Iac, as a command
                // outside a subnegotiation. At i of 0, the unsigned wrap is undone by the loop's
                // increment.
                --i;
            }
            break;
        // While dropping, only IAC SE ends the skip. IAC followed by anything else returns to
        // skipping, so no swallowed byte reaches data.
        case State::SubDrop:
            if (b == IAC) {
                state_ = State::SubDropIac;
            }
            break;
        case State::SubDropIac:
            state_ = b == SE ? State::Data : State::SubDrop;
            break;
        }
    }
}

// A request for an unwanted option is refused. A request for a wanted option that is not yet
// enabled enables it, and a reply goes out only if the client had not asked for it. A request for
// an option already enabled gets no reply. Clearing the asked flag afterwards makes later requests
// count as the server's own.
void TelnetCodec::option(std::uint8_t verb, std::uint8_t code, std::string& replies) {
    switch (verb) {
    case WILL:
        if (!wantRemote(code)) {
            replies += command(DONT, code);
        } else if (!remote_[code]) {
            remote_[code] = true;
            if (!remoteAsked_[code]) {
                replies += command(DO, code);
            }
        }
        remoteAsked_[code] = false;
        break;
    case WONT:
        // WONT and DONT get a reply only when they change the state, so a repeated refusal gets no
        // answer.
        if (remote_[code]) {
            replies += command(DONT, code);
        }
        remote_[code] = false;
        remoteAsked_[code] = false;
        break;
    case DO:
        if (!wantLocal(code)) {
            replies += command(WONT, code);
        } else if (!local_[code]) {
            local_[code] = true;
            if (!localAsked_[code]) {
                replies += command(WILL, code);
            }
        }
        localAsked_[code] = false;
        // A DO for option 44 counts as acceptance even when it comes again after the option is
        // already on.
        if (code == kComPort) {
            comPortAccepted_ = true;
        }
        break;
    case DONT:
        if (local_[code]) {
            replies += command(WONT, code);
        }
        local_[code] = false;
        localAsked_[code] = false;
        if (code == kComPort) {
            comPortAccepted_ = false;
        }
        break;
    default:
        break;
    }
}

// sub_ holds the option code, the server's answer code (the command plus 100) and the value. For
// example, 44, 101 and then 00 00 25 80 set baud to 9600, read most significant byte first.
void TelnetCodec::subnegotiation() {
    if (sub_.size() < 2 || static_cast<std::uint8_t>(sub_[0]) != kComPort) {
        return;
    }
    const auto answer = static_cast<std::uint8_t>(sub_[1]);
    const std::string value = sub_.substr(2);
    auto byte = [&]() -> std::optional<std::uint8_t> {
        if (value.size() != 1) {
            return std::nullopt;
        }
        return static_cast<std::uint8_t>(value[0]);
    };
    switch (answer) {
    case SetBaudRate + 100:
        // A baud answer of any other length keeps the earlier value. A one-byte field whose answer
        // has another length becomes empty through byte().
        if (value.size() == 4) {
            std::uint32_t baud = 0;
            for (char c : value) {
                baud = (baud << 8) | static_cast<std::uint8_t>(c);
            }
            serverSettings_.baud = baud;
        }
        break;
    case SetDataSize + 100:
        serverSettings_.dataSize = byte();
        break;
    case SetParity + 100:
        serverSettings_.parity = byte();
        break;
    case SetStopSize + 100:
        serverSettings_.stopSize = byte();
        break;
    case SetControl + 100:
        serverSettings_.control = byte();
        break;
    default:
        // Line and modem state notices and the rest: the panel has no use for them.
        break;
    }
}

// For example, "A" followed by 255 becomes "A" followed by 255 twice. The server reads a doubled
// 255 as one data byte.
std::string TelnetCodec::escape(const char* bytes, std::size_t size) {
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        out += bytes[i];
        if (static_cast<std::uint8_t>(bytes[i]) == IAC) {
            out += bytes[i];
        }
    }
    return out;
}

// The frame is IAC SB 44, the command, the escaped value, then IAC SE. Escaping keeps a 255 inside
// the value from being read as the frame's end.
std::string TelnetCodec::comPortRequest(std::uint8_t commandCode, const std::string& value) {
    std::string out{static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(kComPort),
                    static_cast<char>(commandCode)};
    out += escape(value.data(), value.size());
    out += static_cast<char>(IAC);
    out += static_cast<char>(SE);
    return out;
}

std::string TelnetCodec::lineSettingsRequests(const LineSettings& s) {
    // The speed goes out as four bytes, most significant first. For example, 115200 is 0x0001C200,
    // which gives 00 01 C2 00.
    const auto baud = static_cast<std::uint32_t>(s.baud);
    const std::string speed{static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                            static_cast<char>(baud >> 8), static_cast<char>(baud)};
    // RFC 2217 codes: parity 1 none, 2 odd, 3 even; stop size 1 is one bit; control 1 is no
    // output flow control, 3 hardware (CTS) flow control.
    const char parity = s.parity == SerialParity::Even ? 3 : s.parity == SerialParity::Odd ? 2 : 1;
    const char control = s.ctsOutputFlow ? 3 : 1;
    // The five requests are sent in one string, in this order, each with its own framing.
    return comPortRequest(SetBaudRate, speed) + comPortRequest(SetDataSize, std::string(1, 8)) +
           comPortRequest(SetParity, std::string(1, parity)) +
           comPortRequest(SetStopSize, std::string(1, 1)) +
           comPortRequest(SetControl, std::string(1, control));
}

std::string TelnetCodec::purgeRequest() {
    // In RFC 2217, purge value 3 asks the server to clear both its receive and its transmit
    // buffer.
    return comPortRequest(PurgeData, std::string(1, 3));
}

} // namespace tavro
