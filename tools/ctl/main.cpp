#include "CtlTool.h"
#include "SignalWatch.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavro-ctl"));
    // Qt adopts the user's locale; numbers on the line and in the output never follow it.
    std::setlocale(LC_NUMERIC, "C");

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    tavro::ctl::SignalWatch interruption;
    auto print = [](std::FILE* stream, const QString& line) {
        std::fputs((line + u'\n').toLocal8Bit().constData(), stream);
        std::fflush(stream);
    };
    tavro::ctl::CtlTool tool({
        // The only place that reads the process environment.
        .environment = QProcessEnvironment::systemEnvironment(),
        .out = [&print](const QString& line) { print(stdout, line); },
        .err = [&print](const QString& line) { print(stderr, line); },
        .pause = [&interruption](int ms) { return interruption.pause(ms); },
    });
    return tool.run(arguments);
}
