#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace tavro {

// What the command line asks of a run. Arguments are those after the program name.
struct StartupOptions {
    bool log = false;        // "-log" or "/log", any letter case
    bool selectPort = false; // --select-port: as if Space were held at start
    bool demo = false;       // --demo: as if the left Shift key were held at start
    bool help = false;
    bool version = false;
    // Every argument that is none of the above, in order: named on standard error, and the
    // program starts as if it had not been given.
    QStringList unknown;

    static StartupOptions parse(const QStringList& arguments);
    // The line (without the program's name) that names an argument the program does not know.
    static QString unknownArgumentLine(const QString& argument);
    // True for an argument that is the log switch: "-" or "/" followed by exactly "log".
    static bool isLogSwitch(const QString& argument);
    static QString usage();
};

// "TavroLogFile_" + user + "_" + "mm-dd-yy_hh-nn-ss" + ".txt".
QString debugLogFileName(const QString& user, const QDateTime& start);

} // namespace tavro
