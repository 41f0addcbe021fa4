#pragma once

#include "AccessCode.h"
#include "PortDiagnostics.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

class Communication;
class Prompts;
class TranscriptSink;
class TWZComPort;

// Finds the port on which a module answers its identification query with the tag "WZ". Once
// the laser system controller has been found, every identification query is preceded by the
// unlock command and replies may take longer.
class PortScan {
public:
    struct Timings {
        std::uint32_t responseTime = 1000;
        std::uint32_t unlockedResponseTime = 2000; // once the controller has been found
    };
    // The controller's access code, asked for when the first unlock is due; no code when none
    // is configured, or the reason when the one given is not seven digits.
    using AccessCodeSource = std::function<AccessCode()>;

    PortScan(TWZComPort& port, Communication& transport, TranscriptSink* transcript,
             Prompts& prompts, AccessCodeSource accessCode);

    // What one port of a scan gave.
    struct Attempt {
        enum class Outcome {
            Unusable,    // not opened, or opened as no terminal: see `diagnosis` where there is one
            NoAnswer,    // opened, but nothing came back within the response time
            WrongAnswer, // a reply without the tag
            Answered     // the tag: the unit (beyond port 100 it still does not count)
        };
        int port = 0;
        std::string path;
        Outcome outcome = Outcome::Unusable;
        std::string reply; // WrongAnswer: what came back, the access code masked
        std::optional<PortDiagnosis> diagnosis;
    };

    void setTimings(Timings t) { timings_ = t; }

    // Tries the ports first..last in order for `prefix` + "ID". On success the port stays open
    // and current, the transcript is cleared and the identification reply is returned. Nothing
    // found, or a port number above 100, leaves no port open.
    std::optional<std::string> ScanForUnit(int first, int last, const std::string& prefix,
                                           bool controllerKnown);

    static bool hasTag(const std::string& reply) { return reply.find("WZ") != std::string::npos; }

    // Every port the last ScanForUnit tried, in order.
    const std::vector<Attempt>& lastScan() const { return lastScan_; }

private:
    const std::optional<std::string>& accessCode();
    std::string masked(const std::string& reply) const;

    TWZComPort& port_;
    Communication& transport_;
    TranscriptSink* transcript_;
    Prompts& prompts_;
    Timings timings_;
    AccessCodeSource accessCodeSource_;
    bool codeLoaded_ = false;
    std::optional<std::string> code_;
    std::vector<Attempt> lastScan_;
};

} // namespace tavro
