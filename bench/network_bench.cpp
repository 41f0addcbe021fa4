// One QueryCommand exchange with a peer that answers at once, on a pty directly and through
// ser2net on 127.0.0.1 in raw and in telnet serial-port mode, in one run: bench/run-benchmarks
// prints the medians and what the server adds to the pty's figure.
#include "Communication.h"
#include "NullServices.h"
#include "PtyPeer.h"
#include "TWZComPort.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavro;
using namespace tavro::test;

namespace {

// Binding to port 0 makes the kernel pick a free loopback port, which is read back and released
// for ser2net to take.
int freePort() {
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

// Reports whether the port is taken: a failed bind means ser2net has started listening on it.
bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool inUse = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    return inUse;
}

// A peer answering "1234\r" to every line, reached as port 1: directly, or through ser2net.
struct Rig {
    // table is built by serve(), which uses dir, peer and server; all three are declared before
    // table and so are already constructed. port is declared last because it needs prompts and
    // table.
    explicit Rig(const char* scheme) : table(serve(scheme)), port(prompts, nullptr, table) {
        port.setBaud(57600);
        port.setParity(parEven);
        // The peer ends each reply with a carriage return, so it also ends the response.
        port.setEndOfResponse("\r");
        port.setShowErrors(false);
        // A reply is awaited for at most one second.
        port.setResponseTime(1000);
        port.Open();
    }

    // Starts the peer and, for a scheme, ser2net in front of it; the table that leads there.
    PortTable serve(const char* scheme) {
        // Every line, whatever its content, gets the same four-digit reply.
        peer.start([](const std::string&) { return std::string("1234\r"); });
        PortTable t(dir.path().toStdString());
        // Without a scheme, port 1 is a COM1 link in the temporary directory that points straight
        // at the pty.
        if (scheme == nullptr) {
            ::symlink(peer.pty.slavePath().c_str(),
                      (dir.path() + "/COM1").toLocal8Bit().constData());
        } else {
            const int tcp = freePort();
            QFile config(dir.filePath("ser2net.yaml"));
            config.open(QIODevice::WriteOnly);
            // The rfc2217 scheme runs telnet with serial-port control in front of plain TCP;
            // 57600e81 is 57600 baud, even parity, 8 data bits and 1 stop bit, matching the port's
            // settings.
            const QString accepter = QString(scheme) == "rfc2217" ? "telnet(rfc2217),tcp" : "tcp";
            config.write(QStringLiteral("%YAML 1.1\n---\nconnection: &unit\n"
                                        "  accepter: %1,127.0.0.1,%2\n"
                                        "  connector: serialdev,%3,57600e81,local\n"
                                        "  options:\n"
                                        "    chardelay: false\n")
                             .arg(accepter)
                             .arg(tcp)
                             .arg(QString::fromStdString(peer.pty.slavePath()))
                             .toUtf8());
            config.close();
            // ser2net is often installed in an sbin directory that is not on PATH.
            QString program = QStandardPaths::findExecutable("ser2net");
            if (program.isEmpty()) {
                program = QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/sbin"});
            }
            server.start(program, {"-n", "-d", "-c", config.fileName()});
            server.waitForStarted(10000);
            // Waits up to 1000 times 10 ms, that is 10 s, for ser2net to take the port.
            for (int i = 0; i < 1000 && !listening(tcp); ++i) {
                QThread::msleep(10);
            }
            t.setAddress(1, std::string(scheme) + "://127.0.0.1:" + std::to_string(tcp));
        }
        return t;
    }
    // The port is closed before ser2net is stopped, so its connection ends from the client side.
    ~Rig() {
        port.Close();
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(10000);
        }
    }
    QTemporaryDir dir;
    PtyPeer peer;
    SilentPrompts prompts;
    QProcess server;
    PortTable table;
    TWZComPort port;
};

// Each benchmark builds its own rig, so the server starts and stops once per benchmark, outside
// the timed loop.
void exchange(benchmark::State& state, const char* scheme) {
    Rig rig(scheme);
    Communication comm(rig.port, nullptr, nullptr, rig.prompts);
    // A single untimed exchange first proves the path works; without the expected reply the
    // benchmark is skipped.
    if (comm.QueryCommand(";SL:SS") != "1234") {
        state.SkipWithError("no reply through the server");
        return;
    }
    // Only the exchanges inside this loop are timed; the answer is kept from being optimised away.
    for (auto _ : state) {
        benchmark::DoNotOptimize(comm.QueryCommand(";SL:SS"));
    }
}

void Exchange_Pty(benchmark::State& state) {
    exchange(state, nullptr);
}
void Exchange_Raw(benchmark::State& state) {
    exchange(state, "tcp");
}
void Exchange_Rfc2217(benchmark::State& state) {
    exchange(state, "rfc2217");
}
// Five repetitions, reporting only their aggregates, among them the median that the summary uses.
BENCHMARK(Exchange_Pty)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Exchange_Raw)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Exchange_Rfc2217)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
