#pragma once

#include "ModuleId.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tavro::ctl {

struct ParsedOptions;

// What the command line asks of one run of tavro-ctl. Options may stand anywhere; an argument
// that starts with "-" and a digit or "." is a value ("set RP -45"), and "--" ends the options.
struct CtlOptions {
    enum class Command { Help, Version, Ports, Find, Status, Get, Set, Home, Shutter, Send };
    // set SL size|theta, set MC illum1|illum2.
    enum class Field { None, Size, Theta, Illumination1, Illumination2 };

    Command command = Command::Help;
    std::vector<ModuleId> modules; // status: any number; get, set, home, shutter: one
    Field field = Field::None;
    QString value;      // set: the value as typed; send: the raw command
    bool close = false; // shutter close (else open)

    std::optional<int> port; // --port N: no search
    bool json = false;
    bool log = false;
    bool all = false;                   // ports --all
    bool wait = false;                  // set, home, shutter --wait
    bool direct = false;                // never through a panel that serves the port
    std::optional<double> watchSeconds; // status --watch [SECONDS]
    int timeoutMs = 60000;              // --timeout MS: the longest --wait

    static ParsedOptions parse(const QStringList& arguments);
    static QString usage();

    // "A3", "sl", ... (the addresses of the modules that have a panel), in any letter case.
    static std::optional<ModuleId> moduleNamed(const QString& name);
    static QString moduleName(ModuleId id);
};

// The options, or the reason they do not make a command (one line, for stderr).
struct ParsedOptions {
    std::optional<CtlOptions> options;
    QString error;
};

} // namespace tavro::ctl
