/*
 * Turns the command line into StartupOptions flags, words the warning for an argument the program
 * does not know, and holds the usage text. parse judges each argument alone, so the order and
 * repeats of known switches make no difference; only the unknown list keeps the order given.
 */
#include "StartupOptions.h"

#include "DebugLogFile.h"

namespace tavro {

// Exactly four characters: one "-" or "/" and three letters compared without case. "-LOG" and
// "/Log" match; "--log" (five characters) and "-logs" do not.
bool StartupOptions::isLogSwitch(const QString& argument) {
    return argument.size() == 4 && (argument[0] == '-' || argument[0] == '/') &&
           argument.mid(1).compare(QLatin1String("log"), Qt::CaseInsensitive) == 0;
}

// Long options are compared exactly and with case, so "--Demo" is unknown. A repeated switch just
// sets its flag again. An empty argument also goes to unknown. An empty list leaves every flag
// false.
StartupOptions StartupOptions::parse(const QStringList& arguments) {
    StartupOptions o;
    for (const QString& a : arguments) {
        if (isLogSwitch(a)) {
            o.log = true;
        } else if (a == QLatin1String("--select-port")) {
            o.selectPort = true;
        } else if (a == QLatin1String("--demo")) {
            o.demo = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else {
            o.unknown << a;
        }
    }
    return o;
}

// Control and format characters are each shown as '?', so a tab in an argument prints as one '?'.
// The hint is added when the raw argument contains "log" in any case: "--log" gives "unknown
// argument '--log', left out (the debug log is -log or /log); see TavroModuleApp --help".
QString StartupOptions::unknownArgumentLine(const QString& argument) {
    QString shown = argument;
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            c = u'?';
        }
    }
    QString line = QStringLiteral("unknown argument '%1', left out").arg(shown);
    if (argument.contains(QLatin1String("log"), Qt::CaseInsensitive)) {
        line += QStringLiteral(" (the debug log is -log or /log)");
    }
    return line + QStringLiteral("; see TavroModuleApp --help");
}

// One string in which every line, the last included, ends with a newline, ready to print as it is.
QString StartupOptions::usage() {
    return QStringLiteral(
        "Usage: TavroModuleApp [options]\n"
        "\n"
        "Control panel for a unit of motorized optical modules on one serial line.\n"
        "At start it searches serial ports 1 to 100 for the unit (57600 bit/s, 8 data\n"
        "bits, even parity, one stop bit).\n"
        "\n"
        "Options:\n"
        "  -log, /log       write every line sent and received to\n"
        "                   TavroLogFile_<user>_<mm-dd-yy_hh-nn-ss>.txt in the working\n"
        "                   directory (any letter case: -LOG, /Log, ...)\n"
        "  --select-port    pick the port by hand and use only the command terminal\n"
        "                   (the same as holding Space at start)\n"
        "  --demo           demo mode without a unit (the same as holding the left\n"
        "                   Shift key at start)\n"
        "  --help           show this text and exit\n"
        "  --version        show the version and exit\n"
        "\n"
        "Arguments it does not know are named on standard error and left out.\n"
        "\n"
        "Exit status:\n"
        "  0    the panel ended: its window was closed, reconnecting was answered No,\n"
        "       or a restart handed over to a new instance\n"
        "\n"
        "Environment:\n"
        "  TAVRO_PORT_DIR         port n is $TAVRO_PORT_DIR/COM<n> instead of the\n"
        "                         device in the port table below\n"
        "  TAVRO_LSC_ACCESS_CODE  the laser system controller's seven-digit access\n"
        "                         code; when set, the code in the settings file is\n"
        "                         not read (its [Ports] group still is)\n"
        "  XDG_CONFIG_HOME        where the settings file is (default ~/.config)\n"
        "\n"
        "Files:\n"
        "  $XDG_CONFIG_HOME/Tavro/TavroModuleApp.conf\n"
        "                         settings file (INI); its key\n"
        "                         LaserControllerAccessCode holds the access code\n"
        "                         (there is no built-in code), its group [Ports]\n"
        "                         maps port numbers to network serial servers or\n"
        "                         devices (5=rfc2217://HOST:PORT, 6=tcp://HOST:PORT,\n"
        "                         7=/dev/serial/by-id/...). Read only when it is a\n"
        "                         regular file.\n"
        "\n"
        "Port table:\n"
        "  ports 1-32       /dev/ttyS0 - /dev/ttyS31\n"
        "  ports 33-64      /dev/ttyUSB0 - /dev/ttyUSB31\n"
        "  ports 65-96      /dev/ttyACM0 - /dev/ttyACM31\n"
        "  ports 97-100     /dev/rfcomm0 - /dev/rfcomm3\n");
}

// Delegates to DebugLogFile::fileName, so the name the program opens and the name this returns
// come from one function.
QString debugLogFileName(const QString& user, const QDateTime& start) {
    return DebugLogFile::fileName(user, start);
}

} // namespace tavro
