#include "PortScan.h"

#include "AccessCodeSetting.h"
#include "CommandSet.h"
#include "Communication.h"
#include "ModuleRegistry.h"
#include "Prompts.h"
#include "TWZComPort.h"
#include "TranscriptSink.h"

namespace tavro {

PortScan::PortScan(TWZComPort& port, Communication& transport, TranscriptSink* transcript,
                   Prompts& prompts, ModuleRegistry& registry)
    : port_(port), transport_(transport), transcript_(transcript), prompts_(prompts),
      registry_(registry), accessCodeSource_(&AccessCodeSetting::load) {}

const std::optional<std::string>& PortScan::accessCode() {
    if (!codeLoaded_) {
        codeLoaded_ = true;
        code_ = accessCodeSource_();
        if (!code_) {
            // Without the code the scan cannot unlock the modules behind the controller; say so
            // once and go on without the unlock command.
            prompts_.warn(
                QStringLiteral("The laser system controller has been found, but no access code is "
                               "configured, so the modules behind it cannot be unlocked.\n\n"
                               "Set LaserControllerAccessCode (seven digits) in the environment "
                               "variable TAVRO_LSC_ACCESS_CODE or in %1 and start the program "
                               "again.")
                    .arg(AccessCodeSetting::settingsFilePath()));
        }
    }
    return code_;
}

bool PortScan::ScanForUnit(int first, int last, const std::string& prefix) {
    const bool unlocked = registry_.LaserControllerFound;
    port_.setBaud(57600);
    port_.setEndOfResponse("\r");
    port_.setAllowEvents(false);
    port_.setShowErrors(false);
    port_.setResponseTime(unlocked ? timings_.unlockedResponseTime : timings_.responseTime);

    bool result = false;
    int stoppedAt = last;
    for (int n = first; n <= last; ++n) {
        port_.setPort(n);
        if (!port_.Open()) {
            port_.Close();
            continue;
        }
        if (unlocked && accessCode()) {
            transport_.SendCommand(CommandSet::unlock(*accessCode()));
        }
        const std::string reply = transport_.QueryCommand(CommandSet::identify(prefix));
        if (hasTag(reply)) {
            if (transcript_) {
                transcript_->clear();
            }
            registry_.IdentificationReply = reply;
            result = true;
            stoppedAt = n;
            break;
        }
        port_.Close();
    }
    return result && stoppedAt <= 100;
}

} // namespace tavro
