/*
 * Runs one tavro-ctl invocation. run parses the arguments and answers help, version and panels
 * without touching a port; otherwise it builds the console prompts, an optional debug log, the
 * port table and a CtlSession, and execute dispatches the command. Before using the port directly,
 * execute looks for a panel that already serves it and, when one answers, sends the command as a
 * JSON request over the panel's socket instead. Direct commands connect, act through the session's
 * handlers and queue, then take the recorded exchanges to build results and exit codes. Results go
 * through emitResult as compact JSON or text, and errors go to stderr prefixed "tavro-ctl: ".
 */
#include "CtlTool.h"

#include "AccessCodeSetting.h"
#include "CommandSet.h"
#include "Communication.h"
#include "ConsolePrompts.h"
#include "ControlLimits.h"
#include "CtlHelp.h"
#include "CtlResults.h"
#include "CtlSession.h"
#include "DebugLogFile.h"
#include "ModuleHandlers.h"
#include "ModuleName.h"
#include "ModuleRegistry.h"
#include "PanelClient.h"
#include "PanelSocket.h"
#include "PortTable.h"
#include "RawCommandCheck.h"
#include "ReadBack.h"
#include "RecordedLine.h"
#include "ScanReport.h"
#include "ServingPanels.h"
#include "StatusCsv.h"
#include "StatusCsvStream.h"
#include "UnitControl.h"
#include "UserName.h"
#include "ValueFormat.h"
#include "WatchPace.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <poll.h>
#include <thread>

#ifndef TAVRO_VERSION
#define TAVRO_VERSION "0.0.0"
#endif

namespace tavro::ctl {

namespace {

using Command = CtlOptions::Command;
using Field = CtlOptions::Field;
using Setting = ControlLimits::Setting;

// Bytes off the line map one to one onto characters, as in CtlResults.
QString latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Device paths, link targets and USB strings come from the system and are decoded with the local
// 8-bit encoding.
QString local(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

QString portName(int port) {
    return PortTable::name(port);
}

std::optional<double> number(const QString& text) {
    return ValueFormat::readNumber(text.toStdString());
}

std::optional<std::int32_t> integer(const QString& text) {
    return ValueFormat::readInteger(text.toStdString());
}

// Any outcome other than Busy counts as no unit; callers pass only failed connections.
ExitCode codeOf(CtlSession::Outcome outcome) {
    return outcome == CtlSession::Outcome::Busy ? ExitCode::PortBusy : ExitCode::NoUnit;
}

// Only an exact command text with a non-empty reply counts, for example a module's status query
// followed by "?"; one matching exchange among several is enough.
bool repliedTo(const std::vector<RecordedLine::Exchange>& exchanges, const std::string& command) {
    for (const RecordedLine::Exchange& e : exchanges) {
        if (e.command == command && !e.reply.empty()) {
            return true;
        }
    }
    return false;
}

QString laserControllerNotice() {
    return QStringLiteral("Laser Controller has been found. Unit must be power cycled after "
                          "closing application.");
}

// The spelling used for the "field" key of a panel's set request; Field::None gives an empty
// string, and throughPanel then leaves the key out.
QString fieldName(Field field) {
    switch (field) {
    case Field::Size:
        return QStringLiteral("size");
    case Field::Theta:
        return QStringLiteral("theta");
    case Field::Illumination1:
        return QStringLiteral("illum1");
    case Field::Illumination2:
        return QStringLiteral("illum2");
    case Field::None:
        break;
    }
    return {};
}

} // namespace

// Fills in the hooks a context may leave unset. The default pause sleeps the whole time and the
// default waitReadable waits on the descriptor, and both return false, so without custom hooks
// nothing reports an interruption through them.
CtlTool::CtlTool(CtlContext context) : context_(std::move(context)) {
    if (!context_.pause) {
        context_.pause = [](int ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return false;
        };
    }
    if (!context_.waitReadable) {
        context_.waitReadable = [](int fd, int ms) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, ms);
            return false;
        };
    }
    if (!context_.now) {
        context_.now = [] { return QDateTime::currentDateTime(); };
    }
}

CtlTool::~CtlTool() = default;

bool CtlTool::refused(const std::string& reply) {
    return reply.starts_with('?') || reply.starts_with("ERR");
}

QString CtlTool::kindName(StatusLayout::Kind kind) {
    return CtlResults::kindName(kind);
}

// Argument errors exit with BadArguments before any session exists; with no command at all, the
// usage goes to stderr instead of stdout.
int CtlTool::run(const QStringList& arguments) {
    const ParsedOptions parsed = CtlOptions::parse(arguments);
    if (parsed.noCommand) {
        context_.err(CtlOptions::usage().chopped(1));
        return code(ExitCode::BadArguments);
    }
    if (!parsed.options) {
        // Points the user at the command's own help when the parser knows which command the error
        // is about, otherwise at --help.
        const QString help = parsed.about ? QStringLiteral("help ") + CtlHelp::name(*parsed.about)
                                          : QStringLiteral("--help");
        context_.err(QStringLiteral("tavro-ctl: %1 (see tavro-ctl %2)").arg(parsed.error, help));
        return code(ExitCode::BadArguments);
    }
    options_ = *parsed.options;
    // Help, version and panels return before any port or session is set up; finished() still turns
    // a failed write into Failed.
    if (options_.command == Command::Help) {
        context_.out(
            (options_.helpFor ? CtlHelp::of(*options_.helpFor) : CtlOptions::usage()).chopped(1));
        return code(finished(ExitCode::Ok));
    }
    if (options_.command == Command::Version) {
        context_.out(QStringLiteral("tavro-ctl " TAVRO_VERSION));
        return code(finished(ExitCode::Ok));
    }
    if (options_.command == Command::Panels) {
        return code(panels());
    }

    // Prompts come first because both the log setup and the session report through them.
    prompts_ = std::make_unique<ConsolePrompts>(
        [this](const QString& line) { context_.err(QStringLiteral("tavro-ctl: ") + line); });
    DebugLogFile log;
    // A log file that cannot be created is only a warning; the run continues without it.
    if (options_.log) {
        const QString path = QDir::current().filePath(
            DebugLogFile::fileName(logUserName(context_.environment), context_.now()));
        if (!log.open(path)) {
            prompts_->warn(QStringLiteral("the debug log %1 could not be created (%2); going on "
                                          "without it")
                               .arg(path, log.lastError()));
        }
    }
    const QProcessEnvironment env = context_.environment;
    PortTable table = PortTable::fromEnvironment(env);
    for (const QString& problem : table.settingsProblems()) {
        prompts_->warn(problem);
    }
    // --port ADDRESS takes the table slot that already holds that address, else the first port,
    // writes the address into that slot and from there acts as --port N.
    if (options_.portAddress) {
        const int n = table.portOf(*options_.portAddress).value_or(PortTable::firstPort);
        table.setAddress(n, *options_.portAddress);
        options_.port = n;
    }
    // The table moves into the session; later code reads it back through session_->portTable().
    session_ = std::make_unique<CtlSession>(CtlSession::Services{
        .prompts = *prompts_,
        .portTable = std::move(table),
        // Asked once, when the first unlock is due, as the panel asks it.
        .accessCode =
            [this, env] {
                if (const auto problem = AccessCodeSetting::settingsFileProblem(env)) {
                    prompts_->warn(*problem);
                }
                return AccessCodeSetting::read(env);
            },
        .log = &log,
        .diagnostics = PortDiagnostics(context_.diagnosticsRoots),
        .now = context_.now,
    });
    const ExitCode result = execute();
    // The port closes (and gets its settings back) before the log does.
    session_.reset();
    return code(finished(result));
}

// The outFailure hook is optional; a non-empty text from it means writes to stdout have failed.
bool CtlTool::outputBroken() const {
    return context_.outFailure && !context_.outFailure().isEmpty();
}

// Overrides any result with Failed once output has broken, naming the CSV under --csv. Example: a
// status that succeeded but whose stdout was closed exits Failed with "cannot write the output: "
// and the hook's text.
ExitCode CtlTool::finished(ExitCode result) {
    if (!outputBroken()) {
        return result;
    }
    return fail(ExitCode::Failed, (options_.csv ? QStringLiteral("cannot write the CSV: ")
                                                : QStringLiteral("cannot write the output: ")) +
                                      context_.outFailure());
}

// `ports` only inspects device files and never goes through a panel; --direct skips the lookup.
// The lookup needs session_, which run builds first.
ExitCode CtlTool::execute() {
    if (options_.command != Command::Ports && !options_.direct) {
        if (const auto socket = servingPanel()) {
            return throughPanel(*socket);
        }
    }
    switch (options_.command) {
    case Command::Ports:
        return ports();
    case Command::Find:
        return find();
    case Command::Status:
        return status();
    case Command::Get:
        return get();
    case Command::Set:
    case Command::Home:
    case Command::Shutter:
        return move();
    case Command::Send:
        return send();
    case Command::Help:
    case Command::Version:
    case Command::Panels:
        break;
    }
    // Reached only for commands that run has already answered.
    return ExitCode::Ok;
}

ExitCode CtlTool::fail(ExitCode code, const QString& message) {
    context_.err(QStringLiteral("tavro-ctl: ") + message);
    return code;
}

void CtlTool::emitResult(const QJsonObject& json, const QString& text) {
    if (options_.json) {
        context_.out(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
    } else {
        context_.out(text);
    }
}

// Walks the whole table. A port whose device file does not exist (NoDevice with no error, ENOENT
// or ENOTDIR) is hidden unless --all; any other problem, such as refused permission, is listed.
// Always exits Ok, and an empty listing is noted on stderr.
ExitCode CtlTool::ports() {
    const PortTable& table = session_->portTable();
    int shown = 0;
    for (int n = PortTable::firstPort; n <= PortTable::lastPort; ++n) {
        const PortDiagnosis d = session_->diagnostics().diagnose(n, table.devicePath(n));
        const bool noFile = d.access == PortDiagnosis::Access::NoDevice &&
                            (d.error == 0 || d.error == ENOENT || d.error == ENOTDIR);
        if (noFile && !options_.all) {
            continue;
        }
        ++shown;
        const QString reason = PortDiagnostics::describe(d);
        QJsonObject json{{"port", n},
                         {"path", local(d.path)},
                         {"access", QString::fromLatin1(PortDiagnostics::accessName(d.access))},
                         {"canOpen", d.canOpen()},
                         {"reason", reason}};
        QString text = portName(n) + u' ' + local(d.path);
        // The JSON always carries target, byId and usb, null when empty, so scripts see the same
        // keys on every line; the text adds only what is there, and a target only when it differs
        // from the path.
        json.insert("target", d.target.empty() ? QJsonValue() : QJsonValue(local(d.target)));
        if (!d.target.empty() && d.target != d.path) {
            text += QStringLiteral(" -> ") + local(d.target);
        }
        text += QStringLiteral(": ") + reason;
        json.insert("byId", d.byId.empty() ? QJsonValue() : QJsonValue(local(d.byId)));
        if (!d.byId.empty()) {
            text += QStringLiteral("; by-id ") + local(d.byId);
        }
        if (d.usb) {
            json.insert("usb", QJsonObject{{"vendorId", local(d.usb->vendorId)},
                                           {"productId", local(d.usb->productId)},
                                           {"manufacturer", local(d.usb->manufacturer)},
                                           {"product", local(d.usb->product)},
                                           {"serial", local(d.usb->serial)}});
            text +=
                QStringLiteral("; USB %1:%2 %3 %4, serial %5")
                    .arg(local(d.usb->vendorId), local(d.usb->productId),
                         local(d.usb->manufacturer), local(d.usb->product), local(d.usb->serial));
        } else {
            json.insert("usb", QJsonValue());
        }
        // Holders are listed only for a busy port.
        if (d.access == PortDiagnosis::Access::Busy) {
            QJsonArray holders;
            for (const PortDiagnosis::Holder& h : d.holders) {
                holders.append(QJsonObject{{"pid", h.pid}, {"name", local(h.name)}});
            }
            json.insert("holders", holders);
        }
        emitResult(json, text);
    }
    if (shown == 0) {
        context_.err(QStringLiteral("tavro-ctl: no port of the table has a device file (--all "
                                    "lists every port)"));
    }
    return ExitCode::Ok;
}

// `directory` is filled by the listing and chooses between the two messages when no panel answers;
// exits Ok either way.
ExitCode CtlTool::panels() {
    QString directory;
    const std::vector<ServingPanels::Server> servers =
        ServingPanels::list(context_.environment, &directory);
    for (const ServingPanels::Server& s : servers) {
        const QJsonObject json{{"port", s.port},
                               {"device", s.device},
                               {"pid", s.pid},
                               {"socket", s.socket},
                               {"server", s.greeting.value("hello").toString()}};
        emitResult(json, QStringLiteral("%1 pid %2 %3")
                             .arg(PortTable::label(s.port, s.device))
                             .arg(s.pid)
                             .arg(s.socket));
    }
    if (servers.empty()) {
        context_.err(directory.isEmpty()
                         ? QStringLiteral("tavro-ctl: no panel serves a unit (no directory holds "
                                          "their sockets)")
                         : QStringLiteral("tavro-ctl: no panel serves a unit (no socket in %1 "
                                          "greets)")
                               .arg(directory));
    }
    return ExitCode::Ok;
}

// After a failed search, prints the last scan's details to stderr one line per call; nothing when
// the report is empty.
void CtlTool::reportEmptySearch() {
    const QString details = ScanReport::details(session_->unit().scan()->lastScan());
    if (details.isEmpty()) {
        return;
    }
    for (const QString& line : details.split(u'\n')) {
        context_.err(line);
    }
}

// On failure the connection's one-line reason comes first, then the scan details. The laser
// controller notice appears only with -v.
ExitCode CtlTool::find() {
    const CtlSession::Connection c = session_->connect(options_.port, std::nullopt);
    if (c.outcome != CtlSession::Outcome::Found) {
        fail(codeOf(c.outcome), c.message);
        reportEmptySearch();
        return codeOf(c.outcome);
    }
    const ModuleRegistry& registry = session_->registry();
    std::vector<CtlResults::Found> found;
    for (const CtlSession::FoundModule& m : c.modules) {
        found.push_back({m.id, m.label});
    }
    const ResultLine line =
        CtlResults::found(session_->portNumber(), local(session_->devicePath()), registry, found);
    emitResult(line.json, line.text);
    if (registry.LaserControllerFound && options_.verbose) {
        prompts_->inform(laserControllerNotice());
    }
    return ExitCode::Ok;
}

// Returns nullopt once connected, else the exit code after its message has been printed. An empty
// list searches every module; otherwise only those are probed, each must be present or the result
// is NoModule, and restrictTo then limits later polls to them.
std::optional<ExitCode> CtlTool::connectFor(const std::vector<ModuleId>& modules) {
    std::optional<std::vector<ModuleId>> probe;
    if (!modules.empty()) {
        probe = modules;
    }
    const CtlSession::Connection c = session_->connect(options_.port, probe);
    if (c.outcome != CtlSession::Outcome::Found) {
        return fail(codeOf(c.outcome), c.message);
    }
    for (const ModuleId id : modules) {
        if (!session_->registry().present(id)) {
            return fail(ExitCode::NoModule,
                        QStringLiteral("%1 is not present on the unit at %2")
                            .arg(moduleName(id), portName(session_->portNumber())));
        }
    }
    if (!modules.empty()) {
        session_->restrictTo(modules);
    }
    return std::nullopt;
}

// Returns false when the poll reports the port lost or the line hung up. A module counts as
// replied only when its status query got a non-empty reply in this poll's exchanges, and only then
// is its status word read; allReplied ends false if any module went unanswered.
bool CtlTool::pollStatus(const std::vector<ModuleId>& modules, bool stamped, bool& allReplied,
                         StatusCsvStream* csv) {
    allReplied = true;
    if (session_->poll() == UnitControl::PollOutcome::PortLost || session_->lineLost()) {
        return false;
    }
    const auto exchanges = session_->line().take();
    const QDateTime now = context_.now();
    const QString time = now.toString(Qt::ISODateWithMs);
    std::vector<StatusCsvStream::Reading> readings;
    for (const ModuleId id : modules) {
        const bool replied = repliedTo(exchanges, CommandSet::status(addressOf(id)) + "?");
        allReplied = allReplied && replied;
        const auto word =
            replied ? std::optional(session_->control().StatusWord(id)) : std::nullopt;
        const StatusLayout::Kind kind = *StatusLayout::kindOf(id, session_->registry());
        // With CSV the readings of one poll are gathered and handed over together with the poll's
        // time in milliseconds; otherwise each module prints its own line, stamped only when
        // `stamped`.
        if (csv) {
            readings.push_back({id, word, kind});
            continue;
        }
        const ResultLine line = CtlResults::statusLine(id, kind, word, stamped ? time : QString());
        emitResult(line.json, line.text);
    }
    if (csv) {
        for (const QString& row : csv->poll(now.toMSecsSinceEpoch(), readings)) {
            context_.out(row);
        }
    }
    return true;
}

// With no module given, every present module that has a status layout is polled. A single run
// polls once and exits TimedOut if any module did not reply; --watch polls until the pause reports
// an interruption (Ok) or the port is lost (NoUnit).
ExitCode CtlTool::status() {
    if (const auto e = connectFor(options_.modules)) {
        return *e;
    }
    // In the poll's order, each once.
    std::vector<ModuleId> modules = options_.modules;
    std::sort(modules.begin(), modules.end());
    modules.erase(std::unique(modules.begin(), modules.end()), modules.end());
    if (modules.empty()) {
        for (const ModuleId id : kAllModuleIds) {
            if (StatusLayout::kindOf(id, session_->registry()) &&
                session_->registry().present(id)) {
                modules.push_back(id);
            }
        }
    }
    if (modules.empty()) {
        return fail(ExitCode::NoModule, QStringLiteral("no module with a status word was found"));
    }
    const QString gone = QStringLiteral("the port is no longer available");
    bool allReplied = true;
    std::optional<StatusCsvStream> csv;
    if (options_.csv) {
        csv.emplace(QTimeZone::systemTimeZone());
        context_.out(StatusCsv::kHeader);
    }
    StatusCsvStream* rows = csv ? &*csv : nullptr;
    // The rows a run without reply still owes, whichever way the output ends.
    const auto finishCsv = [&] {
        if (csv) {
            for (const QString& row : csv->finish()) {
                context_.out(row);
            }
        }
    };
    if (!options_.watchSeconds) {
        if (!pollStatus(modules, false, allReplied, rows)) {
            return fail(ExitCode::NoUnit, gone);
        }
        // No message here: finished() in run reports the broken output after the session is gone.
        if (outputBroken()) {
            return ExitCode::Failed;
        }
        return allReplied ? ExitCode::Ok
                          : fail(ExitCode::TimedOut, QStringLiteral("a module did not reply"));
    }
    // Example: --watch 0.5 gives a 500 ms pause after each poll, so the interval runs between one
    // poll's end and the next poll's start.
    const int interval = static_cast<int>(*options_.watchSeconds * 1000.0);
    for (;;) {
        if (!pollStatus(modules, true, allReplied, rows)) {
            finishCsv();
            return fail(ExitCode::NoUnit, gone);
        }
        if (outputBroken()) {
            return ExitCode::Failed; // said once the port is closed
        }
        if (context_.pause(interval)) {
            finishCsv();
            return ExitCode::Ok;
        }
    }
}

// Reads back every module the connection left present, then fails at the first exchange without
// reply: NoUnit when the line hung up, else TimedOut naming that command. Unreadable replies are
// counted through the prompts' error count taken before and after.
ExitCode CtlTool::get() {
    if (const auto e = connectFor(options_.modules)) {
        return *e;
    }
    const ModuleId id = options_.modules[0];
    const int errorsBefore = prompts_->errorsShown();
    QuietReadBackView view;
    session_->readBack(view);
    const auto exchanges = session_->line().take();
    const QString name = moduleName(id);
    for (const RecordedLine::Exchange& e : exchanges) {
        if (e.reply.empty()) {
            if (const auto lost = session_->lineLost()) {
                return fail(ExitCode::NoUnit, *lost);
            }
            return fail(ExitCode::TimedOut,
                        QStringLiteral("%1: no reply to %2").arg(name, latin1(e.command)));
        }
    }

    const ResultLine line = CtlResults::reading(id, session_->registry());
    emitResult(line.json, line.text);
    // The read-back has said on stderr which reply it could not read.
    return prompts_->errorsShown() > errorsBefore ? ExitCode::Failed : ExitCode::Ok;
}

// ProcessTasks sends what the handlers queued; the last exchange is taken as the command's. On
// failure the exchange is printed before the error, and an empty reply on a hung-up line becomes
// NoUnit instead of TimedOut.
ExitCode CtlTool::sendQueued(ModuleId id, std::optional<ResultLine>& result) {
    session_->control().ProcessTasks();
    const auto exchanges = session_->line().take();
    if (exchanges.empty()) {
        return fail(ExitCode::Failed, QStringLiteral("nothing was sent"));
    }
    const RecordedLine::Exchange& e = exchanges.back();
    result = CtlResults::exchange(id, e.command, e.reply);
    const ExitCode code = CtlResults::replyCode(e.reply);
    if (code != ExitCode::Ok) {
        emitResult(result->json, result->text);
        if (const auto lost = session_->lineLost(); lost && e.reply.empty()) {
            return fail(ExitCode::NoUnit, *lost);
        }
        return fail(code, CtlResults::replyProblem(id, code, e.command, e.reply));
    }
    return code;
}

// Polls until the verdict leaves Moving, the deadline passes, the port is lost or the pause
// reports an interruption. A poll without reply counts as Moving, and `word` keeps the last status
// that did reply. Example: with 130 ms left the pause is 130 ms, not 250, and the next check finds
// no time left and ends with TimedOut.
ExitCode CtlTool::waitUntil(ModuleId id, const VerdictOf& verdict, ResultLine& result) {
    using Clock = std::chrono::steady_clock;
    const StatusLayout::Kind kind = *StatusLayout::kindOf(id, session_->registry());
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(options_.timeoutMs);
    ArrivalRule::Verdict v = ArrivalRule::Verdict::Moving;
    std::optional<std::int32_t> word; // the last one the module replied with
    ExitCode code = ExitCode::Ok;
    for (;;) {
        if (session_->poll() == UnitControl::PollOutcome::PortLost) {
            code = ExitCode::NoUnit;
            break;
        }
        const bool replied =
            repliedTo(session_->line().take(), CommandSet::status(addressOf(id)) + "?");
        if (replied) {
            word = session_->control().StatusWord(id);
        }
        // `word` has just been set whenever `replied` is true.
        v = replied ? verdict(kind, *word) : ArrivalRule::Verdict::Moving;
        if (v != ArrivalRule::Verdict::Moving) {
            code = v == ArrivalRule::Verdict::Arrived ? ExitCode::Ok : ExitCode::ModuleFault;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            code = ExitCode::TimedOut;
            break;
        }
        // Four polls a second: each reopens the port, as the panel's poll does.
        if (context_.pause(static_cast<int>(std::min<long long>(left, 250)))) {
            code = ExitCode::Interrupted;
            break;
        }
    }
    // The elapsed time includes the last poll and is appended to the command's result.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    CtlResults::addArrival(result, id, code, elapsed, kind, word);
    return code;
}

// The value is checked before connecting, so a bad value never opens the port. The handlers queue
// the command as the panel's controls would, and sendQueued sends it; valueProblem has already
// accepted each text read as a number here.
ExitCode CtlTool::move() {
    if (const QString problem = CtlResults::valueProblem(options_); !problem.isEmpty()) {
        return fail(ExitCode::BadArguments, problem);
    }
    if (const auto e = connectFor(options_.modules)) {
        return *e;
    }
    const ModuleId id = options_.modules[0];
    const QString name = moduleName(id);
    const auto attenuator = attenuatorIndex(id);
    ModuleHandlers& handlers = session_->handlers();
    ModuleRegistry& registry = session_->registry();
    std::optional<ModuleHandlers::Entry> entry;

    switch (options_.command) {
    case Command::Set:
        if (attenuator) {
            handlers.attenuatorChanged(*attenuator, *number(options_.value));
        } else if (id == ModuleId::LaserAttenuator) {
            handlers.laserAttenuatorChanged(*number(options_.value));
        } else if (id == ModuleId::Polarizer) {
            handlers.polarizerAngleChanged(*number(options_.value));
        } else if (id == ModuleId::TubeLens) {
            // Positions are typed from 1 and handed over from 0: "3" becomes index 2.
            handlers.wavelengthClicked(*integer(options_.value) - 1);
        } else if (id == ModuleId::FilterWheel) {
            handlers.filterWheelChanged(*integer(options_.value) - 1);
        } else if (options_.field == Field::Size) {
            // The entry checks against the aperture's largest size, which the read-back asks.
            QuietReadBackView view;
            session_->readBack(view);
            // Discards the read-back's exchanges, so sendQueued finds only the command.
            session_->line().take();
            const auto pair = ValueFormat::splitPair(options_.value.toStdString());
            entry = handlers.sizeEntered(ModuleHandlers::SizeField::X, latin1(pair.first),
                                         latin1(pair.second));
        } else if (options_.field == Field::Theta) {
            entry = handlers.thetaEntered(options_.value);
        } else {
            entry = handlers.illuminationEntered(options_.field == Field::Illumination1 ? 0 : 1,
                                                 options_.value);
        }
        break;
    case Command::Home:
        handlers.homeClicked(id);
        break;
    case Command::Shutter:
        // Only a cube attenuator has a shutter; any other fails with NoModule before anything is
        // queued.
        if (!registry.attenuator(*attenuator).IsCube) {
            return fail(ExitCode::NoModule,
                        QStringLiteral("%1 has no shutter control (only attenuators with shutter, "
                                       "'Cube', have one)")
                            .arg(name));
        }
        handlers.shutterClicked(*attenuator, options_.close);
        break;
    default:
        return ExitCode::Ok;
    }
    // A size outside the limits in the other field would be replaced by the last one read: the
    // tool refuses it instead, and the queued command is never sent.
    if (entry &&
        (entry->outcome == ModuleHandlers::Entry::Outcome::Refused || entry->otherFieldText)) {
        // These limits come from the registry, so they include the unit's largest size, unlike the
        // fixed ones in valueProblem.
        return fail(
            ExitCode::BadArguments,
            CtlResults::outsideLimits(
                options_, ControlLimits::of(CtlResults::settingOf(id, options_.field), registry)));
    }
    if (entry && entry->outcome == ModuleHandlers::Entry::Outcome::NotANumber) {
        return ExitCode::BadArguments; // the entry's error line has said why
    }

    std::optional<ResultLine> result;
    if (const ExitCode sent = sendQueued(id, result); sent != ExitCode::Ok) {
        return sent;
    }
    ExitCode code = ExitCode::Ok;
    // A shutter waits for the state that matches open or close, every other command for the motion
    // rule; waitUntil appends to the same result, which is printed once afterwards.
    if (options_.wait) {
        const bool close = options_.close;
        const VerdictOf verdict = options_.command == Command::Shutter
                                      ? VerdictOf([close](StatusLayout::Kind k, std::int32_t w) {
                                            return ArrivalRule::shutter(k, w, close);
                                        })
                                      : VerdictOf(&ArrivalRule::motion);
        code = waitUntil(id, verdict, *result);
    }
    emitResult(result->json, result->text);
    // The result is printed first, then any failure with the arrival wording.
    return code == ExitCode::Ok
               ? code
               : fail(code, CtlResults::arrivalProblem(id, code, options_.timeoutMs));
}

// With --port only the port is opened, so nothing is identified; otherwise the full search runs. A
// command that sets the aperture size first asks the unit's largest size so RawCommandCheck can
// hold the value to it, and that query's exchange is dropped. Only the last exchange is reported,
// and in text mode only when it has a reply.
ExitCode CtlTool::send() {
    const CtlSession::Connection c = options_.port ? session_->openOnly(*options_.port)
                                                   : session_->connect(std::nullopt, std::nullopt);
    if (c.outcome != CtlSession::Outcome::Found) {
        return fail(codeOf(c.outcome), c.message);
    }
    // A setting that a control sends is held to that control's limits, as `set` is.
    const QByteArray text = options_.value.toLatin1();
    if (RawCommandCheck::setsApertureSize(text.toStdString())) {
        // Up to the unit's largest size, asked first.
        session_->registry().ApertureMaxSize =
            session_->unit().transport()->QueryInteger(CommandSet::apertureMaxSizeQuery());
        session_->line().take();
    }
    if (const QString problem = RawCommandCheck::problem(text.toStdString(), session_->registry());
        !problem.isEmpty()) {
        return fail(ExitCode::BadArguments, problem);
    }
    session_->handlers().terminalSend(options_.value);
    session_->control().ProcessTasks();
    const auto exchanges = session_->line().take();
    if (exchanges.empty()) {
        return fail(ExitCode::Failed, QStringLiteral("nothing was sent"));
    }
    const RecordedLine::Exchange& e = exchanges.back();
    if (options_.json || !e.reply.empty()) {
        const ResultLine line = CtlResults::rawExchange(e.command, e.reply);
        emitResult(line.json, line.text);
    }
    const ExitCode code = CtlResults::replyCode(e.reply);
    return code == ExitCode::Ok ? code : fail(code, CtlResults::rawProblem(e.command, e.reply));
}

// With no socket directory the tool goes direct. Otherwise each table port, or only the --port
// one, is checked for a panel socket named after its device, and the first that probes Live is
// used; ports with no device path are skipped.
std::optional<QString> CtlTool::servingPanel() const {
    const auto dir = PanelSocket::directory(context_.environment, nullptr, false);
    if (!dir) {
        return std::nullopt;
    }
    const PortTable& table = session_->portTable();
    const int first = options_.port.value_or(PortTable::firstPort);
    const int last = options_.port.value_or(PortTable::lastPort);
    for (int n = first; n <= last; ++n) {
        const std::string device = table.devicePath(n);
        if (device.empty()) {
            continue;
        }
        const QString socket = PanelSocket::pathFor(*dir, device);
        if (PanelSocket::probe(socket) == PanelSocket::State::Live) {
            return socket;
        }
    }
    return std::nullopt;
}

// A live socket that refuses the connection means a panel holds the port, hence PortBusy. The
// command becomes a request of a verb and, where it takes one, the first module's name plus its
// extras; status with --watch or --csv and any --wait take their own paths, and the panel's reply,
// error included, is shown by showReply.
ExitCode CtlTool::throughPanel(const QString& socket) {
    PanelClient panel;
    QString problem;
    if (!panel.connect(socket, &problem)) {
        return fail(
            ExitCode::PortBusy,
            QStringLiteral("a panel holds the port but does not serve it: %1").arg(problem));
    }
    if (options_.verbose) {
        const QJsonObject hello = panel.greeting();
        context_.err(
            QStringLiteral("tavro-ctl: %1 (%2) is held by the panel (pid %3); going through it")
                .arg(portName(hello.value("port").toInt()), hello.value("device").toString())
                .arg(hello.value("pid").toInteger()));
    }

    QJsonObject request;
    // Empty when no module was given, as for find, send or a status of every module.
    const QString module = options_.modules.empty() ? QString() : moduleName(options_.modules[0]);
    switch (options_.command) {
    case Command::Find:
        request = {{"verb", "modules"}};
        break;
    case Command::Status: {
        QJsonArray modules;
        for (const ModuleId id : options_.modules) {
            modules.append(moduleName(id));
        }
        request = {{"verb", "status"}, {"modules", modules}};
        if (options_.watchSeconds) {
            return watchThroughPanel(panel, request);
        }
        if (options_.csv) {
            return statusCsvThroughPanel(panel, request);
        }
        break;
    }
    case Command::Get:
        request = {{"verb", "get"}, {"module", module}};
        break;
    case Command::Set:
        request = {{"verb", "set"}, {"module", module}, {"value", options_.value}};
        if (options_.field != Field::None) {
            request.insert("field", fieldName(options_.field));
        }
        break;
    case Command::Home:
        request = {{"verb", "home"}, {"module", module}};
        break;
    case Command::Shutter:
        request = {{"verb", "shutter"},
                   {"module", module},
                   {"state", options_.close ? QStringLiteral("close") : QStringLiteral("open")}};
        break;
    case Command::Send:
        request = {{"verb", "send"}, {"command", options_.value}};
        break;
    default:
        return ExitCode::Ok;
    }
    if (options_.wait) {
        request.insert("wait", true);
        request.insert("timeoutMs", options_.timeoutMs);
        return waitThroughPanel(panel, request);
    }
    // A request waits while the panel's line is busy; an open box is answered at once.
    const auto reply = panel.call(request, -1, &problem);
    if (!reply) {
        return fail(ExitCode::NoUnit, problem);
    }
    return showReply(*reply);
}

namespace {

// One module of a status line as the panel sends it (CtlResults::statusLine's JSON).
std::optional<StatusCsvStream::Reading> readingOf(const QJsonObject& line) {
    // nullopt when the module or kind name is unknown. The word is cast back through uint32, so
    // 4294967295 sent by the panel becomes -1 again; a module that did not reply has no word.
    const auto id = moduleNamed(line.value("module").toString());
    const auto kind = CtlResults::kindNamed(line.value("kind").toString());
    if (!id || !kind) {
        return std::nullopt;
    }
    std::optional<std::int32_t> word;
    if (line.value("replied").toBool()) {
        word =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(line.value("word").toInteger()));
    }
    return StatusCsvStream::Reading{*id, word, *kind};
}

} // namespace

// One status call. A refusal may still carry lines (a module without reply), so rows come from the
// error's body as well as the result's; the CSV gets one poll stamped with the current time, then
// the panel's error code, if any, decides the exit.
ExitCode CtlTool::statusCsvThroughPanel(PanelClient& panel, const QJsonObject& request) {
    QString problem;
    const auto reply = panel.call(request, -1, &problem);
    if (!reply) {
        return fail(ExitCode::NoUnit, problem);
    }
    const QJsonObject error = reply->value("error").toObject();
    const QJsonObject body = reply->contains("error") ? error : reply->value("result").toObject();
    const QJsonArray lines = body.value("lines").toArray();
    if (lines.isEmpty()) {
        return showReply(*reply); // refused before any poll: nothing to write
    }
    std::vector<StatusCsvStream::Reading> readings;
    for (const QJsonValue& line : lines) {
        if (const auto r = readingOf(line.toObject())) {
            readings.push_back(*r);
        }
    }
    StatusCsvStream csv(QTimeZone::systemTimeZone());
    context_.out(StatusCsv::kHeader);
    for (const QString& row : csv.poll(context_.now().toMSecsSinceEpoch(), readings)) {
        context_.out(row);
    }
    if (!reply->contains("error")) {
        return ExitCode::Ok;
    }
    // The panel's error code becomes the exit code, with Failed's number when the error carries
    // none.
    return fail(static_cast<ExitCode>(error.value("code").toInt(code(ExitCode::Failed))),
                error.value("message").toString());
}

// Subscribes before sending the status request, so no poll between the check and the subscription
// is missed. The request is sent without waiting, since poll events can arrive before its answer;
// those are held in `early` and replayed in order once the answer names the modules and kinds.
// Interruption ends the watch with Ok; a lost port, a failed read or a refusal other than a
// missing reply ends it with an error.
ExitCode CtlTool::watchThroughPanel(PanelClient& panel, const QJsonObject& request) {
    QString problem;
    // Every poll of the panel from now on comes as an event; the status request checks the
    // modules asked as the panel checks them, and names the modules and their kinds.
    const auto subscribed = panel.call({{"verb", "subscribe"}}, -1, &problem);
    if (!subscribed) {
        return fail(ExitCode::NoUnit, problem);
    }
    if (subscribed->contains("error")) {
        return showReply(*subscribed);
    }
    const auto check = panel.send(request, &problem);
    if (!check) {
        return fail(ExitCode::NoUnit, problem);
    }

    std::vector<ModuleId> modules;
    std::map<ModuleId, StatusLayout::Kind> kinds;
    bool checked = false;
    std::vector<std::pair<QDateTime, QJsonArray>> early; // polls before the check's answer
    std::optional<StatusCsvStream> csv;
    // Example: --watch 2.5 gives WatchPace an interval of 2500 ms; pace.take decides which polls
    // become samples.
    WatchPace pace(static_cast<std::int64_t>(*options_.watchSeconds * 1000.0));
    const auto finishCsv = [&] {
        if (csv) {
            for (const QString& row : csv->finish()) {
                context_.out(row);
            }
        }
    };
    // For each module the check named, the last matching line of this poll supplies the reading; a
    // module missing from the poll gets a no-reply row with its known kind.
    const auto take = [&](const QDateTime& time, const QJsonArray& lines) {
        const qint64 t = time.toMSecsSinceEpoch();
        if (!pace.take(t)) {
            return;
        }
        std::vector<StatusCsvStream::Reading> readings;
        for (const ModuleId id : modules) {
            StatusCsvStream::Reading r{id, std::nullopt, kinds[id]};
            for (const QJsonValue& line : lines) {
                const auto polled = readingOf(line.toObject());
                if (polled && polled->module == id) {
                    r = *polled;
                }
            }
            readings.push_back(r);
        }
        if (csv) {
            for (const QString& row : csv->poll(t, readings)) {
                context_.out(row);
            }
            return;
        }
        const QString stamp = time.toString(Qt::ISODateWithMs);
        for (const StatusCsvStream::Reading& r : readings) {
            const ResultLine line = CtlResults::statusLine(r.module, *r.kind, r.word, stamp);
            emitResult(line.json, line.text);
        }
    };

    for (;;) {
        QJsonObject message;
        const auto next = panel.next(message, QDeadlineTimer(QDeadlineTimer::Forever), &problem,
                                     context_.waitReadable);
        if (next == PanelClient::Next::Interrupted) {
            finishCsv();
            return ExitCode::Ok;
        }
        if (next != PanelClient::Next::Message) {
            finishCsv();
            return fail(ExitCode::NoUnit, problem);
        }
        const QString event = message.value("event").toString();
        if (event == QLatin1String("portLost")) {
            finishCsv();
            return fail(ExitCode::NoUnit, QStringLiteral("the port is no longer available"));
        }
        if (event == QLatin1String("status")) {
            // The poll's own time; a message of a panel that does not say gets the time it came.
            QDateTime time =
                QDateTime::fromString(message.value("time").toString(), Qt::ISODateWithMs);
            // A missing or unreadable time falls back to the time the message arrived.
            time = time.isValid() ? time.toLocalTime() : context_.now();
            const QJsonArray lines = message.value("lines").toArray();
            if (checked) {
                take(time, lines);
            } else {
                early.emplace_back(time, lines);
            }
        } else if (!checked && message.value("id").toInt(-1) == *check &&
                   (message.contains("result") || message.contains("error"))) {
            const QJsonObject error = message.value("error").toObject();
            // A module without reply is a row of its own; any other refusal ends the watch.
            if (message.contains("error") &&
                error.value("code").toInt() != code(ExitCode::TimedOut)) {
                return showReply(message);
            }
            const QJsonObject body =
                message.contains("error") ? error : message.value("result").toObject();
            for (const QJsonValue& line : body.value("lines").toArray()) {
                if (const auto r = readingOf(line.toObject())) {
                    modules.push_back(r->module);
                    kinds[r->module] = *r->kind;
                }
            }
            checked = true;
            if (options_.csv) {
                csv.emplace(QTimeZone::systemTimeZone());
                context_.out(StatusCsv::kHeader);
            }
            for (const auto& [time, lines] : early) {
                take(time, lines);
            }
            early.clear();
        }
        // Checked after every message, so a broken stdout ends the watch even while events keep
        // coming.
        if (outputBroken()) {
            return ExitCode::Failed;
        }
    }
}

// Asks for progress, so the panel sends a message carrying "sent" before its final answer.
// Messages for other ids are skipped, "sent" is remembered, and any other message with this id is
// the final answer.
ExitCode CtlTool::waitThroughPanel(PanelClient& panel, const QJsonObject& request) {
    QString problem;
    QJsonObject asked = request;
    asked.insert("progress", true); // the panel says when the command has gone out
    // Signals are watched from before the request leaves, so that an interruption is told.
    context_.waitReadable(-1, 0);
    const auto id = panel.send(asked, &problem);
    if (!id) {
        return fail(ExitCode::NoUnit, problem);
    }
    std::optional<QJsonObject> sent;
    for (;;) {
        QJsonObject message;
        const auto next = panel.next(message, QDeadlineTimer(QDeadlineTimer::Forever), &problem,
                                     context_.waitReadable);
        if (next == PanelClient::Next::Interrupted) {
            // What the panel has said already counts: the command may have gone out just now.
            QJsonObject said;
            // Drains what has already arrived without waiting (a zero deadline): a final answer is
            // shown as usual, and a "sent" message means the command went out before the
            // interruption.
            while (panel.next(said, QDeadlineTimer(0), &problem) == PanelClient::Next::Message) {
                if (said.value("id").toInt(-1) != *id) {
                    continue;
                }
                if (!said.contains("sent")) {
                    return showReply(said);
                }
                sent = said.value("sent").toObject();
            }
            if (!sent) {
                // The request stays with the panel, which completes it as it does for a
                // client that has gone.
                return fail(ExitCode::Interrupted,
                            QStringLiteral("interrupted before the command was sent; the panel "
                                           "sends it when its turn comes"));
            }
            // The command went out: its exchange is printed as a result, then the interruption is
            // reported in the arrival wording.
            showReply(QJsonObject{{"result", *sent}});
            return fail(ExitCode::Interrupted,
                        CtlResults::arrivalProblem(options_.modules[0], ExitCode::Interrupted,
                                                   options_.timeoutMs));
        }
        if (next != PanelClient::Next::Message) {
            return fail(ExitCode::NoUnit, problem);
        }
        if (message.value("id").toInt(-1) != *id) {
            continue;
        }
        if (message.contains("sent")) {
            sent = message.value("sent").toObject();
            continue;
        }
        return showReply(message);
    }
}

// The body comes from the error or the result, and its "lines" and "text" arrays are matched by
// index, one JSON object and one text per result. The error's code, or Failed's number when it has
// none, becomes the exit code.
ExitCode CtlTool::showReply(const QJsonObject& reply) {
    const QJsonObject error = reply.value("error").toObject();
    const QJsonObject body = reply.contains("error") ? error : reply.value("result").toObject();
    const QJsonArray lines = body.value("lines").toArray();
    const QJsonArray texts = body.value("text").toArray();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QJsonObject json = lines[i].toObject();
        const QString text = texts[i].toString();
        // A raw exchange without a reply prints nothing but the error.
        if (options_.command == Command::Send && !options_.json && text.isEmpty()) {
            continue;
        }
        emitResult(json, text);
        // The laser controller notice follows a find result only with -v, as it does on a direct
        // find.
        if (options_.command == Command::Find && json.value("laserController").toBool() &&
            options_.verbose) {
            prompts_->inform(laserControllerNotice());
        }
    }
    if (!reply.contains("error")) {
        return ExitCode::Ok;
    }
    return fail(static_cast<ExitCode>(error.value("code").toInt(code(ExitCode::Failed))),
                error.value("message").toString());
}

} // namespace tavro::ctl
