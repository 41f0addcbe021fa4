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
    // Bits the status word reports set on top of the module's own (a stalled motor, a fault, a
    // limit switch), until set to 0.
    void setForcedStatusBits(int bits) { forcedStatusBits_ = bits; }

    static constexpr const char* kOk = "OK";
    static constexpr const char* kUnknown = "?";
    static constexpr const char* kBadArgument = "?ARG";

protected:
    virtual std::optional<std::string> respond(const DeviceCommand& command, TimePoint now) = 0;

    static bool is(const DeviceCommand& c, const char* mnemonic, DeviceCommand::Kind kind) {
        return c.mnemonic == mnemonic && c.kind == kind;
    }
    static int bit(bool set, int index) { return set ? 1 << index : 0; }
    int forcedStatusBits() const { return forcedStatusBits_; }

private:
    std::string address_;
    std::string identification_;
    int forcedStatusBits_ = 0;
};

} // namespace tavro::sim
