#pragma once

#include "CtlOptions.h"
#include "CtlResults.h"
#include "ModuleId.h"
#include "StatusLayout.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro {
struct ModuleRegistry;
}

namespace tavro::serve {

// One module's part of a status poll.
struct ScriptStatus {
    ModuleId id;
    StatusLayout::Kind kind;
    std::optional<std::int32_t> word; // none: the module did not reply
};

struct ScriptExchange {
    std::string command;
    std::string reply; // empty: no reply within the response time
};

// What the unit's owner (the panel) offers the script server. The server checks every request
// (names, limits, presence) before it calls here, calls one at a time in the order the requests
// arrived, and expects each `done` exactly once, from the event loop, possibly at once.
class ScriptTarget {
public:
    virtual ~ScriptTarget() = default;

    // A box of the panel is open: the line is not free until the operator answers it, so a
    // request is refused at once instead of waiting without bound.
    virtual bool busy() const = 0;
    virtual int portNumber() const = 0;
    virtual std::string devicePath() const = 0;
    // The values the last read-back or command left, and which modules are present.
    virtual const ModuleRegistry& registry() const = 0;
    // The modules the search identified on the port, in its order.
    virtual std::vector<ctl::CtlResults::Found> foundModules() const = 0;

    // The status words of `modules` once the line is free; nullopt when the port was lost.
    using PollDone = std::function<void(std::optional<std::vector<ScriptStatus>>)>;
    virtual void poll(const std::vector<ModuleId>& modules, PollDone done) = 0;
    // Reads the module's settings as the read-back does, into registry(). `exchanges` are the
    // exchanges made; `unreadable` says which reply did not convert, empty when all did.
    using ReadDone = std::function<void(std::vector<ScriptExchange> exchanges, QString unreadable)>;
    virtual void read(ModuleId id, ReadDone done) = 0;
    // `set`, `home`, `shutter` as the operator's control would: through the panel's handlers,
    // queue and guard; the controls show the new value without sending it again. nullopt: the
    // handler queued nothing.
    using ExchangeDone = std::function<void(std::optional<ScriptExchange>)>;
    virtual void command(const ctl::CtlOptions& options, ExchangeDone done) = 0;
    // `send`: the terminal's send.
    virtual void send(const std::string& command, ExchangeDone done) = 0;
};

} // namespace tavro::serve
