#pragma once

#include "ModuleId.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace tavro::ctl {

struct ParsedOptions;

// What the command line asks of one run of tavro-ctl. Options may stand anywhere; an argument
// that starts with "-" and a digit or "." is a value ("set RP -45"), and "--" ends the options.
struct CtlOptions {
    enum class Command {
        Help,
        Version,
        Ports,
        Find,
        Status,
        Get,
        Set,
        Home,
        Shutter,
        Send,
        Panels
    };
    // set SL size|theta, set MC illum1|illum2.
    enum class Field { None, Size, Theta, Illumination1, Illumination2 };

    Command command = Command::Help;
    std::optional<Command> helpFor; // help COMMAND, COMMAND --help: that command's own help
    std::vector<ModuleId> modules;  // status: any number; get, set, home, shutter: one
    Field field = Field::None;
    QString value;      // set: the value as typed; send: the raw command
    bool close = false; // shutter close (else open)

    std::optional<int> port; // --port N: no search
    // --port ADDRESS: no search, on a network serial server; the port number it takes is the
    // one the settings give it, else the first.
    std::optional<std::string> portAddress;
    bool json = false;
    bool csv = false; // status: the status history's CSV columns
    bool log = false;
    bool all = false;                   // ports --all
    bool wait = false;                  // set, home, shutter --wait
    bool direct = false;                // never through a panel that serves the port
    bool verbose = false;               // -v: which panel it goes through, the search's notice
    std::optional<double> watchSeconds; // status --watch [SECONDS]
    int timeoutMs = 60000;              // --timeout MS: the longest --wait

    static ParsedOptions parse(const QStringList& arguments);
    static QString usage();
};

// The options, or the reason they do not make a command (one line, for stderr).
struct ParsedOptions {
    std::optional<CtlOptions> options;
    QString error;
    // The command the error is about, whose own help says more.
    std::optional<CtlOptions::Command> about{};
    // No command at all: the usage goes to standard error.
    bool noCommand = false;
};

} // namespace tavro::ctl
