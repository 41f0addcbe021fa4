/*
 * Builds the results and input checks of tavro-ctl's commands from registry values and raw unit
 * replies, each result a ResultLine that holds both the JSON object and the text line, so either
 * output form comes from one place. The kind names map status layouts to strings that travel in
 * JSON and are read back by kindNamed. valueProblem checks a `set` value before any port is
 * opened, using settingOf to pick the fixed limits. replyCode, replyProblem and rawProblem sort a
 * sent command's reply into no reply, refused or accepted, and addArrival extends a command's
 * result after a --wait.
 */
#include "CtlResults.h"
#include "ModuleName.h"

#include "ModuleHandlers.h"
#include "ModuleRegistry.h"
#include "PortTable.h"
#include "ValueFormat.h"

#include <QJsonArray>

namespace tavro::ctl {

namespace {

using Field = CtlOptions::Field;
using Setting = ControlLimits::Setting;

// Commands and replies are bytes off the serial line; Latin-1 maps each byte to exactly one
// character, so no byte is dropped or rejected as invalid text.
QString latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString general(double value) {
    return QString::fromStdString(ValueFormat::general(value));
}

// A reply that starts with '?' or "ERR" is the unit's refusal; an empty reply is not a refusal
// here, and callers treat it as no reply.
bool refused(const std::string& reply) {
    return reply.starts_with('?') || reply.starts_with("ERR");
}

} // namespace

// These strings go into the status JSON and are matched again by kindNamed, so renaming one breaks
// any reader that compares them; a value outside the listed kinds gives an empty string.
QString CtlResults::kindName(StatusLayout::Kind kind) {
    switch (kind) {
    case StatusLayout::Kind::Aperture:
        return QStringLiteral("aperture");
    case StatusLayout::Kind::Attenuator:
        return QStringLiteral("attenuator");
    case StatusLayout::Kind::Cube:
        return QStringLiteral("cube");
    case StatusLayout::Kind::TubeLens:
        return QStringLiteral("tube-lens");
    case StatusLayout::Kind::LaserAttenuator:
        return QStringLiteral("laser-attenuator");
    case StatusLayout::Kind::Polarizer:
        return QStringLiteral("polarizer");
    case StatusLayout::Kind::FilterWheel:
        return QStringLiteral("filter-wheel");
    }
    return {};
}

// Inverts kindName by trying each kind in turn; a name that matches none, the empty string among
// them, gives nullopt. A new kind must be added both here and to kindName's switch, or it will not
// round-trip.
std::optional<StatusLayout::Kind> CtlResults::kindNamed(const QString& name) {
    for (const auto kind :
         {StatusLayout::Kind::Aperture, StatusLayout::Kind::Attenuator, StatusLayout::Kind::Cube,
          StatusLayout::Kind::TubeLens, StatusLayout::Kind::LaserAttenuator,
          StatusLayout::Kind::Polarizer, StatusLayout::Kind::FilterWheel}) {
        if (kindName(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

// Attenuators are tested first because attenuatorIndex covers ids the switch has no case for.
// Every id not listed, the aperture among them, falls to the default, where only Field::Theta
// picks ApertureTheta; Field::Size and Field::None both give ApertureSize.
Setting CtlResults::settingOf(ModuleId id, Field field) {
    if (attenuatorIndex(id)) {
        return Setting::AttenuatorPosition;
    }
    switch (id) {
    case ModuleId::LaserAttenuator:
        return Setting::LaserAttenuatorPosition;
    case ModuleId::Polarizer:
        return Setting::PolarizerAngle;
    case ModuleId::FilterWheel:
        return Setting::FilterWheelPosition;
    case ModuleId::TubeLens:
        return Setting::TubeLensWavelength;
    case ModuleId::ModuleController:
        return Setting::IlluminationLevel;
    default:
        return field == Field::Theta ? Setting::ApertureTheta : Setting::ApertureSize;
    }
}

// Only modules[0] is named, since every command that is checked against limits takes a single
// module.
QString CtlResults::outsideLimits(const CtlOptions& options, const ControlLimits::Range& limits) {
    return ControlLimits::outsideText(moduleName(options.modules[0]), options.value, limits);
}

// Returns an empty string for every command but `set` and for a value that passes; otherwise one
// line for stderr. Each module's text is read the way its handler will use it (positions as
// integers, illumination by the entry's own check, other values as plain numbers) and then held to
// the fixed limits of the setting that settingOf picks.
QString CtlResults::valueProblem(const CtlOptions& options) {
    if (options.command != CtlOptions::Command::Set) {
        return {};
    }
    const QString& v = options.value;
    const auto integer = [](const QString& text) -> std::optional<double> {
        return ValueFormat::readInteger(text.toStdString());
    };
    std::optional<double> value;
    switch (options.modules[0]) {
    case ModuleId::Aperture:
        if (options.field == Field::Size) {
            // The limit is the unit's largest size: the entry checks both sizes once it is known.
            const auto pair = ValueFormat::splitPair(v.toStdString());
            if (!v.contains(u',') || !ValueFormat::readNumber(pair.first) ||
                !ValueFormat::readNumber(pair.second)) {
                return QStringLiteral("size takes two numbers, X,Y: '%1'").arg(v);
            }
            return {};
        }
        // Readability is decided by the same check the theta entry applies, so the tool refuses
        // exactly what the entry would; the value is then read as an integer for the limit test.
        if (ModuleHandlers::thetaCheck(v).outcome == ModuleHandlers::Entry::Outcome::NotANumber) {
            return QStringLiteral("theta takes a whole number: '%1'").arg(v);
        }
        value = integer(v);
        break;
    // The value is the 1-based position as typed; the limit test uses that number, and move()
    // subtracts one only when it passes the position to the handler.
    case ModuleId::TubeLens:
    case ModuleId::FilterWheel:
        value = integer(v);
        if (!value) {
            return QStringLiteral("'%1' is not a position (1, 2, ...)").arg(v);
        }
        break;
    case ModuleId::ModuleController: {
        // The entry's own rule: the level goes out as typed, so only what it sends may pass.
        const ModuleHandlers::Check check = ModuleHandlers::illuminationCheck(v);
        if (check.outcome == ModuleHandlers::Entry::Outcome::NotANumber) {
            return QStringLiteral("'%1' is not a level (whole digits: 0, 1, ...)").arg(v);
        }
        // Once the entry's check has accepted the text, it is read as a plain number, only for the
        // limit test below.
        value = ValueFormat::readNumber(v.toStdString());
        break;
    }
    // Attenuators, the laser attenuator and the polarizer take any number.
    default:
        value = ValueFormat::readNumber(v.toStdString());
        if (!value) {
            return QStringLiteral("'%1' is not a number").arg(v);
        }
        break;
    }
    // Only limits that do not depend on the unit are known here; the aperture size returned
    // earlier because its limit is the unit's largest size, asked later.
    const ControlLimits::Range limits =
        ControlLimits::fixed(settingOf(options.modules[0], options.field));
    return limits.admits(*value) ? QString() : outsideLimits(options, limits);
}

// Reads only what the registry holds, so a read-back must have filled it first, as `get` does. An
// attenuator returns early with its position alone; an id with no case gives just the name.
ResultLine CtlResults::reading(ModuleId id, const ModuleRegistry& r) {
    const QString name = moduleName(id);
    QJsonObject json{{"module", name}};
    QString text = name + u' ';
    if (const auto a = attenuatorIndex(id)) {
        json.insert("position", r.attenuator(*a).Position);
        text += general(r.attenuator(*a).Position);
        return {json, text};
    }
    switch (id) {
    case ModuleId::Aperture:
        json.insert("x", r.ApertureX);
        json.insert("y", r.ApertureY);
        json.insert("maxSize", r.ApertureMaxSize);
        text += QStringLiteral("size %1,%2").arg(general(r.ApertureX), general(r.ApertureY));
        // Theta appears in both forms only when the registry marks it as present.
        if (r.ApertureThetaPresent) {
            json.insert("theta", r.ApertureTheta);
            text += QStringLiteral(" theta %1").arg(general(r.ApertureTheta));
        }
        text += QStringLiteral(" max %1").arg(r.ApertureMaxSize);
        break;
    case ModuleId::TubeLens:
        json.insert("wavelength", r.TubeLensWavelength);
        text += QString::number(r.TubeLensWavelength);
        break;
    case ModuleId::LaserAttenuator:
        json.insert("position", r.LaserAttenuatorPosition);
        text += general(r.LaserAttenuatorPosition);
        break;
    case ModuleId::Polarizer:
        json.insert("angle", r.PolarizerAngle);
        text += general(r.PolarizerAngle);
        break;
    case ModuleId::FilterWheel:
        json.insert("position", r.FilterWheelPosition);
        text += QString::number(r.FilterWheelPosition);
        break;
    case ModuleId::ModuleController:
        json.insert("illumination1", r.Illumination1);
        json.insert("illumination2", r.Illumination2);
        text += QStringLiteral("%1,%2").arg(general(r.Illumination1), general(r.Illumination2));
        break;
    default:
        break;
    }
    return {json, text};
}

// An empty time leaves the "time" key and the text prefix out, so a single status and a --watch
// sample share this builder.
ResultLine CtlResults::statusLine(ModuleId id, StatusLayout::Kind kind,
                                  std::optional<std::int32_t> word, const QString& time) {
    const QString name = moduleName(id);
    QJsonObject json{{"module", name}, {"kind", kindName(kind)}, {"replied", word.has_value()}};
    QString text = time.isEmpty() ? QString() : time + u' ';
    if (!time.isEmpty()) {
        json.insert("time", time);
    }
    if (word) {
        const QStringList bits = StatusLayout::setBits(kind, *word);
        // Cast through uint32 so the JSON holds the word as a non-negative number: a word of -1
        // goes out as 4294967295, which a JSON double holds exactly.
        json.insert("word", static_cast<qint64>(static_cast<std::uint32_t>(*word)));
        json.insert("bits", QJsonArray::fromStringList(bits));
        text += QStringLiteral("%1 %2: %3")
                    .arg(name)
                    .arg(static_cast<std::uint32_t>(*word))
                    .arg(bits.join(QStringLiteral(", ")));
    } else {
        text += name + QStringLiteral(": no reply");
    }
    return {json, text};
}

// The text reads "NAME command -> reply", with "(none)" standing for an empty reply, while the
// JSON keeps the reply as an empty string.
ResultLine CtlResults::exchange(ModuleId id, const std::string& command, const std::string& reply) {
    const QString name = moduleName(id);
    return {QJsonObject{{"module", name}, {"command", latin1(command)}, {"reply", latin1(reply)}},
            name + u' ' + latin1(command) + QStringLiteral(" -> ") +
                (reply.empty() ? QStringLiteral("(none)") : latin1(reply))};
}

// Empty maps to TimedOut, refused to Failed, anything else to Ok; callers decide separately
// whether an empty reply was a lost line.
ExitCode CtlResults::replyCode(const std::string& reply) {
    if (reply.empty()) {
        return ExitCode::TimedOut;
    }
    return refused(reply) ? ExitCode::Failed : ExitCode::Ok;
}

// Only TimedOut gets the no-reply wording; every other code is phrased as a refusal and quotes the
// reply.
QString CtlResults::replyProblem(ModuleId id, ExitCode code, const std::string& command,
                                 const std::string& reply) {
    const QString name = moduleName(id);
    return code == ExitCode::TimedOut
               ? QStringLiteral("%1: no reply to %2").arg(name, latin1(command))
               : QStringLiteral("%1: the unit refused %2: %3")
                     .arg(name, latin1(command), latin1(reply));
}

// Extends both forms of an existing result. JSON gains arrived, elapsedMs, word (null when no poll
// has answered) and bits; the text gains a second line. Example: Ok after 1200 ms with no bits set
// gives "NAME arrived after 1200 ms: no status bit set".
void CtlResults::addArrival(ResultLine& line, ModuleId id, ExitCode outcome, qint64 elapsedMs,
                            StatusLayout::Kind kind, std::optional<std::int32_t> word) {
    const QStringList bits = word ? StatusLayout::setBits(kind, *word) : QStringList();
    line.json.insert("arrived", outcome == ExitCode::Ok);
    line.json.insert("elapsedMs", elapsedMs);
    line.json.insert("word",
                     word ? QJsonValue(static_cast<qint64>(static_cast<std::uint32_t>(*word)))
                          : QJsonValue());
    line.json.insert("bits", QJsonArray::fromStringList(bits));
    const QString state = !word            ? QStringLiteral("no status word read yet")
                          : bits.isEmpty() ? QStringLiteral("no status bit set")
                                           : bits.join(QStringLiteral(", "));
    // Any outcome not listed, TimedOut among them, reads "not arrived".
    const QString what = outcome == ExitCode::Ok            ? QStringLiteral("arrived")
                         : outcome == ExitCode::ModuleFault ? QStringLiteral("reports a fault")
                         : outcome == ExitCode::NoUnit      ? QStringLiteral("port lost")
                         : outcome == ExitCode::Interrupted ? QStringLiteral("wait interrupted")
                                                            : QStringLiteral("not arrived");
    line.text += QStringLiteral("\n%1 %2 after %3 ms: %4")
                     .arg(moduleName(id), what)
                     .arg(elapsedMs)
                     .arg(state);
}

// The default branch covers NoUnit and any other outcome, all worded as a lost port.
QString CtlResults::arrivalProblem(ModuleId id, ExitCode outcome, int timeoutMs) {
    const QString name = moduleName(id);
    switch (outcome) {
    case ExitCode::TimedOut:
        return QStringLiteral("%1 has not arrived within %2 ms").arg(name).arg(timeoutMs);
    case ExitCode::ModuleFault:
        return QStringLiteral("%1 reports a fault").arg(name);
    case ExitCode::Interrupted:
        return QStringLiteral("interrupted while waiting for %1; the command was sent").arg(name);
    default:
        return QStringLiteral("the port is no longer available");
    }
}

// The first text line is the port name and device path. The laser controller comes next when
// found, with no identification, then one line per module in the order given; an attenuator also
// gets its variant and position format from its registry entry.
ResultLine CtlResults::found(int port, const QString& path, const ModuleRegistry& registry,
                             const std::vector<Found>& found) {
    QJsonArray modules;
    QStringList lines{PortTable::name(port) + u' ' + path};
    if (registry.LaserControllerFound) {
        modules.append(QJsonObject{{"module", "LC"}});
        lines << QStringLiteral("LC");
    }
    for (const Found& m : found) {
        QJsonObject json{{"module", moduleName(m.id)}, {"identification", latin1(m.label)}};
        QString line = moduleName(m.id) + u' ' + latin1(m.label);
        if (const auto a = attenuatorIndex(m.id)) {
            const AttenuatorEntry& entry = registry.attenuator(*a);
            const QString variant =
                entry.IsCube ? QStringLiteral("cube") : QStringLiteral("standard");
            const QString positions =
                entry.DecimalPosition ? QStringLiteral("decimal") : QStringLiteral("hexadecimal");
            json.insert("variant", variant);
            json.insert("positions", positions);
            line += QStringLiteral(" (%1, %2 positions)").arg(variant, positions);
        }
        modules.append(json);
        lines << line;
    }
    return {QJsonObject{{"port", port},
                        {"path", path},
                        {"laserController", registry.LaserControllerFound},
                        {"modules", modules}},
            lines.join(u'\n')};
}

// The text form is the reply alone, so a script piping `send` reads just the unit's answer; an
// empty reply gives empty text.
ResultLine CtlResults::rawExchange(const std::string& command, const std::string& reply) {
    return {QJsonObject{{"command", latin1(command)}, {"reply", latin1(reply)}}, latin1(reply)};
}

// An empty result means the exchange succeeded; the messages carry no module name because a raw
// command addresses none.
QString CtlResults::rawProblem(const std::string& command, const std::string& reply) {
    if (reply.empty()) {
        return QStringLiteral("no reply to %1").arg(latin1(command));
    }
    if (refused(reply)) {
        return QStringLiteral("the unit refused %1: %2").arg(latin1(command), latin1(reply));
    }
    return {};
}

} // namespace tavro::ctl
