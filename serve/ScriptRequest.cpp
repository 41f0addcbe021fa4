/*
 * Turns one JSON request line into tavro-ctl's argument list and parses it with ctl::CtlOptions,
 * so scripts go through the same checks as the command line. Each failure returns the request with
 * BadArguments and a message, keeping the id once it has been read so the reply can be matched to
 * it. kVerbs maps each verb to the ctl command it runs; "modules" and "subscribe" both run find
 * and differ only in r.verb.
 */
#include "ScriptRequest.h"

#include "ValueFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace tavro::serve {

namespace {

using Verb = ScriptRequest::Verb;

struct VerbName {
    const char* name;
    Verb verb;
    const char* command; // tavro-ctl's
};
constexpr VerbName kVerbs[] = {
    {"status", Verb::Status, "status"},
    {"get", Verb::Get, "get"},
    {"set", Verb::Set, "set"},
    {"home", Verb::Home, "home"},
    {"shutter", Verb::Shutter, "shutter"},
    {"send", Verb::Send, "send"},
    {"modules", Verb::Modules, "find"},
    {"subscribe", Verb::Subscribe, "find"},
};

// A string field, or a number written as tavro-ctl's user would type it.
std::optional<QString> text(const QJsonValue& v) {
    if (v.isString()) {
        return v.toString();
    }
    // A number is written through ValueFormat::general, so a script may send a value as a number
    // or as a string. Booleans, null, arrays and objects give nothing.
    if (v.isDouble() && std::isfinite(v.toDouble())) {
        return QString::fromStdString(ValueFormat::general(v.toDouble()));
    }
    return std::nullopt;
}

ScriptRequest refused(ScriptRequest r, const QString& error) {
    r.errorCode = ctl::ExitCode::BadArguments;
    r.error = error;
    return r;
}

} // namespace

ScriptRequest ScriptRequest::parse(const QByteArray& line) {
    ScriptRequest r;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        return refused(r, parseError.error != QJsonParseError::NoError
                              ? QStringLiteral("not JSON: %1").arg(parseError.errorString())
                              : QStringLiteral("a request is a JSON object"));
    }
    const QJsonObject o = doc.object();
    r.id = o.value(QLatin1String("id"));
    // A missing id becomes null, and so does one of another type, such as a bool or an object.
    // That type is then refused, so the error reply carries a null id.
    if (r.id.isUndefined()) {
        r.id = QJsonValue::Null;
    }
    if (!r.id.isDouble() && !r.id.isString()) {
        r.id = QJsonValue::Null;
        return refused(r, QStringLiteral("a request needs an \"id\", a number or a string"));
    }
    const QString verb = o.value(QLatin1String("verb")).toString();
    const VerbName* found = nullptr;
    // Names in kVerbs are distinct, so at most one entry matches.
    for (const VerbName& v : kVerbs) {
        if (verb == QLatin1String(v.name)) {
            found = &v;
        }
    }
    if (!found) {
        return refused(r, QStringLiteral("unknown verb '%1' (status, get, set, home, shutter, "
                                         "send, modules, subscribe)")
                              .arg(verb));
    }
    r.verb = found->verb;
    r.progress = o.value(QLatin1String("progress")).toBool();

    // The request as tavro-ctl's arguments.
    QStringList args;
    // A missing or non-boolean wait reads as false and adds no option.
    if (o.value(QLatin1String("wait")).toBool()) {
        args << QStringLiteral("--wait");
    }
    if (o.contains(QLatin1String("timeoutMs"))) {
        const QJsonValue t = o.value(QLatin1String("timeoutMs"));
        const double ms = t.toDouble(-1);
        // For example, 1500 becomes "--timeout 1500". A value of 1.5, a negative value, a string,
        // or more than 86400000 is refused.
        if (!t.isDouble() || ms < 0 || ms > 86400000 || ms != std::floor(ms)) {
            return refused(r, QStringLiteral("timeoutMs takes a number of milliseconds"));
        }
        args << QStringLiteral("--timeout") << QString::number(static_cast<qint64>(ms));
    }
    // "--" ends the options, so a module name or value starting with "-" is taken as an argument.
    args << QStringLiteral("--") << QLatin1String(found->command);
    // An absent optional field passes. A present field must be a string or a finite number. For
    // set, module "m" and value 3 with no field give "-- set m 3".
    auto add = [&](const char* key, bool required) -> bool {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) {
            return !required;
        }
        const auto t = text(v);
        if (t) {
            args << *t;
        }
        return t.has_value();
    };
    bool ok = true;
    switch (r.verb) {
    case Verb::Status:
        if (o.contains(QLatin1String("modules"))) {
            const QJsonValue modules = o.value(QLatin1String("modules"));
            if (!modules.isArray()) {
                return refused(r, QStringLiteral("modules is a list of module names"));
            }
            // Each module name becomes its own argument after "status".
            for (const QJsonValue m : modules.toArray()) {
                if (!m.isString()) {
                    return refused(r, QStringLiteral("modules is a list of module names"));
                }
                args << m.toString();
            }
        }
        break;
    case Verb::Get:
    case Verb::Home:
        ok = add("module", true);
        break;
    case Verb::Set:
        ok = add("module", true) && add("field", false) && add("value", true);
        break;
    case Verb::Shutter:
        ok = add("module", true) && add("state", true);
        break;
    case Verb::Send:
        ok = add("command", true);
        break;
    case Verb::Modules:
    case Verb::Subscribe:
        break;
    }
    if (!ok) {
        return refused(r, QStringLiteral("%1: a field is missing or not a string").arg(verb));
    }
    // The built arguments face the same checks as a typed command line, and that parser's message
    // becomes the error.
    const ctl::ParsedOptions parsed = ctl::CtlOptions::parse(args);
    if (!parsed.options) {
        return refused(r, parsed.error);
    }
    r.options = *parsed.options;
    return r;
}

} // namespace tavro::serve
