#pragma once

#include "ControlLimits.h"
#include "CtlOptions.h"
#include "ExitCode.h"
#include "ModuleId.h"
#include "StatusLayout.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavro {
struct ModuleRegistry;
}

namespace tavro::ctl {

// One result of a command, in both of the tool's forms: the JSON object (--json) and the text.
struct ResultLine {
    QJsonObject json;
    QString text;
};

// The results and the checks of tavro-ctl's commands, from the unit's values and replies alone:
// the tool on its own port and a panel that serves the unit to scripts build them here, so a
// script reads the same either way.
class CtlResults {
public:
    static QString kindName(StatusLayout::Kind kind);
    static std::optional<StatusLayout::Kind> kindNamed(const QString& name);
    // The setting that `set MODULE [FIELD] VALUE` sends.
    static ControlLimits::Setting settingOf(ModuleId id, CtlOptions::Field field);
    // Why the value of `set` cannot go out: it does not read, or it lies outside the fixed
    // limits of the control that sends it (the aperture's size waits for the unit's largest).
    static QString valueProblem(const CtlOptions& options);
    static QString outsideLimits(const CtlOptions& options, const ControlLimits::Range& limits);

    // `get`: the module's values as the read-back left them in the registry.
    static ResultLine reading(ModuleId id, const ModuleRegistry& registry);
    // `status`: one module's word, or no reply; `time` (ISO 8601) stamps a --watch sample.
    static ResultLine statusLine(ModuleId id, StatusLayout::Kind kind,
                                 std::optional<std::int32_t> word, const QString& time = {});
    // `set`, `home`, `shutter`: the command sent and the unit's reply.
    static ResultLine exchange(ModuleId id, const std::string& command, const std::string& reply);
    // What the exit code of a sent command is: no reply, refused, accepted.
    static ExitCode replyCode(const std::string& reply);
    static QString replyProblem(ModuleId id, ExitCode code, const std::string& command,
                                const std::string& reply);
    // --wait's end: appended to the command's result. `word` is the last status word read
    // while waiting, none when no poll has answered yet.
    static void addArrival(ResultLine& line, ModuleId id, ExitCode outcome, qint64 elapsedMs,
                           StatusLayout::Kind kind, std::optional<std::int32_t> word);
    static QString arrivalProblem(ModuleId id, ExitCode outcome, int timeoutMs);
    // `find`: the port and the modules found, with their identification and variant.
    struct Found {
        ModuleId id;
        std::string label; // the identification without its tag
    };
    static ResultLine found(int port, const QString& path, const ModuleRegistry& registry,
                            const std::vector<Found>& modules);
    // `send`: the raw exchange, and why it failed (no reply, refused); empty when it did not.
    static ResultLine rawExchange(const std::string& command, const std::string& reply);
    static QString rawProblem(const std::string& command, const std::string& reply);
};

} // namespace tavro::ctl
