#pragma once

#include <cstdint>
#include <string>

namespace tavro {

class DebugLogSink;
class Prompts;
class TranscriptSink;
class TWZComPort;

// The routines through which every command reaches the unit and every reply comes back. A query
// appends "?", every command goes out with CR LF; replies lose their trailing blanks and control
// characters. Exchanges are logged ("Sent"/"Received") while the debug log is on, and SendCommand
// echoes command and reply in the terminal transcript. The unlock command's access code is shown
// and logged as asterisks; the port gets the real digits.
class Communication {
public:
    // `transcript` and `log` may be null (no terminal, no log).
    Communication(TWZComPort& port, TranscriptSink* transcript, DebugLogSink* log,
                  Prompts& prompts);

    std::string QueryCommand(const std::string& command);
    // The reply as a decimal integer ("$" marks hexadecimal); 0 when empty or not a number.
    std::int32_t QueryInteger(const std::string& command);
    // The reply as a number with "." as decimal separator; 0 when empty or not a number.
    double QueryFloat(const std::string& command);
    void SendCommand(const std::string& command);
    std::string ReadResponse();
    void EchoExchange();

    const std::string& LastCommand() const { return LastCommand_; }
    std::uint32_t SendTick() const { return SendTick_; }

    // Removes trailing characters whose code is 32 or less.
    static std::string trimTrailing(const std::string& text);

private:
    // Starts an exchange: the pause, the purge, and the refusal while the port is in use.
    bool beginExchange();
    void writeCommand(const std::string& command);
    void log(const std::string& line);
    void echo(const std::string& text, bool reply);

    TWZComPort& port_;
    TranscriptSink* transcript_;
    DebugLogSink* log_;
    Prompts& prompts_;
    std::string LastCommand_;
    std::uint32_t SendTick_ = 0;
};

} // namespace tavro
