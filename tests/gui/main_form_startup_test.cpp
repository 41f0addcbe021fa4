/*
 * Checks the main window's start-up paths and its designed widgets, along with the helpers around
 * them: option parsing, log and user names, the documentation lookup, the progress window's text
 * fitting and the transcript's colouring. StartupTest builds a TMainForm on an empty port
 * directory with scripted prompts, scripted keys and a recording launcher, and records sleeping
 * and quitting instead of doing them. The keys read at start choose the path: space leads to the
 * port dialog and left shift to demo mode. The answer to the no-device box then decides between
 * restart, exit or demo. Tests either call StartupInit directly or show the form and let the event
 * loop run it.
 */
#include "AboutDialog.h"
#include "CommandSet.h"
#include "EntryField.h"
#include "HelpMenu.h"
#include "HistoryOpener.h"
#include "KeyState.h"
#include "ModulePanels.h"
#include "PortDir.h"
#include "ProcessLauncher.h"
#include "PtyPeer.h"
#include "QtPrinters.h"
#include "ResponseListSink.h"
#include "ScriptedWidgetPrompts.h"
#include "StartupOptions.h"
#include "StatusLayout.h"
#include "TMainForm.h"
#include "TPlusSpinEdit.h"
#include "TTavroWindow1.h"
#include "TWZComPort.h"
#include "TranscriptView.h"
#include "UserName.h"
#include "panels/PanelArea.h"
#include "panels/SilenceBar.h"
#include "panels/UnitDisplay.h"
#include "panels/UnitStatusBar.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

using namespace tavro;
using namespace tavro::test;

namespace {

// Keys held at start, scripted per query: the n-th query of a key answers held[n] (the last
// entry repeats).
class ScriptedKeys : public KeyState {
public:
    // One entry per query of the key. The default single false means the key is never held.
    std::vector<bool> space{false};
    std::vector<bool> leftShift{false};
    bool spaceHeld() override { return next(space, spaceQueries); }
    bool leftShiftHeld() override { return next(leftShift, shiftQueries); }

private:
    // The index is clamped to the last entry, so that entry repeats. For example, with {false,
    // true} the queries return false, then true, then true from then on. Each call advances its
    // own counter, and the vector must hold at least one entry.
    static bool next(const std::vector<bool>& v, std::size_t& n) {
        return v[std::min(n++, v.size() - 1)];
    }
    std::size_t spaceQueries = 0;
    std::size_t shiftQueries = 0;
};

class RecordingLauncher : public ProcessLauncher {
public:
    // Records each launch, then runs onStart so a test can look at the form's state at the moment
    // of launch. It always reports success.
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
    // A temporary working directory catches log files and lets the restart's working directory be
    // checked. The destructor moves away from it before the member is removed.
    StartupTest() { QDir::setCurrent(cwd.path()); }
    ~StartupTest() override { QDir::setCurrent(QDir::tempPath()); }

    // Each call builds a fresh form and destroys the previous one. The port table is the one a
    // test set, or else the port directory's own table. Each sleep's duration is recorded.
    TMainForm& form(StartupOptions options = {}, QString userName = {}) {
        form_ = std::make_unique<TMainForm>(MainFormEnvironment{
            .prompts = prompts,
            .keys = keys,
            .launcher = launcher,
            .options = options,
            .portTable = table.value_or(PortTable(dir.path())),
            .userName = userName,
            .sleep = [this](int ms) { slept.push_back(ms); },
            .quit = [this] { ++quits; },
        });
        return *form_;
    }

    // Picks the entry of `port` in the port dialog.
    void pickPort(int port) {
        // Selects the entry whose text starts with "COM<port> ". The trailing space keeps port 1
        // from matching port 13. Returns whether such an entry was found.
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
    std::optional<PortTable> table; // the port directory's without settings when not set
    QTemporaryDir cwd;
    ScriptedWidgetPrompts prompts;
    ScriptedKeys keys;
    RecordingLauncher launcher;
    std::vector<int> slept;
    int quits = 0;
    std::unique_ptr<TMainForm> form_;
};

// The thirteen module panels by their names.
const char* const kPanelGroups[] = {
    "ApertureGroup",        "ATAttenuatorGroup",    "A0AttenuatorGroup", "A1AttenuatorGroup",
    "A2AttenuatorGroup",    "A3AttenuatorGroup",    "A4AttenuatorGroup", "A5AttenuatorGroup",
    "TubeLensGroup",        "LaserAttenuatorGroup", "PolarizerGroup",    "FilterWheelGroup",
    "ModuleControllerGroup"};

// A group that cannot be found counts as shown, so a wrong name makes an emptiness check fail.
// isVisibleTo is relative to the form, so it works before the form is shown.
std::vector<QString> visiblePanels(const TMainForm& f) {
    std::vector<QString> shown;
    for (const char* name : kPanelGroups) {
        const auto* group = f.findChild<QGroupBox*>(name);
        if (!group || group->isVisibleTo(&f)) {
            shown.push_back(name);
        }
    }
    return shown;
}

// Collects the labels at any depth below the parent, in the order findChildren returns them.
QStringList labelTexts(const QWidget& parent) {
    QStringList texts;
    for (const QLabel* l : parent.findChildren<QLabel*>()) {
        texts << l->text();
    }
    return texts;
}

// The text of the yes/no box shown when discovery finds nothing, with its line breaks as written.
const QString kNoDevice = "No device found. Try to reconnect?\n\r\n\rMake sure unit is fully "
                          "powered on\n\rbefore selecting Yes";

} // namespace

// The switch must start with one dash or one slash, followed by "log" in any letter case and
// nothing else.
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
    // "x" is not a switch; the other three still take effect.
    const auto o = StartupOptions::parse({"--select-port", "--demo", "x", "/Log"});
    EXPECT_TRUE(o.selectPort);
    EXPECT_TRUE(o.demo);
    EXPECT_TRUE(o.log);
    EXPECT_FALSE(StartupOptions::parse({}).selectPort);
}

// An argument the panel does not know is named, with a pointer to --help, and left out: the
// panel starts as without it, and a near miss of the log switch does not switch the log on.
TEST(StartupOptionsParsing, UnknownArgumentsAreNamedAndLeftOut) {
    // Unknown arguments are kept in order. "-h" counts as help, and "x y" stays one argument.
    const auto o =
        StartupOptions::parse({"--bogus", "-logx", "log", "--demo", "--log", "-h", "/LOG", "x y"});
    EXPECT_EQ(o.unknown, (QStringList{"--bogus", "-logx", "log", "--log", "x y"}));
    EXPECT_TRUE(o.demo);
    EXPECT_TRUE(o.help);
    EXPECT_TRUE(o.log) << "from /LOG alone";
    EXPECT_FALSE(StartupOptions::parse({"-logx", "log", "--log"}).log);
    EXPECT_TRUE(StartupOptions::parse({"-log", "--select-port", "--version"}).unknown.isEmpty());

    EXPECT_EQ(StartupOptions::unknownArgumentLine("--bogus"),
              "unknown argument '--bogus', left out; see TavroModuleApp --help");
    EXPECT_EQ(StartupOptions::unknownArgumentLine("--log"),
              "unknown argument '--log', left out (the debug log is -log or /log); see "
              "TavroModuleApp --help");
    // The newline becomes '?', so the message stays on one line.
    EXPECT_EQ(StartupOptions::unknownArgumentLine("a\nb"),
              "unknown argument 'a?b', left out; see TavroModuleApp --help")
        << "one line";
}

TEST(StartupOptionsParsing, LogFileNameAndUserName) {
    const QDateTime t(QDate(2024, 3, 7), QTime(9, 5, 1));
    EXPECT_EQ(debugLogFileName("bob", t), "TavroLogFile_bob_03-07-24_09-05-01.txt");
    // An empty user name leaves two underscores side by side.
    EXPECT_EQ(debugLogFileName("", QDateTime(QDate(2031, 12, 24), QTime(23, 59, 58))),
              "TavroLogFile__12-24-31_23-59-58.txt");

    // USERNAME wins when it is set, even to an empty value, and USER is used only when it is not.
    // Slashes and backslashes become '_', ".." on its own becomes "__", and non-ASCII letters are
    // kept.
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
        // The environment starts empty, so only the variables inserted below exist.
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

// The form is never shown here, so no start-up runs.
TEST_F(StartupTest, DesignTimeObjects) {
    TMainForm& f = form();
    EXPECT_EQ(f.windowTitle(), "WZ Module App");
    // The designed area; the window around it opens no larger than the screen.
    EXPECT_EQ(f.Area().designSize(), QSize(1775, 481));
    const QSize room = f.screen()->availableGeometry().size();
    EXPECT_EQ(f.width(), std::min(1775, room.width()));
    // The height is the designed height plus the status bar's, clamped to the available screen
    // height.
    EXPECT_EQ(f.height(), std::min(481 + f.StatusBar().sizeHint().height(), room.height()));
    EXPECT_TRUE(f.Silence().isHidden()) << "the unit has not been silent";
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
    // A serial component exists before start-up, with its default settings and no port open.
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

// Every module panel as designed, looked up by name in the real window: caption, size, the
// identification label's placeholder, the status list and its captions, the Home button and
// the setting controls with their captions, ranges and steps.
TEST_F(StartupTest, DesignedPanelsControlsAndCaptions) {
    TMainForm& f = form();
    using K = StatusLayout::Kind;
    struct Panel {
        QString name; // the group is name + "Group"
        QString caption;
        int width;
        int height;
        QString idLabel;
        QString placeholder;
        QString statusBox; // empty: none
        K kind;
        QString home; // empty: none
        QString adj;  // spin edit; empty: none
        QString adjLabel;
        double min;
        double max;
    };
    // The module controller has no status list, so its kind is never used in the captions check.
    std::vector<Panel> panels = {{"Aperture", "Motorized Aperture", 200, 325, "ApertureIDlbl",
                                  "TavroSlit,00000,0.0.00,2.5mm", "ApertureStatusBox", K::Aperture,
                                  "HomeAperturebtn", "", "", 0, 0}};
    // The seven motorized attenuators share one design and differ only in their names and
    // captions.
    for (const QString a : {"AT", "A0", "A1", "A2", "A3", "A4", "A5"}) {
        const QString n = a + "Attenuator";
        panels.push_back({n, "Motorized Attenuator (" + a + ")", 150, 325, n + "IDlbl",
                          "Attenuator,00000,0.0.00", n + "StatusBox", K::Attenuator, n + "Homebtn",
                          n + "Adj", "Percentage", 0, 100});
    }
    panels.push_back({"TubeLens", "Tube Lens", 150, 325, "TLIDlbl", "Tube Lens,00000,0.0.00",
                      "TubeLensStausBox", K::TubeLens, "TubeLensHomebtn", "", "", 0, 0});
    panels.push_back({"LaserAttenuator", "Motorized Attenuator (Laser)", 150, 325,
                      "LaserAttenuatorIDlbl", "Attenuator,00000,0.0.00", "LaserAttenuatorStatusBox",
                      K::LaserAttenuator, "LaserAttenuatorHomebtn", "LaserAttenuatorAdj",
                      "Percentage", 0, 100});
    panels.push_back({"Polarizer", "Motorized Polarizer", 166, 325, "PolarizerIDlbl",
                      "Rotating Polar,00000,0.0.00", "PolarizerStatusBox", K::Polarizer,
                      "PolarizerHomebtn", "PolarizerAngleAdj", "Angle", -90, 90});
    panels.push_back({"FilterWheel", "Motorized Filter Wheel", 158, 325, "FilterWheelIDlbl",
                      "Filter Wheel,00000,0.0.00", "FilterWheelStatusBox", K::FilterWheel,
                      "FilterWheelHomebtn", "", "", 0, 0});
    panels.push_back({"ModuleController", "Module Controller", 157, 143, "ModuleControllerIDlbl",
                      "Module Controller,00000,0.0.00", "", K::Aperture, "", "", "", 0, 0});

    int spinEdits = 0;
    for (const Panel& p : panels) {
        SCOPED_TRACE(p.name.toStdString());
        auto* group = f.findChild<QGroupBox*>(p.name + "Group");
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->title(), p.caption);
        EXPECT_EQ(group->size(), QSize(p.width, p.height));
        // Every panel stays hidden until the read-back after discovery shows it.
        EXPECT_FALSE(group->isVisibleTo(&f)) << "hidden until the read-back shows it";
        auto* id = group->findChild<QLabel*>(p.idLabel);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(id->text(), p.placeholder);
        // The first list in the group; an empty name stands for none.
        auto* status = group->findChild<QListWidget*>();
        EXPECT_EQ(status ? status->objectName() : QString(), p.statusBox);
        if (status) {
            QStringList items;
            for (int i = 0; i < status->count(); ++i) {
                items << status->item(i)->text();
                EXPECT_EQ(status->item(i)->checkState(), Qt::Unchecked);
            }
            EXPECT_EQ(items, StatusLayout::captions(p.kind));
        }
        auto* home = group->findChild<QPushButton*>(p.home);
        if (p.home.isEmpty()) {
            EXPECT_TRUE(group->findChildren<QPushButton*>().isEmpty());
        } else {
            ASSERT_NE(home, nullptr);
            EXPECT_EQ(home->text(), "Home");
        }
        auto* adj = group->findChild<TPlusSpinEdit*>();
        EXPECT_EQ(adj ? adj->objectName() : QString(), p.adj);
        if (adj) {
            ++spinEdits;
            EXPECT_EQ(adj->MinValue(), p.min);
            EXPECT_EQ(adj->MaxValue(), p.max);
            EXPECT_EQ(adj->Increment(), 1.0);
            EXPECT_EQ(adj->Decimals(), 2);
            EXPECT_EQ(adj->Value(), 0.0);
            EXPECT_EQ(adj->Text(), "0.00");
            EXPECT_TRUE(labelTexts(*group).contains(p.adjLabel));
        }
        auto* shutter = group->findChild<QCheckBox*>();
        // Only the seven lettered attenuators have a shutter box; the laser attenuator does not.
        if (p.name.endsWith("Attenuator") && p.name != "LaserAttenuator") {
            ASSERT_NE(shutter, nullptr);
            EXPECT_EQ(shutter->objectName(), p.name + "ShutterClose");
            EXPECT_EQ(shutter->text(), "Shutter Close");
            EXPECT_FALSE(shutter->isChecked());
        } else {
            EXPECT_EQ(shutter, nullptr);
        }
    }
    // Nine spin edits: the seven attenuators, the laser attenuator and the polarizer.
    EXPECT_EQ(spinEdits, 9);

    // The aperture's typed entries.
    auto* size = f.findChild<QGroupBox*>("GroupBox9");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->title(), "Aperture Size");
    EXPECT_EQ(labelTexts(*size), (QStringList{"X Size:", "Y Size:", "Theta:"}));
    EXPECT_EQ(size->findChild<QLabel*>("Thetalbl")->text(), "Theta:");
    for (const char* name : {"SlitXPosEdit", "SlitYPosEdit", "SlitTPosEdit"}) {
        auto* e = size->findChild<EntryField*>(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->text(), "0") << name;
    }

    // The tube lens: five wavelengths, blanks as written, the first chosen.
    auto* wl = f.findChild<QGroupBox*>("WLSelector");
    ASSERT_NE(wl, nullptr);
    EXPECT_EQ(wl->title(), "Wavelength");
    QStringList radios;
    for (const QRadioButton* b : wl->findChildren<QRadioButton*>()) {
        radios << b->text();
    }
    EXPECT_EQ(radios, (QStringList{"IR      (1064)", "GRN   (532)", "UV     (355)", "DUV1 (266)",
                                   "DUV2 (213)"}));
    EXPECT_EQ(f.Panels().WLButtons->checkedId(), 0);
    EXPECT_TRUE(wl->findChildren<QRadioButton*>().first()->isChecked());

    // The filter wheel: five positions, none chosen, "-" shown.
    auto* wheel = f.findChild<QComboBox*>("FilterWheelPosAdj");
    ASSERT_NE(wheel, nullptr);
    QStringList positions;
    for (int i = 0; i < wheel->count(); ++i) {
        positions << wheel->itemText(i);
    }
    EXPECT_EQ(positions, (QStringList{"1", "2", "3", "4", "5"}));
    // No position is chosen, so the box shows "-".
    EXPECT_EQ(wheel->currentIndex(), -1);
    EXPECT_EQ(wheel->currentText(), "-");
    EXPECT_TRUE(labelTexts(*wheel->parentWidget()).contains("Position"));

    // The module controller's levels.
    auto* illumination = f.findChild<QGroupBox*>("Illuminationgrp");
    ASSERT_NE(illumination, nullptr);
    EXPECT_EQ(illumination->title(), "Illumination");
    EXPECT_EQ(illumination->toolTip(), "Sets the ring or backlight illumination levels");
    EXPECT_EQ(labelTexts(*illumination), (QStringList{"Illum #1", "Illum #2"}));
    for (const char* name : {"IllumAdj1", "IllumAdj2"}) {
        auto* e = illumination->findChild<EntryField*>(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->text(), "----") << name;
    }
    EXPECT_EQ(f.TerminalBoxgrp->toolTip(), "Send and receive commands directly to unit");

    // Every Home button and status list says what it does, with the command it sends or reads.
    for (const ModuleId id : kAllModuleIds) {
        SCOPED_TRACE(index(id));
        const ModulePanels::Panel& p = f.Panels().panel(id);
        if (p.homeButton) {
            const QString home = QString::fromStdString(CommandSet::home(addressOf(id)));
            EXPECT_TRUE(p.homeButton->toolTip().startsWith("Moves the "));
            EXPECT_TRUE(p.homeButton->toolTip().endsWith("(" + home + ")"));
        }
        if (p.statusBox) {
            const QString poll = QString::fromStdString(CommandSet::status(addressOf(id)));
            EXPECT_TRUE(p.statusBox->toolTip().contains("(" + poll + "?)"));
        }
    }
    EXPECT_TRUE(f.Panels().panel(ModuleId::Polarizer).homeButton->toolTip().contains("at once"));
}

TEST_F(StartupTest, AboutOnF1AndInTheStatusBarsHelpMenu) {
    // With space held, the port dialog opens. The prompts have no dialog handler, so it is
    // cancelled and start-up quits, which marks the end of start-up here.
    keys.space = {true}; // the port dialog, cancelled: no search
    TMainForm& f = form();
    f.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits > 0; }, 20000));
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    // The About box is created on first use.
    EXPECT_EQ(f.Help().about(), nullptr) << "made on first use";

    QTest::keyClick(&f, Qt::Key_F1);
    AboutDialog* about = f.Help().about();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    // Not modal, so other work continues while the box is open.
    EXPECT_FALSE(about->isModal()) << "polls and scripts go on while it is open";
    EXPECT_EQ(about->windowTitle(), "About Tavro Module App");
    const QString text = about->TextLabel->text();
    EXPECT_TRUE(text.contains(QStringLiteral("Tavro Module App</b> ") + TAVRO_VERSION));
    EXPECT_TRUE(text.contains("BSD-3-Clause"));
    EXPECT_TRUE(text.contains("The Tavro developers"));
    EXPECT_TRUE(text.contains("man TavroModuleApp"));
    // This test runs from the build tree, below the source tree and its README.
    const QString readme =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../..") + "/README.md";
    ASSERT_TRUE(QFileInfo(readme).isFile());
    EXPECT_TRUE(text.contains(QUrl::fromLocalFile(readme).toString(QUrl::FullyEncoded)));
    const QString panelPage = QFileInfo(readme).path() + "/docs/using-the-panel.md";
    ASSERT_TRUE(QFileInfo(panelPage).isFile());
    EXPECT_TRUE(text.contains(QUrl::fromLocalFile(panelPage).toString(QUrl::FullyEncoded)));
    about->close();

    // The Help button at the status bar's right end opens the menu.
    QToolButton* help = f.Help().button();
    ASSERT_EQ(help->parentWidget(), static_cast<QWidget*>(&f.StatusBar()));
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->text(), "&Help");
    QMenu* menu = f.Help().menu();
    // The menu runs a loop of its own until it closes: the About entry is chosen from inside it.
    bool opened = false;
    QTimer choose;
    choose.setInterval(10);
    QObject::connect(&choose, &QTimer::timeout, menu, [&] {
        if (menu->isVisible()) {
            opened = true;
            choose.stop();
            menu->setActiveAction(f.Help().AboutAction);
            QTest::keyClick(menu, Qt::Key_Return);
        }
    });
    choose.start();
    QTest::mouseClick(help, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened && !menu->isVisible(); }, 20000));
    EXPECT_TRUE(menu->actions().contains(f.Help().AboutAction));
    EXPECT_EQ(f.Help().AboutAction->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(f.Help().about(), about) << "one box, shown again";
}

TEST(AboutDocumentation, FoundBesideTheInstalledProgramOrAboveTheBuild) {
    QTemporaryDir root;
    const QString r = root.path();
    // In the first case the README lies in the installed documentation directory; in the second it
    // lies above the build directory. With none, the lookup gives an empty string.
    const struct {
        const char* readme;     // made in the tree; nullptr: none
        const char* programDir; // where the program runs
        const char* expected;   // nullptr: no documentation found
    } cases[] = {
        {"usr/share/doc/tavro-module-app/README.md", "usr/bin", "usr/share/doc/tavro-module-app"},
        {"src/README.md", "src/build/bin", "src"},
        {nullptr, "opt/bin", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.programDir);
        // All cases share one root, and each README is created as an empty file.
        ASSERT_TRUE(QDir(r).mkpath(c.programDir));
        if (c.readme) {
            const QString file = r + "/" + c.readme;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(AboutDialog::documentationDirectory(r + "/" + c.programDir),
                  c.expected ? r + "/" + c.expected : QString());
    }
}

// The panel runs the one reading of a status word: item i of every list, in every layout,
// ticked exactly when StatusLayout says so.
TEST_F(StartupTest, StatusListsTickWhatTheWordSays) {
    TMainForm& f = form();
    ModulePanels& panels = f.Panels();
    // A registry with all seven attenuators marked as cubes, so that looping over both registries
    // covers both attenuator layouts.
    ModuleRegistry cubes;
    for (int a = 0; a < 7; ++a) {
        cubes.attenuator(a).IsCube = true;
    }
    for (const bool cube : {false, true}) {
        for (const ModuleId id : kAllModuleIds) {
            const auto kind = StatusLayout::kindOf(id, cube ? cubes : ModuleRegistry{});
            // Modules without a status list have no kind and are skipped.
            if (!kind) {
                continue;
            }
            panels.setStatusLayout(id, *kind);
            QListWidget* box = panels.panel(id).statusBox;
            // The all-ones word and a final 0 are included, so ticks must also be cleared, not
            // only set.
            for (const std::int32_t word : {0x3F0, 195, 16, 1 << 21, 1 << 25, -1, 0}) {
                f.Display().statusSampled({.module = id, .word = word, .replied = true});
                QStringList ticked;
                for (int i = 0; i < box->count(); ++i) {
                    if (box->item(i)->checkState() == Qt::Checked) {
                        // The caption, without the mark a fault bit has beside it.
                        ticked << box->item(i)->data(Qt::AccessibleTextRole).toString();
                    }
                }
                EXPECT_EQ(ticked, StatusLayout::setBits(*kind, word))
                    << box->objectName().toStdString() << " " << word;
            }
        }
    }
}

TEST_F(StartupTest, SpaceGivesManualPortSelectionEvenWithLeftShift) {
    // A pseudo-terminal linked into the port directory as port 7.
    PtyPeer peer;
    dir.link(7, peer.pty.slavePath());
    keys.space = {true};
    keys.leftShift = {true};
    // With both keys held, space wins and manual selection follows, not demo mode.
    pickPort(7);
    TMainForm& f = form();
    // A line written before start-up, so the clearing done by the read-back can be seen.
    f.ResponseList->appendLine("(10:00:00.000) before", Qt::black);
    f.StartupInit();
    ASSERT_NE(f.ComPort(), nullptr);
    TWZComPort& port = *f.ComPort();
    EXPECT_TRUE(port.Opened());
    EXPECT_EQ(port.Port(), 7);
    // Once opened, the port ends replies on "\r" and hides errors.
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
    // No discovery: the read-back shows no panel, asks nothing, clears the terminal and sizes
    // the designed area to the terminal group; the window is as wide as its status bar needs.
    EXPECT_TRUE(visiblePanels(f).empty());
    // With no panel shown, only the terminal group's 369 pixels remain. The window is still as
    // wide as its status bar needs.
    EXPECT_EQ(f.Area().designSize().width(), 369);
    EXPECT_EQ(f.width(), std::min(std::max(369, f.StatusBar().wholeWidth()),
                                  f.screen()->availableGeometry().width()));
    EXPECT_GT(f.width(), 369);
    EXPECT_TRUE(f.ResponseList->toPlainText().isEmpty());
    // Nothing was written to the unit.
    EXPECT_EQ(peer.readFor(), "");
}

TEST_F(StartupTest, CancelledPortDialogInManualModeEndsTheProgram) {
    // Space held, and the dialog is cancelled because no handler is set.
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
    PtyPeer peer;
    // Demo mode still asks for a port through the dialog.
    dir.link(1, peer.pty.slavePath());
    keys.leftShift = {true};
    pickPort(1);
    TMainForm& f = form();
    f.ResponseList->appendLine("(10:00:00.000) before", Qt::black);
    f.StartupInit();
    EXPECT_TRUE(f.DemoMode());
    EXPECT_EQ(prompts.textsOf("inform"), std::vector<QString>{"Entering Demo Mode"});
    EXPECT_EQ(prompts.textsOf("dialog").size(), 1u);
    EXPECT_FALSE(f.HistoryWindow().HistoryButton->isEnabled()) << "no unit, no history";
    EXPECT_EQ(f.windowTitle(), QString(" Software Ver: %1 ComPort: Demo").arg(TAVRO_VERSION));
    EXPECT_TRUE(f.TaskTimer->isActive());
    EXPECT_FALSE(f.StatusTimer->isActive());
    EXPECT_TRUE(f.ComPort()->ShowErrors());
    EXPECT_EQ(f.ComPort()->EndOfResponse(), "");
    EXPECT_EQ(quits, 0);
    // The read-back only sets the caption: no panel, no query, the designed width, the
    // terminal as it was.
    EXPECT_TRUE(visiblePanels(f).empty());
    EXPECT_EQ(f.Area().designSize().width(), 1775);
    // The status bar's mode field names demo mode.
    EXPECT_EQ(f.StatusBar().field(UnitStatusBar::Field::Mode), "Demo mode");
    EXPECT_EQ(f.ResponseList->toPlainText(), "(10:00:00.000) before");
    EXPECT_EQ(peer.readFor(), "");
}

TEST_F(StartupTest, NothingFoundAndYesRestartsWithoutArguments) {
    // Neither key is held, so discovery runs on the empty directory, finds nothing, and the box is
    // answered Yes.
    keys.space = {false};
    keys.leftShift = {false};
    prompts.answers = {Prompts::Answer::Yes};
    TMainForm& f = form(StartupOptions::parse({"-log"}));
    bool logOpenAtStart = true;
    bool portAtStart = true;
    // Reads the form's state at the instant the new process is launched.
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
    // Two pauses: 2000 ms after discovery and 500 ms before the restart.
    EXPECT_EQ(slept, (std::vector<int>{2000, 500}))
        << "the pause after discovery, then before restart";
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(f.TaskTimer->isActive());
}

// A [Ports] entry that was left out may be why nothing was found: the box's details say so
// under their own heading, after the ports tried.
TEST_F(StartupTest, NothingFoundNamesTheSettingsEntriesLeftOut) {
    // A settings file with one [Ports] entry whose value is not an address.
    QTemporaryDir config;
    QDir(config.path()).mkpath("Tavro");
    QFile file(config.path() + "/Tavro/TavroModuleApp.conf");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Ports]\n13=bogus\n");
    file.close();
    QProcessEnvironment env;
    env.insert("TAVRO_PORT_DIR", QString::fromStdString(dir.path()));
    env.insert("XDG_CONFIG_HOME", config.path());
    table = PortTable::fromEnvironment(env);
    ASSERT_EQ(table->settingsProblems().size(), 1);
    // Answering No ends the program after the one box.
    prompts.answers = {Prompts::Answer::No};
    form().StartupInit();
    ASSERT_EQ(prompts.boxes.size(), 1u);
    const QString details = prompts.boxes[0].details;
    // The details list the ports tried first, then the unused settings under their own heading.
    EXPECT_TRUE(details.startsWith("Ports tried:\n")) << details.toStdString();
    EXPECT_TRUE(details.endsWith("\n\nSettings not used:\n- " + table->settingsProblems()[0]))
        << details.toStdString();
    EXPECT_TRUE(details.contains("13=bogus: not an address")) << details.toStdString();
}

TEST_F(StartupTest, NothingFoundAndNoEndsOrEntersDemoWithLeftShiftHeldThen) {
    // The first left-shift query, at start, is false, so discovery runs. The second query, at the
    // question, decides between exit and demo.
    const struct {
        bool shiftAtQuestion;
        bool demo;
        int quits;
    } cases[] = {{false, false, 1}, {true, true, 0}};
    for (const auto& c : cases) {
        // Each case starts from fresh prompts, counters and keys; form() replaces the window.
        prompts = ScriptedWidgetPrompts();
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
    // Left shift leads to demo mode, so start-up ends without any box that would need an answer.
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
    // The one file is the log written by the first form; the second form added none.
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
    // show() does not run start-up itself; it runs once events are processed, and a second show
    // does not run it again.
    EXPECT_TRUE(prompts.boxes.empty()) << "start-up waits for the event loop";
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.textsOf("dialog").size(), 1u);
    f.hide();
    f.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.textsOf("dialog").size(), 1u);
}

// What SIGTERM and SIGINT ask for: asked inside start-up's port dialog, the window stays until
// start-up has ended, then closes as the operator's close does (the log closed with it).
TEST_F(StartupTest, ACloseAskedForDuringStartUpWaitsForItsEnd) {
    keys.leftShift = {true};
    TMainForm& f = form(StartupOptions::parse({"-log"}));
    bool openWhileAsked = false;
    // Asks for a close while inside start-up's dialog, lets pending events run, and notes that the
    // window and log are still open. Returning false cancels the dialog, and with left shift held
    // start-up goes on to demo mode.
    prompts.onDialog = [&](QDialog&) {
        f.requestClose();
        QCoreApplication::processEvents();
        openWhileAsked = f.isVisible() && f.DebugLogEnabled();
        return false;
    };
    f.show();
    QElapsedTimer clock;
    clock.start();
    // Events are processed in 10 ms slices until the window is hidden or 30 s have passed.
    while (f.isVisible() && clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_FALSE(f.isVisible());
    EXPECT_TRUE(openWhileAsked) << "nothing closes inside start-up's box";
    EXPECT_TRUE(f.windowTitle().endsWith("ComPort: Demo")) << "start-up ran to its end";
    EXPECT_FALSE(f.DebugLogEnabled());
    // The close comes through the window itself, not the quit callback.
    EXPECT_EQ(quits, 0);
}

TEST(ProgressWindow, TextsShrinkToFitTheFixedWindowAndGrowBack) {
    TTavroWindow1 w;
    const QString longList = "Modules found: LSC,Aperture,AT,A0,A1,A2,A3,A4,A5,TL,Laser AT,RP,FW,"
                             "Module Controller";
    // A long list shrinks the label's font to fit, between 8 and 13 pixels. A short text brings it
    // back to the full 13.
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
    ScriptedWidgetPrompts prompts;
    TranscriptView box(prompts);
    ResponseListSink sink(box);
    // Sent lines are black and replies are green (0, 128, 0); a reply's text is shown as plain
    // text, not markup.
    sink.setLine(TranscriptSink::Line::Sent);
    sink.appendLine("(10:00:00.000) ;SL:HM");
    sink.setLine(TranscriptSink::Line::Reply);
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
    // /proc accepts no new files, so the log cannot be created there.
    ASSERT_TRUE(QDir::setCurrent("/proc"));
    TMainForm& g = form(StartupOptions::parse({"-log"}), "tester");
    g.StartupInit();
    // The working directory is restored before any assertion can end the test early.
    QDir::setCurrent(cwd.path());
    EXPECT_FALSE(g.DebugLogEnabled());
    const auto warnings = prompts.textsOf("warn");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].contains("could not be created"));
    EXPECT_TRUE(g.TaskTimer->isActive()) << "start-up went on";
}
