#pragma once

#include "Module.h"
#include "SimClock.h"
#include "UnitConfig.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::sim {

class LaserController;

// The modules of one unit on one line, without any I/O: a received command line (without its
// line end) goes in, the reply text (without its CR) or silence comes out.
class Unit {
public:
    explicit Unit(const UnitConfig& config);
    ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    // nullopt: nobody answers (no module at that address, a frame no module recognises, a
    // module behind a locked controller, or a module that does not answer that query).
    std::optional<std::string> handle(std::string_view line, TimePoint now);

    bool locked() const;
    // Whether a module answers at `address` ("A0", "FW").
    bool has(std::string_view address) const;
    // See Module::setForcedStatusBits; false when no module is at `address`.
    bool setForcedStatusBits(std::string_view address, int bits);

private:
    std::map<std::string, std::unique_ptr<Module>> modules_;
    LaserController* controller_ = nullptr;
    bool lockedMode_;
};

} // namespace tavro::sim
