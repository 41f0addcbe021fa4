/*
 * Builds what tavro-ctl prints about its commands: the command word, the argument summary used in
 * wrong-count errors, each command's own help text, and a "did you mean" hint for mistyped words.
 * The help for set takes its ranges from the fixed control limits, which are also the numbers the
 * option parser's general usage shows. The hint measures every candidate with an edit distance
 * that counts one swap of neighbouring letters as a single step. When no candidate is close
 * enough, it falls back to a match on the start of exactly one candidate.
 */
#include "CtlHelp.h"

#include "ControlLimits.h"

#include <algorithm>
#include <vector>

namespace tavro::ctl {

namespace {

using Setting = ControlLimits::Setting;

// Text form of one setting's fixed limits, filled into the %1 to %5 places of the set help.
QString limits(Setting setting) {
    return ControlLimits::fixed(setting).text();
}

// Closing lines appended to the per-command help texts, pointing to the options the commands share
// and to the general help for them.
const QString kFooter =
    QStringLiteral("\n"
                   "Every command also takes --port N|ADDRESS, --json, --log, --direct and\n"
                   "-v/--verbose; see tavro-ctl --help for them and for the exit codes.\n");

// Letters left out, added, changed, or two neighbours swapped (case aside).
qsizetype distance(const QString& a, const QString& b) {
    // Optimal string alignment distance: d[i][j] is the cost of turning the first i letters of x
    // into the first j letters of y, on lower-cased copies so that case never counts. For example,
    // "stauts" to "status" is 1 (one swap of "ut"), where inserts, deletes and changes alone would
    // need 2.
    const QString x = a.toLower();
    const QString y = b.toLower();
    std::vector<std::vector<qsizetype>> d(x.size() + 1, std::vector<qsizetype>(y.size() + 1));
    // Row 0 and column 0 come first: turning i letters into none costs i deletions, and none into
    // j costs j insertions.
    for (qsizetype i = 0; i <= x.size(); ++i) {
        d[i][0] = i;
    }
    for (qsizetype j = 0; j <= y.size(); ++j) {
        d[0][j] = j;
    }
    for (qsizetype i = 1; i <= x.size(); ++i) {
        for (qsizetype j = 1; j <= y.size(); ++j) {
            // Each cell takes the cheapest of deleting x's letter, inserting y's letter, or
            // keeping or changing the last letter.
            const qsizetype cost = x[i - 1] == y[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // When the last two letters appear swapped, the cell may also come from two rows and
            // two columns back plus one; a swapped pair counts this way only if it is not edited
            // again.
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    // The bottom-right cell is the distance between the whole words.
    return d[x.size()][y.size()];
}

} // namespace

// The switch covers each enumerator; Version's word is the option itself, since no command word
// names it.
QString CtlHelp::name(Command command) {
    switch (command) {
    case Command::Help:
        return QStringLiteral("help");
    case Command::Version:
        return QStringLiteral("--version");
    case Command::Ports:
        return QStringLiteral("ports");
    case Command::Find:
        return QStringLiteral("find");
    case Command::Status:
        return QStringLiteral("status");
    case Command::Get:
        return QStringLiteral("get");
    case Command::Set:
        return QStringLiteral("set");
    case Command::Home:
        return QStringLiteral("home");
    case Command::Shutter:
        return QStringLiteral("shutter");
    case Command::Send:
        return QStringLiteral("send");
    case Command::Panels:
        return QStringLiteral("panels");
    }
    // Only a value outside the enumerators gets here.
    return {};
}

// Version is left out because it is an option, not a command word; parse also passes this list as
// the candidates when it suggests a command for an unknown one.
QStringList CtlHelp::names() {
    QStringList out;
    for (const Command c :
         {Command::Ports, Command::Find, Command::Status, Command::Get, Command::Set, Command::Home,
          Command::Shutter, Command::Send, Command::Panels, Command::Help}) {
        out << name(c);
    }
    return out;
}

// Used in parse's wrong-number error, e.g. "get takes MODULE; 2 arguments given". The commands
// that take nothing share the fallback text.
QString CtlHelp::arguments(Command command) {
    switch (command) {
    case Command::Help:
        return QStringLiteral("[COMMAND]");
    case Command::Status:
        return QStringLiteral("[MODULE...]");
    case Command::Get:
    case Command::Home:
        return QStringLiteral("MODULE");
    case Command::Set:
        return QStringLiteral("MODULE VALUE (SL: size X,Y or theta DEGREES; MC: illum1|illum2 "
                              "LEVEL)");
    case Command::Shutter:
        return QStringLiteral("MODULE open|close");
    case Command::Send:
        return QStringLiteral("'COMMAND'");
    case Command::Version:
    case Command::Ports:
    case Command::Find:
    case Command::Panels:
        break;
    }
    return QStringLiteral("no arguments");
}

// Help and Version have no text of their own and fall through to the general usage.
QString CtlHelp::of(Command command) {
    switch (command) {
    case Command::Ports:
        return QStringLiteral(
                   "Usage: tavro-ctl [options] ports [--all]\n"
                   "\n"
                   "The port table: for each port with a device file its device, what it\n"
                   "resolves to, the link under /dev/serial/by-id that names it, a USB\n"
                   "adapter's vendor, product and serial number, and whether it can be opened\n"
                   "(and if not, why); for a port mapped to a network serial server, whether\n"
                   "it can be reached.\n"
                   "\n"
                   "Options:\n"
                   "  --all             list every port, also those without a device file\n"
                   "  --json            one JSON object per port\n") +
               kFooter;
    case Command::Find:
        return QStringLiteral(
                   "Usage: tavro-ctl [options] find\n"
                   "\n"
                   "Searches the unit as the panel does and prints its port and modules. When\n"
                   "nothing answers it says why for each port, as the panel's \"No device\n"
                   "found\" details do. With --port only that port is tried.\n") +
               kFooter;
    case Command::Status:
        return QStringLiteral(
                   "Usage: tavro-ctl [options] status [MODULE...] [--watch [SECONDS]] [--csv]\n"
                   "\n"
                   "The status word of each module named (by default every module with one),\n"
                   "decoded into the captions of the panel's status lists.\n"
                   "MODULE: SL, AT, A0-A5, TL, LA, RP, FW (MC reports no status word).\n"
                   "\n"
                   "Options:\n"
                   "  --watch [SECONDS]\n"
                   "                    repeat every SECONDS (default 1) until SIGINT or\n"
                   "                    SIGTERM\n"
                   "  --csv             the panel's history export (time,module,word,bits): a\n"
                   "                    header, then a row when a module's word changes or its\n"
                   "                    replies stop or resume\n"
                   "  --json            one JSON object per module and poll\n") +
               kFooter;
    case Command::Get:
        return QStringLiteral(
                   "Usage: tavro-ctl [options] get MODULE\n"
                   "\n"
                   "The module's position or setting, read as the panel's read-back reads it.\n"
                   "MODULE: SL, AT, A0-A5, TL, LA, RP, FW, MC.\n") +
               kFooter;
    // The %1 to %5 are filled by the .arg call from the limit table, in the same order as the
    // general usage, so a changed limit changes this text without editing it.
    case Command::Set:
        return QStringLiteral(
                   "Usage: tavro-ctl [options] set MODULE VALUE [--wait [--timeout MS]]\n"
                   "       tavro-ctl [options] set SL size X,Y\n"
                   "       tavro-ctl [options] set SL theta DEGREES\n"
                   "       tavro-ctl [options] set MC illum1|illum2 LEVEL\n"
                   "\n"
                   "Sends the value as the module's control on the panel does. A value outside\n"
                   "the control's limits is refused (exit code 2) before the port is opened:\n"
                   "  AT, A0-A5, LA     percent, %1\n"
                   "  RP                degrees, %2\n"
                   "  TL, FW            wavelength or position, %3\n"
                   "  SL size X,Y       each 0 to the unit's largest size\n"
                   "  SL theta DEGREES  %4, whole degrees\n"
                   "  MC illum1|illum2  %5, whole digits\n"
                   "\n"
                   "Options:\n"
                   "  --wait            poll the status until the module has arrived (not MC)\n"
                   "  --timeout MS      the longest --wait (default 60000)\n")
                   .arg(limits(Setting::AttenuatorPosition), limits(Setting::PolarizerAngle),
                        limits(Setting::FilterWheelPosition), limits(Setting::ApertureTheta),
                        limits(Setting::IlluminationLevel)) +
               kFooter;
    case Command::Home:
        return QStringLiteral(
                   "Usage: tavro-ctl [options] home MODULE [--wait [--timeout MS]]\n"
                   "\n"
                   "Starts the module's home run. MODULE: SL, AT, A0-A5, TL, LA, RP, FW.\n"
                   "\n"
                   "Options:\n"
                   "  --wait            poll the status until the module has arrived\n"
                   "  --timeout MS      the longest --wait (default 60000)\n") +
               kFooter;
    case Command::Shutter:
        return QStringLiteral(
                   "Usage: tavro-ctl [options] shutter MODULE open|close [--wait [--timeout MS]]\n"
                   "\n"
                   "Opens or closes the shutter of an attenuator with shutter (Cube).\n"
                   "MODULE: AT, A0-A5.\n"
                   "\n"
                   "Options:\n"
                   "  --wait            poll the status until Shutter Closed shows what was\n"
                   "                    asked\n"
                   "  --timeout MS      the longest --wait (default 60000)\n") +
               kFooter;
    case Command::Send:
        return QStringLiteral(
                   "Usage: tavro-ctl [options] send 'COMMAND'\n"
                   "\n"
                   "One raw exchange, as the panel's terminal sends it; the reply is printed.\n"
                   "Quote the command for the shell: tavro-ctl send ';A3:AP?'. With --port no\n"
                   "module is identified first.\n") +
               kFooter;
    case Command::Panels:
        return QStringLiteral(
            "Usage: tavro-ctl [options] panels\n"
            "\n"
            "The running panels, and other servers of the same protocol, that serve a unit\n"
            "to scripts: port, device or address, process id and socket. The sockets are\n"
            "looked for where tavro-ctl looks for a panel: in $XDG_RUNTIME_DIR, else in\n"
            "${TMPDIR:-/tmp}/tavro-<uid>. A socket on which nobody greets is left out.\n"
            "\n"
            "Options:\n"
            "  --json            one JSON object per server\n");
    // No own text for these two: the general usage is returned.
    case Command::Help:
    case Command::Version:
        break;
    }
    return CtlOptions::usage();
}

// Keeps every candidate at the smallest acceptable distance, then tries a prefix match only if
// none was close enough.
QString CtlHelp::didYouMean(const QString& typed, const QStringList& candidates) {
    QStringList best;
    // Starts above the largest distance allowed, so the first acceptable candidate always resets
    // the list.
    qsizetype bestDistance = 3;
    for (const QString& c : candidates) {
        const qsizetype d = distance(typed, c);
        // A candidate is refused beyond 2 edits, or when 3·d exceeds the typed length plus 1. So a
        // one-letter word allows no edit, one edit needs 2 letters, and two edits need 5: "x"
        // suggests nothing by distance, while "gt" suggests "get".
        if (d > 2 || 3 * d > typed.size() + 1 || d > bestDistance) {
            continue;
        }
        // A strictly nearer candidate drops those found before; an equally near one is added, so
        // "bet" yields both "get" and "set".
        if (d < bestDistance) {
            best.clear();
            bestDistance = d;
        }
        best << c;
    }
    // Nothing close enough: a word that is the start of exactly one candidate still gets it, e.g.
    // "sta" gives "status" though three letters are missing, while "s" starts several candidates
    // and gives nothing. An empty word is skipped because it would start every candidate.
    if (best.isEmpty() && !typed.isEmpty()) {
        for (const QString& c : candidates) {
            if (c.startsWith(typed, Qt::CaseInsensitive)) {
                best << c;
            }
        }
        if (best.size() != 1) {
            return {};
        }
    }
    if (best.isEmpty()) {
        return {};
    }
    // Several matches are joined as 'get' or 'set' inside one parenthesis; the leading blank lets
    // the caller append the hint straight to its message.
    return QStringLiteral(" (did you mean '%1'?)").arg(best.join(QStringLiteral("' or '")));
}

} // namespace tavro::ctl
