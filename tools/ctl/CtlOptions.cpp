#include "CtlOptions.h"

#include "ControlLimits.h"
#include "ModuleName.h"
#include "PortAddress.h"
#include "PortTable.h"
#include "ValueFormat.h"

namespace tavro::ctl {

namespace {

using Command = CtlOptions::Command;
using Field = CtlOptions::Field;

bool looksLikeValue(const QString& a) {
    return a.size() > 1 && a[0] == u'-' && (a[1].isDigit() || a[1] == u'.');
}

std::optional<Command> commandNamed(const QString& name) {
    static const struct {
        const char* name;
        Command command;
    } kCommands[] = {
        {"ports", Command::Ports},     {"find", Command::Find}, {"status", Command::Status},
        {"get", Command::Get},         {"set", Command::Set},   {"home", Command::Home},
        {"shutter", Command::Shutter}, {"send", Command::Send}, {"help", Command::Help}};
    for (const auto& c : kCommands) {
        if (name == QLatin1String(c.name)) {
            return c.command;
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> integerArgument(const QString& text) {
    return ValueFormat::readInteger(text.toStdString());
}

using Setting = ControlLimits::Setting;

// The limits shown in the usage; the same table refuses a value outside them.
QString limits(Setting setting) {
    return ControlLimits::fixed(setting).text();
}

ParsedOptions failure(const QString& error) {
    return {std::nullopt, error};
}

// Every control character would end or split the command on the line.
bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 32 || c.unicode() == 127) {
            return true;
        }
    }
    return false;
}

} // namespace

ParsedOptions CtlOptions::parse(const QStringList& arguments) {
    CtlOptions o;
    QStringList operands;
    bool optionsEnded = false;
    bool commandSeen = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString a = arguments[i];
        if (optionsEnded || !a.startsWith(u'-') || looksLikeValue(a)) {
            if (!commandSeen) {
                const auto c = commandNamed(a);
                if (!c) {
                    return failure(QStringLiteral("unknown command '%1'").arg(a));
                }
                o.command = *c;
                commandSeen = true;
            } else {
                operands << a;
            }
            continue;
        }
        QString inlineValue;
        bool hasInline = false;
        if (a.startsWith(QLatin1String("--")) && a.contains(u'=')) {
            inlineValue = a.mid(a.indexOf(u'=') + 1);
            a = a.left(a.indexOf(u'='));
            hasInline = true;
        }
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
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.command = Command::Help;
            return {o, {}};
        } else if (a == QLatin1String("--version")) {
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
                o.portAddress.reset();
            }
        } else if (a == QLatin1String("--timeout")) {
            QString text;
            const auto n = takeValue(text) ? integerArgument(text) : std::nullopt;
            if (!n || *n < 0) {
                return failure(QStringLiteral("--timeout takes a number of milliseconds"));
            }
            o.timeoutMs = *n;
        } else if (a == QLatin1String("--watch")) {
            double seconds = 1.0; // the panel's status poll
            QString text;
            if (hasInline) {
                text = inlineValue;
            } else if (i + 1 < arguments.size() &&
                       ValueFormat::readNumber(arguments[i + 1].toStdString())) {
                text = arguments[++i];
            }
            if (!text.isEmpty() || hasInline) {
                const auto v = ValueFormat::readNumber(text.toStdString());
                if (!v || *v < 0.05 || *v > 86400) {
                    return failure(QStringLiteral("--watch takes seconds from 0.05 to 86400"));
                }
                seconds = *v;
            }
            o.watchSeconds = seconds;
        } else {
            return failure(QStringLiteral("unknown option '%1'").arg(a));
        }
    }
    if (!commandSeen) {
        return {o, {}}; // no command: the usage text
    }

    auto module = [&](const QString& name) -> std::optional<ModuleId> { return moduleNamed(name); };
    auto oneModule = [&](qsizetype operandsWanted) -> QString {
        if (operands.size() != operandsWanted) {
            return QStringLiteral("wrong number of arguments (see --help)");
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
    case Command::Help:
    case Command::Version:
        break;
    case Command::Ports:
    case Command::Find:
        if (!operands.isEmpty()) {
            error = QStringLiteral("%1 takes no arguments")
                        .arg(o.command == Command::Ports ? QStringLiteral("ports")
                                                         : QStringLiteral("find"));
        }
        break;
    case Command::Status:
        for (const QString& name : operands) {
            const auto id = module(name);
            if (!id) {
                return failure(QStringLiteral("unknown module '%1'").arg(name));
            }
            if (*id == ModuleId::ModuleController) {
                return failure(QStringLiteral("MC reports no status word"));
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
        if (operands.size() == 3) {
            const QString f = operands[1].toLower();
            o.field = f == QLatin1String("size")     ? Field::Size
                      : f == QLatin1String("theta")  ? Field::Theta
                      : f == QLatin1String("illum1") ? Field::Illumination1
                      : f == QLatin1String("illum2") ? Field::Illumination2
                                                     : Field::None;
            if (o.field == Field::None) {
                return failure(QStringLiteral("unknown field '%1' (size, theta, illum1, illum2)")
                                   .arg(operands[1]));
            }
            operands.removeAt(1);
        }
        error = oneModule(2);
        if (!error.isEmpty()) {
            break;
        }
        o.value = operands[1];
        const ModuleId id = o.modules[0];
        const bool apertureField = o.field == Field::Size || o.field == Field::Theta;
        const bool illuminationField =
            o.field == Field::Illumination1 || o.field == Field::Illumination2;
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
        if (error.isEmpty() && !attenuatorIndex(o.modules[0])) {
            error = QStringLiteral("shutter goes with the attenuators AT, A0-A5");
        } else if (error.isEmpty()) {
            if (operands[1] == QLatin1String("open") || operands[1] == QLatin1String("close")) {
                o.close = operands[1] == QLatin1String("close");
            } else {
                error = QStringLiteral("shutter takes 'open' or 'close'");
            }
        }
        break;
    case Command::Send:
        if (operands.size() != 1 || operands[0].isEmpty()) {
            error = QStringLiteral("send takes one command, quoted");
        } else if (hasControlCharacter(operands[0])) {
            error = QStringLiteral("the command holds a control character; send one command");
        } else {
            o.value = operands[0];
        }
        break;
    }
    if (!error.isEmpty()) {
        return failure(error);
    }
    const bool moves =
        o.command == Command::Set || o.command == Command::Home || o.command == Command::Shutter;
    if (o.wait && !moves) {
        return failure(QStringLiteral("--wait goes with set, home and shutter"));
    }
    if (o.wait && !o.modules.empty() && o.modules[0] == ModuleId::ModuleController) {
        return failure(QStringLiteral("--wait: MC reports no status word"));
    }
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

QString CtlOptions::usage() {
    // One range is shown for the settings that share one.
    constexpr auto same = [](Setting a, Setting b) {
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
        "  ports                        the port table: device, by-id name, USB details, access\n"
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
        "  --wait            set, home, shutter: poll the status until the module has arrived\n"
        "  --timeout MS      the longest --wait (default 60000)\n"
        "  --watch [SECONDS] status: repeat every SECONDS (default 1) until SIGINT or SIGTERM\n"
        "  --json            one JSON object per result line\n"
        "  --csv             status: the panel's history export (time,module,word,bits), a\n"
        "                    header and then a row when a module's word changes or its replies\n"
        "                    stop or resume\n"
        "  --log             write the panel's debug log,\n"
        "                    TavroLogFile_<user>_<mm-dd-yy_hh-nn-ss>.txt in the working directory\n"
        "  --all             ports: list every port, also those without a device file\n"
        "  --direct          open the port even when a running panel serves it to scripts\n"
        "                    (and so be refused while the panel holds it)\n"
        "  -v, --verbose     say on standard error which panel a command goes through, and\n"
        "                    the laser system controller's notice after a search\n"
        "  --help, --version\n"
        "\n"
        "Exit codes: 0 success, 1 refused or unreadable, 2 bad arguments, 3 no unit,\n"
        "4 module not present, 5 time-out, 6 port held by another program, 7 module fault,\n"
        "130 interrupted.\n"
        "\n"
        "Environment:\n"
        "  TAVRO_PORT_DIR         port n is $TAVRO_PORT_DIR/COM<n> instead of the default table\n"
        "  TAVRO_LSC_ACCESS_CODE  the laser system controller's seven-digit access code\n"
        "\n"
        "Settings file ($XDG_CONFIG_HOME/Tavro/TavroModuleApp.conf): the group [Ports] maps\n"
        "port numbers to addresses, one a line (5=rfc2217://lab-server:4001).\n");
    return text.arg(limits(Setting::AttenuatorPosition), limits(Setting::PolarizerAngle),
                    limits(Setting::FilterWheelPosition), limits(Setting::ApertureTheta),
                    limits(Setting::IlluminationLevel));
}

} // namespace tavro::ctl
