#include "ArrivalRule.h"
#include "FakeTarget.h"
#include "PanelSocket.h"
#include "ScriptClient.h"
#include "ScriptServer.h"
#include "StatusCsv.h"
#include "control/StatusBits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

namespace tavro::test {
namespace {

// The clients a script writer uses, as separate processes against a server on this event loop:
// tavro-ctl and the Python example. The port table's COM2 leads through a symlink to the device
// the fake unit holds, so the tool finds the panel as it would find a real one.
class PanelClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString device = dir.filePath("ttyFake");
        QFile(device).open(QIODevice::WriteOnly);
        QDir().mkpath(dir.filePath("ports"));
        ASSERT_EQ(::symlink(QFile::encodeName(device).constData(),
                            QFile::encodeName(dir.filePath("ports/COM2")).constData()),
                  0);
        QDir().mkpath(dir.filePath("run"));
        target.device = QDir(device).canonicalPath().toStdString();
        env.insert("TAVRO_PORT_DIR", dir.filePath("ports"));
        env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        QString problem;
        ASSERT_TRUE(
            server.listen(ctl::PanelSocket::pathFor(dir.filePath("run"), target.device), &problem))
            << problem.toStdString();
    }

    struct Run {
        int code = -1;
        QString out;
        QString err;
    };
    // Runs a program while this event loop serves it; `duringRun` is called as it goes.
    Run run(const QString& program, const QStringList& arguments,
            const std::function<void()>& duringRun = {}) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, arguments);
        EXPECT_TRUE(p.waitForStarted());
        EXPECT_TRUE(pumpUntil(
            [&] {
                if (duringRun) {
                    duringRun();
                }
                return p.state() == QProcess::NotRunning;
            },
            60000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    static QString tool() { return qEnvironmentVariable("TAVRO_BIN_DIR") + "/tavro-ctl"; }

    QTemporaryDir dir;
    QProcessEnvironment env;
    FakeTarget target;
    serve::ScriptServer server{target};
};

// What the tool prints and how it exits, through the panel: what the tool on its own port would
// print, and with --verbose first a line that names the panel.
TEST_F(PanelClientsTest, TheToolGoesThroughThePanelThatHoldsThePort) {
    target.words = {{ModuleId::A3, 0}};
    const struct {
        QStringList args;
        int code;
        const char* out;
        const char* err; // after the panel's line with --verbose
        const char* call;
        std::string reply = "OK"; // the unit's
    } cases[] = {
        {{"--port", "2", "get", "A3"}, 0, "A3 45.5\n", "", "read A3"},
        {{"get", "A3"}, 0, "A3 45.5\n", "", "read A3"},
        {{"--port", "2", "--json", "get", "a3"},
         0,
         "{\"module\":\"A3\",\"position\":45.5}\n",
         "",
         "read A3"},
        {{"--port", "2", "set", "A3", "20"}, 0, "A3 A3 20 -> OK\n", "", "command A3 20"},
        {{"--port", "2", "set", "A3", "150"},
         2,
         "",
         "tavro-ctl: A3: '150' is outside the module's limits, 0 to 100\n",
         ""},
        {{"--port", "2", "home", "A4"},
         4,
         "",
         "tavro-ctl: A4 is not present on the unit at COM2\n",
         ""},
        {{"--port", "2", "status", "A3"}, 0, "A3 0: \n", "", "poll"},
        {{"--port", "2", "send", "A3POS?"}, 0, "OK\n", "", "send A3POS?"},
        {{"-v", "--port", "2", "get", "A3"}, 0, "A3 45.5\n", "", "read A3"},
        {{"--verbose", "--port", "2", "set", "A3", "150"},
         2,
         "",
         "tavro-ctl: A3: '150' is outside the module's limits, 0 to 100\n",
         ""},
        // A refusal is exit code 1, for a raw command as for a setting.
        {{"--port", "2", "send", "A3:BOGUS"},
         1,
         "?ARG\n",
         "tavro-ctl: the unit refused A3:BOGUS: ?ARG\n",
         "send A3:BOGUS",
         "?ARG"},
        {{"--port", "2", "set", "A3", "20"},
         1,
         "A3 A3 20 -> ERR\n",
         "tavro-ctl: A3: the unit refused A3 20: ERR\n",
         "command A3 20",
         "ERR"},
    };
    const QString panelLine = QStringLiteral("tavro-ctl: COM2 (%1) is held by the panel (pid %2); "
                                             "going through it\n")
                                  .arg(QString::fromStdString(target.device))
                                  .arg(QCoreApplication::applicationPid());
    for (const auto& t : cases) {
        target.calls.clear();
        target.reply = t.reply;
        const Run r = run(tool(), t.args);
        const std::string args = t.args.join(' ').toStdString();
        const bool verbose = t.args.contains("-v") || t.args.contains("--verbose");
        EXPECT_EQ(r.code, t.code) << args << ": " << r.err.toStdString();
        EXPECT_EQ(r.out.toStdString(), t.out) << args;
        EXPECT_EQ(r.err.toStdString(), ((verbose ? panelLine : QString()) + t.err).toStdString())
            << args;
        EXPECT_EQ(target.calls.empty() ? "" : target.calls.front(), t.call) << args;
    }
}

TEST_F(PanelClientsTest, DirectNeverUsesThePanel) {
    const Run r = run(tool(), {"--direct", "--port", "2", "get", "A3"});
    EXPECT_NE(r.code, 0);
    EXPECT_FALSE(r.err.contains("held by the panel")) << r.err.toStdString();
    EXPECT_TRUE(target.calls.empty());
}

// A wait that runs out says what the panel's polls last read: a word's bits, a word without a
// bit set, or that no poll has answered yet.
TEST_F(PanelClientsTest, TheToolWaitsForArrivalOnThePanelsPolls) {
    const struct {
        std::optional<std::int32_t> polled; // none: no poll during the wait
        const char* state;
        QJsonValue word;
    } cases[] = {
        {1, "Motor Active", 1}, // no in-position bit: still moving for the rule
        {0, "no status bit set", 0},
        {std::nullopt, "no status word read yet", QJsonValue::Null},
    };
    for (const auto& c : cases) {
        const auto poll = [&] {
            if (c.polled) {
                server.statusPolled({{ModuleId::A3, StatusLayout::Kind::Attenuator, *c.polled}});
            }
        };
        const Run r =
            run(tool(), {"--port", "2", "set", "A3", "30", "--wait", "--timeout", "300"}, poll);
        EXPECT_EQ(r.code, 5) << r.err.toStdString();
        const QStringList out = r.out.split('\n');
        EXPECT_EQ(out.value(0), "A3 A3 30 -> OK") << r.out.toStdString();
        EXPECT_TRUE(out.value(1).startsWith("A3 not arrived after ")) << r.out.toStdString();
        EXPECT_TRUE(out.value(1).endsWith(QString(" ms: ") + c.state)) << r.out.toStdString();
        EXPECT_EQ(r.err.toStdString(), "tavro-ctl: A3 has not arrived within 300 ms\n");

        const Run json =
            run(tool(), {"--json", "--port", "2", "set", "A3", "30", "--wait", "--timeout", "300"},
                poll);
        const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
        EXPECT_FALSE(o.value("arrived").toBool()) << json.out.toStdString();
        EXPECT_EQ(o.value("word"), c.word) << json.out.toStdString();
    }
}

// SIGTERM during a wait through the panel: the tool says whether the command went out (the
// panel sends it in any case; only the wait for its arrival ends).
TEST_F(PanelClientsTest, AnInterruptedWaitSaysWhetherTheCommandWasSent) {
    for (const bool sent : {false, true}) {
        SCOPED_TRACE(sent ? "sent" : "not sent yet");
        target.calls.clear();
        target.deferred = !sent; // the line is busy: the command waits in the panel's queue
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(tool(), {"--port", "2", "set", "A3", "30", "--wait"});
        ASSERT_TRUE(p.waitForStarted());
        ASSERT_TRUE(pumpUntil([&] { return !target.calls.empty(); }));
        // The reply to the command, when it came, reaches the tool's socket.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        p.terminate();
        ASSERT_TRUE(pumpUntil([&] { return p.state() == QProcess::NotRunning; }));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 130);
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).toStdString(),
                  sent ? "A3 A3 30 -> OK\n" : "");
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()).toStdString(),
                  sent ? "tavro-ctl: interrupted while waiting for A3; the command was sent\n"
                       : "tavro-ctl: interrupted before the command was sent; the panel sends "
                         "it when its turn comes\n");
        target.deferred = false;
        while (!target.later.empty()) {
            target.completeOne();
        }
    }
}

// status --watch SECONDS through the panel shows the panel's polls, not one every poll: polls
// that come much faster than asked give rows SECONDS apart, each stamped with its poll's time.
TEST_F(PanelClientsTest, WatchShowsThePanelsPollsAtTheIntervalAsked) {
    target.words = {{ModuleId::A3, 5}};
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(tool(), {"--port", "2", "--json", "status", "A3", "--watch", "1"});
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(pumpUntil([&] { return !target.calls.empty(); }));
    QByteArray out;
    QElapsedTimer sincePoll;
    sincePoll.start();
    ASSERT_TRUE(pumpUntil([&] {
        if (sincePoll.elapsed() >= 25) {
            server.statusPolled({{ModuleId::A3, StatusLayout::Kind::Attenuator, 5}});
            sincePoll.restart();
        }
        out += p.readAllStandardOutput();
        return out.count('\n') >= 3;
    }));
    p.terminate();
    ASSERT_TRUE(pumpUntil([&] { return p.state() == QProcess::NotRunning; }));
    EXPECT_EQ(p.exitCode(), 0) << "SIGTERM ends a watch in order";
    QList<QDateTime> times;
    for (const QByteArray& line : out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.isEmpty()) {
            EXPECT_EQ(o.value("module").toString(), "A3");
            times << QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs);
            EXPECT_TRUE(times.back().isValid()) << line.toStdString();
        }
    }
    ASSERT_GE(times.size(), 3);
    for (qsizetype i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i - 1].msecsTo(times[i]), 500) << "polls came every 25 ms";
    }
}

// status --watch through the panel: its polls as they come, as the history export's rows with
// --csv, and one line for the port's loss.
TEST_F(PanelClientsTest, WatchAsCsvWritesThePanelsPollsAsTheExportsRows) {
    using Kind = StatusLayout::Kind;
    // A3's word at each poll of the panel: steady, changed, silent for three polls, back.
    const std::vector<std::optional<std::int32_t>> words = {5, 5, 5, 7, 7, {}, {}, {}, 9, 9};
    target.words = {{ModuleId::A3, 5}};
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(tool(), {"--port", "2", "status", "A3", "--watch", "0.05", "--csv"});
    ASSERT_TRUE(p.waitForStarted());
    // The watch has subscribed once its status request has reached the panel.
    ASSERT_TRUE(pumpUntil([&] { return !target.calls.empty(); }));
    std::size_t polls = 0;
    QElapsedTimer sincePoll;
    sincePoll.start();
    ASSERT_TRUE(pumpUntil([&] {
        if (polls < words.size() && sincePoll.elapsed() >= 100) {
            server.statusPolled({{ModuleId::A3, Kind::Attenuator, words[polls++]}});
            sincePoll.restart();
        }
        return polls == words.size() && sincePoll.elapsed() >= 100;
    }));
    server.portLost();
    ASSERT_TRUE(pumpUntil([&] { return p.state() == QProcess::NotRunning; }));
    EXPECT_EQ(p.exitCode(), 3);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()).toStdString(),
              "tavro-ctl: the port is no longer available\n");
    const QByteArray csv = p.readAllStandardOutput();
    EXPECT_TRUE(csv.startsWith(StatusCsv::kHeader.toUtf8() + "\n")) << csv.toStdString();
    const StatusCsv::Parsed parsed = StatusCsv::read(csv);
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString() << ": " << csv.toStdString();
    std::vector<std::optional<std::int32_t>> rows;
    for (const StatusCsv::Row& row : parsed.rows) {
        EXPECT_EQ(row.module, ModuleId::A3);
        rows.push_back(row.word);
    }
    // The first poll, each change, the first and the last poll of the silence.
    EXPECT_EQ(rows, (std::vector<std::optional<std::int32_t>>{5, 7, {}, {}, 9}));
    for (std::size_t i = 1; i < parsed.rows.size(); ++i) {
        EXPECT_GT(parsed.rows[i].timeMs, parsed.rows[i - 1].timeMs) << "each at its own poll";
    }
}

// The servers that greet on a socket where the tool looks for a panel: a socket file nobody
// listens on, and a plain file with a socket's name, are none.
TEST_F(PanelClientsTest, PanelsListsEveryServerThatGreetsAndNothingElse) {
    const QString run = dir.filePath("run");
    const QString socket = ctl::PanelSocket::pathFor(run, target.device);
    QFile(run + "/tavro-plain.sock").open(QIODevice::WriteOnly);
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray stale = QFile::encodeName(run + "/tavro-dev-gone.sock");
        std::memcpy(address.sun_path, stale.constData(), static_cast<std::size_t>(stale.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd); // the file stays, nobody listens
    }
    const qint64 pid = QCoreApplication::applicationPid();

    Run r = this->run(tool(), {"panels"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), QString("COM2 (%1) pid %2 %3\n")
                                       .arg(QString::fromStdString(target.device))
                                       .arg(pid)
                                       .arg(socket)
                                       .toStdString());
    EXPECT_EQ(r.err, "");

    r = this->run(tool(), {"panels", "--json"});
    EXPECT_EQ(r.code, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(o, (QJsonObject{{"port", 2},
                              {"device", QString::fromStdString(target.device)},
                              {"pid", pid},
                              {"socket", socket},
                              {"server", "tavro-panel"}}))
        << r.out.toStdString();

    // Without a runtime directory the tool looks in the private one below TMPDIR: nobody there.
    env.remove("XDG_RUNTIME_DIR");
    env.insert("TMPDIR", dir.filePath("tmp"));
    r = this->run(tool(), {"panels"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tavro-ctl: no panel serves a unit (no directory holds their sockets)\n");
}

TEST_F(PanelClientsTest, ThePythonExampleDrivesTheUnit) {
    target.words = {{ModuleId::A3, 0}};
    const QString example = QStringLiteral(TAVRO_SOURCE_DIR "/examples/panel_script.py");
    // Every turn of the loop is a poll of the panel, with A3 in position.
    const auto arrived = static_cast<std::int32_t>(
        StatusBits::mask(StatusLayout::Kind::Attenuator, StatusBits::Meaning::InPosition));
    const Run r = run("python3", {example, dir.filePath("ports/COM2"), "A3", "20"}, [&] {
        server.statusPolled({{ModuleId::A3, StatusLayout::Kind::Attenuator, arrived}});
    });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split('\n');
    ASSERT_GE(lines.size(), 5) << r.out.toStdString();
    EXPECT_EQ(lines[0],
              QStringLiteral("panel pid %1 holds COM2").arg(QCoreApplication::applicationPid()));
    EXPECT_EQ(lines[1], "A3 A3 20 -> OK");
    EXPECT_TRUE(lines[2].startsWith("A3 arrived after ")) << lines[2].toStdString();
    EXPECT_EQ(lines[3], "A3 45.5");
    EXPECT_TRUE(lines[4].contains(" A3 [")) << lines[4].toStdString();
    // The wait's own status reads aside.
    std::erase(target.calls, "read status A3");
    EXPECT_EQ(target.calls, (std::vector<std::string>{"command A3 20", "read A3"}));
}

// The example says what is wrong in one line: no arguments, or no panel that serves what it was
// given; and it finds a panel that serves a network port, by the address or by the number.
TEST_F(PanelClientsTest, ThePythonExampleSaysWhatIsWrongAndFindsANetworkPortsPanel) {
    const QString example = QStringLiteral(TAVRO_SOURCE_DIR "/examples/panel_script.py");
    const QString run = dir.filePath("run");
    const QString missing = dir.filePath("ports/COM9");
    const auto noPanel = [&](const QString& what) {
        return QString("panel_script: no panel serves %1 (looked in %2): start the panel on it; "
                       "'tavro-ctl panels' lists the panels that serve\n")
            .arg(what, run);
    };
    const struct {
        QStringList args;
        int code;
        QString err; // the whole, or with a trailing "*" its start
    } cases[] = {
        {{}, 2, "usage: panel_script.py [-h] device module value*"},
        {{missing, "A3", "20"}, 1, noPanel(missing)},
        {{"tcp://127.0.0.1:4002", "A3", "20"}, 1, noPanel("tcp://127.0.0.1:4002")},
        {{"7", "A3", "20"}, 1, noPanel("7")},
    };
    for (const auto& c : cases) {
        const Run r = this->run("python3", QStringList{example} + c.args);
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        if (c.err.endsWith('*')) {
            EXPECT_TRUE(r.err.startsWith(c.err.chopped(1))) << r.err.toStdString();
        } else {
            EXPECT_EQ(r.err.toStdString(), c.err.toStdString());
        }
        EXPECT_FALSE(r.err.contains("Traceback")) << r.err.toStdString();
    }

    // A second panel holds a network port; the value is refused, after the panel was found.
    FakeTarget network;
    network.device = "rfc2217://127.0.0.1:4001";
    serve::ScriptServer networkServer{network};
    QString problem;
    ASSERT_TRUE(networkServer.listen(ctl::PanelSocket::pathFor(run, network.device), &problem))
        << problem.toStdString();
    for (const QString& given : {QString("rfc2217://127.0.0.1:4001"), QString("COM2")}) {
        const Run r = this->run("python3", {example, given, "A3", "150"});
        EXPECT_EQ(r.code, 1) << given.toStdString();
        EXPECT_EQ(r.out.toStdString(), QString("panel pid %1 holds COM2\n")
                                           .arg(QCoreApplication::applicationPid())
                                           .toStdString());
        EXPECT_TRUE(r.err.startsWith("panel_script: A3: '150' is outside the module's limits"))
            << r.err.toStdString();
    }
}

} // namespace
} // namespace tavro::test
