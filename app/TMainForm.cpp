/*
 * Implements the main window. The constructor builds the silence bar, the scroll area with
 * terminal and panels, the status bar, the history, the help menu and the unit session, and wires
 * the session's observers; it does not touch a port. The first showEvent queues FormShow, which
 * waits until the window is exposed and runs StartupInit. StartupInit picks a manual port, demo
 * mode or a search through IdentifyDevices, then reads the unit back, shows what was found, starts
 * the session and may serve scripts. RestartApp and ExitApp close the log and release the port
 * before quitting; requestClose waits until nothing is under way.
 */
#include "TMainForm.h"

#include "Clock.h"
#include "CommandSet.h"
#include "Communication.h"
#include "HelpMenu.h"
#include "HistoryOpener.h"
#include "HistoryRecorder.h"
#include "KeyState.h"
#include "ModuleHandlers.h"
#include "ModulePanels.h"
#include "PortMode.h"
#include "ProcessLauncher.h"
#include "ResponseListSink.h"
#include "ScanReport.h"
#include "TTavroWindow1.h"
#include "TWZComPort.h"
#include "TerminalPanel.h"
#include "TranscriptView.h"
#include "UnitControl.h"
#include "WindowExposure.h"
#include "control/QtTimerService.h"
#include "control/UnitSession.h"
#include "panels/DesignFont.h"
#include "panels/PanelArea.h"
#include "panels/SilenceBar.h"
#include "panels/UnitDisplay.h"
#include "panels/UnitStatusBar.h"
#include "panels/WidgetPrompts.h"
#include "serve/ScriptServer.h"
#include "serve/SessionTarget.h"
#include "tools/ctl/PanelSocket.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMetaObject>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <thread>

#ifndef TAVRO_VERSION
// Used when the build defines no version; shown by the help menu and in the demo window title.
#define TAVRO_VERSION "0.0.0"
#endif

namespace tavro {

namespace {

// Latin-1 maps each byte to one character, so no input is rejected. The length comes from size(),
// so embedded zero bytes are kept.
QString latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Discovery's progress in the progress window and the panels' identification labels; the
// modules found are kept for scripts.
class DiscoveryWindow : public DiscoveryProgress {
public:
    // Holds references only. IdentifyDevices makes it on its stack and uses it only for the length
    // of one search.
    DiscoveryWindow(TTavroWindow1& progress, ModulePanels& panels,
                    std::vector<ctl::CtlResults::Found>& found)
        : progress_(progress), panels_(panels), found_(found) {}

    // TavroMessage2 shows the list so far and TavroMessage3 the current step; each is repainted
    // right after it changes.
    void listChanged(const std::string& list) override {
        progress_.TavroMessage2->setText(latin1(list));
        progress_.repaintNow();
    }
    void checking(const std::string& step) override {
        progress_.TavroMessage3->setText(latin1(step));
        progress_.repaintNow();
    }
    // Each module is shown on its panel and appended, so foundModules_ keeps the search's order
    // for scripts.
    void moduleFound(ModuleId id, const std::string& label) override {
        panels_.showIdentification(id, latin1(label));
        found_.push_back({id, label});
    }

private:
    TTavroWindow1& progress_;
    ModulePanels& panels_;
    std::vector<ctl::CtlResults::Found>& found_;
};

// Why each port of the last search gave nothing, on standard error: one line per port or run of
// ports, then what to do. The debug log holds the exchanges alone.
void reportEmptySearch(const std::vector<PortScan::Attempt>& attempts) {
    // All reason lines come first, then all lines of what to do. Each is converted to the local
    // 8-bit encoding for the terminal.
    for (const QString& line : ScanReport::reasons(attempts)) {
        std::fprintf(stderr, "TavroModuleApp: no unit on %s\n", line.toLocal8Bit().constData());
    }
    for (const QString& line : ScanReport::fixes(attempts)) {
        std::fprintf(stderr, "TavroModuleApp: to do: %s\n", line.toLocal8Bit().constData());
    }
}

} // namespace

// Hooks left empty are filled with the real ones: a blocking thread sleep, QCoreApplication::quit
// and the system clock. Tests can pass their own instead.
TMainForm::TMainForm(MainFormEnvironment env, QWidget* parent)
    : QWidget(parent), env_(std::move(env)) {
    if (!env_.sleep) {
        env_.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    }
    if (!env_.quit) {
        env_.quit = [] { QCoreApplication::quit(); };
    }
    if (!env_.now) {
        env_.now = [] { return QDateTime::currentDateTime(); };
    }
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("WZ Module App"));
    // Before any control exists: every control inherits the designed font.
    DesignFont::ensureRegistered(env_.designFontFiles);
    setFont(DesignFont::panels());

    // The window's own timer service is made only when none was given. ownTimers_ is declared
    // before session_, so it is destroyed after the session that uses it.
    if (!env_.timers) {
        ownTimers_ = std::make_unique<QtTimerService>();
        env_.timers = ownTimers_.get();
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    silenceBar_ = new SilenceBar(this);
    layout->addWidget(silenceBar_);
    panelArea_ = new PanelArea(this);
    layout->addWidget(panelArea_, 1);
    statusBar_ = new UnitStatusBar(this);
    layout->addWidget(statusBar_);

    // The terminal is a child of the scroll area's canvas. Its controls are copied into public
    // members so code can reach them through the window.
    terminal_ = new TerminalPanel(panelArea_->canvas(), env_.prompts);
    TerminalBoxgrp = terminal_->TerminalBoxgrp;
    SendEdit = terminal_->SendEdit;
    SendBtn = terminal_->SendBtn;
    ResponseList = terminal_->ResponseList;

    // The session writes the transcript into ResponseList through this sink. transcript_ and
    // history_ are declared before session_ and so outlive it.
    transcript_ = std::make_unique<ResponseListSink>(*ResponseList);
    history_ = std::make_unique<HistoryRecorder>();
    historyOpener_ = new HistoryOpener(*this, panelArea_->canvas(), history_->history());
    // History changes go to the opener. The destructor clears this callback before deleting the
    // opener.
    history_->setChanged([this] { historyOpener_->historyChanged(); });
    helpMenu_ = new HelpMenu(*this, *statusBar_, QStringLiteral(TAVRO_VERSION),
                             QCoreApplication::applicationDirPath());
    // A taller window gives the transcript the room; the History button stays level with the
    // terminal's bottom.
    panelArea_->setStretching(*TerminalBoxgrp, TerminalPanel::kShortestHeight,
                              {historyOpener_->HistoryButton});
    // Whenever the design changes, the window is refitted.
    panelArea_->setDesignWidth(1775);
    panelArea_->designChanged = [this] { fitToScreen(); };
    fitToScreen();

    // The session gets the debug log by address, so opening and closing debugLog_ here also
    // affects what the session logs. Its restart and exit events come back to RestartApp and
    // ExitApp.
    session_ = std::make_unique<UnitSession>(
        UnitSession::Services{.prompts = env_.prompts,
                              .timers = *env_.timers,
                              .portTable = env_.portTable,
                              .accessCode = env_.accessCode,
                              .scanTimings = env_.scanTimings,
                              .log = &debugLog_,
                              .transcript = transcript_.get(),
                              .now = env_.now},
        UnitSession::Events{.restart = [this] { RestartApp(); }, .exit = [this] { ExitApp(); }});
    session_->addObserver(history_.get());
    StatusTimer = &session_->statusTimer();
    TaskTimer = &session_->taskTimer();

    panels_ = std::make_unique<ModulePanels>(*panelArea_, *TerminalBoxgrp, *ResponseList);
    panels_->connectHandlers(session_->handlers(), env_.prompts);
    terminal_->connectHandlers(session_->handlers());
    // The panels serve as the control's status view, and display_ observes the session to update
    // panels and bars.
    session_->control().setStatusView(panels_.get());
    display_ = std::make_unique<UnitDisplay>(*panels_, *silenceBar_, *statusBar_);
    session_->addObserver(display_.get());

    // The progress window has no parent; tavroWindow1_ owns it.
    tavroWindow1_ = std::make_unique<TTavroWindow1>();
}

// The port is released first, which also closes the script server. The server is then destroyed
// before the target it refers to.
TMainForm::~TMainForm() {
    closeDebugLog();
    releaseComPort();
    // The server refers to the target, the target observes the session.
    scriptServer_.reset();
    scriptTarget_.reset();
    // The history goes with the members, before the children: its window goes first.
    history_->setChanged({});
    delete historyOpener_;
}

void TMainForm::fitToScreen() {
    // Width is the larger of the design width and the status bar's full width. Height adds the
    // design height, the status bar and, when visible, the silence bar.
    const QSize wanted(std::max(panelArea_->designSize().width(), statusBar_->wholeWidth()),
                       PanelArea::kDesignHeight + statusBar_->sizeHint().height() +
                           (silenceBar_->isHidden() ? 0 : silenceBar_->sizeHint().height()));
    // The window manager's frame, once the window has one, comes out of the screen's room too.
    const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
    // boundedTo clips width and height separately. With a 30 px frame height and an available
    // height of 1040, at most 1010 px of height is kept.
    const QSize room = screen()->availableGeometry().size() - frame;
    resize(wanted.boundedTo(room));
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // shown_ makes the start-up run once, even if the window is hidden and shown again.
    if (!shown_) {
        shown_ = true;
        // The screen is known now; it may be another than the one the window was made for.
        fitToScreen();
        // Start-up runs from the event loop, so that ending the program from it ends the loop.
        QMetaObject::invokeMethod(this, &TMainForm::FormShow, Qt::QueuedConnection);
    }
}

// Only the log is closed here; the port is released by ExitApp, RestartApp or the destructor.
void TMainForm::closeEvent(QCloseEvent* event) {
    closeDebugLog();
    QWidget::closeEvent(event);
}

void TMainForm::FormShow() {
    waitUntilExposed(*this);
    StartupInit();
}

// The file goes in the current directory. If it cannot be created, the user is warned, the run
// goes on without a log, and debugLogPath_ still holds the name.
void TMainForm::openDebugLog() {
    debugLogPath_ = debugLogFileName(env_.userName, env_.now());
    if (!debugLog_.open(QDir::current().filePath(debugLogPath_))) {
        env_.prompts.warn(QStringLiteral("The debug log file %1 could not be created (%2). "
                                         "The program goes on without the log.")
                              .arg(QDir::current().filePath(debugLogPath_), debugLog_.lastError()));
    }
}

void TMainForm::closeDebugLog() {
    debugLog_.close();
}

// The server stops listening first, then the target hears the port is gone, and only then does the
// session let the port go.
void TMainForm::releaseComPort() {
    // Closed, not destroyed: this may run from a box opened inside one of its requests.
    if (scriptServer_) {
        scriptServer_->close();
    }
    if (scriptTarget_) {
        scriptTarget_->portReleased();
    }
    session_->release();
}

serve::ScriptServer* TMainForm::ScriptServer() const {
    return scriptServer_.get();
}

void TMainForm::serveScripts() {
    // Nothing is served without a script environment, in demo mode, while a server already exists,
    // or after the port was released.
    if (!env_.scriptEnvironment || demoMode_ || scriptServer_ || session_->released()) {
        return;
    }
    const auto warn = [](const QString& problem) {
        std::fprintf(stderr, "TavroModuleApp: scripts are not served: %s\n",
                     problem.toLocal8Bit().constData());
    };
    QString problem;
    const auto directory = ctl::PanelSocket::directory(*env_.scriptEnvironment, &problem);
    if (!directory) {
        warn(problem);
        return;
    }
    // The target is made before the server, and the server may be dropped again, so the polled and
    // lost hooks check scriptServer_ before each use.
    scriptTarget_ = std::make_unique<serve::SessionTarget>(
        *session_, *panels_,
        serve::SessionTarget::Hooks{.busy = [this] { return env_.prompts.openBoxes() > 0; },
                                    .polled =
                                        [this](const std::vector<serve::ScriptStatus>& sample) {
                                            if (scriptServer_) {
                                                scriptServer_->statusPolled(sample);
                                            }
                                        },
                                    .lost =
                                        [this] {
                                            if (scriptServer_) {
                                                scriptServer_->portLost();
                                            }
                                        }});
    // Scripts see the modules found by the last search, in its order.
    scriptTarget_->setFoundModules(foundModules_);
    scriptServer_ = std::make_unique<serve::ScriptServer>(*scriptTarget_);
    // The socket path depends on the port's device path. If listening fails, the problem is
    // printed and both objects are dropped, so ScriptServer() returns null.
    if (!scriptServer_->listen(ctl::PanelSocket::pathFor(*directory, session_->devicePath()),
                               &problem)) {
        warn(problem);
        scriptServer_.reset();
        scriptTarget_.reset();
    }
}

TWZComPort* TMainForm::ComPort() const {
    return session_->port();
}

Communication* TMainForm::Transport() const {
    return session_->transport();
}

UnitControl& TMainForm::Control() const {
    return session_->control();
}

ModuleHandlers& TMainForm::Handlers() const {
    return session_->handlers();
}

const ModuleRegistry& TMainForm::Registry() const {
    return session_->registry();
}

void TMainForm::enterDemoMode() {
    // The box is shown before the flag is set.
    env_.prompts.inform(QStringLiteral("Entering Demo Mode"));
    demoMode_ = true;
}

void TMainForm::StartupInit() {
    // Boxes opened during start-up let task ticks through: the commands the read-back queues
    // wait until start-up has ended, so that they are sent (and shown) after the terminal has
    // been cleared.
    const auto hold = session_->control().holdForStartUp();
    // hold and over live until StartupInit returns by any path, early exits included. startUpOver_
    // is therefore set even when start-up ends in ExitApp or RestartApp, which lets closeWhenIdle
    // go on.
    const auto over = qScopeGuard([this] { startUpOver_ = true; });

    // Numbers are read and written with "." whatever the regional settings say.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, "C");

    // Any open log is closed first and is reopened only with the log switch.
    debugLog_.close();
    if (env_.options.log) {
        openDebugLog();
    }

    // Demo mode chosen at start keeps the port as created; every other way works with the unit.
    bool demoAtStart = false;

    TWZComPort& comPort = *session_->port();
    // Space held: the user picks the port. Cancelling the pick ends the program; otherwise the
    // port is opened in manual mode.
    if (env_.keys.spaceHeld()) {
        if (!comPort.Pick()) {
            ExitApp();
            return;
        }
        comPort.Open();
        PortMode::manualPort().applyTo(comPort);
    } else if (env_.keys.leftShiftHeld()) {
        enterDemoMode();
        comPort.Pick();
        demoAtStart = true;
    } else if (!IdentifyDevices()) {
        const QString text = QStringLiteral("No device found. Try to reconnect?\n\r\n\r"
                                            "Make sure unit is fully powered on\n\r"
                                            "before selecting Yes");
        const auto& attempts = session_->scan()->lastScan();
        reportEmptySearch(attempts);
        if (env_.prompts.askYesNoDetailed(
                text, ScanReport::details(attempts, env_.portTable.settingsProblems())) ==
            Prompts::Answer::Yes) {
            RestartApp();
            return;
        }
        if (!env_.keys.leftShiftHeld()) {
            ExitApp();
            return;
        }
        enterDemoMode();
    }

    // Every path except demo at start gets operation mode here, so it also follows the manual mode
    // set on the Space path.
    if (!demoAtStart) {
        PortMode::operation().applyTo(comPort);
    }
    Initialize();
    // History is offered only when a unit is used, and the session is started with polling only
    // then.
    historyOpener_->setAvailable(!demoMode_);
    showWhatStartUpFound();
    session_->start(!demoMode_);
    serveScripts();
}

bool TMainForm::IdentifyDevices() {
    TTavroWindow1& progress = *tavroWindow1_;
    progress.TavroMessage1->setText(QStringLiteral("Please wait, searching for modules...."));
    progress.showCentred();
    progress.repaintNow();

    // The list is cleared, so a repeated search does not add modules twice.
    foundModules_.clear();
    DiscoveryWindow window(progress, *panels_, foundModules_);
    const bool found = session_->search(window);
    const ModuleRegistry& registry = session_->registry();
    history_->setKinds(registry);

    // Seven attenuator addresses; each one the registry marks as a cube gets the cube status
    // layout.
    for (int a = 0; a < 7; ++a) {
        if (registry.attenuator(a).IsCube) {
            panels_->setStatusLayout(attenuatorModule(a), StatusLayout::Kind::Cube);
        }
    }

    // Keeps the progress window visible for two seconds; tests can skip the wait through
    // env_.sleep.
    env_.sleep(2000);
    progress.hide();

    if (registry.LaserControllerFound) {
        env_.prompts.inform(QStringLiteral("Laser Controller has been found. Unit must be power "
                                           "cycled after closing application."));
    }
    return found;
}

void TMainForm::Initialize() {
    // Demo mode shows the version and "Demo" in the title and reads nothing back.
    if (demoMode_) {
        setWindowTitle(QStringLiteral(" Software Ver: ") + QStringLiteral(TAVRO_VERSION) +
                       QStringLiteral(" ComPort: Demo"));
        return;
    }
    session_->readBack(*panels_);
}

const StatusHistory& TMainForm::History() const {
    return history_->history();
}

void TMainForm::showWhatStartUpFound() {
    display_->showUnit(session_->registry());
    const TWZComPort* comPort = session_->port();
    const bool open = comPort && comPort->Opened();
    // With no open port, port 0 and an empty device path are shown.
    display_->showPort(open ? comPort->Port() : 0, open ? comPort->devicePath(comPort->Port()) : "",
                       PortDiagnostics(env_.portRoots));
    if (demoMode_) {
        display_->showDemoMode();
    }
    // Refitted because the bars may have grown or become visible.
    fitToScreen();
}

void TMainForm::QueuedCommandToPort(const std::string& command) {
    session_->control().QueuedCommandToPort(command);
}

void TMainForm::ProcessTasks() {
    session_->processTasks();
}

void TMainForm::TaskTimerTimer() {
    ProcessTasks();
}

void TMainForm::UpdateStatus() {
    session_->poll();
}

void TMainForm::StatusTimerTimer() {
    session_->statusTimerTimer();
}

// After releasing the port, the program waits 500 ms, then starts a detached new instance from the
// same file and current directory with no arguments, so command-line switches are not passed on.
void TMainForm::RestartApp() {
    closeDebugLog();
    releaseComPort();
    env_.sleep(500);
    env_.launcher.startDetached(QCoreApplication::applicationFilePath(), {}, QDir::currentPath());
    env_.quit();
}

void TMainForm::requestClose() {
    // Later requests while one is pending are ignored.
    if (!closeRequested_) {
        closeRequested_ = true;
        closeWhenIdle();
    }
}

// Retries every 20 ms until no box is open, start-up is over, and neither a poll nor task
// processing is running. On each retry it closes the active modal box, if any, and closes the
// window only once idle.
void TMainForm::closeWhenIdle() {
    // Every nested event loop is a box's or start-up's: what runs outside them has finished.
    const bool boxOpen = env_.prompts.openBoxes() > 0;
    if (boxOpen || !startUpOver_ || session_->control().UpdatingStatus() ||
        session_->control().ProcessingTasks()) {
        if (QWidget* box = boxOpen ? QApplication::activeModalWidget() : nullptr) {
            box->close();
        }
        QTimer::singleShot(20, this, &TMainForm::closeWhenIdle);
        return;
    }
    close();
}

// Same order as RestartApp without the relaunch: log closed, port released, then quit.
void TMainForm::ExitApp() {
    closeDebugLog();
    releaseComPort();
    env_.quit();
}

} // namespace tavro
