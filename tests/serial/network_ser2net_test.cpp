// The unit behind ser2net on 127.0.0.1: a simulated unit on a pty, bridged by the real server in
// telnet serial-port mode and in raw mode, reached through the port table's addresses.
#include "Communication.h"
#include "CtlSession.h"
#include "CtlTool.h"
#include "Loopback.h"
#include "PortDir.h"
#include "PortScan.h"
#include "ScanReport.h"
#include "ScriptedPrompts.h"
#include "TWZComPort.h"
#include "UnitControl.h"
#include "sim/Simulator.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace tavro;
using namespace tavro::ctl;
using namespace tavro::test;

namespace {

// These tests start ser2net as a child process on three free loopback ports, writing its YAML
// settings into a temporary directory. Two connections bridge the simulator's pty, one in telnet
// serial-port mode and one raw, and a third points at a device file that does not exist. The tests
// then reach the unit through the tool (run in-process by ctl()), through TWZComPort directly, or
// through a CtlSession. CountingRelay sits between a client and the server to count TCP
// connections. SetUp starts the simulator before the server, and TearDown stops the server;
// several tests restart it between modes.
constexpr const char* kCode = "7654321";

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freePort() {
    // Binding to port 0 (sin_port is zeroed by value-initialisation) lets the kernel choose a
    // port, which getsockname then reads back. Once the socket is closed, another process can take
    // the port, and startServer retries for that case.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// True once something listens on the port: binding it fails. Connecting instead would make
// the server open its serial line for a moment and hold it when the test connects.
bool taken(int port) {
    // The probe socket sets no SO_REUSEADDR, so its bind fails while the server's listening socket
    // holds the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool inUse = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    return inUse;
}

QString ser2netProgram() {
    // PATH is searched first, then /usr/sbin and /sbin, which are often missing from a user's
    // PATH; an empty result means the program was not found.
    QString path = QStandardPaths::findExecutable("ser2net");
    if (path.isEmpty()) {
        path = QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/sbin"});
    }
    return path;
}

// The line speed of the pty slave as its last user set it.
speed_t ptySpeed(const std::string& slave) {
    // The slave is opened non-blocking and without becoming the controlling terminal, only to read
    // its settings. B0 is returned when the open or tcgetattr fails.
    const int fd = ::open(slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    const bool ok = fd >= 0 && ::tcgetattr(fd, &t) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok ? ::cfgetospeed(&t) : B0;
}

// Passes connections on to a server on 127.0.0.1 byte for byte and counts them.
class CountingRelay {
public:
    // Accepts on a loopback port of its own and connects each client to `target`. A pipe wakes the
    // relay thread when the relay is destroyed.
    explicit CountingRelay(int target) : target_(target) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port_ = bindLoopback(listen_);
        EXPECT_EQ(::listen(listen_, 8), 0);
        EXPECT_EQ(::pipe2(wake_, O_CLOEXEC), 0);
        thread_ = std::thread([this] { run(); });
    }
    // The byte written to the wake pipe ends the thread's poll; only after the join are the
    // sockets closed, so the thread never uses a closed descriptor.
    ~CountingRelay() {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
        thread_.join();
        for (const auto& [a, b] : pairs_) {
            ::close(a);
            ::close(b);
        }
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    CountingRelay(const CountingRelay&) = delete;
    CountingRelay& operator=(const CountingRelay&) = delete;

    int port() const { return port_; }
    int accepts() const { return accepts_; }

private:
    // Each loop polls the wake pipe (index 0), the listener (index 1), and for pair i the client
    // at 2+2i and the server at 3+2i, with no time-out.
    void run() {
        for (;;) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (const auto& [a, b] : pairs_) {
                fds.push_back({a, POLLIN, 0});
                fds.push_back({b, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                return;
            }
            if (fds[0].revents) {
                return;
            }
            // Pairs are forwarded before any new accept is added, so the indices match the pairs_
            // that the poll list was built from.
            for (std::size_t i = 0; i < pairs_.size(); ++i) {
                auto& [a, b] = pairs_[i];
                for (const auto& [from, to, ev] : {std::tuple{a, b, fds[2 + 2 * i].revents},
                                                   std::tuple{b, a, fds[3 + 2 * i].revents}}) {
                    if (!ev) {
                        continue;
                    }
                    char buffer[4096];
                    // Up to 4096 bytes are read without blocking and passed on. At end of stream,
                    // or on an error other than EAGAIN/EINTR, the write side of the other socket
                    // is shut down, so the peer sees the close.
                    const ssize_t n = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n > 0) {
                        ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        ::shutdown(to, SHUT_WR);
                    }
                }
            }
            // accepts_ is counted as soon as a client is accepted, even when the connect to the
            // target then fails. The connect is blocking and runs on the relay thread.
            if (fds[1].revents & POLLIN) {
                const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    continue;
                }
                ++accepts_;
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<std::uint16_t>(target_));
                if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                    ::close(server);
                    ::close(client);
                    continue;
                }
                pairs_.emplace_back(client, server);
            }
        }
    }

    int target_;
    int listen_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    // Atomic because the test thread reads it while the relay thread increments it.
    std::atomic<int> accepts_{0};
    // Client and server descriptors of each relayed connection; only the relay thread touches it
    // until the join in the destructor.
    std::vector<std::pair<int, int>> pairs_;
    std::thread thread_;
};

struct Mode {
    const char* name;
    const char* scheme;
};
// The scheme chooses the address prefix and, through address(m), which ser2net port is used.
const Mode kModes[] = {{"telnet serial-port option", "rfc2217"}, {"raw", "tcp"}};

// The simulated unit on a pty, and ser2net serving it on two ports: one in telnet
// serial-port mode, one raw. The server opens the line at 9600 baud, so that only the telnet
// client's requests can bring it to the unit's 57600.
class Ser2netTest : public ::testing::Test {
protected:
    // A missing ser2net fails each test here with a pointer to the install script.
    void SetUp() override {
        program = ser2netProgram();
        ASSERT_FALSE(program.isEmpty()) << "ser2net is missing: run scripts/install-deps";
        sim::UnitConfig config = sim::UnitConfig::demoUnit();
        config.accessCode = kCode;
        sim = std::make_unique<sim::Simulator>(simDir.path(), std::move(config), 1);
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        startServer();
    }

    void TearDown() override { stopServer(); }

    // Up to five attempts, each with three new ports. Both pty connections open the line at
    // 9600n81, and the third connection's device file does not exist.
    void startServer() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            telnetPort = freePort();
            rawPort = freePort();
            deadPort = freePort();
            const QString device = QString::fromStdString(sim->slavePath(1));
            QFile file(work.filePath("ser2net.yaml"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QStringLiteral("%YAML 1.1\n---\n"
                                      "connection: &telnet\n"
                                      "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                      "  connector: serialdev,%2,9600n81,local\n"
                                      "connection: &raw\n"
                                      "  accepter: tcp,127.0.0.1,%3\n"
                                      "  connector: serialdev,%2,9600n81,local\n"
                                      "connection: &dead\n"
                                      "  accepter: telnet(rfc2217),tcp,127.0.0.1,%4\n"
                                      "  connector: serialdev,%5,9600n81,local\n")
                           .arg(telnetPort)
                           .arg(device)
                           .arg(rawPort)
                           .arg(deadPort)
                           .arg(work.filePath("no-such-device"))
                           .toUtf8());
            file.close();
            server = std::make_unique<QProcess>();
            server->setProcessChannelMode(QProcess::MergedChannels);
            server->start(program, {"-n", "-d", "-c", file.fileName()});
            ASSERT_TRUE(server->waitForStarted(10000));
            // Waits until ser2net has bound all three ports, or has exited, or 20 s have passed. A
            // server still running at that point is kept even if it has not yet bound all three
            // ports.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (server->state() == QProcess::Running &&
                   std::chrono::steady_clock::now() < until &&
                   !(taken(telnetPort) && taken(rawPort) && taken(deadPort))) {
                QThread::msleep(20);
            }
            if (server->state() == QProcess::Running) {
                return;
            }
            // A port taken between the probe and the server's bind: try others.
        }
        // Reached only if ser2net exited in all five attempts; its merged output is shown.
        FAIL() << "ser2net did not start: " << server->readAll().toStdString();
    }

    void stopServer() {
        // Returns at once for a server that has already stopped, so TearDown also works after a
        // test has stopped it.
        if (server && server->state() != QProcess::NotRunning) {
            server->terminate();
            if (!server->waitForFinished(10000)) {
                server->kill();
                server->waitForFinished(10000);
            }
        }
    }

    std::string address(const Mode& m, int port) const {
        return std::string(m.scheme) + "://127.0.0.1:" + std::to_string(port);
    }
    std::string address(const Mode& m) const {
        return address(m, std::string(m.scheme) == "rfc2217" ? telnetPort : rawPort);
    }

    // The settings file maps port 5 to `where`; the port directory is empty, so that the unit
    // can be found only through the server.
    QProcessEnvironment environment(const std::string& where) const {
        // Every call rewrites the same settings file, so the latest call decides the mapping for
        // any environment built from it.
        QDir().mkpath(work.filePath("config/Tavro"));
        QFile file(work.filePath("config/Tavro/TavroModuleApp.conf"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[Ports]\n5=") + QByteArray::fromStdString(where) + "\n");
        file.close();
        QProcessEnvironment env;
        env.insert("TAVRO_PORT_DIR", QString::fromStdString(emptyDir.path()));
        env.insert("XDG_CONFIG_HOME", work.filePath("config"));
        env.insert("TAVRO_LSC_ACCESS_CODE", kCode);
        return env;
    }

    struct Run {
        int code = -1;
        QStringList out;
        QStringList err;
    };
    // The tool runs in-process. Output lines are split on newlines, so out.value(0) is the first
    // printed line; error lines are kept whole.
    Run ctl(const QProcessEnvironment& env, const QStringList& arguments) {
        Run r;
        CtlContext context;
        context.environment = env;
        context.out = [&r](const QString& line) { r.out << line.split('\n'); };
        context.err = [&r](const QString& line) { r.err << line; };
        r.code = CtlTool(context).run(arguments);
        return r;
    }
    // A line that does not parse gives an empty object, so the checks that follow fail instead of
    // crashing.
    static QJsonObject json(const QString& line) {
        return QJsonDocument::fromJson(line.toUtf8()).object();
    }

    QString program;
    PortDir simDir;
    PortDir emptyDir;
    QTemporaryDir work;
    std::unique_ptr<sim::Simulator> sim;
    std::unique_ptr<QProcess> server;
    int telnetPort = 0;
    int rawPort = 0;
    int deadPort = 0;
};

} // namespace

TEST_F(Ser2netTest, SearchReadBackPollAndCommandThroughTheServer) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        // Port 5 maps to the server's telnet or raw port.
        const QProcessEnvironment env = environment(address(m));

        const Run found = ctl(env, {"find", "--json"});
        ASSERT_EQ(found.code, 0) << found.err.join('\n').toStdString();
        const QJsonObject o = json(found.out.value(0));
        EXPECT_EQ(o.value("port").toInt(), 5) << "the search reaches the mapped port";
        EXPECT_EQ(o.value("path").toString().toStdString(), address(m));

        const Run value = ctl(env, {"get", "A3", "--json"});
        ASSERT_EQ(value.code, 0) << value.err.join('\n').toStdString();
        EXPECT_TRUE(json(value.out.value(0)).contains("position"))
            << value.out.join('\n').toStdString();

        const Run status = ctl(env, {"status", "A3", "--json"});
        ASSERT_EQ(status.code, 0) << status.err.join('\n').toStdString();
        EXPECT_TRUE(json(status.out.value(0)).contains("bits"));

        // An address on the command line needs no settings.
        sim->clearReceived();
        // This rewrites the settings to a port that does not exist, so only the --port address can
        // reach the unit.
        const Run set = ctl(environment("/no-such-port"),
                            {"--port", QString::fromStdString(address(m)), "set", "A3", "45.5"});
        ASSERT_EQ(set.code, 0) << set.err.join('\n').toStdString();
        // Only lines received after clearReceived count, so the match shows that this `set`
        // reached the unit.
        const auto lines = sim->received(1);
        EXPECT_NE(std::find(lines.begin(), lines.end(), ";A3:AP 45.5"), lines.end());

        // The settings are written back to the server's address, since the `set` above overwrote
        // the one shared file.
        const Run ports = ctl(environment(address(m)), {"ports", "--json"});
        bool listed = false;
        for (const QString& line : ports.out) {
            const QJsonObject p = json(line);
            if (p.value("port").toInt() == 5) {
                listed = true;
                EXPECT_EQ(p.value("path").toString().toStdString(), address(m));
                EXPECT_EQ(p.value("access").toString(), "free");
            }
        }
        EXPECT_TRUE(listed) << ports.out.join('\n').toStdString();
    }
}

TEST_F(Ser2netTest, TelnetModeBringsTheLineSettingsToTheDeviceAndRawModeLeavesThem) {
    const std::string slave = sim->slavePath(1);
    ScriptedPrompts prompts;
    PortTable table(emptyDir.path());
    table.setAddress(5, address(kModes[1]));
    table.setAddress(6, address(kModes[0]));
    // Port 5 is the raw address and port 6 the telnet one. Both ask for 57600 baud with even
    // parity.
    TWZComPort port(prompts, nullptr, table);
    port.setShowErrors(false);
    port.setBaud(57600);
    port.setParity(parEven);
    port.setEndOfResponse("#13");
    port.setPort(5);
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(port.Write(";LC:ID?\r\n"));
    const std::string first = port.Read();
    EXPECT_NE(first.find("WZ"), std::string::npos) << first;
    // Through the raw server, the pty stays at the 9600 that ser2net opened it with.
    EXPECT_EQ(ptySpeed(slave), B9600) << "the raw server keeps its own settings";
    port.Close();

    // The server lets go of its line a moment after the raw client has left.
    port.setPort(6);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Open is retried every 20 ms for up to 20 s, until the server has freed the line.
    while (!port.Open() && std::chrono::steady_clock::now() < until) {
        QThread::msleep(20);
    }
    ASSERT_TRUE(port.Opened());
    ASSERT_TRUE(port.Write(";LC:ID?\r\n"));
    const std::string r = port.Read();
    EXPECT_NE(r.find("WZ"), std::string::npos) << r;
    EXPECT_EQ(ptySpeed(slave), B57600) << "the requests reach the line before the data";
}

TEST_F(Ser2netTest, AServerThatStopsIsThePortLoss) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        // The previous mode's iteration stopped the server, so it is started again.
        if (server->state() != QProcess::Running) {
            startServer();
        }
        ScriptedPrompts prompts;
        PortTable table(emptyDir.path());
        table.setAddress(5, address(m));
        CtlSession session(CtlSession::Services{
            .prompts = prompts,
            .portTable = table,
            .accessCode = [] { return std::optional<std::string>(kCode); },
            .log = nullptr,
            .diagnostics = {},
        });
        ASSERT_EQ(session.connect(5, std::nullopt).outcome, CtlSession::Outcome::Found);
        // Two good polls before the server is stopped, then the prompts are cleared, so only the
        // loss's prompt is counted.
        ASSERT_EQ(session.control().UpdateStatus(), UnitControl::PollOutcome::Polled);
        ASSERT_EQ(session.control().UpdateStatus(), UnitControl::PollOutcome::Polled);
        prompts.boxes.clear();

        stopServer();
        // With the server gone, the next poll reports PortLost and asks the user once whether to
        // restart.
        EXPECT_EQ(session.control().UpdateStatus(), UnitControl::PollOutcome::PortLost);
        ASSERT_EQ(prompts.boxes.size(), 1u) << "asked once";
        EXPECT_EQ(prompts.boxes[0].kind, "yesno");
        EXPECT_EQ(prompts.boxes[0].text, "Port no longer available, restart?");
        EXPECT_TRUE(session.portLost());
    }
}

TEST_F(Ser2netTest, TheConnectionIsKeptFromOnePollToTheNext) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        // A fresh server: the last one lets go of its line only a moment after its client.
        stopServer();
        startServer();
        CountingRelay relay(std::string(m.scheme) == "rfc2217" ? telnetPort : rawPort);
        ScriptedPrompts prompts;
        PortTable table(emptyDir.path());
        // Port 5 maps to the relay, so every connection is counted on its way to ser2net.
        table.setAddress(5, address(m, relay.port()));
        CtlSession session(CtlSession::Services{
            .prompts = prompts,
            .portTable = table,
            .accessCode = [] { return std::optional<std::string>(kCode); },
            .log = nullptr,
            .diagnostics = {},
        });
        ASSERT_EQ(session.connect(5, std::nullopt).outcome, CtlSession::Outcome::Found);
        EXPECT_EQ(relay.accepts(), 1) << "the search dials once";
        for (int poll = 0; poll < 3; ++poll) {
            ASSERT_EQ(session.control().UpdateStatus(), UnitControl::PollOutcome::Polled);
        }
        // Three polls after the search still show one accepted connection.
        EXPECT_EQ(relay.accepts(), 1) << "each poll reopens the port on the same connection";
    }
}

TEST_F(Ser2netTest, UnreachablePortsSayWhyInTheSearchReport) {
    ScriptedPrompts prompts;
    PortTable table(emptyDir.path());
    // A free port that nothing listens on, so the connect is refused.
    const int closed = freePort();
    table.setAddress(5, "tcp://127.0.0.1:" + std::to_string(closed));
    // The .invalid top-level domain is reserved and never resolves.
    table.setAddress(6, "tcp://no-such-host.invalid:2000");
    // The telnet connection whose device file is missing; the test expects this one to be reported
    // as reset by the server.
    table.setAddress(7, address(kModes[0], deadPort));
    TWZComPort port(prompts, nullptr, table);
    Communication comm(port, nullptr, nullptr, prompts);
    PortScan scan(port, comm, nullptr, prompts, [] { return std::optional<std::string>(kCode); });
    scan.setTimings({3000, 3000});
    // Scans ports 5 to 7, one attempt each, in that order; the reasons array follows the same
    // order.
    EXPECT_FALSE(scan.ScanForUnit(5, 7, ";LC:", false));
    const std::vector<PortScan::Attempt>& attempts = scan.lastScan();
    ASSERT_EQ(attempts.size(), 3u);
    const char* reasons[] = {"connection refused", "name not resolved",
                             "connection reset by the server"};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(attempts[i].diagnosis) << i;
        EXPECT_EQ(attempts[i].diagnosis->access, PortDiagnosis::Access::Unreachable);
        // rfind(reason, 0) == 0 checks that the diagnosis begins with the expected text.
        EXPECT_EQ(attempts[i].diagnosis->reason.rfind(reasons[i], 0), 0u)
            << attempts[i].diagnosis->reason;
    }
    const QString details = ScanReport::details(attempts);
    for (const char* r : reasons) {
        EXPECT_TRUE(details.contains(r)) << details.toStdString();
    }
}

TEST_F(Ser2netTest, AServerThatNeverAnswersTheTelnetOfferTimesOut) {
    // A listener that never accepts: the connection completes in its backlog, but no telnet
    // answer ever comes.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port is zero, so the kernel picks the port, and getsockname reads it back for the
    // address.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ScriptedPrompts prompts;
    PortTable table(emptyDir.path());
    table.setAddress(5, "rfc2217://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    TWZComPort port(prompts, nullptr, table);
    port.setShowErrors(false);
    port.setResponseTime(200);
    port.setPort(5);
    // With a response time of 200 ms, Open gives up on the missing telnet answer, and the reason
    // names that time.
    EXPECT_FALSE(port.Open());
    const auto why = port.whyNotOpened(5);
    ASSERT_TRUE(why);
    EXPECT_EQ(why->reason, "time-out: no answer within 200 ms");
    ::close(fd);
}
