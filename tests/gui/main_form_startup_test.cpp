#include "KeyState.h"
#include "PortDir.h"
#include "ProcessLauncher.h"
#include "PtyPeer.h"
#include "ResponseListSink.h"
#include "ScriptedPrompts.h"
#include "StartupOptions.h"
#include "TMainForm.h"
#include "TTavroWindow1.h"
#include "TWZComPort.h"
#include "TranscriptView.h"
#include "UserName.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tavro;
using namespace tavro::test;

namespace {

// Keys held at start, scripted per query: the n-th query of a key answers held[n] (the last
// entry repeats).
class ScriptedKeys : public KeyState {
public:
    std::vector<bool> space{false};
    std::vector<bool> leftShift{false};
    bool spaceHeld() override { return next(space, spaceQueries); }
    bool leftShiftHeld() override { return next(leftShift, shiftQueries); }

private:
    static bool next(const std::vector<bool>& v, std::size_t& n) {
        return v[std::min(n++, v.size() - 1)];
    }
    std::size_t spaceQueries = 0;
    std::size_t shiftQueries = 0;
};

class RecordingLauncher : public ProcessLauncher {
public:
    bool startDetached(const QString& program, const QStringList& arguments,
                       const QString& workingDirectory) override {
        starts.push_back({program, arguments, workingDirectory});
        if (onStart) {
            onStart();
        }
        return true;
    }
    struct Start {
        QString program;
        QStringList arguments;
        QString dir;
    };
    std::vector<Start> starts;
    std::function<void()> onStart;
};

// A main window on an empty port directory (so discovery finds nothing quickly), with scripted
// boxes and keys, and quitting and sleeping recorded instead of done.
class StartupTest : public ::testing::Test {
protected:
    StartupTest() { QDir::setCurrent(cwd.path()); }
    ~StartupTest() override { QDir::setCurrent(QDir::tempPath()); }

    TMainForm& form(StartupOptions options = {}, QString userName = {}) {
        form_ = std::make_unique<TMainForm>(MainFormEnvironment{
            .prompts = prompts,
            .keys = keys,
            .launcher = launcher,
            .options = options,
            .portTable = PortTable(dir.path()),
            .userName = userName,
            .sleep = [this](int ms) { slept.push_back(ms); },
            .quit = [this] { ++quits; },
        });
        return *form_;
    }

    // Picks the entry of `port` in the port dialog.
    void pickPort(int port) {
        prompts.onDialog = [port](QDialog& d) {
            auto* list = d.findChild<QComboBox*>("listPorts");
            for (int i = 0; i < list->count(); ++i) {
                if (list->itemText(i).startsWith(QString("COM%1 ").arg(port))) {
                    list->setCurrentIndex(i);
                    return true;
                }
            }
            return false;
        };
    }

    PortDir dir;
    QTemporaryDir cwd;
    ScriptedPrompts prompts;
    ScriptedKeys keys;
    RecordingLauncher launcher;
    std::vector<int> slept;
    int quits = 0;
    std::unique_ptr<TMainForm> form_;
};

const QString kNoDevice = "No device found. Try to reconnect?\n\r\n\rMake sure unit is fully "
                          "powered on\n\rbefore selecting Yes";

} // namespace

TEST(StartupOptionsParsing, LogSwitchNeedsDashOrSlashAndExactlyLog) {
    const struct {
        const char* arg;
        bool log;
    } cases[] = {{"-log", true}, {"/LOG", true},   {"-Log", true},   {"/log", true},
                 {"log", false}, {"-logx", false}, {"--log", false}, {"/lo", false},
                 {"-", false},   {"", false},      {"xlog", false},  {"-logfile", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(StartupOptions::parse({c.arg}).log, c.log) << c.arg;
    }
    const auto o = StartupOptions::parse({"--select-port", "--demo", "x", "/Log"});
    EXPECT_TRUE(o.selectPort);
    EXPECT_TRUE(o.demo);
    EXPECT_TRUE(o.log);
    EXPECT_FALSE(StartupOptions::parse({}).selectPort);
}

TEST(StartupOptionsParsing, LogFileNameAndUserName) {
    const QDateTime t(QDate(2024, 3, 7), QTime(9, 5, 1));
    EXPECT_EQ(debugLogFileName("bob", t), "TavroLogFile_bob_03-07-24_09-05-01.txt");
    EXPECT_EQ(debugLogFileName("", QDateTime(QDate(2031, 12, 24), QTime(23, 59, 58))),
              "TavroLogFile__12-24-31_23-59-58.txt");

    const struct {
        const char* username; // nullptr: unset
        const char* user;
        const char* expected;
    } cases[] = {
        {"ann", "bob", "ann"},
        {nullptr, "bob", "bob"},
        {nullptr, nullptr, ""},
        {"", "bob", ""},
        {"../../etc/x y", nullptr, ".._.._etc_x y"},
        {"/tmp/evil\\n", nullptr, "_tmp_evil_n"},
        {"J\xC3\xBCrgen-M.Z_1", nullptr, "J\xC3\xBCrgen-M.Z_1"},
        {"..", nullptr, "__"},
    };
    for (const auto& c : cases) {
        QProcessEnvironment env;
        if (c.username) {
            env.insert("USERNAME", QString::fromUtf8(c.username));
        }
        if (c.user) {
            env.insert("USER", QString::fromUtf8(c.user));
        }
        EXPECT_EQ(logUserName(env), QString::fromUtf8(c.expected))
            << (c.username ? c.username : "-");
    }
}

TEST_F(StartupTest, DesignTimeObjects) {
    TMainForm& f = form();
    EXPECT_EQ(f.windowTitle(), "WZ Module App");
    EXPECT_EQ(f.size(), QSize(1775, 481));
    EXPECT_FALSE(f.StatusTimer->isActive());
    EXPECT_EQ(f.StatusTimer->interval(), 1000);
    EXPECT_FALSE(f.TaskTimer->isActive());
    EXPECT_EQ(f.TaskTimer->interval(), 5);
    auto* terminal = f.findChild<QGroupBox*>("TerminalBoxgrp");
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->title(), "Command Terminal");
    EXPECT_EQ(terminal->width(), 339);
    EXPECT_NE(terminal->findChild<TranscriptView*>("ResponseList"), nullptr);
    EXPECT_NE(terminal->findChild<QComboBox*>("SendEdit"), nullptr);
    EXPECT_EQ(terminal->findChild<QPushButton*>("SendBtn")->text(), "Send");
    TWZComPort& port = *f.ComPort();
    EXPECT_EQ(port.Baud(), 57600);
    EXPECT_EQ(port.Parity(), parEven);
    EXPECT_EQ(port.Handshaking(), hsNone);
    EXPECT_EQ(port.ResponseTime(), 1000u);
    EXPECT_EQ(port.Port(), 1);
    EXPECT_TRUE(port.ShowErrors());
    EXPECT_FALSE(port.AllowEvents());
    EXPECT_EQ(port.EndOfResponse(), "");
    EXPECT_FALSE(port.Opened());
    TTavroWindow1& progress = f.TavroWindow1();
    EXPECT_FALSE(progress.isVisible());
    EXPECT_EQ(progress.windowTitle(), "Tavro Message");
    EXPECT_EQ(progress.size(), QSize(385, 89));
    EXPECT_EQ(progress.TavroMessage1->text(), "Please wait, searching for modules....");
}

TEST_F(StartupTest, SpaceGivesManualPortSelectionEvenWithLeftShift) {
    PtyPeer peer;
    dir.link(7, peer.pty.slavePath());
    keys.space = {true};
    keys.leftShift = {true};
    pickPort(7);
    TMainForm& f = form();
    f.StartupInit();
    ASSERT_NE(f.ComPort(), nullptr);
    TWZComPort& port = *f.ComPort();
    EXPECT_TRUE(port.Opened());
    EXPECT_EQ(port.Port(), 7);
    EXPECT_EQ(port.EndOfResponse(), "\r");
    EXPECT_FALSE(port.ShowErrors());
    EXPECT_FALSE(port.AllowEvents());
    EXPECT_EQ(port.ResponseTime(), 1000u);
    EXPECT_FALSE(f.DemoMode());
    EXPECT_TRUE(f.TaskTimer->isActive());
    EXPECT_TRUE(f.StatusTimer->isActive());
    EXPECT_EQ(f.windowTitle(), "WZ Module App");
    EXPECT_TRUE(prompts.textsOf("inform").empty());
    EXPECT_TRUE(prompts.textsOf("yesno").empty());
    EXPECT_EQ(quits, 0);
}

TEST_F(StartupTest, CancelledPortDialogInManualModeEndsTheProgram) {
    keys.space = {true};
    TMainForm& f = form();
    f.StartupInit();
    EXPECT_EQ(prompts.textsOf("dialog"), std::vector<QString>{"Select Serial Port"});
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(f.ComPort(), nullptr) << "the serial component is released";
    EXPECT_FALSE(f.TaskTimer->isActive());
    EXPECT_FALSE(f.StatusTimer->isActive());
}

TEST_F(StartupTest, LeftShiftGivesDemoModeWithThePortDialogAndNoStatusPoll) {
    keys.leftShift = {true};
    pickPort(1);
    TMainForm& f = form();
    f.StartupInit();
    EXPECT_TRUE(f.DemoMode());
    EXPECT_EQ(prompts.textsOf("inform"), std::vector<QString>{"Entering Demo Mode"});
    EXPECT_EQ(prompts.textsOf("dialog").size(), 1u);
    EXPECT_EQ(f.windowTitle(), QString(" Software Ver: %1 ComPort: Demo").arg(TAVRO_VERSION));
    EXPECT_TRUE(f.TaskTimer->isActive());
    EXPECT_FALSE(f.StatusTimer->isActive());
    EXPECT_TRUE(f.ComPort()->ShowErrors());
    EXPECT_EQ(f.ComPort()->EndOfResponse(), "");
    EXPECT_EQ(quits, 0);
}

TEST_F(StartupTest, NothingFoundAndYesRestartsWithoutArguments) {
    keys.space = {false};
    keys.leftShift = {false};
    prompts.answers = {Prompts::Answer::Yes};
    TMainForm& f = form(StartupOptions::parse({"-log"}));
    bool logOpenAtStart = true;
    bool portAtStart = true;
    launcher.onStart = [&] {
        logOpenAtStart = f.DebugLogEnabled();
        portAtStart = f.ComPort() != nullptr;
    };
    f.StartupInit();
    EXPECT_EQ(prompts.textsOf("yesno"), std::vector<QString>{kNoDevice});
    ASSERT_EQ(launcher.starts.size(), 1u);
    EXPECT_EQ(launcher.starts[0].program, QCoreApplication::applicationFilePath());
    EXPECT_TRUE(launcher.starts[0].arguments.isEmpty());
    EXPECT_EQ(QDir(launcher.starts[0].dir).canonicalPath(), QDir(cwd.path()).canonicalPath());
    EXPECT_FALSE(logOpenAtStart) << "the log is closed before the new process starts";
    EXPECT_FALSE(portAtStart);
    EXPECT_EQ(slept, (std::vector<int>{2000, 500}))
        << "the pause after discovery, then before restart";
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(f.TaskTimer->isActive());
}

TEST_F(StartupTest, NothingFoundAndNoEndsOrEntersDemoWithLeftShiftHeldThen) {
    const struct {
        bool shiftAtQuestion;
        bool demo;
        int quits;
    } cases[] = {{false, false, 1}, {true, true, 0}};
    for (const auto& c : cases) {
        prompts = ScriptedPrompts();
        quits = 0;
        keys = ScriptedKeys();
        keys.leftShift = {false, c.shiftAtQuestion};
        prompts.answers = {Prompts::Answer::No};
        TMainForm& f = form();
        f.StartupInit();
        EXPECT_EQ(f.DemoMode(), c.demo);
        EXPECT_EQ(quits, c.quits);
        EXPECT_TRUE(launcher.starts.empty());
        EXPECT_TRUE(prompts.textsOf("dialog").empty()) << "no port dialog on this path";
        EXPECT_EQ(f.TaskTimer->isActive(), c.demo);
        EXPECT_FALSE(f.StatusTimer->isActive());
        if (c.demo) {
            EXPECT_EQ(prompts.textsOf("inform"), std::vector<QString>{"Entering Demo Mode"});
            EXPECT_TRUE(f.windowTitle().endsWith(" ComPort: Demo"));
        } else {
            EXPECT_EQ(f.ComPort(), nullptr);
        }
    }
}

TEST_F(StartupTest, LogSwitchCreatesTheFileAndEveryWayOutClosesIt) {
    keys.leftShift = {true};
    TMainForm& f = form(StartupOptions::parse({"/LOG"}), "tester");
    f.StartupInit();
    EXPECT_TRUE(f.DebugLogEnabled());
    const QRegularExpression name(R"(^TavroLogFile_tester_\d\d-\d\d-\d\d_\d\d-\d\d-\d\d\.txt$)");
    EXPECT_TRUE(name.match(f.debugLogPath()).hasMatch()) << f.debugLogPath().toStdString();
    EXPECT_TRUE(QFile::exists(QDir(cwd.path()).filePath(f.debugLogPath())));
    f.ExitApp();
    EXPECT_FALSE(f.DebugLogEnabled());
    EXPECT_EQ(f.ComPort(), nullptr);

    // Without the switch no file is created.
    TMainForm& g = form(StartupOptions::parse({"log"}));
    g.StartupInit();
    EXPECT_FALSE(g.DebugLogEnabled());
    EXPECT_EQ(QDir(cwd.path()).entryList(QDir::Files).size(), 1);

    // Closing the window closes the log too.
    TMainForm& h = form(StartupOptions::parse({"-log"}));
    h.StartupInit();
    EXPECT_TRUE(h.DebugLogEnabled());
    h.close();
    EXPECT_FALSE(h.DebugLogEnabled());
}

TEST_F(StartupTest, UncreatableLogIsReportedAndTheProgramGoesOn) {
    // A working directory that no longer exists refuses new files, even to root (whom a
    // read-only directory would not stop).
    const QString gone = QDir(cwd.path()).filePath("gone");
    ASSERT_TRUE(QDir(cwd.path()).mkdir("gone"));
    ASSERT_TRUE(QDir::setCurrent(gone));
    ASSERT_TRUE(QDir(cwd.path()).rmdir("gone"));
    keys.leftShift = {true};
    TMainForm& f = form(StartupOptions::parse({"-log"}));
    f.StartupInit();
    EXPECT_FALSE(f.DebugLogEnabled());
    const auto warnings = prompts.textsOf("warn");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].contains(f.debugLogPath())) << warnings[0].toStdString();
    EXPECT_TRUE(f.DemoMode()) << "start-up carries on";
    EXPECT_TRUE(f.TaskTimer->isActive());
}

TEST_F(StartupTest, FirstShowRunsStartUpOnceFromTheEventLoop) {
    keys.space = {true};
    TMainForm& f = form();
    f.show();
    EXPECT_TRUE(prompts.boxes.empty()) << "start-up waits for the event loop";
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.textsOf("dialog").size(), 1u);
    f.hide();
    f.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.textsOf("dialog").size(), 1u);
}

TEST(ProgressWindow, TextsShrinkToFitTheFixedWindowAndGrowBack) {
    TTavroWindow1 w;
    const QString longList = "Modules found: LSC,Aperture,AT,A0,A1,A2,A3,A4,A5,TL,Laser AT,RP,FW,"
                             "Module Controller";
    w.TavroMessage2->setText(longList);
    w.repaintNow();
    const QLabel& label = *w.TavroMessage2;
    EXPECT_LE(QFontMetrics(label.font()).horizontalAdvance(longList), label.width());
    EXPECT_LT(label.font().pixelSize(), 13);
    EXPECT_GE(label.font().pixelSize(), 8);
    w.TavroMessage2->setText("Modules found: ");
    w.repaintNow();
    EXPECT_EQ(label.font().pixelSize(), 13);
    EXPECT_LE(QFontMetrics(w.TavroMessage1->font()).horizontalAdvance(w.TavroMessage1->text()),
              w.TavroMessage1->width());
}

TEST(ResponseListTranscript, ColouredPlainLinesAndClear) {
    ScriptedPrompts prompts;
    TranscriptView box(prompts);
    ResponseListSink sink(box);
    sink.setColor(QColor(0, 0, 0));
    sink.appendLine("(10:00:00.000) ;SL:HM");
    sink.setColor(QColor(0, 128, 0));
    sink.appendLine("(10:00:00.012) <b>OK</b>");
    QTextDocument& doc = *box.document();
    ASSERT_EQ(doc.blockCount(), 2);
    const QTextBlock first = doc.firstBlock();
    const QTextBlock second = first.next();
    EXPECT_EQ(first.text(), "(10:00:00.000) ;SL:HM");
    EXPECT_EQ(second.text(), "(10:00:00.012) <b>OK</b>") << "replies are never taken as markup";
    EXPECT_EQ(first.begin().fragment().charFormat().foreground().color(), QColor(0, 0, 0));
    EXPECT_EQ(second.begin().fragment().charFormat().foreground().color(), QColor(0, 128, 0));
    sink.clear();
    EXPECT_TRUE(doc.isEmpty());
    sink.appendLine("(10:00:01.000) again");
    EXPECT_EQ(doc.blockCount(), 1);
}

TEST_F(StartupTest, HostileUserNamesAndAnUnwritableWorkingDirectory) {
    keys.leftShift = {true};
    // The name goes into the file name made safe: the file lands in the working directory.
    const QString hostile = "../../etc/x\ny/" + QString(300, QChar(u'\u00e9'));
    TMainForm& f = form(StartupOptions::parse({"-log"}), sanitizeForFileName(hostile));
    f.StartupInit();
    ASSERT_TRUE(f.DebugLogEnabled());
    EXPECT_FALSE(f.debugLogPath().contains('/'));
    EXPECT_FALSE(f.debugLogPath().contains('\n'));
    EXPECT_LE(f.debugLogPath().toUtf8().size(), 255);
    EXPECT_TRUE(QFile::exists(QDir(cwd.path()).filePath(f.debugLogPath())));
    EXPECT_EQ(QDir(cwd.path()).entryList(QDir::Files).size(), 1);
    f.ExitApp();

    // A working directory where no file can be created, even by root: start-up warns once and
    // goes on without the log.
    prompts.boxes.clear();
    ASSERT_TRUE(QDir::setCurrent("/proc"));
    TMainForm& g = form(StartupOptions::parse({"-log"}), "tester");
    g.StartupInit();
    QDir::setCurrent(cwd.path());
    EXPECT_FALSE(g.DebugLogEnabled());
    const auto warnings = prompts.textsOf("warn");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].contains("could not be created"));
    EXPECT_TRUE(g.TaskTimer->isActive()) << "start-up went on";
}
