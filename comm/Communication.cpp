#include "Communication.h"

#include "Clock.h"
#include "CommandSet.h"
#include "DebugLogSink.h"
#include "Prompts.h"
#include "TWZComPort.h"
#include "TranscriptSink.h"
#include "ValueFormat.h"

#include <chrono>
#include <sys/prctl.h>
#include <thread>

namespace tavro {

Communication::Communication(TWZComPort& port, TranscriptSink* transcript, DebugLogSink* log,
                             Prompts& prompts, Now now, Clock::Tick tick)
    : port_(port), transcript_(transcript), log_(log), prompts_(prompts), now_(std::move(now)),
      tick_(std::move(tick)) {
    if (!now_) {
        now_ = [] { return QDateTime::currentDateTime(); };
    }
    if (!tick_) {
        tick_ = &Clock::tickMs;
    }
    // The thread that talks to the unit blocks in the 1 ms pause and in the reply waits; with
    // the default timer slack of 50 us each of them oversleeps, and a poll of twelve modules
    // has two dozen of them.
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
}

std::string Communication::shownText(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string Communication::trimTrailing(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= 32) {
        --end;
    }
    return text.substr(0, end);
}

bool Communication::beginExchange() {
    LastReply_.clear();
    // Refused before anything touches the line: a purge now would throw away the reply that
    // the waiting read is collecting.
    if (port_.InUse()) {
        return false;
    }
    port_.DrainOverdueReply();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    port_.Flush();
    return true;
}

bool Communication::ExchangeUnderWay() const {
    return port_.InUse();
}

bool Communication::ReopenPort() {
    return port_.Open();
}

void Communication::writeCommand(const std::string& command) {
    LastCommand_ = command;
    SendTick_ = tick_();
    port_.Write(command + "\r\n");
    log("Sent    : " + shownText(CommandSet::maskedForDisplay(LastCommand_)));
    if (observer_) {
        observer_(CommandSet::maskedForDisplay(LastCommand_));
    }
}

void Communication::log(const std::string& line) {
    if (!log_ || !log_->isEnabled()) {
        return;
    }
    if (log_->writeLine(line)) {
        return;
    }
    // A failed log write must not cost the exchange: logging stops, and the operator is told
    // once, since the log is closed from here on.
    const QString reason = log_->lastError();
    const QString name = log_->name();
    log_->close();
    prompts_.warn(QStringLiteral("The debug log %1 could not be written (%2). Logging has been "
                                 "turned off; the program goes on without it.")
                      .arg(name, reason));
}

void Communication::echo(const std::string& text, bool reply) {
    if (!transcript_) {
        return;
    }
    transcript_->setLine(reply ? TranscriptSink::Line::Reply : TranscriptSink::Line::Sent);
    const QString stamp = now_().time().toString(QStringLiteral("HH:mm:ss.zzz"));
    transcript_->appendLine(QStringLiteral("(") + stamp + QStringLiteral(") ") +
                            QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

std::string Communication::QueryCommand(const std::string& command) {
    if (!beginExchange()) {
        return {};
    }
    writeCommand(command + "?");
    return ReadResponse();
}

void Communication::SendCommand(const std::string& command) {
    if (!beginExchange()) {
        return;
    }
    writeCommand(command);
    EchoExchange();
}

std::string Communication::ReadResponse() {
    LastReply_ = trimTrailing(port_.Read());
    const std::uint32_t elapsed = tick_() - SendTick_;
    log("Received(" + std::to_string(elapsed) + "): " + shownText(LastReply_));
    if (replyObserver_) {
        replyObserver_(LastReply_, elapsed);
    }
    return LastReply_;
}

void Communication::EchoExchange() {
    echo(shownText(trimTrailing(CommandSet::maskedForDisplay(LastCommand_))), false);
    const std::string reply = ReadResponse();
    echo(shownText(reply), true);
}

} // namespace tavro
