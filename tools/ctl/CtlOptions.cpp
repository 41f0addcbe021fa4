/*
 * Turns tavro-ctl's arguments into a CtlOptions or an error text, and writes the general usage.
 * CtlOptions::parse first lets helpAsked look for --help or -h, which wins over every other check.
 * Then one pass splits options from operands, with the first operand naming the command, and the
 * operands are checked against that command. Last, the options that fit only some commands are
 * checked against it. Failures return a ParsedOptions with no options and an error; errors about a
 * command's operands also name that command.
 */
#include "CtlOptions.h"

#include "ControlLimits.h"
#include "CtlHelp.h"
#include "ModuleName.h"
#include "PortAddress.h"
#include "PortTable.h"
#include "ValueFormat.h"

namespace tavro::ctl {

namespace {

using Command = CtlOptions::Command;
using Field = CtlOptions::Field;

// A leading '-' followed by a digit or a dot marks a negative number, taken as an operand rather
// than an option: "-5" and "-.5" are values, while "-v" and a lone "-" are not.
bool looksLikeValue(const QString& a) {
    return a.size() > 1 && a[0] == u'-' && (a[1].isDigit() || a[1] == u'.');
}

// Exact, case-sensitive match against the command words; --version is not a word here and is
// handled as an option.
std::optional<Command> commandNamed(const QString& name) {
    static const struct {
        const char* name;
        Command command;
    } kCommands[] = {{"ports", Command::Ports},     {"find", Command::Find},
                     {"status", Command::Status},   {"get", Command::Get},
                     {"set", Command::Set},         {"home", Command::Home},
                     {"shutter", Command::Shutter}, {"send", Command::Send},
                     {"panels", Command::Panels},   {"help", Command::Help}};
    for (const auto& c : kCommands) {
        if (name == QLatin1String(c.name)) {
            return c.command;
        }
    }
    return std::nullopt;
}

// Empty when ValueFormat::readInteger cannot read the text; the --port and --timeout checks treat
// that as a bad value.
std::optional<std::int32_t> integerArgument(const QString& text) {
    return ValueFormat::readInteger(text.toStdString());
}

using Setting = ControlLimits::Setting;

// The limits shown in the usage; the same table refuses a value outside them.
QString limits(Setting setting) {
    return ControlLimits::fixed(setting).text();
}

// The error result: no options, the message, and optionally the command the message is about.
ParsedOptions failure(const QString& error, std::optional<Command> about = std::nullopt) {
    return {std::nullopt, error, about};
}

// For example, "stauts" gives "unknown command 'stauts' (did you mean 'status'?)"; the candidates
// do not include --version.
ParsedOptions unknownCommand(const QString& word) {
    return failure(QStringLiteral("unknown command '%1'%2")
                       .arg(word, CtlHelp::didYouMean(word, CtlHelp::names())));
}

// The options that take no value: "--json=yes" is refused, not read as --json.
const QStringList kFlags = {"--json", "--csv",    "--log",  "--all", "--verbose",
                            "--wait", "--direct", "--help", "--version"};
// The flags plus the three options that take a value; used only as the candidates for the
// unknown-option hint.
const QStringList kOptions = kFlags + QStringList{"--port", "--timeout", "--watch"};

// MC is left out because it reports no status word.
const QString kStatusModules = QStringLiteral("SL, AT, A0-A5, TL, LA, RP, FW");

// With --help or -h anywhere before "--", the help of the command named (the first word that
// is no option or option value), else the general help.
std::optional<ParsedOptions> helpAsked(const QStringList& arguments) {
    // Runs before the main pass, so help works even beside arguments that would otherwise fail,
    // such as an unknown module.
    bool asked = false;
    QString word;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--")) {
            break;
        }
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            asked = true;
        } else if (a == QLatin1String("--port") || a == QLatin1String("--timeout")) {
            ++i;
        } else if (!a.startsWith(u'-') && word.isEmpty() &&
                   !ValueFormat::readNumber(a.toStdString())) {
            word = a;
        }
    }
    if (!asked) {
        return std::nullopt;
    }
    CtlOptions o;
    o.command = Command::Help;
    if (!word.isEmpty()) {
        // A word that is no command fails here as it would in the main pass, so "tavro-ctl stauts
        // -h" reports the unknown command with its hint.
        const auto c = commandNamed(word);
        if (!c) {
            return unknownCommand(word);
        }
        // "help --help" leaves helpFor empty, which gives the general help.
        if (*c != Command::Help) {
            o.helpFor = *c;
        }
    }
    return ParsedOptions{o, {}};
}

// Every control character would end or split the command on the line.
bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        // Code units below 32, and 127, count; so a tab counts too.
        if (c.unicode() < 32 || c.unicode() == 127) {
            return true;
        }
    }
    return false;
}

} // namespace

// Each early return leaves the remaining arguments unread, so only the first error is reported.
ParsedOptions CtlOptions::parse(const QStringList& arguments) {
    if (auto help = helpAsked(arguments)) {
        return *help;
    }
    CtlOptions o;
    QStringList operands;
    bool optionsEnded = false;
    bool commandSeen = false;
    // The word right after a --watch without seconds: a module, or seconds mistyped.
    qsizetype afterWatch = -1;
    // The position in operands of that word, if it became an operand; the status check uses it to
    // name both readings in its error.
    qsizetype afterWatchOperand = -1;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString a = arguments[i];
        // After "--" every argument is an operand, so a word that starts with '-' can still be
        // passed.
        if (optionsEnded || !a.startsWith(u'-') || looksLikeValue(a)) {
            // The first operand must be the command; anything else in that place, such as "-5",
            // fails as an unknown command.
            if (!commandSeen) {
                const auto c = commandNamed(a);
                if (!c) {
                    return unknownCommand(a);
                }
                o.command = *c;
                commandSeen = true;
            } else {
                // Remembers which operand followed a bare --watch.
                if (i == afterWatch) {
                    afterWatchOperand = operands.size();
                }
                operands << a;
            }
            continue;
        }
        QString inlineValue;
        bool hasInline = false;
        // Only long options split at '=': "--timeout=500" gives --timeout with 500, while "-v=1"
        // stays whole and fails as an unknown option.
        if (a.startsWith(QLatin1String("--")) && a.contains(u'=')) {
            inlineValue = a.mid(a.indexOf(u'=') + 1);
            a = a.left(a.indexOf(u'='));
            hasInline = true;
            // Flags refuse an inline value rather than ignore it, so "--json=no" is not read as
            // --json.
            if (kFlags.contains(a)) {
                return failure(QStringLiteral("%1 takes no value").arg(a));
            }
        }
        // Takes the inline value if there is one, else consumes the next argument whatever it
        // looks like, so "--timeout --json" reads "--json" as the value and fails. It returns
        // false only when no argument follows.
        auto takeValue = [&](QString& out) {
            if (hasInline) {
                out = inlineValue;
                return true;
            }
            if (i + 1 >= arguments.size()) {
                return false;
            }
            out = arguments[++i];
            return true;
        };
        if (a == QLatin1String("--")) {
            optionsEnded = true;
        } else if (a == QLatin1String("--version")) {
            // Returns at once and leaves later arguments unread. commandNamed never yields
            // Version, so this option is the only way to that command.
            o.command = Command::Version;
            return {o, {}};
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--csv")) {
            o.csv = true;
        } else if (a == QLatin1String("--log")) {
            o.log = true;
        } else if (a == QLatin1String("--all")) {
            o.all = true;
        } else if (a == QLatin1String("--wait")) {
            o.wait = true;
        } else if (a == QLatin1String("--direct")) {
            o.direct = true;
        } else if (a == QLatin1String("--verbose") || a == QLatin1String("-v")) {
            o.verbose = true;
        } else if (a == QLatin1String("--port")) {
            QString text;
            const bool given = takeValue(text);
            const auto n = given ? integerArgument(text) : std::nullopt;
            const auto address =
                given && !n ? PortAddress::parse(text.toStdString()) : std::nullopt;
            if (address && address->isNetwork()) {
                o.portAddress = address->text();
            } else if (!n || !PortTable::inRange(*n)) {
                return failure(QStringLiteral("--port takes a port number from %1 to %2, "
                                              "rfc2217://HOST:PORT or tcp://HOST:PORT")
                                   .arg(PortTable::firstPort)
                                   .arg(PortTable::lastPort));
            } else {
                o.port = *n;
                // A later port number replaces an address given earlier.
                o.portAddress.reset();
            }
        } else if (a == QLatin1String("--timeout")) {
            QString text;
            const auto n = takeValue(text) ? integerArgument(text) : std::nullopt;
            // Zero passes; a negative or unreadable value fails.
            if (!n || *n < 0) {
                return failure(QStringLiteral("--timeout takes a number of milliseconds"));
            }
            o.timeoutMs = *n;
        } else if (a == QLatin1String("--watch")) {
            double seconds = 1.0; // the panel's status poll
            QString text;
            // The seconds are optional. An inline value is always read as seconds, but the next
            // argument only when it reads as a number, so in "status --watch SL" the SL stays a
            // module.
            if (hasInline) {
                text = inlineValue;
            } else if (i + 1 < arguments.size() &&
                       ValueFormat::readNumber(arguments[i + 1].toStdString())) {
                text = arguments[++i];
            }
            if (!hasInline && text.isEmpty()) {
                // A bare --watch records the next index, so that a mistyped seconds word can be
                // reported as one in the status check.
                afterWatch = i + 1;
            }
            if (!text.isEmpty() || hasInline) {
                const auto v = ValueFormat::readNumber(text.toStdString());
                // Seconds must lie from 0.05 (50 ms) to 86400 (one day); an inline value that does
                // not read fails here too.
                if (!v || *v < 0.05 || *v > 86400) {
                    return failure(QStringLiteral("--watch takes seconds from 0.05 to 86400"));
                }
                seconds = *v;
            }
            o.watchSeconds = seconds;
        } else {
            // Any other option word. --help and -h never get here, because helpAsked has already
            // returned for them.
            return failure(
                QStringLiteral("unknown option '%1'%2").arg(a, CtlHelp::didYouMean(a, kOptions)));
        }
    }
    // Options without a command are returned with noCommand set instead of an error.
    if (!commandSeen) {
        ParsedOptions none{o, {}};
        none.noCommand = true;
        return none;
    }
    const Command command = o.command;
    // For example "get takes MODULE; 2 arguments given" or "home takes MODULE; nothing given".
    const auto wrongNumber = [&] {
        return QStringLiteral("%1 takes %2; %3 given")
            .arg(CtlHelp::name(command), CtlHelp::arguments(command),
                 operands.isEmpty()     ? QStringLiteral("nothing")
                 : operands.size() == 1 ? QStringLiteral("1 argument")
                                        : QStringLiteral("%1 arguments").arg(operands.size()));
    };

    auto module = [&](const QString& name) -> std::optional<ModuleId> { return moduleNamed(name); };
    // Checks the operand count first, then that the first operand names a module, and sets modules
    // to that one module. Returns the error text, which is empty on success.
    auto oneModule = [&](qsizetype operandsWanted) -> QString {
        if (operands.size() != operandsWanted) {
            return wrongNumber();
        }
        const auto id = module(operands[0]);
        if (!id) {
            return QStringLiteral("unknown module '%1' (one of SL, AT, A0-A5, TL, LA, RP, FW, MC)")
                .arg(operands[0]);
        }
        o.modules = {*id};
        return {};
    };

    QString error;
    switch (o.command) {
    // --version returns from the loop and no word names Version, so there is nothing to check.
    case Command::Version:
        break;
    case Command::Help:
        // "help set" gives set's help; "help help" leaves helpFor empty, which gives the general
        // help.
        if (operands.size() > 1) {
            error = wrongNumber();
        } else if (!operands.isEmpty()) {
            const auto c = commandNamed(operands[0]);
            if (!c) {
                return unknownCommand(operands[0]);
            }
            if (*c != Command::Help) {
                o.helpFor = *c;
            }
        }
        break;
    case Command::Ports:
    case Command::Find:
    case Command::Panels:
        if (!operands.isEmpty()) {
            error = QStringLiteral("%1 takes no arguments").arg(CtlHelp::name(o.command));
        }
        break;
    case Command::Status:
        // No operands leave modules empty, which the status help describes as every module that
        // has a status word.
        for (qsizetype k = 0; k < operands.size(); ++k) {
            const QString& name = operands[k];
            const auto id = module(name);
            // Only the word right after a bare --watch gets the two-way message, for a word such
            // as mistyped seconds that is no module either.
            if (!id && k == afterWatchOperand) {
                return failure(QStringLiteral("'%1' is neither seconds for --watch (0.05 to "
                                              "86400) nor a module (%2)")
                                   .arg(name, kStatusModules),
                               command);
            }
            if (!id) {
                return failure(
                    QStringLiteral("unknown module '%1' (one of %2)").arg(name, kStatusModules),
                    command);
            }
            if (*id == ModuleId::ModuleController) {
                return failure(QStringLiteral("MC reports no status word"), command);
            }
            o.modules.push_back(*id);
        }
        break;
    case Command::Get:
        error = oneModule(1);
        break;
    case Command::Home:
        error = oneModule(1);
        if (error.isEmpty() && o.modules[0] == ModuleId::ModuleController) {
            error = QStringLiteral("MC has no home run");
        }
        break;
    case Command::Set: {
        // Three operands mean MODULE FIELD VALUE. The field word is matched without case and then
        // removed, so "set SL Size 10,20" leaves SL and 10,20 for the two-operand check.
        if (operands.size() == 3) {
            const QString f = operands[1].toLower();
            o.field = f == QLatin1String("size")     ? Field::Size
                      : f == QLatin1String("theta")  ? Field::Theta
                      : f == QLatin1String("illum1") ? Field::Illumination1
                      : f == QLatin1String("illum2") ? Field::Illumination2
                                                     : Field::None;
            if (o.field == Field::None) {
                return failure(QStringLiteral("unknown field '%1' (size, theta, illum1, illum2)")
                                   .arg(operands[1]),
                               command);
            }
            operands.removeAt(1);
        }
        error = oneModule(2);
        if (!error.isEmpty()) {
            break;
        }
        // The value is kept as text; this function checks no range.
        o.value = operands[1];
        const ModuleId id = o.modules[0];
        const bool apertureField = o.field == Field::Size || o.field == Field::Theta;
        const bool illuminationField =
            o.field == Field::Illumination1 || o.field == Field::Illumination2;
        // Each module is paired with its fields: SL needs size or theta, MC needs illum1 or
        // illum2, and every other module takes none, so "set AT size 5" fails.
        if (id == ModuleId::Aperture && !apertureField) {
            error = QStringLiteral("set SL takes a field: 'size X,Y' or 'theta DEGREES'");
        } else if (id == ModuleId::ModuleController && !illuminationField) {
            error = QStringLiteral("set MC takes a field: 'illum1 LEVEL' or 'illum2 LEVEL'");
        } else if (id != ModuleId::Aperture && id != ModuleId::ModuleController &&
                   o.field != Field::None) {
            error = QStringLiteral("set %1 takes no field").arg(moduleName(id));
        }
        break;
    }
    case Command::Shutter:
        error = oneModule(2);
        // attenuatorIndex is empty for any module that is not an attenuator, so only AT and A0-A5
        // pass.
        if (error.isEmpty() && !attenuatorIndex(o.modules[0])) {
            error = QStringLiteral("shutter goes with the attenuators AT, A0-A5");
        } else if (error.isEmpty()) {
            // The words must match exactly, case included.
            if (operands[1] == QLatin1String("open") || operands[1] == QLatin1String("close")) {
                o.close = operands[1] == QLatin1String("close");
            } else {
                error = QStringLiteral("shutter takes 'open' or 'close'");
            }
        }
        break;
    case Command::Send:
        // The whole command must be one operand, kept together by the shell's quotes; an empty one
        // is refused.
        if (operands.size() != 1 || operands[0].isEmpty()) {
            error = QStringLiteral("send takes one command, quoted");
        } else if (hasControlCharacter(operands[0])) {
            error = QStringLiteral("the command holds a control character; send one command");
        } else {
            // Stored unchanged; the parse does not look inside the command.
            o.value = operands[0];
        }
        break;
    }
    // Operand errors carry the command, unlike the option checks below.
    if (!error.isEmpty()) {
        return failure(error, command);
    }
    // Option combinations are checked only after the operands are valid, so an operand error is
    // reported first.
    const bool moves =
        o.command == Command::Set || o.command == Command::Home || o.command == Command::Shutter;
    if (o.wait && !moves) {
        return failure(QStringLiteral("--wait goes with set, home and shutter"));
    }
    // By this point --wait comes only with set, home or shutter, and home and shutter have already
    // refused MC, so this catches set MC.
    if (o.wait && !o.modules.empty() && o.modules[0] == ModuleId::ModuleController) {
        return failure(QStringLiteral("--wait: MC reports no status word"));
    }
    // watchSeconds is set by any --watch, with or without seconds.
    if (o.watchSeconds && o.command != Command::Status) {
        return failure(QStringLiteral("--watch goes with status"));
    }
    if (o.csv && o.command != Command::Status) {
        return failure(QStringLiteral("--csv goes with status"));
    }
    if (o.csv && o.json) {
        return failure(QStringLiteral("--csv and --json exclude each other"));
    }
    if (o.all && o.command != Command::Ports) {
        return failure(QStringLiteral("--all goes with ports"));
    }
    return {o, {}};
}

// The %1 to %5 are filled with limit texts at the end, in the same order as the set help.
QString CtlOptions::usage() {
    // One range is shown for the settings that share one.
    constexpr auto same = [](Setting a, Setting b) {
        // Runs at compile time: if the limits of AT and LA, or of FW and TL, ever differed, the
        // build fails instead of the usage showing one range for both.
        return ControlLimits::fixed(a).min == ControlLimits::fixed(b).min &&
               ControlLimits::fixed(a).max == ControlLimits::fixed(b).max;
    };
    static_assert(same(Setting::AttenuatorPosition, Setting::LaserAttenuatorPosition));
    static_assert(same(Setting::FilterWheelPosition, Setting::TubeLensWavelength));
    const QString text = QStringLiteral(
        "Usage: tavro-ctl [options] COMMAND [ARGUMENTS]\n"
        "\n"
        "Drives the unit of motorized optical modules from scripts, on the control panel's core.\n"
        "\n"
        "Commands:\n"
        "  ports                        list the port table: device, by-id name, USB details,\n"
        "                               access\n"
        "  find                         search the unit as the panel does; list its modules\n"
        "  status [MODULE...]           the status words, decoded (all modules by default)\n"
        "  get MODULE                   the module's position or setting\n"
        "  set MODULE VALUE             AT, A0-A5, LA: percent, %1; RP: degrees, %2;\n"
        "                               TL: wavelength, FW: position, %3\n"
        "  set SL size X,Y              each 0 to the unit's largest size\n"
        "  set SL theta DEGREES         %4, whole degrees\n"
        "  set MC illum1|illum2 LEVEL   %5, whole digits\n"
        "  home MODULE                  home run\n"
        "  shutter MODULE open|close    the shutter of an attenuator with shutter (Cube)\n"
        "  send 'COMMAND'               one raw exchange; the reply is printed\n"
        "  panels                       list the running panels that serve a unit to\n"
        "                               scripts: port, device or address, pid, socket\n"
        "  help [COMMAND]               this text, or the command's own\n"
        "\n"
        "MODULE: SL (aperture), AT, A0-A5 (attenuators), TL (tube lens), LA (laser attenuator),\n"
        "RP (polarizer), FW (filter wheel), MC (module controller).\n"
        "\n"
        "Options:\n"
        "  --port N          use port N without the search (the modules asked are still\n"
        "                    identified on it)\n"
        "  --port ADDRESS    the same on a network serial server: rfc2217://HOST:PORT\n"
        "                    (telnet, the line settings go to the server) or tcp://HOST:PORT\n"
        "                    (raw, the server keeps its own)\n"
        "  --wait            poll the status after set, home or shutter until the module\n"
        "                    has arrived\n"
        "  --timeout MS      the longest --wait (default 60000)\n"
        "  --watch [SECONDS]\n"
        "                    repeat status every SECONDS (default 1) until SIGINT or SIGTERM\n"
        "  --json            one JSON object per result line\n"
        "  --csv             print status as the panel's history export\n"
        "                    (time,module,word,bits): a header, then a row when a module's\n"
        "                    word changes or its replies stop or resume\n"
        "  --log             write the panel's debug log,\n"
        "                    TavroLogFile_<user>_<mm-dd-yy_hh-nn-ss>.txt in the working directory\n"
        "  --all             list every port, also those without a device file (ports)\n"
        "  --direct          open the port even when a running panel serves it to scripts\n"
        "                    (and so be refused while the panel holds it)\n"
        "  -v, --verbose     say on standard error which panel a command goes through, and\n"
        "                    the laser system controller's notice after a search\n"
        "  --help, -h        this text; with a command, that command's own\n"
        "  --version         the version\n"
        "\n"
        "Exit status:\n"
        "  0    success\n"
        "  1    the unit refused the command, or a reply did not read\n"
        "  2    bad arguments, or a value outside the module's limits\n"
        "  3    no unit answered, or the port was lost\n"
        "  4    the module is not present, or lacks what was asked\n"
        "  5    time-out: no reply, or --wait ran out of time\n"
        "  6    the port is held by another program\n"
        "  7    the module reports a fault while waiting\n"
        "  130  interrupted (SIGINT or SIGTERM during --wait)\n"
        "\n"
        "Environment:\n"
        "  TAVRO_PORT_DIR         port n is $TAVRO_PORT_DIR/COM<n> instead of the default table\n"
        "  TAVRO_LSC_ACCESS_CODE  the laser system controller's seven-digit access code\n"
        "\n"
        "\n"
        "Files:\n"
        "  $XDG_CONFIG_HOME/Tavro/TavroModuleApp.conf\n"
        "                    the settings file (XDG_CONFIG_HOME defaults to ~/.config): its\n"
        "                    group [Ports] maps port numbers to addresses, one a line\n"
        "                    (5=rfc2217://lab-server:4001); read only when it is a regular\n"
        "                    file\n"
        "  $XDG_RUNTIME_DIR/tavro-*.sock\n"
        "                    the sockets on which running panels serve their units\n"
        "                    (tavro-ctl panels lists them); without XDG_RUNTIME_DIR they\n"
        "                    are in ${TMPDIR:-/tmp}/tavro-<uid>\n");
    // Same setting order as CtlHelp::of for set, so both texts show the same numbers.
    return text.arg(limits(Setting::AttenuatorPosition), limits(Setting::PolarizerAngle),
                    limits(Setting::FilterWheelPosition), limits(Setting::ApertureTheta),
                    limits(Setting::IlluminationLevel));
}

} // namespace tavro::ctl
