#pragma once

#include "ArrivalRule.h"
#include "ControlLimits.h"
#include "CtlOptions.h"
#include "CtlResults.h"
#include "ExitCode.h"
#include "PortDiagnostics.h"
#include "StatusLayout.h"

#include <QDateTime>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>

namespace tavro {
class StatusCsvStream;
}

namespace tavro::ctl {

class ConsolePrompts;
class CtlSession;

// What one run of the tool needs from outside: the environment (port table, access code, user
// name), where result lines and messages go, how to pause (cut short by a signal), the clock,
// and where the diagnostics look. Only main() reads the process environment.
struct CtlContext {
    QProcessEnvironment environment{};
    std::function<void(const QString& line)> out{};
    std::function<void(const QString& line)> err{};
    // Pauses `ms` milliseconds; true when the run is to end (SIGINT, SIGTERM).
    std::function<bool(int ms)> pause{};
    std::function<QDateTime()> now{};
    PortDiagnostics::Roots diagnosticsRoots{};
};

// tavro-ctl: each command on the panel's core (registry, discovery, handlers, queue, poll,
// read-back, formats); what it adds is the command line, the output and --wait.
class CtlTool {
public:
    explicit CtlTool(CtlContext context);
    ~CtlTool();

    // Runs the command line (without the program name); returns the exit code.
    int run(const QStringList& arguments);

    // A reply that refuses the command: "?", "?ARG", "ERR".
    static bool refused(const std::string& reply);
    static QString kindName(StatusLayout::Kind kind);

private:
    ExitCode execute();
    // The socket of a running panel that holds the port this command would open.
    std::optional<QString> servingPanel() const;
    // The command through that panel: the same requests, results and exit codes.
    ExitCode throughPanel(const QString& socket);
    ExitCode showReply(const QJsonObject& reply, const QString& stamp);
    ExitCode ports();
    ExitCode panels();
    ExitCode find();
    // Why the last search found nothing, port by port, as the panel's "No device found"
    // details say it.
    void reportEmptySearch();
    ExitCode status();
    ExitCode get();
    ExitCode move();
    ExitCode send();

    // Finds the unit and checks that every module asked is present; reports and returns the
    // failure's code otherwise.
    std::optional<ExitCode> connectFor(const std::vector<ModuleId>& modules);
    // Sends what the handlers queued and checks the reply; fills `result`, and reports a
    // refusal or a missing reply.
    ExitCode sendQueued(ModuleId id, std::optional<ResultLine>& result);
    using VerdictOf = std::function<ArrivalRule::Verdict(StatusLayout::Kind, std::int32_t)>;
    ExitCode waitUntil(ModuleId id, const VerdictOf& verdict, ResultLine& result);
    // One status poll; the result lines of the modules asked, or with `csv` the rows of what
    // changed. False when the port was lost.
    bool pollStatus(const std::vector<ModuleId>& modules, bool stamped, bool& allReplied,
                    StatusCsvStream* csv);
    ExitCode fail(ExitCode code, const QString& message);
    void emitResult(const QJsonObject& json, const QString& text);

    CtlContext context_;
    CtlOptions options_;
    std::unique_ptr<ConsolePrompts> prompts_;
    std::unique_ptr<CtlSession> session_;
};

} // namespace tavro::ctl
