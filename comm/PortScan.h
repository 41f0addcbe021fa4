#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavro {

class Communication;
class Prompts;
class TranscriptSink;
class TWZComPort;
struct ModuleRegistry;

// Finds the port on which a module answers its identification query with the tag "WZ". Once
// the laser system controller has been found, every identification query is preceded by the
// unlock command and replies may take longer.
class PortScan {
public:
    struct Timings {
        std::uint32_t responseTime = 1000;
        std::uint32_t unlockedResponseTime = 2000; // once the controller has been found
    };

    // `accessCode` is read when the first unlock is due (AccessCodeSetting::load by default).
    PortScan(TWZComPort& port, Communication& transport, TranscriptSink* transcript,
             Prompts& prompts, ModuleRegistry& registry);

    void setTimings(Timings t) { timings_ = t; }
    void setAccessCodeSource(std::optional<std::string> (*source)()) { accessCodeSource_ = source; }

    bool ScanForUnit(int first, int last, const std::string& prefix);

    static bool hasTag(const std::string& reply) { return reply.find("WZ") != std::string::npos; }

private:
    const std::optional<std::string>& accessCode();

    TWZComPort& port_;
    Communication& transport_;
    TranscriptSink* transcript_;
    Prompts& prompts_;
    ModuleRegistry& registry_;
    Timings timings_;
    std::optional<std::string> (*accessCodeSource_)();
    bool codeLoaded_ = false;
    std::optional<std::string> code_;
};

} // namespace tavro
