/*
 * Parses the command line, handles help and version before any GUI exists, then sets up the
 * prompts, key state, process launcher and port table and hands them to the main form. Start-up
 * problems such as unknown arguments or bad port settings are printed to stderr and do not stop
 * the program. SIGTERM and SIGINT become a request to close the form, and the program's exit code
 * is the event loop's.
 */
#include "AccessCodeSetting.h"
#include "ProcessLauncher.h"
#include "StartupOptions.h"
#include "TMainForm.h"
#include "UserName.h"
#include "app/TerminationSignals.h"
#include "app/X11KeyState.h"
#include "panels/DesignFont.h"
#include "panels/QtPrompts.h"

#include <QApplication>
#include <QProcessEnvironment>

#include <cstdio>

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    // This first parse sees every raw argument, so --help and --version answer without opening a
    // display.
    const tavro::StartupOptions options = tavro::StartupOptions::parse(arguments);
    if (options.help) {
        std::fputs(tavro::StartupOptions::usage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("TavroModuleApp %s\n", TAVRO_VERSION);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TavroModuleApp"));
    QApplication::setApplicationVersion(QStringLiteral(TAVRO_VERSION));
    // Qt has taken its own options (-platform, -style, ...) out; what is left and unknown is
    // named, and the program starts as without it.
    for (const QString& unknown :
         tavro::StartupOptions::parse(QCoreApplication::arguments().mid(1)).unknown) {
        // Unknown arguments only produce this line on stderr; start-up continues.
        std::fprintf(stderr, "TavroModuleApp: %s\n",
                     tavro::StartupOptions::unknownArgumentLine(unknown).toLocal8Bit().constData());
    }

    tavro::QtPrompts prompts;
    // The --select-port and --demo options stand in for holding Space and left Shift.
    tavro::X11KeyState keys(options.selectPort, options.demo);
    tavro::QtProcessLauncher launcher;
    // The only place that reads the process environment; the restarted process inherits it.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Problems in the port settings are only reported; the table is used as it is.
    tavro::PortTable portTable = tavro::PortTable::fromEnvironment(environment);
    for (const QString& problem : portTable.settingsProblems()) {
        std::fprintf(stderr, "TavroModuleApp: %s\n", problem.toLocal8Bit().constData());
    }
    // prompts and keys are declared before the form and so outlive it, which the lambda's
    // reference capture of prompts relies on.
    tavro::TMainForm form({
        .prompts = prompts,
        .keys = keys,
        .launcher = launcher,
        .options = options,
        .portTable = std::move(portTable),
        .accessCode =
            [environment, &prompts] {
                // Asked once, when the first unlock is due.
                if (const auto problem =
                        tavro::AccessCodeSetting::settingsFileProblem(environment)) {
                    std::fprintf(stderr, "TavroModuleApp: %s\n",
                                 problem->toLocal8Bit().constData());
                    prompts.warn(*problem);
                }
                // The code is read anew on every call, after any settings problem has been both
                // printed and shown.
                return tavro::AccessCodeSetting::read(environment);
            },
        .userName = tavro::logUserName(environment),
        .designFontFiles = tavro::DesignFont::installedFiles(),
        .scriptEnvironment = environment,
    });
    // Declared after the form, so it is destroyed first and the previous signal handlers are back
    // before the form goes away.
    tavro::TerminationSignals termination;
    // A signal only asks the form to close; the actual shutdown runs on the event loop.
    QObject::connect(&termination, &tavro::TerminationSignals::received, &form,
                     [&form](int) { form.requestClose(); });
    form.show();
    return app.exec();
}
