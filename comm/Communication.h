#pragma once

#include "Clock.h"
#include "LineExchange.h"

#include <QDateTime>

#include <cstdint>
#include <functional>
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
//
// An exchange is refused, and leaves the line untouched, while a read is under way: a box opened
// by that read runs a nested event loop in which a timer tick or an operator event may try to
// start another exchange.
class Communication : public LineExchange {
public:
    using Now = std::function<QDateTime()>;
    // Told of every command as it is written to the port, as the terminal shows it (access
    // code masked, no line end).
    using ExchangeObserver = std::function<void(const std::string& command)>;
    // Told of the reply to the command written last (empty when none came within the response
    // time) and the milliseconds since the write.
    using ReplyObserver = std::function<void(const std::string& reply, std::uint32_t elapsedMs)>;

    // `transcript` and `log` may be null (no terminal, no log). `now` gives the terminal's time
    // stamps (the local time by default), `tick` the send tick and the reply's elapsed time
    // (Clock::tickMs by default).
    Communication(TWZComPort& port, TranscriptSink* transcript, DebugLogSink* log, Prompts& prompts,
                  Now now = {}, Clock::Tick tick = {});

    void setExchangeObserver(ExchangeObserver observer) { observer_ = std::move(observer); }
    void setReplyObserver(ReplyObserver observer) { replyObserver_ = std::move(observer); }

    std::string QueryCommand(const std::string& command) override;
    void SendCommand(const std::string& command) override;
    bool ExchangeUnderWay() const override;
    bool ReopenPort() override;
    std::string ReadResponse();
    void EchoExchange();

    const std::string& LastCommand() const { return LastCommand_; }
    // The reply of the last exchange as read (trailing blanks removed); empty when it timed out
    // or the exchange was refused.
    const std::string& LastReply() const { return LastReply_; }
    std::uint32_t SendTick() const { return SendTick_; }

    // The text as the log and the terminal show it: control characters (NUL, CR, LF, ESC, DEL,
    // ...) become "\xNN", so that no reply can cut a line short, end it early or steer a
    // terminal that displays the log. Other bytes stay as they are.
    static std::string shownText(const std::string& text);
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
    Now now_;
    ExchangeObserver observer_;
    ReplyObserver replyObserver_;
    Clock::Tick tick_;
    std::string LastCommand_;
    std::string LastReply_;
    std::uint32_t SendTick_ = 0;
};

} // namespace tavro
