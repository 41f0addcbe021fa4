#include "TMainForm.h"

#include "Clock.h"
#include "Communication.h"
#include "KeyState.h"
#include "ProcessLauncher.h"
#include "Prompts.h"
#include "ResponseListSink.h"
#include "TTavroWindow1.h"
#include "TWZComPort.h"
#include "UserName.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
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
    return false;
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
