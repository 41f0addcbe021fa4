#include "TMainForm.h"

#include "Clock.h"
#include "CommandSet.h"
#include "Communication.h"
#include "KeyState.h"
#include "ModulePanels.h"
#include "ProcessLauncher.h"
#include "Prompts.h"
#include "ResponseListSink.h"
#include "TTavroWindow1.h"
#include "TWZComPort.h"
#include "UserName.h"
#include "WindowExposure.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMetaObject>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <chrono>
#include <clocale>
#include <thread>

#ifndef TAVRO_VERSION
#define TAVRO_VERSION "0.0.0"
#endif

namespace tavro {

TMainForm::TMainForm(MainFormEnvironment env, QWidget* parent)
    : QWidget(parent), env_(std::move(env)) {
    if (!env_.sleep) {
        env_.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    }
    if (!env_.quit) {
        env_.quit = [] { QCoreApplication::quit(); };
    }
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("WZ Module App"));
    resize(1775, 481);

    comPort_ = std::make_unique<TWZComPort>(env_.prompts);
    comPort_->setAllowEvents(false);
    comPort_->setBaud(57600);
    comPort_->setParity(parEven);
    comPort_->setHandshaking(hsNone);
    comPort_->setResponseTime(1000);
    comPort_->setPort(1);
    comPort_->setShowErrors(true);

    StatusTimer = new QTimer(this);
    StatusTimer->setObjectName(QStringLiteral("StatusTimer"));
    StatusTimer->setInterval(1000);
    TaskTimer = new QTimer(this);
    TaskTimer->setObjectName(QStringLiteral("TaskTimer"));
    TaskTimer->setInterval(5);

    TerminalBoxgrp = new QGroupBox(QStringLiteral("Command Terminal"), this);
    TerminalBoxgrp->setObjectName(QStringLiteral("TerminalBoxgrp"));
    TerminalBoxgrp->setToolTip(QStringLiteral("Send and receive commands directly to unit"));
    TerminalBoxgrp->setGeometry(5, 331, 339, 145);
    SendEdit = new QComboBox(TerminalBoxgrp);
    SendEdit->setObjectName(QStringLiteral("SendEdit"));
    SendEdit->setEditable(true);
    SendEdit->setInsertPolicy(QComboBox::NoInsert);
    SendEdit->setGeometry(8, 20, 250, 24);
    SendBtn = new QPushButton(QStringLiteral("Send"), TerminalBoxgrp);
    SendBtn->setObjectName(QStringLiteral("SendBtn"));
    SendBtn->setGeometry(264, 20, 67, 24);
    ResponseList = new QTextEdit(TerminalBoxgrp);
    ResponseList->setObjectName(QStringLiteral("ResponseList"));
    ResponseList->setReadOnly(true);
    ResponseList->setLineWrapMode(QTextEdit::NoWrap);
    ResponseList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ResponseList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ResponseList->setGeometry(8, 50, 323, 88);

    transcript_ = std::make_unique<ResponseListSink>(*ResponseList);
    transport_ =
        std::make_unique<Communication>(*comPort_, transcript_.get(), &debugLog_, env_.prompts);
    portScan_ = std::make_unique<PortScan>(*comPort_, *transport_, transcript_.get(), env_.prompts,
                                           registry_);
    portScan_->setTimings(env_.scanTimings);
    panels_ = std::make_unique<ModulePanels>(*this);

    tavroWindow1_ = std::make_unique<TTavroWindow1>();
}

TMainForm::~TMainForm() {
    closeDebugLog();
    releaseComPort();
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        // Start-up runs from the event loop, so that ending the program from it ends the loop.
        QMetaObject::invokeMethod(this, &TMainForm::FormShow, Qt::QueuedConnection);
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    closeDebugLog();
    QWidget::closeEvent(event);
}

void TMainForm::FormShow() {
    waitUntilExposed(*this);
    StartupInit();
}

void TMainForm::openDebugLog() {
    debugLogPath_ = debugLogFileName(logUserName(), Clock::localNow());
    if (!debugLog_.open(QDir::current().filePath(debugLogPath_))) {
        env_.prompts.warn(QStringLiteral("The debug log file %1 could not be created (%2). "
                                         "The program goes on without the log.")
                              .arg(QDir::current().filePath(debugLogPath_), debugLog_.lastError()));
    }
}

void TMainForm::closeDebugLog() {
    debugLog_.close();
}

void TMainForm::releaseComPort() {
    portScan_.reset();
    transport_.reset();
    if (comPort_) {
        comPort_->Close();
        comPort_.reset();
    }
}

void TMainForm::enterDemoMode() {
    env_.prompts.inform(QStringLiteral("Entering Demo Mode"));
    demoMode_ = true;
}

void TMainForm::StartupInit() {
    // Numbers are read and written with "." whatever the regional settings say.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, "C");

    debugLog_.close();
    if (env_.options.log) {
        openDebugLog();
    }

    if (env_.keys.spaceHeld()) {
        if (!comPort_->Pick()) {
            ExitApp();
            return;
        }
        comPort_->Open();
        comPort_->setBaud(57600);
        comPort_->setEndOfResponse("\r");
        comPort_->setAllowEvents(false);
        comPort_->setShowErrors(false);
    } else if (env_.keys.leftShiftHeld()) {
        enterDemoMode();
        comPort_->Pick();
    } else if (!IdentifyDevices()) {
        const QString text = QStringLiteral("No device found. Try to reconnect?\n\r\n\r"
                                            "Make sure unit is fully powered on\n\r"
                                            "before selecting Yes");
        if (env_.prompts.askYesNo(text) == Prompts::Answer::Yes) {
            RestartApp();
            return;
        }
        if (!env_.keys.leftShiftHeld()) {
            ExitApp();
            return;
        }
        enterDemoMode();
    }

    comPort_->setResponseTime(1000);
    Initialize();
    TaskTimer->start();
    if (!demoMode_) {
        StatusTimer->start();
    }
}

bool TMainForm::IdentifyDevices() {
    // The probes after the laser system controller, in order. The attenuators are spoken to
    // through the registry's table by address; every other step names its flag and panel.
    struct Step {
        ModuleAddress address;
        const char* progress;
        const char* name;
        bool ModuleRegistry::*flag; // none for the attenuators
        ModulePanels::Panel& (ModulePanels::*panel)();
    };
    using P = ModulePanels;
    using R = ModuleRegistry;
    static const Step steps[] = {
        {ModuleAddress::SL, "Checking for SL.", "Aperture", &R::AperturePresent, &P::aperture},
        {ModuleAddress::AT, "Checking for AT.", "AT", nullptr, nullptr},
        {ModuleAddress::A0, "Checking for A0.", "A0", nullptr, nullptr},
        {ModuleAddress::A1, "Checking for A1.", "A1", nullptr, nullptr},
        {ModuleAddress::A2, "Checking for A2.", "A2", nullptr, nullptr},
        {ModuleAddress::A3, "Checking for A3.", "A3", nullptr, nullptr},
        {ModuleAddress::A4, "Checking for A4.", "A4", nullptr, nullptr},
        {ModuleAddress::A5, "Checking for A5.", "A5", nullptr, nullptr},
        {ModuleAddress::TL, "Checking for Tube Lens.", "TL", &R::TubeLensPresent, &P::tubeLens},
        {ModuleAddress::LA, "Checking for Laser AT.", "Laser AT", &R::LaserAttenuatorPresent,
         &P::laserAttenuator},
        {ModuleAddress::RP, "Checking for RP.", "RP", &R::PolarizerPresent, &P::polarizer},
        {ModuleAddress::FW, "Checking for FW.", "FW", &R::FilterWheelPresent, &P::filterWheel},
        {ModuleAddress::MC, "Checking for Module Controller.", "Module Controller",
         &R::ModuleControllerPresent, &P::moduleController},
    };

    TTavroWindow1& progress = *tavroWindow1_;
    std::string list = "Modules found: ";
    bool found = false;
    bool listEmpty = true;
    progress.TavroMessage2->setText(QString::fromLatin1(list.c_str()));
    progress.TavroMessage1->setText(QStringLiteral("Please wait, searching for modules...."));
    progress.TavroMessage3->setText(QStringLiteral("Checking for LSC."));
    progress.showCentred();
    progress.repaintNow();

    if (portScan_->ScanForUnit(1, 100, CommandSet::prefix(ModuleAddress::LC))) {
        registry_.LaserControllerFound = true;
        found = true;
        list += "LSC";
        transport_->SendCommand(CommandSet::lscSelect());
        listEmpty = false;
    }

    for (const Step& step : steps) {
        progress.TavroMessage2->setText(QString::fromLatin1(list.c_str()));
        progress.TavroMessage3->setText(QString::fromLatin1(step.progress));
        progress.repaintNow();

        // After the first module answered, only its port is tried.
        const int first = found ? comPort_->Port() : 1;
        const int last = found ? comPort_->Port() : 100;
        if (!portScan_->ScanForUnit(first, last, CommandSet::prefix(step.address))) {
            continue;
        }
        if (step.address == ModuleAddress::LA &&
            transport_->QueryCommand(CommandSet::laserAttenuatorEnabled()).find('1') ==
                std::string::npos) {
            continue;
        }
        found = true;
        if (!listEmpty) {
            list += ",";
        }
        list += step.name;
        std::string& id = registry_.IdentificationReply;
        id.erase(0, 3); // the tag and its separator
        const QString label = QString::fromLatin1(id.data(), static_cast<qsizetype>(id.size()));

        if (const auto index = CommandSet::attenuatorIndex(step.address)) {
            panels_->attenuator(*index).idLabel->setText(label);
            AttenuatorEntry& entry = registry_.Attenuators[static_cast<std::size_t>(*index)];
            entry.Present = true;
            entry.DecimalPosition = true;
            if (id.find("Cube") != std::string::npos) {
                entry.IsCube = true;
                entry.Present = false;
                const std::string mode =
                    transport_->QueryCommand(CommandSet::numberMode(step.address));
                entry.DecimalPosition =
                    mode.find('?') == std::string::npos && mode.find('0') == std::string::npos;
            }
        } else {
            registry_.*step.flag = true;
            ((*panels_).*step.panel)().idLabel->setText(label);
        }
        listEmpty = false;
    }

    for (int i = 0; i < 7; ++i) {
        if (registry_.Attenuators[static_cast<std::size_t>(i)].IsCube) {
            ModulePanels::setStatusItems(*panels_->attenuator(i).statusBox,
                                         ModulePanels::cubeStatusCaptions());
        }
    }

    progress.TavroMessage2->setText(QString::fromLatin1(list.c_str()));
    progress.repaintNow();
    env_.sleep(2000);
    progress.hide();

    if (registry_.LaserControllerFound) {
        env_.prompts.inform(QStringLiteral("Laser Controller has been found. Unit must be power "
                                           "cycled after closing application."));
    }
    return found;
}

void TMainForm::Initialize() {
    if (demoMode_) {
        setWindowTitle(QStringLiteral(" Software Ver: ") + QStringLiteral(TAVRO_VERSION) +
                       QStringLiteral(" ComPort: Demo"));
    }
}

void TMainForm::RestartApp() {
    closeDebugLog();
    releaseComPort();
    env_.sleep(500);
    env_.launcher.startDetached(QCoreApplication::applicationFilePath(), {}, QDir::currentPath());
    env_.quit();
}

void TMainForm::ExitApp() {
    closeDebugLog();
    releaseComPort();
    env_.quit();
}

} // namespace tavro
