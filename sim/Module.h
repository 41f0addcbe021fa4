#pragma once

#include "DeviceCommand.h"
#include "SimClock.h"

#include <optional>
#include <string>

namespace tavro::sim {

// One module on the bus. It answers its identification query itself and hands every other
// command to the concrete module. A reply of nullopt means the module stays silent.
class Module {
public:
    Module(std::string address, std::string identification);
    virtual ~Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& address() const { return address_; }
    std::optional<std::string> handle(const DeviceCommand& command, TimePoint now);

    static constexpr const char* kOk = "OK";
    static constexpr const char* kUnknown = "?";
    static constexpr const char* kBadArgument = "?ARG";

protected:
    virtual std::optional<std::string> respond(const DeviceCommand& command, TimePoint now) = 0;

    static bool is(const DeviceCommand& c, const char* mnemonic, DeviceCommand::Kind kind) {
        return c.mnemonic == mnemonic && c.kind == kind;
    }
    static int bit(bool set, int index) { return set ? 1 << index : 0; }

private:
    std::string address_;
    std::string identification_;
};

} // namespace tavro::sim
