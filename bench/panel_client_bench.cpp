// One `get` on an open connection to a panel's script socket through tavro-ctl's client code
// (PanelClient), the figure bench/python-client sets the Python package's `get` beside.
//   panel_client_bench SOCKET COUNT [MODULE]
// Prints the wall time of each of COUNT requests in microseconds, one a line, after 20 that
// are not measured; exits 1 when a request fails.
#include "tools/ctl/PanelClient.h"

#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: panel_client_bench SOCKET COUNT [MODULE]\n");
        return 2;
    }
    const int count = std::atoi(argv[2]);
    const QJsonObject request{{"verb", "get"},
                              {"module", QString::fromLatin1(argc > 3 ? argv[3] : "A2")}};
    tavro::ctl::PanelClient client;
    QString problem;
    if (!client.connect(QString::fromLocal8Bit(argv[1]), &problem)) {
        std::fprintf(stderr, "panel_client_bench: %s\n", qPrintable(problem));
        return 1;
    }
    constexpr int warmUp = 20;
    for (int i = 0; i < warmUp + count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto reply = client.call(request, 60000, &problem);
        const auto end = std::chrono::steady_clock::now();
        if (!reply || !reply->contains("result")) {
            std::fprintf(stderr, "panel_client_bench: get failed: %s\n",
                         reply ? "an error reply" : qPrintable(problem));
            return 1;
        }
        if (i >= warmUp) {
            std::printf("%.1f\n", std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    return 0;
}
