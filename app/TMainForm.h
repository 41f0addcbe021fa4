#pragma once

#include "CtlResults.h"
#include "DebugLogFile.h"
#include "ModuleRegistry.h"
#include "PortDiagnostics.h"
#include "PortScan.h"
#include "PortTable.h"
#include "StartupOptions.h"
#include "control/Timer.h"

#include <QDateTime>
#include <QProcessEnvironment>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace tavro {

class Communication;
class HelpMenu;
class HistoryOpener;
class HistoryRecorder;
class KeyState;
class ModuleHandlers;
class ModulePanels;
class PanelArea;
class ProcessLauncher;
class SilenceBar;
class WidgetPrompts;
class ResponseListSink;
class StatusHistory;
class TerminalPanel;
class TranscriptView;
class TTavroWindow1;
class TimerService;
class TWZComPort;
class UnitControl;
class UnitDisplay;
class UnitSession;
class UnitStatusBar;
namespace serve {
class ScriptServer;
class SessionTarget;
} // namespace serve

// What the main window needs from outside: the boxes, the keys held at start, process start,
// the command line, the port table, the access code, the user name and the clock, and (so tests
// need not wait or end their process) sleeping and quitting. Only the program entry reads the
// process environment to fill it.
struct MainFormEnvironment {
    WidgetPrompts& prompts;
    KeyState& keys;
    ProcessLauncher& launcher;
    StartupOptions options{};
    PortTable portTable{};
    PortScan::AccessCodeSource accessCode{};
    // The user name as it goes into the debug log's file name.
    QString userName{};
    // Files of the panels' design font to register (DesignFont::installedFiles()); without
    // them the panels use a narrowed system font.
    QStringList designFontFiles{};
    std::function<QDateTime()> now{};
    std::function<void(int ms)> sleep{};
    std::function<void()> quit{};
    // Reply time-outs of the port scans (1000 ms, 2000 ms once the controller is known).
    PortScan::Timings scanTimings{};
    // The command queue's and the status poll's timers; the event loop's when null.
    TimerService* timers = nullptr;
    // The environment that places the socket on which the panel serves its unit to scripts
    // (PanelSocket::directory); none: no scripts are served.
    std::optional<QProcessEnvironment> scriptEnvironment{};
    // Where the status bar looks up a USB adapter's by-id name.
    PortDiagnostics::Roots portRoots{};
};

// The main window: owns the serial component, the module core, the timers, the panels and the
// terminal, runs the start-up sequence when it is first shown, and wires the timers to the
// command queue and the status poll. From top to bottom: the bar of a silent unit (hidden while
// it answers), the designed panels and terminal in a scroll area, the status bar.
class TMainForm : public QWidget {
    Q_OBJECT

public:
    explicit TMainForm(MainFormEnvironment env, QWidget* parent = nullptr);
    ~TMainForm() override;

    void FormShow();
    void StartupInit();
    void RestartApp();
    void ExitApp();
    // Ends the panel as closing its window does (SIGTERM, SIGINT), once nothing is under way:
    // start-up and the poll or commands being sent finish first, and an open box is closed as
    // its own close button does (No, Abort, Cancel).
    void requestClose();
    bool IdentifyDevices();
    void Initialize();

    void QueuedCommandToPort(const std::string& command);
    void ProcessTasks();
    void UpdateStatus();
    void TaskTimerTimer();
    void StatusTimerTimer();

    bool DebugLogEnabled() const { return debugLog_.isEnabled(); }
    bool DemoMode() const { return demoMode_; }
    // Null once ExitApp or RestartApp has released the serial component.
    TWZComPort* ComPort() const;
    Communication* Transport() const;
    TTavroWindow1& TavroWindow1() const { return *tavroWindow1_; }
    ModulePanels& Panels() const { return *panels_; }
    UnitSession& Session() const { return *session_; }
    UnitControl& Control() const;
    ModuleHandlers& Handlers() const;
    const ModuleRegistry& Registry() const;
    // Every poll's status word and the commands sent, since start-up.
    const StatusHistory& History() const;
    HistoryOpener& HistoryWindow() const { return *historyOpener_; }
    // The window's menu with About (F1), behind the status bar's Help button.
    HelpMenu& Help() const { return *helpMenu_; }
    // What the window shows of the session: status lists, fault marks, the bars.
    UnitDisplay& Display() const { return *display_; }
    PanelArea& Area() const { return *panelArea_; }
    SilenceBar& Silence() const { return *silenceBar_; }
    UnitStatusBar& StatusBar() const { return *statusBar_; }
    // The log file's name as created at start-up (empty without the log switch).
    const QString& debugLogPath() const { return debugLogPath_; }
    // The server of the unit to scripts while the panel holds one and listens; null otherwise.
    serve::ScriptServer* ScriptServer() const;

    Timer* StatusTimer;
    Timer* TaskTimer;
    QGroupBox* TerminalBoxgrp;
    QComboBox* SendEdit;
    QPushButton* SendBtn;
    TranscriptView* ResponseList;
    TerminalPanel& Terminal() const { return *terminal_; }
    // Sizes the window for its design and its status bar, no larger than the screen's
    // available geometry.
    void fitToScreen();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void openDebugLog();
    void closeDebugLog();
    void releaseComPort();
    void enterDemoMode();
    // The port, the unit and the mode in the status bar, once start-up is over.
    void showWhatStartUpFound();
    void serveScripts();
    void closeWhenIdle();

    MainFormEnvironment env_;
    std::unique_ptr<TimerService> ownTimers_;
    DebugLogFile debugLog_;
    QString debugLogPath_;
    bool demoMode_ = false;
    bool shown_ = false;
    bool startUpOver_ = false;
    bool closeRequested_ = false;
    TerminalPanel* terminal_ = nullptr; // a child of the window
    std::unique_ptr<ResponseListSink> transcript_;
    std::unique_ptr<HistoryRecorder> history_;
    HistoryOpener* historyOpener_ = nullptr; // a child of the window
    HelpMenu* helpMenu_ = nullptr;           // a child of the window
    SilenceBar* silenceBar_ = nullptr;       // a child of the window
    PanelArea* panelArea_ = nullptr;         // a child of the window
    UnitStatusBar* statusBar_ = nullptr;     // a child of the window
    std::unique_ptr<UnitSession> session_;
    std::unique_ptr<ModulePanels> panels_;
    std::unique_ptr<UnitDisplay> display_;
    std::unique_ptr<TTavroWindow1> tavroWindow1_;
    // The modules the search identified, in its order, with their labels.
    std::vector<ctl::CtlResults::Found> foundModules_;
    std::unique_ptr<serve::SessionTarget> scriptTarget_;
    std::unique_ptr<serve::ScriptServer> scriptServer_;
};

} // namespace tavro
