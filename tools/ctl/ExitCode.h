#pragma once

namespace tavro::ctl {

// What a script can rely on: each failure has its own code.
enum class ExitCode : int {
    Ok = 0,
    Failed = 1,        // the unit refused a command, a reply did not read, the log failed
    BadArguments = 2,  // the command line, or a value outside the module's limits
    NoUnit = 3,        // nothing answered, or the port was lost
    NoModule = 4,      // the module is not present, or it lacks what was asked (no shutter)
    TimedOut = 5,      // no reply, or --wait ran out of time
    PortBusy = 6,      // another program holds the port
    ModuleFault = 7,   // the status word reports a stall or an error while waiting
    Interrupted = 130, // SIGINT or SIGTERM during --wait
};

inline int code(ExitCode e) {
    return static_cast<int>(e);
}

} // namespace tavro::ctl
