// What the main window shows when something is wrong, on the simulated unit: status lists that
// got no reply, fault and limit bits, the bar of a silent unit, the status bar, and a window that
// fits a screen narrower than the row of panels.
//
// The session does not yet tell its observers when the whole unit falls silent or answers
// again, how many commands wait or how many scripts are connected: these tests tell the window's
// display themselves (UnitDisplay::unitSilenceChanged, waitingChanged, scriptClientsChanged),
// at the moment the session's polls show it.
#include "../serial/FakeSerialServer.h"
#include "EntryField.h"
#include "HelpMenu.h"
#include "HistoryOpener.h"
#include "ModulePanels.h"
#include "NullServices.h"
#include "PortDir.h"
#include "QtPrinters.h"
#include "ScriptedWidgetPrompts.h"
#include "StartUpOver.h"
#include "TMainForm.h"
#include "TerminalPanel.h"
#include "TranscriptView.h"
#include "UnitControl.h"
#include "control/UnitSession.h"
#include "panels/PanelArea.h"
#include "panels/SilenceBar.h"
#include "panels/UnitDisplay.h"
#include "panels/UnitStatusBar.h"
#include "sim/Simulator.h"

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace tavro;
using namespace tavro::test;

namespace {

// Upper bound in milliseconds for each QTest::qWaitFor here, since start-up and polls run on the
// event loop in real time.
constexpr int kWaitMs = 30000;
using Field = UnitStatusBar::Field;

// Every sample and every poll the session publishes, in order.
class PollWatch : public SessionObserver {
public:
    // Both callbacks only append, so samples and polls keep the session's order and grow for the
    // life of the watch; a test that builds a new form resets the watch first.
    void statusSampled(const StatusSample& sample) override { samples.push_back(sample); }
    void pollEnded(const std::vector<StatusSample>& poll) override { polls.push_back(poll); }

    // The first sample without a readable reply of `id` since its last one; nothing while it
    // replies.
    std::optional<StatusSample> silentSince(ModuleId id) const {
        // Walks every sample of id in order; a good reply clears the result and the first bad one
        // after it is kept. For example, replies at t1, none at t2 and t3 give t2; a good reply at
        // t4 then gives nothing. An unreadable reply counts as no reply.
        std::optional<StatusSample> since;
        for (const StatusSample& s : samples) {
            if (s.module != id) {
                continue;
            }
            if (s.replied && !s.unreadable) {
                since.reset();
            } else if (!since) {
                since = s;
            }
        }
        return since;
    }

    std::vector<StatusSample> samples;
    std::vector<std::vector<StatusSample>> polls;
};

// Linear search by module. The pointer points into poll and is valid only while that vector lives;
// it is null when the poll did not ask that module.
const StatusSample* sampleOf(const std::vector<StatusSample>& poll, ModuleId id) {
    const auto it = std::find_if(poll.begin(), poll.end(),
                                 [id](const StatusSample& s) { return s.module == id; });
    return it == poll.end() ? nullptr : &*it;
}

// Local time of day with seconds, the form that the window's no-reply, silence and poll texts are
// compared in.
QString clock(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString("hh:mm:ss");
}

// The simulator's pseudo-terminal path for its unit port, which the window's texts show in
// parentheses after the port name.
QString slave(const sim::Simulator& sim) {
    return QString::fromStdString(sim.slavePath(sim.unitPort()));
}

// Members are destroyed in reverse order, so the form goes before the watch, prompts and simulator
// that it uses.
class WindowDisplayTest : public ::testing::Test {
protected:
    // The panel on the simulated unit (the port directory's COM1, or `table`), once start-up is
    // over and a first poll has ended.
    TMainForm& start(sim::UnitConfig config) {
        startSim(std::move(config));
        return startPanel();
    }
    void startSim(sim::UnitConfig config) {
        // The same string that startPanel's accessCode callback returns, so the form and the
        // simulated unit agree.
        config.accessCode = "7654321";
        sim = std::make_unique<sim::Simulator>(dir.path(), std::move(config), 1);
        std::string error;
        EXPECT_TRUE(sim->start(&error)) << error;
    }
    TMainForm& startPanel(std::optional<PortTable> table = {}, PortDiagnostics::Roots roots = {}) {
        // Replaces any earlier form. Sleep and quit do nothing, so the test owns the timing and a
        // quit request does not end the test run.
        form = std::make_unique<TMainForm>(
            MainFormEnvironment{.prompts = prompts,
                                .keys = keys,
                                .launcher = launcher,
                                .portTable = table.value_or(PortTable(dir.path())),
                                .accessCode = [] { return std::optional<std::string>("7654321"); },
                                .sleep = [](int) {},
                                .quit = [] {},
                                .scanTimings = PortScan::Timings{300, 300},
                                .portRoots = roots});
        // Registered before show, so the watch sees the first poll that the wait below depends on.
        form->Session().addObserver(&watch);
        form->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return startUpOver(*form); }, kWaitMs));
        // Start-up being over is not enough; callers read samples, so at least one full poll must
        // have ended.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !watch.polls.empty(); }, kWaitMs));
        return *form;
    }

    // The first poll from now on of which `wanted` holds.
    std::vector<StatusSample>
    waitForPoll(const std::function<bool(const std::vector<StatusSample>&)>& wanted) {
        // Polls that ended before the call are skipped, so the result reflects the state set just
        // before it.
        const std::size_t from = watch.polls.size();
        std::optional<std::size_t> found;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (std::size_t i = from; i < watch.polls.size(); ++i) {
                    if (wanted(watch.polls[i])) {
                        found = i;
                        return true;
                    }
                }
                return false;
            },
            kWaitMs));
        // On a timeout the EXPECT above fails and an empty poll comes back, which callers catch
        // with ASSERT_FALSE on empty().
        return found ? watch.polls[*found] : std::vector<StatusSample>{};
    }

    // An empty poll never counts, so all(poll, false) needs at least one sample and no reply from
    // any module.
    static bool all(const std::vector<StatusSample>& poll, bool replied) {
        return !poll.empty() && std::all_of(poll.begin(), poll.end(), [replied](const auto& s) {
            return s.replied == replied;
        });
    }

    // Modules in kAllModuleIds order whose panel has a status list; the other panels have no list
    // to check.
    std::vector<ModuleId> listed() {
        std::vector<ModuleId> out;
        for (const ModuleId id : kAllModuleIds) {
            if (form->Panels().panel(id).statusBox) {
                out.push_back(id);
            }
        }
        return out;
    }

    // The list shows `word` as a reply: every item enabled and ticked for its bit.
    void expectFresh(ModuleId id, std::int32_t word) {
        StatusList& list = *form->Panels().panel(id).statusBox;
        SCOPED_TRACE(list.objectName().toStdString());
        EXPECT_TRUE(list.known());
        EXPECT_FALSE(list.noReplyLabel()->isVisible());
        EXPECT_TRUE(list.accessibleDescription().isEmpty());
        // Every item must be enabled, with its tick taken from StatusLayout::ticked for this word
        // and row.
        for (int i = 0; i < list.count(); ++i) {
            EXPECT_TRUE(list.item(i)->flags() & Qt::ItemIsEnabled) << i;
            EXPECT_EQ(list.item(i)->checkState(),
                      StatusLayout::ticked(word, i) ? Qt::Checked : Qt::Unchecked)
                << i;
        }
    }

    // The list shows no word: every item greyed out and neither set nor clear, and since when.
    void expectUnknown(ModuleId id, std::int64_t sinceMs) {
        StatusList& list = *form->Panels().panel(id).statusBox;
        SCOPED_TRACE(list.objectName().toStdString());
        EXPECT_FALSE(list.known());
        // The label, the accessible description and the greyed items must all carry this same
        // since time.
        const QString since = "No reply since " + clock(sinceMs);
        EXPECT_TRUE(list.noReplyLabel()->isVisible());
        EXPECT_EQ(list.noReplyLabel()->text(), since);
        EXPECT_EQ(list.accessibleDescription(), since) << "what a screen reader hears";
        for (int i = 0; i < list.count(); ++i) {
            EXPECT_FALSE(list.item(i)->flags() & Qt::ItemIsEnabled) << i;
            EXPECT_EQ(list.item(i)->checkState(), Qt::PartiallyChecked) << i;
        }
        // An unknown list must not leave its panel title marked from an earlier word.
        EXPECT_FALSE(form->Panels().panel(id).group->marked());
    }

    PortDir dir;
    std::unique_ptr<sim::Simulator> sim;
    ScriptedWidgetPrompts prompts;
    NoKeys keys;
    NoLauncher launcher;
    PollWatch watch;
    std::unique_ptr<TMainForm> form;
};

} // namespace

TEST_F(WindowDisplayTest, SilentUnitShowsEveryListUnknownAndTheBarUntilItAnswersAgain) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    // Starts from a fully answered poll, so the silence below begins from a known good state.
    waitForPoll([](const auto& poll) { return all(poll, true); });
    EXPECT_TRUE(f.Silence().isHidden());

    sim->setSilent(true);
    const auto silent = waitForPoll([](const auto& poll) { return all(poll, false); });
    ASSERT_FALSE(silent.empty());
    for (const ModuleId id : listed()) {
        const auto since = watch.silentSince(id);
        ASSERT_TRUE(since);
        // Each list's since time must be the first unanswered sample of its own module, as
        // silentSince finds it.
        expectUnknown(id, since->timeMs);
    }
    // silent.front() is the first sample of the first all-silent poll, and its time is the one the
    // bar must name.
    f.Display().unitSilenceChanged(true, silent.front().timeMs);
    EXPECT_TRUE(f.Silence().isVisible());
    EXPECT_EQ(f.Silence().text(), QString("The unit does not answer since %1 on COM1 (%2)")
                                      .arg(clock(silent.front().timeMs), slave(*sim)));
    EXPECT_EQ(f.Silence().y(), 0) << "across the top of the window";
    EXPECT_EQ(f.Silence().width(), f.width());

    // Each poll without reply keeps the time of the first.
    waitForPoll([](const auto& poll) { return all(poll, false); });
    for (const ModuleId id : listed()) {
        expectUnknown(id, watch.silentSince(id)->timeMs);
    }

    sim->setSilent(false);
    const auto back = waitForPoll([](const auto& poll) { return all(poll, true); });
    ASSERT_FALSE(back.empty());
    for (const StatusSample& s : back) {
        expectFresh(s.module, s.word);
    }
    // The bar hides once the test reports the unit answering again, and the poll field moves on.
    f.Display().unitSilenceChanged(false, back.front().timeMs);
    EXPECT_TRUE(f.Silence().isHidden());
    // The poll field takes the time of the poll's last sample.
    EXPECT_EQ(f.StatusBar().field(Field::Poll), "Last poll " + clock(back.back().timeMs));
}

TEST_F(WindowDisplayTest, AModuleWithoutAReadableReplyIsUnknownWhileTheOthersAnswer) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    // Each of A0 and A2 is made silent once and garbled once. A2's sample keeps its previous
    // nonzero word, so its list must still turn unknown rather than show that word.
    const struct {
        const char* address;
        ModuleId id;
        bool keepsItsWord; // a hexadecimal attenuator's poll keeps its previous word
        bool garbled;      // a reply that does not read, else none
    } cases[] = {
        {"A0", ModuleId::A0, false, false},
        {"A2", ModuleId::A2, true, false},
        {"A0", ModuleId::A0, false, true},
        {"A2", ModuleId::A2, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + (c.garbled ? " garbled" : " silent"));
        // Each case starts from a poll where every module replied; its word for c.id is the one
        // the kept word is compared with.
        const auto before = waitForPoll([](const auto& poll) { return all(poll, true); });
        const std::int32_t word = sampleOf(before, c.id)->word;
        if (c.garbled) {
            // Aims the fault at this module's status query alone, so only its reply arrives
            // unreadable.
            sim->aimReplyFaults(std::string(";") + c.address + ":SS?");
            sim->garbleNextReply("zz");
        } else {
            ASSERT_TRUE(sim->setModuleSilent(c.address, true));
        }
        const auto poll = waitForPoll([&](const auto& p) {
            const StatusSample* s = sampleOf(p, c.id);
            // A poll of the same size as the one before asked every module, so the other modules'
            // samples can be checked in this same poll.
            return s && (c.garbled ? s->unreadable : !s->replied) && p.size() == before.size();
        });
        ASSERT_FALSE(poll.empty());
        const StatusSample& mute = *sampleOf(poll, c.id);
        if (c.keepsItsWord) {
            ASSERT_NE(word, 0);
            EXPECT_EQ(mute.word, word) << "the poll kept the word; the list must not show it";
        }
        expectUnknown(c.id, watch.silentSince(c.id)->timeMs);
        for (const StatusSample& s : poll) {
            if (s.module != c.id) {
                EXPECT_TRUE(s.replied && !s.unreadable);
                expectFresh(s.module, s.word);
            }
        }
        EXPECT_TRUE(f.Silence().isHidden()) << "the unit answers";
        EXPECT_EQ(f.StatusBar().field(Field::Poll), "Last poll " + clock(poll.back().timeMs))
            << "every module was asked";

        // Also run for the garbled cases, so each case ends with the module answering and the next
        // case's first wait can succeed.
        ASSERT_TRUE(sim->setModuleSilent(c.address, false));
        const auto again = waitForPoll([&](const auto& p) {
            const StatusSample* s = sampleOf(p, c.id);
            return s && s->replied && !s->unreadable;
        });
        ASSERT_FALSE(again.empty());
        expectFresh(c.id, sampleOf(again, c.id)->word);
    }
}

TEST_F(WindowDisplayTest, FaultAndLimitBitsStandOutWithAMarkAndTheirPanelsTitleIsMarked) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    // The colour the marked item's text and its panel title must use exactly.
    const QColor red(0xb0, 0x00, 0x00);
    const struct {
        const char* address;
        ModuleId id;
        int bit;
        const char* caption;
        const char* description;
    } cases[] = {
        {"A0", ModuleId::A0, 8, "Motor Stalled", "fault"},
        {"TL", ModuleId::TubeLens, 9, "Motor Error", "fault"},
        {"A2", ModuleId::A2, 4, "Motor Fault", "fault"}, // the hexadecimal cube
        {"A4", ModuleId::A4, 7, "Limit B", "limit reached"},
    };
    for (const auto& c : cases) {
        // One bit per module; for example, bit 8 gives the word 256 and bit 4 gives 16.
        ASSERT_TRUE(sim->setStatusBits(c.address, 1 << c.bit)) << c.address;
    }
    // Waits for one poll in which all four modules replied with their bit ticked, so every panel
    // is checked against the same poll.
    const auto poll = waitForPoll([&](const auto& p) {
        return std::all_of(std::begin(cases), std::end(cases), [&](const auto& c) {
            const StatusSample* s = sampleOf(p, c.id);
            return s && s->replied && StatusLayout::ticked(s->word, c.bit);
        });
    });
    ASSERT_FALSE(poll.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const ModulePanels::Panel& p = f.Panels().panel(c.id);
        for (int i = 0; i < p.statusBox->count(); ++i) {
            const QListWidgetItem* item = p.statusBox->item(i);
            // Unmarked items show only their caption; the item at c.bit alone carries the mark,
            // the red text and a description.
            const QString caption = StatusLayout::captions(p.statusBox->kind()).at(i);
            const bool marked = i == c.bit;
            EXPECT_EQ(item->text(), marked ? caption + " " + StatusList::kMark : caption) << i;
            EXPECT_EQ(item->foreground().color() == red, marked) << i;
            EXPECT_EQ(item->data(Qt::AccessibleDescriptionRole).toString(),
                      marked ? c.description : "")
                << i;
        }
        // A screen reader hears the caption, the state and what it means.
        QAccessibleInterface* cell =
            QAccessible::queryAccessibleInterface(p.statusBox)->child(c.bit);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->text(QAccessible::Name), c.caption);
        EXPECT_EQ(cell->text(QAccessible::Description), c.description);
        EXPECT_TRUE(cell->state().checked);
        EXPECT_TRUE(p.group->marked());
        EXPECT_EQ(p.group->accessibleDescription(), QString("Needs attention: ") + c.caption);
        // The title stands on a red field.
        const QImage image = p.group->grab(p.group->titleRect()).toImage();
        int redPixels = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                redPixels += image.pixelColor(x, y) == red ? 1 : 0;
            }
        }
        EXPECT_GT(redPixels, image.width() * image.height() / 2);
    }
    // Modules that got no bits must stay unmarked.
    for (const ModuleId id : {ModuleId::A1, ModuleId::A3, ModuleId::Polarizer}) {
        EXPECT_FALSE(f.Panels().panel(id).group->marked()) << index(id);
    }

    // Clearing the bits with 0 must take the mark, the colour and the description off the same
    // items.
    for (const auto& c : cases) {
        ASSERT_TRUE(sim->setStatusBits(c.address, 0));
    }
    const auto cleared = waitForPoll([&](const auto& p) {
        return std::all_of(std::begin(cases), std::end(cases), [&](const auto& c) {
            const StatusSample* s = sampleOf(p, c.id);
            return s && s->replied && !StatusLayout::ticked(s->word, c.bit);
        });
    });
    ASSERT_FALSE(cleared.empty());
    for (const auto& c : cases) {
        const ModulePanels::Panel& p = f.Panels().panel(c.id);
        EXPECT_FALSE(p.group->marked()) << c.address;
        EXPECT_TRUE(p.group->accessibleDescription().isEmpty());
        EXPECT_EQ(p.statusBox->item(c.bit)->text(), c.caption);
        EXPECT_NE(p.statusBox->item(c.bit)->foreground().color(), red);
    }
}

TEST_F(WindowDisplayTest, StatusItemsChangeWithNeitherClickNorSpaceAndStillReadTheirState) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    // Stops polling and waits for any poll in flight, so that no new word can change the list
    // during the clicks.
    f.StatusTimer->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.Control().UpdatingStatus(); }, kWaitMs));
    StatusList& list = *f.Panels().panel(ModuleId::A0).statusBox;
    const std::int32_t word = f.Control().StatusWord(ModuleId::A0);
    expectFresh(ModuleId::A0, word);
    ASSERT_NE(word, 0) << "some bits are set at rest";
    // Count taken before the clicks; an equal count afterwards shows that no input reached the
    // unit.
    const std::size_t sent = sim->received(1).size();
    // Any edit to the list's model by the clicks or keys would emit dataChanged.
    QSignalSpy changes(list.model(), &QAbstractItemModel::dataChanged);

    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    for (int i = 0; i < list.count(); ++i) {
        // On the box at the item's left, on the caption, twice, then Space on it.
        const QRect r = list.visualItemRect(list.item(i));
        // 8 pixels in from the item's left edge, on the tick box, where a click would normally
        // toggle it.
        const QPoint box(r.left() + 8, r.center().y());
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, box);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, box);
        list.setFocus();
        list.setCurrentRow(i);
        QTest::keyClick(&list, Qt::Key_Space);
        QTest::keyClick(&list, Qt::Key_Select);
    }
    EXPECT_EQ(changes.count(), 0);
    expectFresh(ModuleId::A0, word);
    EXPECT_TRUE(list.selectedItems().isEmpty()) << "an indicator has nothing to choose";
    // Lets any queued write reach the simulator before counting.
    QApplication::processEvents();
    EXPECT_EQ(sim->received(1).size(), sent) << "nothing goes to the unit";

    // The cells still report checkable and the ticked state of word, so a screen reader hears the
    // state that the user cannot change.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&list);
    ASSERT_EQ(iface->childCount(), list.count());
    for (int i = 0; i < list.count(); ++i) {
        const QAccessible::State state = iface->child(i)->state();
        EXPECT_TRUE(state.checkable) << i;
        EXPECT_EQ(static_cast<bool>(state.checked), StatusLayout::ticked(word, i)) << i;
        EXPECT_EQ(iface->child(i)->text(QAccessible::Name), list.item(i)->text()) << i;
    }
}

TEST_F(WindowDisplayTest, StatusBarNamesThePortTheUnitAndWhetherItIsSimulated) {
    QTemporaryDir byId;
    const QString adapter = "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    PortDir emptyDir;
    std::unique_ptr<FakeSerialServer> server;
    enum class Via { Directory, ById, Network };
    const struct {
        const char* name;
        bool laserController;
        Via port;
    } cases[] = {
        {"the simulator", true, Via::Directory},
        {"a USB adapter's by-id name", false, Via::ById},
        {"a network serial server", true, Via::Network},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a new simulator and form; the watch is reset so that polls of the last
        // form cannot end startPanel's wait.
        form.reset();
        watch = {};
        sim::UnitConfig unit = sim::UnitConfig::demoUnit();
        unit.laserController = c.laserController;
        std::optional<PortTable> table;
        PortDiagnostics::Roots roots;
        // The by-id root is a temporary directory, empty unless a case adds a link to it.
        roots.serialById = byId.path().toStdString();
        if (c.port == Via::Network) {
            // Port 5 leads to a raw TCP server on 127.0.0.1 that hands each line to the unit.
            server = std::make_unique<FakeSerialServer>(
                FakeSerialServer::Mode::Raw,
                [this](FakeSerialServer::Peer& peer, const FakeSerialServer::Event& e) {
                    if (const auto reply = sim->ask(e.line)) {
                        peer.send(*reply + "\r");
                    }
                });
            // An empty port directory, so port 5 resolves only through the network address set
            // next.
            table = PortTable(emptyDir.path());
            table->setAddress(5, server->address());
        }
        startSim(unit);
        const QString pty = slave(*sim);
        if (c.port == Via::ById) {
            // The link points at the simulator's pseudo-terminal, so COM1 is shown with both the
            // device path and the by-id name.
            ASSERT_TRUE(QFile::link(pty, byId.filePath(adapter)));
        }
        TMainForm& f = startPanel(table, roots);

        // For the by-id case the expected text is COM1, the pty path in parentheses, then by-id/
        // and the link name.
        const QString port =
            c.port == Via::Network
                ? QString("COM5 (%1)").arg(QString::fromStdString(server->address()))
            : c.port == Via::ById ? QString("COM1 (%1) by-id/%2").arg(pty, adapter)
                                  : QString("COM1 (%1)").arg(pty);
        EXPECT_EQ(f.StatusBar().field(Field::Port), port);
        EXPECT_EQ(f.StatusBar().field(Field::Unit), c.laserController
                                                        ? "Laser System Controller,20417,2.1.04"
                                                        : "no laser controller");
        EXPECT_EQ(f.StatusBar().field(Field::Mode), c.port == Via::Network ? "" : "Simulated unit")
            << "a pseudo-terminal behind the port is the simulator";
        EXPECT_TRUE(f.StatusBar().field(Field::Poll).startsWith("Last poll "));
        // The test reports these counts to the display itself, and the status bar must show them.
        f.Display().waitingChanged(3);
        f.Display().scriptClientsChanged(2);
        EXPECT_EQ(f.StatusBar().field(Field::Waiting), "Commands waiting: 3");
        EXPECT_EQ(f.StatusBar().field(Field::Scripts), "Scripts connected: 2");

        // Reachable by assistive technology: a status bar that reads its fields.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&f.StatusBar());
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::StatusBar);
        QStringList fields{port, f.StatusBar().field(Field::Unit), f.StatusBar().field(Field::Poll),
                           "Commands waiting: 3", "Scripts connected: 2"};
        if (c.port != Via::Network) {
            fields << "Simulated unit";
        }
        // The name joins the fields with "; ", and the mode field appears only when it is not
        // empty.
        EXPECT_EQ(iface->text(QAccessible::Name), fields.join("; "));
        // The window opens as wide as the status bar asks, where the screen has the room; at
        // that width every field is whole.
        const int frame = f.frameGeometry().width() - f.width();
        // Expected width: the larger of the design width and the bar's whole width, capped by the
        // screen width less the frame. For example, design 1000, bar 1200, screen 1100 and frame
        // 10 give min(1200, 1090) = 1090.
        EXPECT_EQ(f.width(),
                  std::min(std::max(f.Area().designSize().width(), f.StatusBar().wholeWidth()),
                           f.screen()->availableGeometry().width() - frame));
        // Widens the window to the bar's whole width if the screen capped it, then waits until the
        // layout has given the bar that width.
        f.resize(std::max(f.width(), f.StatusBar().wholeWidth()), f.height());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return f.StatusBar().width() >= f.StatusBar().wholeWidth(); }, kWaitMs));
        QApplication::processEvents();
        for (auto* label : f.StatusBar().findChildren<QLabel*>()) {
            if (label->isVisible()) {
                // A trailing ellipsis would mean the label's text was cut to fit.
                EXPECT_FALSE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
            }
        }
        // Tears down the form first, since it holds the port, then the server, whose handler calls
        // sim->ask, and only then the simulator.
        QFile::remove(byId.filePath(adapter));
        form.reset();
        server.reset();
        sim.reset();
    }
}

TEST_F(WindowDisplayTest,
       TheWindowFitsTheScreenScrollsToEveryPanelAndATallerOneGrowsTheTranscript) {
    TMainForm& f = start(sim::UnitConfig::demoUnit());
    // No polls run while the layout is measured.
    f.StatusTimer->stop();
    const QRect room = f.screen()->availableGeometry();
    ASSERT_LT(room.width(), 2116) << "the test screen is narrower than the row of panels";
    EXPECT_LE(f.frameGeometry().width(), room.width());
    // The canvas keeps the designed width, so the area must scroll sideways to show every panel.
    EXPECT_GE(f.Area().canvas().width(), 2116);
    EXPECT_EQ(f.Panels().panel(ModuleId::ModuleController).group->geometry(),
              QRect(1939, 0, 157, 143))
        << "the designed panels keep their sizes and positions";

    // Tab reaches every control, and each one it reaches is scrolled into view.
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.Panels().SlitXPosEdit->setFocus(Qt::TabFocusReason);
    QWidget* viewport = f.Area().viewport();
    std::set<QWidget*> reached;
    // At most 200 Tab presses; the loop ends when focus comes back to a widget already reached,
    // that is, after one full cycle.
    for (int i = 0; i < 200 && !reached.count(QApplication::focusWidget()); ++i) {
        QWidget* at = QApplication::focusWidget();
        reached.insert(at);
        // The scroll area itself and widgets outside its viewport are only passed through, not
        // checked for visibility.
        if (at->isAncestorOf(viewport) || !viewport->isAncestorOf(at)) {
            QTest::keyClick(at, Qt::Key_Tab);
            continue; // the status bar's Help button
        }
        // The widget's rectangle in viewport coordinates must lie wholly inside the viewport.
        const QRect shown(at->mapTo(viewport, QPoint(0, 0)), at->size());
        EXPECT_TRUE(viewport->rect().contains(shown))
            << at->objectName().toStdString() << " at " << shown.x() << "," << shown.y();
        QTest::keyClick(at, Qt::Key_Tab);
    }
    for (const ModuleId id : kAllModuleIds) {
        const ModulePanels::Panel& p = f.Panels().panel(id);
        if (p.statusBox) {
            EXPECT_TRUE(reached.count(p.statusBox)) << index(id);
        }
    }
    EXPECT_TRUE(reached.count(f.Panels().IllumAdj2)) << "the rightmost panel";

    // A taller window gives the room to the transcript; the panels stay as they are.
    const int transcript = f.ResponseList->height();
    const QRect terminal = f.TerminalBoxgrp->geometry();
    const int history = f.HistoryWindow().HistoryButton->y();
    const QRect polarizer = f.Panels().panel(ModuleId::Polarizer).group->geometry();
    f.resize(f.width(), f.height() + 200);
    // All 200 extra pixels must go to the transcript, with the terminal box and the history button
    // following its bottom.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.ResponseList->height() == transcript + 200; }, kWaitMs))
        << f.ResponseList->height();
    EXPECT_EQ(f.TerminalBoxgrp->geometry(), terminal.adjusted(0, 0, 0, 200));
    EXPECT_EQ(f.HistoryWindow().HistoryButton->y(), history + 200) << "level with its bottom";
    EXPECT_EQ(f.Panels().panel(ModuleId::Polarizer).group->geometry(), polarizer);
    EXPECT_FALSE(f.Area().verticalScrollBar()->isVisible());

    // Back to the designed height, with the bar of a silent unit shown: the terminal is shorter,
    // and still whole without scrolling.
    f.resize(f.width(), f.height() - 200);
    // Showing the silence bar pushes the panel area down by the bar's height, which the transcript
    // must give up.
    f.Display().unitSilenceChanged(true, QDateTime::currentMSecsSinceEpoch());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return f.Area().y() == f.Silence().height() && f.ResponseList->height() < transcript;
        },
        kWaitMs));
    EXPECT_FALSE(f.Area().verticalScrollBar()->isVisible());
    // The terminal box must still end inside the viewport, with no vertical scroll bar.
    EXPECT_LE(f.TerminalBoxgrp->geometry().bottom(), viewport->height());
}
