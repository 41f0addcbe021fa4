// The running panel on the simulated unit serving it to a script on its socket: the script's
// commands share the panel's queue and guard with the operator's controls and the poll.
#include "CommandSet.h"
#include "EntryField.h"
#include "ModuleName.h"
#include "ModulePanels.h"
#include "NullServices.h"
#include "PortDir.h"
#include "QtPrinters.h"
#include "ScriptedWidgetPrompts.h"
#include "StartUpOver.h"
#include "StatusHistory.h"
#include "TMainForm.h"
#include "TPlusSpinEdit.h"
#include "TranscriptView.h"
#include "UnitControl.h"
#include "control/UnitSession.h"
#include "serve/ScriptServer.h"
#include "sim/Simulator.h"
#include "tests/serve/ScriptClient.h"
#include "tools/ctl/PanelSocket.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLocalServer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

using namespace tavro;
using namespace tavro::test;

namespace {

constexpr int kWaitMs = 30000;

// A hexadecimal cube attenuator (A3) that moves slowly enough to be read on its way, the
// aperture, the tube lens, the filter wheel and the module controller.
sim::UnitConfig unit() {
    sim::UnitConfig c;
    c.attenuators[4] = sim::AttenuatorConfig::cube(true, 20.0);
    c.motion.attenuatorSpeed = 10.0;
    c.aperture = true;
    c.tubeLens = true;
    c.filterWheel = true;
    c.filterPosition = 2;
    c.moduleController = true;
    return c;
}

// Counts the session's polls and keeps the words of the last one.
class PollCounter : public SessionObserver {
public:
    void pollEnded(const std::vector<StatusSample>& samples) override {
        ++polls;
        last = samples;
    }
    int polls = 0;
    std::vector<StatusSample> last;
};

class PanelScripts : public ::testing::Test {
protected:
    PanelScripts() : sim(dir.path(), unit(), 1) {
        std::string error;
        EXPECT_TRUE(sim.start(&error)) << error;
        QProcessEnvironment env;
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        form = std::make_unique<TMainForm>(
            MainFormEnvironment{.prompts = prompts,
                                .keys = keys,
                                .launcher = launcher,
                                .portTable = PortTable(dir.path()),
                                .sleep = [](int) {},
                                .quit = [this] { ++quits; },
                                .scanTimings = PortScan::Timings{300, 300},
                                .scriptEnvironment = env});
        form->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return startUpOver(*form) || quits > 0; }, kWaitMs));
        form->Session().addObserver(&counter);
    }
    ~PanelScripts() override {
        if (form) {
            form->Session().removeObserver(&counter);
        }
    }

    std::unique_ptr<ScriptClient> connect() {
        EXPECT_NE(form->ScriptServer(), nullptr);
        if (!form->ScriptServer()) {
            return nullptr;
        }
        auto client = std::make_unique<ScriptClient>(form->ScriptServer()->socketPath());
        EXPECT_TRUE(client->greeted());
        return client;
    }

    std::vector<std::string> lines() const { return sim.received(1); }
    std::size_t count(const std::string& line) const {
        const auto all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }
    // Waits for `n` more polls, the last of them over.
    bool polled(int n) {
        const int target = counter.polls + n;
        return QTest::qWaitFor(
            [&] { return counter.polls >= target && !form->Control().UpdatingStatus(); }, kWaitMs);
    }

    QTemporaryDir runtime;
    PortDir dir;
    sim::Simulator sim;
    ScriptedWidgetPrompts prompts;
    NoKeys keys;
    NoLauncher launcher;
    int quits = 0;
    std::unique_ptr<TMainForm> form;
    PollCounter counter;
};

std::string commandOf(const QJsonObject& reply) {
    return reply["result"]["lines"][0]["command"].toString().toStdString();
}

std::string shown(const QJsonObject& reply) {
    return QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

TEST_F(PanelScripts, ScriptAndOperatorShareTheQueueInArrivalOrderAndNothingGoesTwice) {
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(polled(1));
    QPushButton* home = form->Panels().panel(ModuleId::FilterWheel).homeButton;
    TPlusSpinEdit* a3 = form->Panels().panel(ModuleId::A3).adj;
    constexpr auto kNever = std::numeric_limits<std::int64_t>::min();
    constexpr auto kEver = std::numeric_limits<std::int64_t>::max();

    // Either comes first: the click before the script's request is read, or after the script's
    // command was filed; the poll runs among them every second.
    for (const bool scriptFirst : {true, false}) {
        SCOPED_TRACE(scriptFirst ? "script first" : "operator first");
        const std::size_t from = lines().size();
        const double value = scriptFirst ? 30.0 : 40.0;
        const int id = scriptFirst ? 1 : 2;
        client->request({{"id", id}, {"verb", "set"}, {"module", "A3"}, {"value", value}});
        if (scriptFirst) {
            // Filed once the server has read it: queued or already on the wire.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return form->Control().queue().QueuedCount() > 0 || lines().size() > from; },
                kWaitMs));
        }
        QTest::mouseClick(home, Qt::LeftButton);
        const QJsonObject reply = client->replyTo(id);
        ASSERT_TRUE(reply.contains("result")) << QJsonDocument(reply).toJson().toStdString();
        const std::string command = commandOf(reply);
        ASSERT_FALSE(command.empty());
        ASSERT_TRUE(polled(2));

        const auto all = lines();
        const auto since =
            std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
        EXPECT_EQ(std::count(since.begin(), since.end(), command), 1);
        EXPECT_EQ(std::count(since.begin(), since.end(), ";FW:HM"), 1);
        const auto script = std::find(since.begin(), since.end(), command);
        const auto click = std::find(since.begin(), since.end(), ";FW:HM");
        EXPECT_EQ(script < click, scriptFirst);
        // Nothing else went to A3 but its poll: the control took the value without a command.
        EXPECT_EQ(std::count_if(since.begin(), since.end(),
                                [&](const std::string& l) {
                                    return l.starts_with(";A3:") && !l.ends_with('?') &&
                                           l != command;
                                }),
                  0);
        EXPECT_EQ(a3->Value(), value);
        EXPECT_EQ(form->Registry().attenuator(4).Position, value);

        const QString transcript = form->ResponseList->toPlainText();
        EXPECT_EQ(transcript.count(QString::fromStdString(command)), 1) << transcript.toStdString();
        bool scriptMarked = false;
        for (const auto& m : form->History().marks(kNever, kEver)) {
            if (m.command == command) {
                EXPECT_EQ(m.origin, ExchangeOrigin::Script);
                scriptMarked = true;
            }
        }
        EXPECT_TRUE(scriptMarked);
    }
}

TEST_F(PanelScripts, ASubscriberGetsASampleOfEveryPoll) {
    auto client = connect();
    ASSERT_TRUE(client);
    // Polls only while the test lets them run, so that each one is accounted for.
    form->StatusTimer->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Control().UpdatingStatus(); }, kWaitMs));
    ASSERT_TRUE(client->ask({{"id", 1}, {"verb", "subscribe"}}).contains("result"));
    const int before = counter.polls;
    form->StatusTimer->start();
    ASSERT_TRUE(polled(3));
    form->StatusTimer->stop();
    const int polls = counter.polls - before;
    ASSERT_TRUE(pumpUntil([&] { return client->events("status") >= polls; }));
    EXPECT_EQ(client->events("status"), polls);

    // The last event carries the last poll's words.
    QJsonArray last;
    for (const QJsonObject& m : client->messages) {
        if (m.value("event") == "status") {
            last = m.value("lines").toArray();
        }
    }
    ASSERT_EQ(last.size(), static_cast<qsizetype>(counter.last.size()));
    for (qsizetype i = 0; i < last.size(); ++i) {
        EXPECT_EQ(last.at(i)["module"].toString(),
                  moduleName(counter.last[static_cast<std::size_t>(i)].module));
        EXPECT_EQ(last.at(i)["word"].toInteger(),
                  static_cast<std::uint32_t>(counter.last[static_cast<std::size_t>(i)].word));
    }
}

TEST_F(PanelScripts, ARequestWhileABoxIsOpenIsRefusedAtOnce) {
    auto client = connect();
    ASSERT_TRUE(client);
    QJsonObject duringBox;
    std::size_t queriesBefore = 0;
    prompts.whileOpen = [&](const ScriptedWidgetPrompts::Box&) {
        queriesBefore = count(";A3:AP?");
        // The box's nested event loop reads the request and answers it.
        duringBox = client->ask({{"id", 1}, {"verb", "get"}, {"module", "A3"}});
    };
    // Text that is not a number in the size field: the error box.
    EntryField* x = form->Panels().SlitXPosEdit;
    x->setFocus();
    x->setText("abc");
    QTest::keyClick(x, Qt::Key_Return);
    prompts.whileOpen = nullptr;
    ASSERT_EQ(prompts.textsOf("error").size(), 1u);
    EXPECT_EQ(std::as_const(duringBox)["error"]["code"].toInt(), 6)
        << QJsonDocument(duringBox).toJson().toStdString();
    EXPECT_EQ(count(";A3:AP?"), queriesBefore);

    // Once it is closed, the same request reads the module.
    const QJsonObject after = client->ask({{"id", 2}, {"verb", "get"}, {"module", "A3"}});
    EXPECT_TRUE(after.contains("result")) << QJsonDocument(after).toJson().toStdString();
    EXPECT_EQ(count(";A3:AP?"), queriesBefore + 1);
}

TEST_F(PanelScripts, PortLossTellsSubscribersAndEndsWaits) {
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->ask({{"id", 1}, {"verb", "subscribe"}}).contains("result"));
    // No poll until the port is gone: the waits below can end only by its loss.
    form->StatusTimer->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Control().UpdatingStatus(); }, kWaitMs));

    // A move that waits for its arrival, then a status waiting for the next poll.
    const std::size_t from = lines().size();
    client->request({{"id", 2},
                     {"verb", "set"},
                     {"module", "A3"},
                     {"value", 60},
                     {"wait", true},
                     {"timeoutMs", 600000}});
    client->request({{"id", 3}, {"verb", "status"}, {"modules", QJsonArray{"A3"}}});
    // Answered on arrival, from the search: once it is back, both requests above have been read.
    const QJsonObject modules = client->ask({{"id", 4}, {"verb", "modules"}});
    QStringList found;
    for (const QJsonValue m : modules["result"]["lines"][0]["modules"].toArray()) {
        found << m["module"].toString();
        EXPECT_FALSE(m["identification"].toString().isEmpty());
    }
    found.sort();
    EXPECT_EQ(found, (QStringList{"A3", "FW", "MC", "SL", "TL"}))
        << QJsonDocument(modules).toJson().toStdString();
    ASSERT_TRUE(pumpUntil(
        [&] { return form->ScriptServer()->queuedRequests() == 0 && lines().size() > from; }));

    ASSERT_TRUE(sim.vanishPort(1));
    form->StatusTimerTimer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits > 0; }, kWaitMs));
    const QJsonObject moved = client->replyTo(2);
    const QJsonObject status = client->replyTo(3);
    EXPECT_EQ(moved["error"]["code"].toInt(), 3) << QJsonDocument(moved).toJson().toStdString();
    EXPECT_EQ(status["error"]["code"].toInt(), 3) << QJsonDocument(status).toJson().toStdString();
    EXPECT_TRUE(pumpUntil([&] { return client->events("portLost") == 1; }));
}

TEST_F(PanelScripts, AScriptsCommandThatLosesTheLastSlotOfAFullQueueIsAnsweredAndNotSent) {
    auto client = connect();
    ASSERT_TRUE(client);
    // Past what start-up's read-back queued.
    ASSERT_TRUE(polled(1));
    const std::size_t from = lines().size();
    {
        const auto held = form->Control().holdForStartUp(); // the line is taken meanwhile
        for (int i = 0; i < CommandQueue::kSlots - 1; ++i) {
            form->QueuedCommandToPort(";FW:ID");
        }
        client->request({{"id", 1}, {"verb", "set"}, {"module", "A3"}, {"value", 35}});
        ASSERT_TRUE(pumpUntil(
            [&] { return form->Control().queue().QueuedCount() == CommandQueue::kSlots; }));
        form->QueuedCommandToPort(";FW:ID"); // the newest takes the tenth slot
    }
    const QJsonObject reply = client->replyTo(1);
    EXPECT_EQ(std::as_const(reply)["error"]["code"].toInt(), 1)
        << QJsonDocument(reply).toJson().toStdString();
    const auto all = lines();
    EXPECT_EQ(std::count_if(
                  all.begin() + static_cast<long>(from), all.end(),
                  [](const std::string& l) { return l.starts_with(";A3:") && !l.ends_with('?'); }),
              0);
    // The server goes on with the next request.
    EXPECT_TRUE(client->ask({{"id", 2}, {"verb", "get"}, {"module", "A3"}}).contains("result"));
}

// A read while the motor moves reports where it is, and leaves the operator's setpoint alone:
// the next step of the spin edit goes on from what was set, not from the position passed.
TEST_F(PanelScripts, AScriptsReadLeavesTheSetpointAndTheControlAsTheyWere) {
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(polled(1));
    TPlusSpinEdit* a3 = form->Panels().panel(ModuleId::A3).adj;
    ASSERT_TRUE(client->ask({{"id", 1}, {"verb", "set"}, {"module", "A3"}, {"value", 90}})
                    .contains("result"));
    const QJsonObject read = client->ask({{"id", 2}, {"verb", "get"}, {"module", "A3"}});
    const double passing = read["result"]["lines"][0]["position"].toDouble(-1);
    ASSERT_GE(passing, 0) << shown(read);
    ASSERT_LT(passing, 90) << "read on its way";
    EXPECT_EQ(a3->Value(), 90.0);
    EXPECT_EQ(form->Registry().attenuator(4).Position, 90.0);

    a3->setFocus();
    QTest::keyClick(a3, Qt::Key_Up);
    ASSERT_GT(a3->Value(), 90.0);
    const std::string step = CommandSet::attenuatorPosition(ModuleAddress::A3, a3->Value(), false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return count(step) == 1; }, kWaitMs)) << step;
}

TEST_F(PanelScripts, AScriptsWavelengthShowsOnTheButtons) {
    auto client = connect();
    ASSERT_TRUE(client);
    const char* const captions[] = {"IR      (1064)", "GRN   (532)", "UV     (355)", "DUV1 (266)",
                                    "DUV2 (213)"};
    int id = 0;
    for (const int wavelength : {3, 5, 1, 4}) {
        const std::size_t from = lines().size();
        const QJsonObject r =
            client->ask({{"id", ++id}, {"verb", "set"}, {"module", "TL"}, {"value", wavelength}});
        ASSERT_TRUE(r.contains("result")) << shown(r);
        QAbstractButton* checked = form->Panels().WLButtons->checkedButton();
        ASSERT_NE(checked, nullptr) << wavelength;
        EXPECT_EQ(checked->text(), captions[wavelength - 1]) << wavelength;
        // Shown, not sent again.
        ASSERT_TRUE(polled(1));
        const auto all = lines();
        EXPECT_EQ(std::count_if(all.begin() + static_cast<long>(from), all.end(),
                                [](const std::string& l) { return l.starts_with(";TL:WL "); }),
                  1)
            << wavelength;
    }
}

// What the illumination entry would answer with its error box is the script's reply: no box
// opens on the operator's screen, nothing is sent, and the panel is not left busy.
TEST_F(PanelScripts, AnIlluminationTheEntryWouldRefuseOpensNoBox) {
    auto client = connect();
    ASSERT_TRUE(client);
    int id = 0;
    for (const char* value : {"+5", " 5", "-0", "$32", "12.5", "1e2"}) {
        const QJsonObject r = client->ask({{"id", ++id},
                                           {"verb", "set"},
                                           {"module", "MC"},
                                           {"field", "illum1"},
                                           {"value", value}});
        EXPECT_EQ(r["error"]["code"].toInt(), 2) << value << ": " << shown(r);
    }
    EXPECT_TRUE(prompts.boxes.empty()) << prompts.boxes.front().text.toStdString();
    const QJsonObject r = client->ask(
        {{"id", ++id}, {"verb", "set"}, {"module", "MC"}, {"field", "illum1"}, {"value", "250"}});
    EXPECT_EQ(commandOf(r), ";MC:IL 0,250") << shown(r);
    const auto all = lines();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& l) { return l.starts_with(";MC:IL "); }),
              1);
}

// Status requests wait for the next poll side by side, and one poll answers them all; another
// client's read goes on meanwhile.
TEST_F(PanelScripts, OnePollAnswersEveryWaitingStatusRequest) {
    auto pipelined = connect();
    auto other = connect();
    ASSERT_TRUE(pipelined && other);
    form->StatusTimer->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Control().UpdatingStatus(); }, kWaitMs));
    const int before = counter.polls;
    for (int i = 0; i < 32; ++i) {
        pipelined->request({{"id", i}, {"verb", "status"}, {"modules", QJsonArray{"A3"}}});
    }
    const QJsonObject read = other->ask({{"id", "g"}, {"verb", "get"}, {"module", "A3"}});
    EXPECT_TRUE(read.contains("result")) << shown(read);
    EXPECT_EQ(counter.polls, before);
    ASSERT_TRUE(pumpUntil([&] { return form->ScriptServer()->queuedRequests() == 0; }));
    form->StatusTimerTimer();
    for (int i = 0; i < 32; ++i) {
        const QJsonObject r = pipelined->replyTo(i);
        EXPECT_EQ(r["result"]["lines"][0]["module"].toString(), "A3") << i << ": " << shown(r);
    }
    EXPECT_EQ(counter.polls, before + 1);
}

// A wait for arrival reads the module's status between the polls, as tavro-ctl does on its own
// port: it sees the arrival with no poll at all.
TEST_F(PanelScripts, AWaitSeesArrivalBetweenThePolls) {
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(polled(1));
    form->StatusTimer->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Control().UpdatingStatus(); }, kWaitMs));
    const int before = counter.polls;
    const std::size_t from = lines().size();
    const QJsonObject r = client->ask({{"id", 1},
                                       {"verb", "set"},
                                       {"module", "A3"},
                                       {"value", 22},
                                       {"wait", true},
                                       {"timeoutMs", 60000}});
    ASSERT_TRUE(r.contains("result")) << shown(r);
    EXPECT_TRUE(r["result"]["text"][0].toString().section('\n', 1).startsWith("A3 arrived after"))
        << shown(r);
    EXPECT_EQ(counter.polls, before);
    const auto all = lines();
    EXPECT_GE(std::count(all.begin() + static_cast<long>(from), all.end(), std::string(";A3:SS?")),
              2);
    // Samples of the history, not commands of the script.
    for (const auto& m : form->History().marks(std::numeric_limits<std::int64_t>::min(),
                                               std::numeric_limits<std::int64_t>::max())) {
        EXPECT_NE(m.command, ";A3:SS?");
    }
}

// A module that does not answer the poll is no reply for every script, as for tavro-ctl on its
// own port: never a word marked as replied.
TEST_F(PanelScripts, AModuleThatDoesNotAnswerThePollIsReportedAsNoReply) {
    auto client = connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->ask({{"id", 1}, {"verb", "subscribe"}}).contains("result"));
    ASSERT_TRUE(polled(1));
    sim.setSilent(true);
    ASSERT_TRUE(polled(1)); // one that may have begun before the silence
    client->messages.clear();
    client->request({{"id", 2}, {"verb", "status"}});
    const QJsonObject r = client->replyTo(2);
    sim.setSilent(false);
    EXPECT_EQ(r["error"]["code"].toInt(), 5) << shown(r);
    const QJsonArray replyLines = r["error"]["lines"].toArray();
    ASSERT_EQ(replyLines.size(), 4) << shown(r); // SL, A3, TL, FW
    for (const QJsonValue line : replyLines) {
        EXPECT_FALSE(line["replied"].toBool(true)) << shown(r);
        EXPECT_FALSE(line.toObject().contains("word")) << shown(r);
    }
    QJsonArray event;
    for (const QJsonObject& m : client->messages) {
        if (m.value("event") == "status") {
            event = m.value("lines").toArray();
        }
    }
    ASSERT_EQ(event.size(), 4);
    for (const QJsonValue line : event) {
        EXPECT_FALSE(line["replied"].toBool(true));
        EXPECT_FALSE(line.toObject().contains("word"));
    }
}

// Another program on the socket: the panel says so on standard error and goes on without
// serving; its debug log holds the exchanges alone.
TEST(PanelScriptsNotServed, WhyGoesToStandardErrorAndNotIntoTheDebugLog) {
    PortDir dir;
    sim::Simulator sim(dir.path(), unit(), 1);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    QTemporaryDir runtime;
    QLocalServer other;
    const QString socket = ctl::PanelSocket::pathFor(runtime.path(), dir.entry(1));
    ASSERT_TRUE(other.listen(socket)) << other.errorString().toStdString();
    QProcessEnvironment env;
    env.insert("XDG_RUNTIME_DIR", runtime.path());

    QTemporaryDir cwd;
    const QString savedCwd = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    StartupOptions options;
    options.log = true;
    ScriptedWidgetPrompts prompts;
    NoKeys keys;
    NoLauncher launcher;
    int quits = 0;
    TMainForm form(MainFormEnvironment{.prompts = prompts,
                                       .keys = keys,
                                       .launcher = launcher,
                                       .options = options,
                                       .portTable = PortTable(dir.path()),
                                       .sleep = [](int) {},
                                       .quit = [&] { ++quits; },
                                       .scanTimings = PortScan::Timings{300, 300},
                                       .scriptEnvironment = env});
    testing::internal::CaptureStderr();
    form.show();
    const bool started = QTest::qWaitFor([&] { return startUpOver(form) || quits > 0; }, kWaitMs);
    const QString err = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
    QDir::setCurrent(savedCwd);
    ASSERT_TRUE(started);
    EXPECT_EQ(form.ScriptServer(), nullptr);
    EXPECT_TRUE(err.contains("TavroModuleApp: scripts are not served: " + socket +
                             " is served by another program\n"))
        << err.toStdString();

    form.close();
    QFile log(QDir(cwd.path()).filePath(form.debugLogPath()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromLocal8Bit(log.readAll()).split("\r\n", Qt::SkipEmptyParts);
    EXPECT_FALSE(lines.isEmpty());
    for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith("Sent    : ") || line.startsWith("Received("))
            << line.toStdString();
    }
}
