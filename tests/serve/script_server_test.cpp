#include "ArrivalRule.h"
#include "FakeTarget.h"
#include "PanelSocket.h"
#include "ScriptClient.h"
#include "ScriptServer.h"
#include "control/StatusBits.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace tavro::test {
namespace {

using serve::ScriptServer;

class ScriptServerTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void start(ScriptServer::Limits limits = {}) {
        server = std::make_unique<ScriptServer>(target, limits);
        QString problem;
        ASSERT_TRUE(server->listen(path, &problem)) << problem.toStdString();
    }
    std::unique_ptr<ScriptClient> client() {
        auto c = std::make_unique<ScriptClient>(path);
        EXPECT_TRUE(c->greeted());
        return c;
    }
    static int code(const QJsonObject& reply) {
        return reply.value("error").toObject().value("code").toInt(0);
    }
    static QString firstText(const QJsonObject& reply) {
        const QJsonObject body = reply.contains("error") ? reply.value("error").toObject()
                                                         : reply.value("result").toObject();
        return body.value("text").toArray().first().toString();
    }

    QTemporaryDir dir;
    QString path = dir.filePath("tavro-test.sock");
    FakeTarget target;
    std::unique_ptr<ScriptServer> server;
};

TEST_F(ScriptServerTest, GreetsWithTheProtocolVersionAndThePanel) {
    auto c = client();
    const QJsonObject hello = c->messages.front();
    EXPECT_EQ(hello.value("version").toInt(), ScriptServer::kProtocolVersion);
    EXPECT_EQ(hello.value("pid").toInteger(), QCoreApplication::applicationPid());
    EXPECT_EQ(hello.value("port").toInt(), 2);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each request line, the exit class of its answer (0: a result) and its first result text or
// error message; a refused request reaches the unit with nothing.
TEST_F(ScriptServerTest, ChecksRequestsAsTheToolChecksItsCommandLine) {
    const struct {
        const char* line;
        int code;
        const char* text; // the start of the first text line or of the message
        const char* call; // what the unit was asked, "" for nothing
    } cases[] = {
        {R"({"id":1,"verb":"get","module":"a3"})", 0, "A3 45.5", "read A3"},
        {R"({"id":1,"verb":"set","module":"A3","value":20})", 0, "A3 A3 20 -> OK", "command A3 20"},
        {R"({"id":"x","verb":"set","module":"A3","value":"12.5"})", 0, "A3 A3 12.5",
         "command A3 12.5"},
        {R"({"id":1,"verb":"set","module":"A3","value":150})", 2, "A3: '150' is outside", ""},
        {R"({"id":1,"verb":"set","module":"RP","value":-90.5})", 2, "RP: '-90.5' is outside", ""},
        {R"({"id":1,"verb":"set","module":"SL","field":"size","value":"50,101"})", 2,
         "SL: '50,101' is outside the module's limits, 0 to 100", ""},
        {R"({"id":1,"verb":"set","module":"A3","value":"--port"})", 2, "'--port' is not a number",
         ""},
        {R"({"id":1,"verb":"set","module":"A3","value":null})", 2, "set: a field is missing", ""},
        {R"({"id":1,"verb":"set","module":"A4","value":10})", 4, "A4 is not present", ""},
        {R"({"id":1,"verb":"shutter","module":"A3","state":"close"})", 4, "A3 has no shutter", ""},
        {R"({"id":1,"verb":"shutter","module":"A2","state":"close"})", 0, "A2 A2 ", "command A2 "},
        {R"({"id":1,"verb":"home","module":"MC"})", 2, "MC has no home run", ""},
        {R"({"id":1,"verb":"get","module":"A3","wait":true})", 2, "--wait goes with", ""},
        {R"({"id":1,"verb":"send","command":"A3POS?\rA3HOME"})", 2, "the command holds a control",
         ""},
        {R"({"id":1,"verb":"send","command":"A3POS?"})", 0, "OK", "send A3POS?"},
        {R"({"id":1,"verb":"send","command":";A3:AP 50"})", 0, "OK", "send ;A3:AP 50"},
        {R"({"id":1,"verb":"send","command":";A3:AP 150"})", 2,
         "A3: '150' is outside the module's limits, 0 to 100", ""},
        {R"({"id":1,"verb":"send","command":";A3:AP?;rp:pa -91"})", 2, "RP: '-91' is outside", ""},
        // The illumination entry's own rule: what would open its error box is refused here.
        {R"({"id":1,"verb":"set","module":"MC","field":"illum1","value":"+5"})", 2,
         "'+5' is not a level", ""},
        {R"({"id":1,"verb":"set","module":"MC","field":"illum1","value":" 5"})", 2,
         "' 5' is not a level", ""},
        {R"({"id":1,"verb":"set","module":"MC","field":"illum2","value":"-0"})", 2,
         "'-0' is not a level", ""},
        {R"({"id":1,"verb":"set","module":"MC","field":"illum1","value":"$32"})", 2,
         "'$32' is not a level", ""},
        {R"({"id":1,"verb":"status","modules":["A3","MC"]})", 2, "MC reports no status word", ""},
        {R"({"id":1,"verb":"launch"})", 2, "unknown verb 'launch'", ""},
        {R"({"verb":"get","module":"A3"})", 2, "a request needs an \"id\"", ""},
        {R"([1,2])", 2, "a request is a JSON object", ""},
        {R"({"id":1,"verb":"get","module":"A3","timeoutMs":"soon"})", 2, "timeoutMs takes", ""},
    };
    auto c = client();
    for (const auto& t : cases) {
        target.calls.clear();
        c->messages.clear();
        c->sendLine(t.line);
        ASSERT_TRUE(pumpUntil([&] { return !c->messages.empty(); })) << t.line;
        const QJsonObject reply = c->messages.front();
        EXPECT_EQ(code(reply), t.code) << t.line;
        const QString text =
            t.code ? reply.value("error").toObject().value("message").toString() : firstText(reply);
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(t.text)))
            << t.line << " -> " << text.toStdString();
        const std::string calls = target.calls.empty() ? "" : target.calls.front();
        EXPECT_EQ(calls, t.call) << t.line;
        EXPECT_LE(target.calls.size(), 1u) << t.line;
    }
}

TEST_F(ScriptServerTest, RepliesCarryTheToolsResultLinesAndTheUnitsRefusal) {
    target.words = {{ModuleId::A3, 0}, {ModuleId::Aperture, 0}};
    auto c = client();
    QJsonObject r = c->ask({{"id", 1}, {"verb", "status"}, {"modules", QJsonArray{"A3", "SL"}}});
    // SL first: the poll's order.
    const QJsonArray lines = r.value("result").toObject().value("lines").toArray();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].toObject().value("module").toString(), "SL");
    EXPECT_EQ(lines[1].toObject().value("kind").toString(), "attenuator");
    target.words.erase(ModuleId::A3);
    r = c->ask({{"id", 2}, {"verb", "status"}, {"modules", QJsonArray{"A3"}}});
    EXPECT_EQ(code(r), 5);
    EXPECT_EQ(firstText(r), "A3: no reply");
    target.reply = "?ARG";
    r = c->ask({{"id", 3}, {"verb", "set"}, {"module", "A3"}, {"value", 10}});
    EXPECT_EQ(code(r), 1);
    EXPECT_EQ(r.value("error").toObject().value("message").toString(),
              "A3: the unit refused A3 10: ?ARG");
    EXPECT_EQ(firstText(r), "A3 A3 10 -> ?ARG");
    target.portGone = true;
    EXPECT_EQ(code(c->ask({{"id", 4}, {"verb", "status"}})), 3);
}

TEST_F(ScriptServerTest, ServesRequestsOneAtATimeInTheOrderTheyArrived) {
    target.deferred = true;
    auto a = client();
    auto b = client();
    // Each request has arrived before the next is sent.
    a->request({{"id", 1}, {"verb", "set"}, {"module", "A3"}, {"value", 1}});
    ASSERT_TRUE(pumpUntil([&] { return target.calls.size() == 1; }));
    b->request({{"id", 1}, {"verb", "set"}, {"module", "A3"}, {"value", 2}});
    ASSERT_TRUE(pumpUntil([&] { return server->queuedRequests() == 1; }));
    a->request({{"id", 2}, {"verb", "get"}, {"module", "A3"}});
    ASSERT_TRUE(pumpUntil([&] { return server->queuedRequests() == 2; }));
    b->request({{"id", 2}, {"verb", "send"}, {"command", "A3POS?"}});
    ASSERT_TRUE(pumpUntil([&] { return server->queuedRequests() == 3; }));
    // The next reaches the unit only when the one before has completed.
    for (std::size_t n = 1; n < 4; ++n) {
        QCoreApplication::processEvents();
        EXPECT_EQ(target.calls.size(), n);
        target.completeOne();
        ASSERT_TRUE(pumpUntil([&] { return target.calls.size() == n + 1; }));
    }
    target.completeOne();
    EXPECT_EQ(target.calls,
              (std::vector<std::string>{"command A3 1", "command A3 2", "read A3", "send A3POS?"}));
    EXPECT_EQ(firstText(a->replyTo(1)), "A3 A3 1 -> OK");
    EXPECT_EQ(firstText(b->replyTo(1)), "A3 A3 2 -> OK");
    EXPECT_EQ(firstText(a->replyTo(2)), "A3 45.5");
    EXPECT_EQ(firstText(b->replyTo(2)), "OK");
}

// While a box is open, a request for the line is answered at once, not after the request that
// is at the unit; what the panel knows without the line is answered at once too.
TEST_F(ScriptServerTest, AnOpenBoxAnswersLineRequestsAtOnceAsBusy) {
    target.deferred = true;
    auto c = client();
    c->request({{"id", 1}, {"verb", "set"}, {"module", "A3"}, {"value", 1}});
    ASSERT_TRUE(pumpUntil([&] { return target.calls.size() == 1; }));
    target.busyBox = true;
    for (const char* verb : {"status", "send"}) {
        const QJsonObject r = c->ask({{"id", verb}, {"verb", verb}, {"command", "A3POS?"}});
        EXPECT_EQ(code(r), 6) << verb;
        EXPECT_TRUE(r.value("error").toObject().value("message").toString().contains("busy"));
    }
    EXPECT_EQ(firstText(c->ask({{"id", 9}, {"verb", "modules"}})).section('\n', 0, 0),
              "COM2 /dev/null");
    EXPECT_FALSE(c->ask({{"id", 10}, {"verb", "subscribe"}}).contains("error"));
    EXPECT_EQ(target.calls.size(), 1u);
    target.completeOne();
    EXPECT_EQ(firstText(c->replyTo(1)), "A3 A3 1 -> OK");
}

// A script that goes away loses nothing it asked for: the command at the unit completes, and
// the one still queued goes out after it.
TEST_F(ScriptServerTest, ADisconnectedClientsCommandsStillComplete) {
    target.deferred = true;
    {
        auto gone = client();
        gone->request({{"id", 1}, {"verb", "set"}, {"module", "A3"}, {"value", 5}});
        ASSERT_TRUE(pumpUntil([&] { return target.calls.size() == 1; }));
        gone->request({{"id", 2}, {"verb", "set"}, {"module", "A3"}, {"value", 6}});
        ASSERT_TRUE(pumpUntil([&] { return server->queuedRequests() == 1; }));
    }
    ASSERT_TRUE(pumpUntil([&] { return server->clientCount() == 0; }));
    target.completeOne(); // the reply has nobody to go to
    ASSERT_TRUE(pumpUntil([&] { return target.calls.size() == 2; }));
    target.completeOne();
    EXPECT_EQ(target.calls, (std::vector<std::string>{"command A3 5", "command A3 6"}));
    auto c = client();
    c->request({{"id", 3}, {"verb", "get"}, {"module", "A3"}});
    ASSERT_TRUE(pumpUntil([&] { return target.calls.size() == 3; }));
    target.completeOne();
    EXPECT_EQ(firstText(c->replyTo(3)), "A3 45.5");
}

TEST_F(ScriptServerTest, SubscribersGetEveryPollAndThePortsLoss) {
    auto sub = client();
    auto other = client();
    EXPECT_FALSE(sub->ask({{"id", 1}, {"verb", "subscribe"}}).contains("error"));
    const std::vector<serve::ScriptStatus> sample{
        {ModuleId::A3, StatusLayout::Kind::Attenuator, 3}};
    for (int i = 0; i < 5; ++i) {
        server->statusPolled(sample);
    }
    ASSERT_TRUE(pumpUntil([&] { return sub->events("status") == 5; }));
    // Each event carries its poll's time with the UTC offset: one moment, in any time zone.
    for (const QJsonObject& m : sub->messages) {
        if (m.value("event") == "status") {
            const QString time = m.value("time").toString();
            EXPECT_TRUE(
                QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z)$)")
                    .match(time)
                    .hasMatch())
                << time.toStdString();
        }
    }
    server->portLost();
    ASSERT_TRUE(pumpUntil([&] { return sub->events("portLost") == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(other->events("status"), 0);
    EXPECT_EQ(code(other->ask({{"id", 2}, {"verb", "get"}, {"module", "A3"}})), 3);
}

// --wait: the reply comes with the poll that shows the module arrived, or its fault, or at the
// time-out, or at the port's loss; other requests are served meanwhile.
TEST_F(ScriptServerTest, WaitsForArrivalOnThePanelsPolls) {
    const auto motion = StatusLayout::Kind::Attenuator;
    // Bits by their meaning, so that the test follows the core's naming of them.
    auto word = [&](StatusBits::Meaning meaning) {
        return static_cast<std::int32_t>(StatusBits::mask(motion, meaning));
    };
    const std::int32_t moving = word(StatusBits::Meaning::Active);
    const std::int32_t arrived = word(StatusBits::Meaning::InPosition);
    const std::int32_t fault = word(StatusBits::Meaning::Fault);
    ASSERT_NE(moving, 0);
    ASSERT_NE(arrived, 0);
    ASSERT_NE(fault, 0);

    const struct {
        std::vector<std::int32_t> polls; // words of A3, one poll each; -1: the port is lost
        int timeoutMs;
        int code;
        const char* end;
    } cases[] = {
        {{moving, moving, arrived}, 60000, 0, "arrived"},
        {{moving, fault}, 60000, 7, "reports a fault"},
        {{moving}, 200, 5, "not arrived"},
        {{moving, -1}, 60000, 3, "port lost"},
    };
    int id = 0;
    for (const auto& t : cases) {
        start(); // a fresh server: the port's loss is for good
        auto c = client();
        c->request({{"id", ++id},
                    {"verb", "set"},
                    {"module", "A3"},
                    {"value", 7},
                    {"wait", true},
                    {"timeoutMs", t.timeoutMs}});
        ASSERT_TRUE(pumpUntil([&] { return !target.calls.empty(); }));
        target.calls.clear();
        // Served while the other waits.
        EXPECT_EQ(firstText(c->ask({{"id", "g"}, {"verb", "get"}, {"module", "A3"}})), "A3 45.5");
        for (const std::int32_t w : t.polls) {
            EXPECT_TRUE(c->replyTo(id, 0).isEmpty());
            if (w < 0) {
                server->portLost();
            } else {
                server->statusPolled({{ModuleId::A3, motion, w}});
            }
        }
        const QJsonObject r = c->replyTo(id);
        EXPECT_EQ(code(r), t.code) << t.end;
        EXPECT_TRUE(firstText(r).section('\n', 1).startsWith(QStringLiteral("A3 ") + t.end))
            << firstText(r).toStdString();
    }
}

// A client that ends its sending side right after its requests (`printf ... | socat`) gets
// every reply, then the end of the connection; a subscriber that does the same keeps its events.
TEST_F(ScriptServerTest, AClientThatEndsItsSendingSideGetsEveryReply) {
    target.deferred = true;
    const auto connectRaw = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(address.sun_path, p.constData(), static_cast<std::size_t>(p.size()));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        return fd;
    };
    // Everything the server writes until it closes (or `until` holds).
    const auto readAll = [](int fd, const std::function<bool(const QByteArray&)>& until = {}) {
        QByteArray all;
        pumpUntil([&] {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                all.append(buffer, n);
            }
            return n == 0 || (until && until(all));
        });
        return all;
    };
    const int fd = connectRaw();
    // The last one without its newline.
    const QByteArray requests = R"({"id":1,"verb":"set","module":"A3","value":55})"
                                "\n"
                                R"({"id":2,"verb":"get","module":"A3"})"
                                "\n"
                                R"({"id":3,"verb":"bogus"})"
                                "\n"
                                R"({"id":4,"verb":"send","command":"A3POS?"})";
    ASSERT_EQ(::write(fd, requests.constData(), static_cast<std::size_t>(requests.size())),
              requests.size());
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    // Each request reaches the unit after the client has stopped sending.
    for (std::size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(pumpUntil([&] { return target.later.size() == 1; })) << n;
        target.completeOne();
    }
    const QList<QByteArray> lines = readAll(fd).split('\n');
    ::close(fd);
    EXPECT_EQ(target.calls, (std::vector<std::string>{"command A3 55", "read A3", "send A3POS?"}));
    ASSERT_EQ(lines.size(), 6) << lines.join('|').toStdString(); // and the end after the last
    EXPECT_TRUE(lines[0].contains("\"hello\""));
    std::map<int, QJsonObject> replies;
    for (qsizetype i = 1; i < 5; ++i) {
        const QJsonObject m = QJsonDocument::fromJson(lines[i]).object();
        replies[m.value("id").toInt()] = m;
    }
    EXPECT_EQ(firstText(replies[1]), "A3 A3 55 -> OK");
    EXPECT_EQ(firstText(replies[2]), "A3 45.5");
    EXPECT_EQ(code(replies[3]), 2);
    EXPECT_EQ(firstText(replies[4]), "OK");
    EXPECT_TRUE(lines[5].isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return server->clientCount() == 0; }));

    const int subscriber = connectRaw();
    const char subscribe[] = "{\"id\":1,\"verb\":\"subscribe\"}\n";
    ASSERT_EQ(::write(subscriber, subscribe, sizeof subscribe - 1), ssize_t(sizeof subscribe - 1));
    ASSERT_EQ(::shutdown(subscriber, SHUT_WR), 0);
    ASSERT_TRUE(pumpUntil([&] { return server->clientCount() == 1; }));
    readAll(subscriber, [](const QByteArray& all) { return all.count('\n') == 2; });
    server->statusPolled({{ModuleId::A3, StatusLayout::Kind::Attenuator, 3}});
    EXPECT_TRUE(readAll(subscriber, [](const QByteArray& all) {
                    return all.contains("\"event\":\"status\"");
                }).contains("\"event\":\"status\""));
    ::close(subscriber);
}

// Between the panel's polls a wait reads the module's status on its own, as tavro-ctl does on
// its own port: arrival is seen without any poll.
TEST_F(ScriptServerTest, AWaitReadsTheStatusBetweenPolls) {
    const auto kind = StatusLayout::Kind::Attenuator;
    const auto moving =
        static_cast<std::int32_t>(StatusBits::mask(kind, StatusBits::Meaning::Active));
    const auto arrived =
        static_cast<std::int32_t>(StatusBits::mask(kind, StatusBits::Meaning::InPosition));
    target.words[ModuleId::A3] = moving;
    auto c = client();
    c->request({{"id", 1}, {"verb", "set"}, {"module", "A3"}, {"value", 7}, {"wait", true}});
    // Read again and again while it moves.
    ASSERT_TRUE(pumpUntil([&] {
        return std::count(target.calls.begin(), target.calls.end(), "read status A3") >= 3;
    }));
    EXPECT_TRUE(c->replyTo(1, 0).isEmpty());
    target.words[ModuleId::A3] = arrived;
    const QJsonObject r = c->replyTo(1);
    EXPECT_EQ(code(r), 0);
    EXPECT_TRUE(firstText(r).section('\n', 1).startsWith("A3 arrived after "))
        << firstText(r).toStdString();

    // Two waits for one module share its reads: one at a time, and it decides both.
    target.deferred = true;
    target.words[ModuleId::A3] = moving;
    auto d = client();
    for (auto* waiting : {c.get(), d.get()}) {
        target.calls.clear();
        const std::size_t before = target.later.size();
        waiting->request(
            {{"id", 2}, {"verb", "set"}, {"module", "A3"}, {"value", 8}, {"wait", true}});
        ASSERT_TRUE(pumpUntil([&] { return target.later.size() == before + 1; }));
        // The command completes; its wait begins.
        auto command = std::move(target.later.back());
        target.later.pop_back();
        command();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(target.calls, std::vector<std::string>{"command A3 8"}) << "no second read";
    ASSERT_EQ(target.later.size(), 1u); // the first wait's read
    target.words[ModuleId::A3] = arrived;
    target.completeOne();
    EXPECT_EQ(code(c->replyTo(2)), 0);
    EXPECT_EQ(code(d->replyTo(2)), 0);
}

// Status requests wait for the next poll side by side; the requests behind them, this client's
// and another's, go on meanwhile.
TEST_F(ScriptServerTest, WaitingStatusRequestsHoldNothingUp) {
    target.deferred = true;
    target.words[ModuleId::A3] = 0;
    auto pipelined = client();
    auto other = client();
    for (int i = 0; i < 32; ++i) {
        pipelined->request({{"id", i}, {"verb", "status"}, {"modules", QJsonArray{"A3"}}});
    }
    ASSERT_TRUE(pumpUntil([&] { return target.calls.size() == 32; }));
    other->request({{"id", "g"}, {"verb", "get"}, {"module", "A3"}});
    ASSERT_TRUE(pumpUntil([&] { return target.calls.size() == 33; }));
    EXPECT_EQ(target.calls.back(), "read A3");
    target.completeOne(); // the oldest deferred call: the first status
    std::erase(target.calls, "poll");
    EXPECT_EQ(target.calls, std::vector<std::string>{"read A3"});
    while (!target.later.empty()) {
        target.completeOne();
    }
    EXPECT_EQ(firstText(other->replyTo("g")), "A3 45.5");
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(firstText(pipelined->replyTo(i)), "A3 0: ") << i;
    }
}

// A waiting request that asks for progress hears first that its command went out, then its
// result; one that does not ask hears nothing before the result (the waits above).
TEST_F(ScriptServerTest, AWaitThatAsksForProgressIsToldWhenTheCommandHasGoneOut) {
    target.deferred = true;
    auto c = client();
    c->request({{"id", 4},
                {"verb", "set"},
                {"module", "A3"},
                {"value", 7},
                {"wait", true},
                {"progress", true}});
    ASSERT_TRUE(pumpUntil([&] { return !target.later.empty(); }));
    EXPECT_TRUE(c->replyTo(4, 100).isEmpty()) << "nothing before the command's reply";
    target.completeOne();
    const QJsonObject sent = c->replyTo(4);
    EXPECT_EQ(sent.value("sent").toObject().value("text").toArray(), QJsonArray{"A3 A3 7 -> OK"});
    EXPECT_EQ(
        sent.value("sent").toObject().value("lines").toArray().first().toObject().value("reply"),
        "OK");
    EXPECT_FALSE(sent.contains("result") || sent.contains("error"));

    const auto arrived = static_cast<std::int32_t>(
        StatusBits::mask(StatusLayout::Kind::Attenuator, StatusBits::Meaning::InPosition));
    server->statusPolled({{ModuleId::A3, StatusLayout::Kind::Attenuator, arrived}});
    ASSERT_TRUE(pumpUntil([&] {
        return std::count_if(c->messages.begin(), c->messages.end(),
                             [](const QJsonObject& m) { return m.value("id") == 4; }) == 2;
    }));
    EXPECT_TRUE(firstText(c->messages.back()).section('\n', 1).startsWith("A3 arrived after"))
        << firstText(c->messages.back()).toStdString();
}

TEST_F(ScriptServerTest, GarbageAndOverlongLinesAreAnsweredAndTheConnectionStays) {
    auto c = client();
    c->sendLine("{\"id\":1,\"verb\":");
    c->sendLine(QByteArray("\x01\xff garbage"));
    // Ten megabytes without a newline, then the rest of that line.
    const QByteArray chunk(1 << 20, 'x');
    for (int i = 0; i < 10; ++i) {
        c->socket.write(chunk);
        pumpUntil([&] { return c->socket.bytesToWrite() < (1 << 20); });
    }
    // Answered as soon as the limit is passed, without waiting for the line's end.
    ASSERT_TRUE(pumpUntil([&] { return c->messages.size() >= 4; }));
    c->sendLine("}");
    EXPECT_EQ(code(c->messages[1]), 2);
    EXPECT_EQ(code(c->messages[2]), 2);
    EXPECT_TRUE(c->messages[3].value("error").toObject().value("message").toString().contains(
        "longer than 65536"));
    EXPECT_EQ(firstText(c->ask({{"id", 5}, {"verb", "get"}, {"module", "A3"}})), "A3 45.5");
    EXPECT_EQ(target.calls, std::vector<std::string>{"read A3"});
}

TEST_F(ScriptServerTest, AClientsQueueIsBounded) {
    target.deferred = true;
    auto c = client();
    for (int i = 0; i < 40; ++i) {
        c->request({{"id", i}, {"verb", "get"}, {"module", "A3"}});
    }
    // The first waits at the unit, 31 more in the queue; the rest are refused at once.
    ASSERT_TRUE(pumpUntil([&] { return c->messages.size() == 1 + 8; }));
    for (int i = 32; i < 40; ++i) {
        EXPECT_EQ(code(c->replyTo(i, 0)), 6) << i;
    }
    while (!target.later.empty() || target.calls.size() < 32) {
        ASSERT_TRUE(pumpUntil([&] { return !target.later.empty(); }));
        target.completeOne();
    }
    ASSERT_TRUE(pumpUntil([&] { return c->messages.size() == 1 + 40; }));
    EXPECT_EQ(target.calls.size(), 32u);
}

// A connection that is not served must not cost the panel its other clients.
TEST_F(ScriptServerTest, ManyConnectionsAreCappedAndLaterClientsAreServed) {
    std::vector<int> fds;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    std::memcpy(address.sun_path, p.constData(), static_cast<std::size_t>(p.size()));
    while (fds.size() < 1000) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN); // the backlog is full until the server accepts
            ::close(fd);
            QCoreApplication::processEvents();
            continue;
        }
        fds.push_back(fd);
        EXPECT_LE(server->clientCount(), 16);
    }
    ASSERT_TRUE(pumpUntil([&] {
        QCoreApplication::processEvents();
        return server->clientCount() == 16;
    }));
    int greeted = 0;
    int refused = 0;
    for (const int fd : fds) {
        char buffer[512];
        ASSERT_TRUE(pumpUntil([&] {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, MSG_PEEK);
            return n > 0;
        })) << "a connection got no word";
        const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
        buffer[n] = 0;
        greeted += std::strstr(buffer, "\"hello\"") ? 1 : 0;
        refused += std::strstr(buffer, "too many clients") ? 1 : 0;
    }
    EXPECT_EQ(greeted, 16);
    EXPECT_EQ(refused, 1000 - 16);
    for (const int fd : fds) {
        ::close(fd);
    }
    ASSERT_TRUE(pumpUntil([&] { return server->clientCount() == 0; }));
    auto c = client();
    EXPECT_EQ(firstText(c->ask({{"id", 1}, {"verb", "get"}, {"module", "A3"}})), "A3 45.5");
}

TEST_F(ScriptServerTest, ASubscriberThatNeverReadsIsDropped) {
    start({.maxUnwritten = 64 * 1024});
    auto reader = client();
    reader->ask({{"id", 1}, {"verb", "subscribe"}});
    // A subscriber that never reads a byte, not even the greeting.
    const int stalled = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    std::memcpy(address.sun_path, p.constData(), static_cast<std::size_t>(p.size()));
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const char subscribe[] = "{\"id\":1,\"verb\":\"subscribe\"}\n";
    ASSERT_EQ(::write(stalled, subscribe, sizeof subscribe - 1), ssize_t(sizeof subscribe - 1));
    ASSERT_TRUE(pumpUntil([&] { return server->clientCount() == 2; }));
    const std::vector<serve::ScriptStatus> sample(
        8, serve::ScriptStatus{ModuleId::A3, StatusLayout::Kind::Attenuator, 3});
    int polls = 0;
    while (server->clientCount() == 2 && polls < 20000) {
        server->statusPolled(sample);
        ++polls;
        QCoreApplication::processEvents();
        reader->messages.clear();
    }
    EXPECT_EQ(server->clientCount(), 1) << "after " << polls << " polls";
    ::close(stalled);
    EXPECT_EQ(firstText(reader->ask({{"id", 2}, {"verb", "get"}, {"module", "A3"}})), "A3 45.5");
}

// As root, from a child that has become "nobody": refused by the file's mode, and where the mode
// lets it through, by the check of the peer's user id.
TEST_F(ScriptServerTest, AnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    const QByteArray p = QFile::encodeName(path);
    // 'c': could not connect, 'e': connected and closed without a word, 'w': got a word,
    // 'x': could not drop privileges.
    auto fromOtherUser = [&] {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            char verdict = 'x';
            if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::memcpy(address.sun_path, p.constData(), static_cast<std::size_t>(p.size()));
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                verdict = 'c';
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                    char buffer[64];
                    verdict = ::read(fd, buffer, sizeof buffer) > 0 ? 'w' : 'e';
                }
            }
            (void)!::write(fds[1], &verdict, 1);
            ::_exit(0);
        }
        ::close(fds[1]);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        char verdict = 0;
        // The server answers on this event loop while the child waits.
        pumpUntil([&] { return ::read(fds[0], &verdict, 1) == 1; });
        ::close(fds[0]);
        ::waitpid(child, nullptr, 0);
        return verdict;
    };
    EXPECT_EQ(fromOtherUser(), 'c');
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(p.constData(), 0666), 0);
    const char opened = fromOtherUser();
    if (opened == 'x') {
        GTEST_SKIP() << "could not drop privileges in a child";
    }
    EXPECT_EQ(opened, 'e');
    EXPECT_TRUE(client()->greeted()); // the panel's own user still is
}

// A socket file nobody listens on is replaced; a live one is never taken over.
TEST_F(ScriptServerTest, ReplacesAStaleSocketAndNeverTakesOverALiveOne) {
    FakeTarget other;
    ScriptServer second(other);
    QString problem;
    EXPECT_FALSE(second.listen(path, &problem));
    EXPECT_TRUE(problem.contains("served by another program")) << problem.toStdString();
    EXPECT_TRUE(client()->greeted());

    const QString stale = dir.filePath("stale.sock");
    {
        // What a killed panel leaves: the file, and nobody behind it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(stale);
        std::memcpy(address.sun_path, p.constData(), static_cast<std::size_t>(p.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_EQ(ctl::PanelSocket::probe(stale), ctl::PanelSocket::State::Stale);
    ASSERT_TRUE(second.listen(stale, &problem)) << problem.toStdString();
    EXPECT_EQ(ctl::PanelSocket::probe(stale), ctl::PanelSocket::State::Live);
    ScriptClient c(stale);
    EXPECT_TRUE(c.greeted());
}

// Whatever else has the socket's name is left as it is, and nothing is served.
TEST_F(ScriptServerTest, NeverReplacesWhatIsNotASocket) {
    const QString file = dir.filePath("file.sock");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's notes");
    }
    const QString directory = dir.filePath("dir.sock");
    ASSERT_TRUE(QDir().mkdir(directory));
    const QString link = dir.filePath("link.sock");
    ASSERT_EQ(::symlink(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()),
              0);
    for (const QString& taken : {file, directory, link}) {
        FakeTarget other;
        ScriptServer refused(other);
        QString problem;
        EXPECT_FALSE(refused.listen(taken, &problem)) << taken.toStdString();
        EXPECT_TRUE(problem.contains("is not a socket")) << problem.toStdString();
        EXPECT_EQ(ctl::PanelSocket::probe(taken), ctl::PanelSocket::State::NotASocket);
    }
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "the user's notes");
    EXPECT_TRUE(QFileInfo(directory).isDir());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(client()->greeted()); // the live server behind the link is untouched
}

} // namespace
} // namespace tavro::test
