#pragma once

#include "CtlOptions.h"
#include "CtlResults.h"
#include "ModuleId.h"
#include "ModuleRegistry.h"
#include "StatusLayout.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
// (names, values, limits, presence) before it calls here, in the order the requests arrived:
// a read or a command only once the one before has ended, while status requests and a wait's
// status reads may wait beside it. It expects each `done` exactly once, from the event loop,
// possibly at once.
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

    // The status words of `modules` from the panel's next poll; nullopt when the port was lost.
    // The request holds nothing while it waits.
    using PollDone = std::function<void(std::optional<std::vector<ScriptStatus>>)>;
    virtual void poll(const std::vector<ModuleId>& modules, PollDone done) = 0;
    // One module's status word read between polls, as a job of the queue (a wait for arrival);
    // nullopt when the port is gone.
    using StatusDone = std::function<void(std::optional<ScriptStatus>)>;
    virtual void readStatus(ModuleId id, StatusDone done) = 0;
    // Reads the module's settings as the read-back does, into `values` (a copy of registry():
    // a read leaves the panel's settings and controls as they were). `exchanges` are the
    // exchanges made; `unreadable` says which reply did not convert, empty when all did.
    struct Reading {
        std::vector<ScriptExchange> exchanges;
        ModuleRegistry values;
        QString unreadable;
    };
    using ReadDone = std::function<void(Reading reading)>;
    virtual void read(ModuleId id, ReadDone done) = 0;
    // `set`, `home`, `shutter` as the operator's control would: through the panel's handlers,
    // queue and guard; the controls show the new value without sending it again. nullopt: the
    // handler queued nothing, and `problem` says why when it had something to say (what it
    // would have shown in a box).
    using ExchangeDone =
        std::function<void(std::optional<ScriptExchange> exchange, QString problem)>;
    virtual void command(const ctl::CtlOptions& options, ExchangeDone done) = 0;
    // `send`: the terminal's send.
    virtual void send(const std::string& command, ExchangeDone done) = 0;
};

} // namespace tavro::serve
