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
class PanelClient;

// What one run of the tool needs from outside: the environment (port table, access code, user
// name), where result lines and messages go, how to pause (cut short by a signal), the clock,
// and where the diagnostics look. Only main() reads the process environment.
struct CtlContext {
    QProcessEnvironment environment{};
    std::function<void(const QString& line)> out{};
    std::function<void(const QString& line)> err{};
    // Why a line given to `out` could not be written (the first failure); empty while every
    // line was written.
    std::function<QString()> outFailure{};
    // Pauses `ms` milliseconds; true when the run is to end (SIGINT, SIGTERM).
    std::function<bool(int ms)> pause{};
    // Waits until `fd` can be read, at most `ms` milliseconds (-1: no bound); true when the run
    // is to end, as for `pause`.
    std::function<bool(int fd, int ms)> waitReadable{};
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
    // `status --csv` through the panel: the rows of one poll.
    ExitCode statusCsvThroughPanel(PanelClient& panel, const QJsonObject& request);
    // `status --watch` through the panel: its polls as they come, one every `--watch` seconds.
    ExitCode watchThroughPanel(PanelClient& panel, const QJsonObject& request);
    // A request with --wait: an interruption says whether the command has gone out.
    ExitCode waitThroughPanel(PanelClient& panel, const QJsonObject& request);
    ExitCode showReply(const QJsonObject& reply);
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
    // True once a line of the output could not be written: a watch stops there.
    bool outputBroken() const;
    // The run's code, unless its output could not be written: then that is said, and 1.
    ExitCode finished(ExitCode result);

    CtlContext context_;
    CtlOptions options_;
    std::unique_ptr<ConsolePrompts> prompts_;
    std::unique_ptr<CtlSession> session_;
};

} // namespace tavro::ctl
