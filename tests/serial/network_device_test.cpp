// Network ports against small servers of the test's own on 127.0.0.1, in raw and in telnet
// mode: one that floods, one that ends the connection half-way through a reply, one whose late
// reply a purge has to drop.
#include "AddressedSerialDevice.h"
#include "Communication.h"
#include "CtlTool.h"
#include "FakeSerialServer.h"
#include "PortDir.h"
#include "PortScan.h"
#include "QtPrinters.h"
#include "ScanReport.h"
#include "ScriptedPrompts.h"
#include "SimSlaveLine.h"
#include "TWZComPort.h"
#include "sim/Simulator.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

using namespace tavro;
using namespace tavro::test;
using Mode = FakeSerialServer::Mode;
using Event = FakeSerialServer::Event;

namespace {

// Each test runs once for each entry of kModes, starting a FakeSerialServer whose handler reacts
// to the events it reports, either a received line or a purge request. NetworkPort maps port 5 to
// that server, and the test then drives TWZComPort, PortScan or CtlTool against it. The checks
// read the port's reply and its TimedOut/HungUp flags, the device's held bytes and last failure,
// and the server's count of accepted connections. kCode is the access code given to the search and
// to the tool.
constexpr const char* kCode = "7654321";

// Each test loops over these modes; the name goes into SCOPED_TRACE, so a failure says which mode
// it came from.
const struct {
    const char* name;
    Mode mode;
} kModes[] = {{"raw", Mode::Raw}, {"telnet serial-port option", Mode::Telnet}};

// A serial component on port 5 mapped to `address`, with its device kept for a look inside.
struct NetworkPort {
    // The PortTable lives on an empty PortDir and maps only port 5, so the port can reach nothing
    // but the given server. The device's ownership moves into the TWZComPort, and a raw pointer is
    // kept, valid for as long as `port` lives.
    NetworkPort(const std::string& address, std::uint32_t responseTimeMs) {
        PortTable table(empty.path());
        table.setAddress(5, address);
        auto owned = std::make_unique<AddressedSerialDevice>();
        device = owned.get();
        port = std::make_unique<TWZComPort>(prompts, std::move(owned), table);
        port->setShowErrors(false);
        port->setResponseTime(responseTimeMs);
        port->setBaud(57600);
        // The tests below expect a reply to count as whole only once its carriage return has
        // arrived.
        port->setEndOfResponse("#13");
        port->setPort(5);
    }
    // `empty` and `prompts` are declared before `port`, so they are built before the constructor
    // body uses them and destroyed only after the port that refers to them.
    PortDir empty;
    ScriptedPrompts prompts;
    AddressedSerialDevice* device = nullptr;
    std::unique_ptr<TWZComPort> port;
};

// Checks the condition first, so a condition that already holds returns at once. Otherwise it
// re-checks every 5 ms and gives up with false after about 20 s.
bool waitFor(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

} // namespace

// With a 1000 ms response time, the read can only end at its deadline, and it keeps exactly
// kMaxReply bytes of the flood.
TEST(NetworkDevice, AFloodingServerCostsTheResponseTimeNotMemory) {
    for (const auto& m : kModes) {
        SCOPED_TRACE(m.name);
        FakeSerialServer server(m.mode, [](FakeSerialServer::Peer& peer, const Event& e) {
            // Any line the server receives starts the flood; the command's content does not
            // matter.
            if (e.kind == Event::Kind::Line) {
                peer.flood();
            }
        });
        NetworkPort net(server.address(), 1000);
        TWZComPort& port = *net.port;
        ASSERT_TRUE(port.Open());
        ASSERT_TRUE(port.Write(";A3:AP?\r\n"));
        const std::string reply = port.Read();
        EXPECT_TRUE(port.TimedOut()) << "the read ends at its deadline";
        EXPECT_FALSE(port.HungUp());
        EXPECT_EQ(reply, std::string(TWZComPort::kMaxReply, 'x')) << "what a read keeps";
        // The server sent more than the read keeps, so the extra bytes were dropped rather than
        // buffered.
        EXPECT_GT(server.flooded(), TWZComPort::kMaxReply);
        // What the device holds stays within its bound, however much the server sends.
        EXPECT_LE(net.device->network().heldBytes(), 4 * NetworkSerialDevice::kMaxPending);
        // Nothing went wrong with the connection: the server is still there and kept.
        EXPECT_EQ(net.device->network().lastFailure(), NetworkFailure::None);
        // A second Open on the live connection succeeds without dialling again, which is why
        // accepts stays at 1.
        EXPECT_TRUE(port.Open());
        EXPECT_EQ(server.accepts(), 1);
    }
}

TEST(NetworkDevice, ASearchOfAFloodingServerCallsItAWrongAnswer) {
    for (const auto& m : kModes) {
        SCOPED_TRACE(m.name);
        FakeSerialServer server(m.mode, [](FakeSerialServer::Peer& peer, const Event& e) {
            if (e.kind == Event::Kind::Line) {
                peer.flood();
            }
        });
        // The 300 ms response time and scan timings keep each flooded attempt short.
        NetworkPort net(server.address(), 300);
        Communication comm(*net.port, nullptr, nullptr, net.prompts);
        PortScan scan(*net.port, comm, nullptr, net.prompts,
                      [] { return std::optional<std::string>(kCode); });
        scan.setTimings({300, 300});
        // The range 5 to 5 scans the one mapped port, so lastScan holds exactly one attempt.
        EXPECT_FALSE(scan.ScanForUnit(5, 5, ";LC:", false));
        ASSERT_EQ(scan.lastScan().size(), 1u);
        const QString reason = ScanReport::reasonOf(scan.lastScan()[0]);
        // The reason quotes the start of the flooded reply, which is all 'x'.
        EXPECT_TRUE(reason.startsWith("a wrong answer: \"xxxxxxxx")) << reason.toStdString();
        EXPECT_LE(net.device->network().heldBytes(), 4 * NetworkSerialDevice::kMaxPending);
    }
}

TEST(NetworkDevice, AConnectionThatEndsHalfWayThroughAReplyIsTheLostPort) {
    for (const auto& m : kModes) {
        SCOPED_TRACE(m.name);
        FakeSerialServer server(m.mode, [](FakeSerialServer::Peer& peer, const Event& e) {
            if (e.kind == Event::Kind::Line) {
                // Two bytes with no carriage return: a reply that never becomes whole before the
                // close.
                peer.send("12");
                peer.waitAcknowledged();
                peer.close();
            }
        });
        NetworkPort net(server.address(), 5000);
        TWZComPort& port = *net.port;
        ASSERT_TRUE(port.Open());
        ASSERT_TRUE(port.Write(";A0:AP?\r\n"));
        // The partial "12" is not returned, and the hang-up is reported through HungUp rather than
        // as data.
        EXPECT_EQ(port.Read(), "") << "a reply is whole only with its carriage return";
        EXPECT_TRUE(port.HungUp());
        EXPECT_EQ(port.Read(), "");

        // The next poll's reopen finds the port gone, with what happened, and dials nobody.
        port.Close();
        // Open fails from the recorded failure and dials nobody, since accepts stays 1.
        EXPECT_FALSE(port.Open());
        const auto why = port.whyNotOpened(5);
        ASSERT_TRUE(why);
        EXPECT_EQ(why->access, PortDiagnosis::Access::Unreachable);
        EXPECT_EQ(why->reason, "connection closed by the server");
        EXPECT_EQ(server.accepts(), 1);
    }
}

// tavro-ctl on the simulated unit behind a server that ends the connection in the middle of
// the first reply of the module after the search.
TEST(NetworkDevice, TheToolReportsAReplyCutShortAsTheLostPort) {
    // For each mode, a simulated unit on a pty answers through a relaying server, and the tool is
    // run once per command in `commands`.
    for (const auto& m : kModes) {
        SCOPED_TRACE(m.name);
        PortDir simDir;
        sim::UnitConfig config = sim::UnitConfig::demoUnit();
        config.accessCode = kCode;
        sim::Simulator sim(simDir.path(), std::move(config), 1);
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
        std::unique_ptr<SimSlaveLine> line;
        std::atomic<bool> cut{false};
        FakeSerialServer server(m.mode, [&](FakeSerialServer::Peer& peer, const Event& e) {
            if (e.kind != Event::Kind::Line) {
                return;
            }
            // The simulator's slave line is opened lazily, on the first line the server relays,
            // and is kept for all later lines of this mode.
            if (!line) {
                line = std::make_unique<SimSlaveLine>(sim.slavePath(1));
            }
            line->write(e.line + "\r\n");
            const std::string reply = line->readUntilCr();
            // The search goes through; the read-back's query or the poll's is cut short.
            if (e.line.rfind(";A0:", 0) != 0 || e.line == ";A0:ID?") {
                peer.send(reply);
                return;
            }
            cut = true;
            // Half of the reply, e.g. 5 of 10 characters, so the carriage return never arrives
            // before the close.
            peer.send(reply.substr(0, reply.size() / 2));
            peer.waitAcknowledged();
            peer.close();
        });

        // What the tool prints: nothing read, or the command sent with no reply.
        const struct {
            // Only `set` prints a line: the command it sent, with "(none)" as the reply.
            QStringList arguments;
            QStringList out;
        } commands[] = {{{"get", "A0"}, {}},
                        {{"status", "A0"}, {}},
                        {{"set", "A0", "12.5"}, {"A0 ;A0:AP 12.5 -> (none)"}}};
        for (const auto& [command, expectedOut] : commands) {
            SCOPED_TRACE(command.join(' ').toStdString());
            // Reset before each run, so that EXPECT_TRUE(cut) shows that this command itself met
            // the cut.
            cut = false;
            // A fresh empty port directory and config home for each run leave --port as the only
            // way to reach the server.
            PortDir empty;
            QProcessEnvironment env;
            env.insert("TAVRO_PORT_DIR", QString::fromStdString(empty.path()));
            env.insert("XDG_CONFIG_HOME", QString::fromStdString(empty.path()));
            env.insert("TAVRO_LSC_ACCESS_CODE", kCode);
            QStringList out;
            QStringList err;
            ctl::CtlContext context;
            context.environment = env;
            context.out = [&](const QString& l) { out << l; };
            context.err = [&](const QString& l) { err << l; };
            const int code = ctl::CtlTool(context).run(
                QStringList{"--port", QString::fromStdString(server.address())} + command);
            EXPECT_TRUE(cut);
            // Every command, whatever it is, is expected to end with exit code 3 and exactly one
            // error line.
            EXPECT_EQ(code, 3) << out.join('\n').toStdString() << err.join('\n').toStdString();
            EXPECT_EQ(out, expectedOut);
            ASSERT_EQ(err.size(), 1) << err.join('\n').toStdString();
            EXPECT_TRUE(err[0].startsWith("tavro-ctl: the port is no longer available"))
                << err[0].toStdString();
            // Only `get` is checked for the full reason text; the other commands are checked for
            // the prefix alone.
            if (command[0] == "get") {
                EXPECT_EQ(err[0],
                          "tavro-ctl: the port is no longer available: connection closed by the "
                          "server");
            }
        }
        // Drops the slave line at the end of this mode's iteration.
        line.reset();
    }
}

// In raw mode, Flush has to drop the "late" line that already sits in the socket. In telnet mode,
// it must also send one purge request so that the server clears `held`; otherwise the reply to
// "two" would begin with "held\r".
TEST(NetworkDevice, APurgeDropsWhatCameAndAsksATelnetServerToDropWhatItHolds) {
    for (const auto& m : kModes) {
        SCOPED_TRACE(m.name);
        std::atomic<bool> sendLate{false};
        std::atomic<bool> lateSent{false};
        std::atomic<int> purges{0};
        // What a telnet server still holds of the first reply; it goes out ahead of the next
        // reply unless a purge request drops it.
        std::string held;
        FakeSerialServer server(m.mode, [&](FakeSerialServer::Peer& peer, const Event& e) {
            // A purge empties what the server holds and sends nothing back.
            if (e.kind == Event::Kind::Purge) {
                ++purges;
                held.clear();
                return;
            }
            if (e.line == "one") {
                peer.send("one\r");
                // The handler blocks until the test has seen "one\r" arrive, so "late\r" arrives
                // only after that and lies unread in the socket.
                waitFor([&] { return sendLate.load(); });
                peer.send("late\r");
                peer.waitAcknowledged();
                // Only a telnet server holds data that a purge can drop; in raw mode `held` stays
                // empty.
                if (m.mode == Mode::Telnet) {
                    held = "held\r";
                }
                lateSent = true;
            } else if (e.line == "two") {
                peer.send(held + "two\r");
            }
        });
        NetworkPort net(server.address(), 3000);
        TWZComPort& port = *net.port;
        ASSERT_TRUE(port.Open());
        // Purges sent during Open are excluded, so the final check counts only Flush's purge
        // requests.
        const int purgesAtOpen = purges;
        ASSERT_TRUE(port.Write("one\r\n"));
        // The first line in the device's data, the second still in the socket.
        ASSERT_TRUE(waitFor([&] { return port.InCount() > 0; }));
        sendLate = true;
        ASSERT_TRUE(waitFor([&] { return lateSent.load(); }));
        // By now "one\r" is in the device's data and "late\r" is in the socket, both stale.
        port.Flush();
        ASSERT_TRUE(port.Write("two\r\n"));
        // The read gets just "two\r", with neither "late\r" nor "held\r" ahead of it.
        EXPECT_EQ(port.Read(), "two\r");
        EXPECT_EQ(purges - purgesAtOpen, m.mode == Mode::Telnet ? 1 : 0);
        EXPECT_EQ(server.accepts(), 1);
    }
}
