#include "PortScan.h"

#include "AccessCodeSetting.h"
#include "CommandSet.h"
#include "Communication.h"
#include "PortMode.h"
#include "PortTable.h"
#include "Prompts.h"
#include "TWZComPort.h"
#include "TranscriptSink.h"

namespace tavro {

PortScan::PortScan(TWZComPort& port, Communication& transport, TranscriptSink* transcript,
                   Prompts& prompts, AccessCodeSource accessCode)
    : port_(port), transport_(transport), transcript_(transcript), prompts_(prompts),
      accessCodeSource_(std::move(accessCode)) {}

const std::optional<std::string>& PortScan::accessCode() {
    if (!codeLoaded_) {
        codeLoaded_ = true;
        AccessCode configured;
        if (accessCodeSource_) {
            configured = accessCodeSource_();
        }
        code_ = configured.code;
        if (!code_) {
            // Without the code the scan cannot unlock the modules behind the controller; say so
            // once and go on without the unlock command.
            const QString why = configured.problem.isEmpty()
                                    ? QStringLiteral("no access code is configured")
                                    : configured.problem;
            prompts_.warn(QStringLiteral("The laser system controller has been found, but %1, so "
                                         "the modules behind it cannot be unlocked.\n\n"
                                         "Set LaserControllerAccessCode (seven digits) in the "
                                         "environment variable TAVRO_LSC_ACCESS_CODE or in %2 and "
                                         "start the program again.")
                              .arg(why, AccessCodeSetting::settingsFileHint()));
        }
    }
    return code_;
}

std::string PortScan::masked(const std::string& reply) const {
    // A device that echoes what it receives sends the unlock command back.
    std::string out = reply;
    if (codeLoaded_ && code_ && !code_->empty()) {
        for (std::size_t at = out.find(*code_); at != std::string::npos;
             at = out.find(*code_, at)) {
            out.replace(at, code_->size(), "*******");
            at += 7;
        }
    }
    return out;
}

std::optional<std::string> PortScan::ScanForUnit(int first, int last, const std::string& prefix,
                                                 bool controllerKnown) {
    PortMode::scan(controllerKnown ? timings_.unlockedResponseTime : timings_.responseTime)
        .applyTo(port_);

    lastScan_.clear();
    for (int n = first; n <= last; ++n) {
        port_.setPort(n);
        Attempt& attempt = lastScan_.emplace_back();
        attempt.port = n;
        attempt.path = port_.devicePath(n);
        if (!port_.Open()) {
            port_.Close();
            attempt.diagnosis = port_.whyNotOpened(n);
            continue;
        }
        if (controllerKnown && accessCode()) {
            transport_.SendCommand(CommandSet::unlock(*accessCode()));
        }
        const std::string reply = transport_.QueryCommand(CommandSet::identify(prefix));
        attempt.outcome = hasTag(reply)   ? Attempt::Outcome::Answered
                          : reply.empty() ? Attempt::Outcome::NoAnswer
                                          : Attempt::Outcome::WrongAnswer;
        if (attempt.outcome == Attempt::Outcome::WrongAnswer) {
            attempt.reply = masked(reply);
        }
        const bool terminal = port_.State();
        if (hasTag(reply)) {
            if (transcript_) {
                transcript_->clear();
            }
            if (!PortTable::inRange(n)) {
                // Beyond the port range the answer does not count; nothing stays open.
                port_.Close();
                return std::nullopt;
            }
            return reply;
        }
        port_.Close();
        // A file that opens but is no terminal (a regular file in the port directory) takes
        // the query like any port; what it is tells more than what it gave back.
        if (!terminal) {
            auto why = port_.whyNotOpened(n);
            if (why && why->access == PortDiagnosis::Access::NotATerminal) {
                attempt.outcome = Attempt::Outcome::Unusable;
                attempt.diagnosis = std::move(why);
            }
        }
    }
    return std::nullopt;
}

} // namespace tavro
