#include "KeyState.h"
#include "ProcessLauncher.h"
#include "QtPrompts.h"
#include "StartupOptions.h"
#include "TMainForm.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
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

    tavro::QtPrompts prompts;
    tavro::X11KeyState keys(options.selectPort, options.demo);
    tavro::QtProcessLauncher launcher;
    tavro::TMainForm form({prompts, keys, launcher, options, {}, {}});
    form.show();
    return app.exec();
}
