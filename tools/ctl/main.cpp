#include "CtlTool.h"
#include "SignalWatch.h"

#include <QCoreApplication>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A standard stream the caller closed keeps its descriptor taken, so that the serial port or
// the panel's socket never becomes "standard output"; it is opened for reading only, so that
// every write to it still fails as it would on the closed stream.
void holdClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = ::open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd) {
                ::dup2(held, fd);
                ::close(held);
            }
        }
    }
}

// Writes one line and hands it on at once; the reason when that failed, else empty.
QString print(std::FILE* stream, const QString& line) {
    const QByteArray bytes = (line + u'\n').toLocal8Bit();
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream) ==
            static_cast<std::size_t>(bytes.size()) &&
        std::fflush(stream) == 0) {
        return {};
    }
    return errno != 0 ? QString::fromLocal8Bit(std::strerror(errno))
                      : QStringLiteral("write error");
}

} // namespace

int main(int argc, char** argv) {
    holdClosedStandardStreams();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavro-ctl"));
    // Qt adopts the user's locale; numbers on the line and in the output never follow it.
    std::setlocale(LC_NUMERIC, "C");

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    tavro::ctl::SignalWatch interruption;
    QString outFailure;
    tavro::ctl::CtlTool tool({
        // The only place that reads the process environment.
        .environment = QProcessEnvironment::systemEnvironment(),
        .out =
            [&outFailure](const QString& line) {
                // After one failure nothing more is written: the output has a gap.
                if (outFailure.isEmpty()) {
                    outFailure = print(stdout, line);
                }
            },
        .err = [](const QString& line) { print(stderr, line); },
        .outFailure = [&outFailure] { return outFailure; },
        .pause = [&interruption](int ms) { return interruption.pause(ms); },
        .waitReadable = [&interruption](int fd,
                                        int ms) { return interruption.waitReadable(fd, ms); },
    });
    return tool.run(arguments);
}
