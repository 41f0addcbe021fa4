#pragma once

#include "CtlOptions.h"
#include "ExitCode.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace tavro::serve {

// One request line of the script protocol, read and checked as tavro-ctl checks its command
// line: the request becomes the tool's arguments ("--" first, so that no field becomes an
// option) and goes through the tool's own parser.
//
//   {"id": 7, "verb": "set", "module": "A3", "value": 20, "wait": true, "timeoutMs": 10000}
//
// Verbs: status (modules: [..]), get, set (field, value), home, shutter (state: open|close),
// send (command), modules, subscribe.
struct ScriptRequest {
    enum class Verb { Status, Get, Set, Home, Shutter, Send, Modules, Subscribe };

    QJsonValue id; // as the client sent it (number or string); null when the line had none
    Verb verb = Verb::Status;
    ctl::CtlOptions options;
    // "progress": true on a request that waits: a message once the command has gone out.
    bool progress = false;
    // Set when the line is no request: what to answer.
    std::optional<ctl::ExitCode> errorCode;
    QString error;

    static ScriptRequest parse(const QByteArray& line);
};

} // namespace tavro::serve
