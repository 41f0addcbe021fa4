/*
 * Turns the attempts of a port scan into the text shown when the unit was not found. reasons gives
 * one line per run of consecutive ports that failed for the same reason, fixes gives one remedy
 * per kind of failure met, and details joins both with the settings problems under headings.
 * Outside text (paths, process names, group names) goes through local and oneLine so that it
 * cannot break a report line.
 */
#include "ScanReport.h"

#include "PortTable.h"

#include <algorithm>
#include <set>
#include <string>

namespace tavro {

namespace {

using Access = PortDiagnosis::Access;
using Outcome = PortScan::Attempt::Outcome;

// The kinds of failure, in the order their fixes are listed.
enum class Kind {
    NoDevice,
    PermissionDenied,
    Busy,
    NotATerminal,
    DanglingLink,
    NoAnswer,
    WrongAnswer,
    Other
};

// The outcome decides first; only an unusable port looks at its diagnosis. Answered, an unusable
// port without a diagnosis, and the Free, Unreachable and Failed accesses all map to Other, which
// has no fix.
Kind kindOf(const PortScan::Attempt& a) {
    switch (a.outcome) {
    case Outcome::NoAnswer:
        return Kind::NoAnswer;
    case Outcome::WrongAnswer:
        return Kind::WrongAnswer;
    case Outcome::Answered:
        return Kind::Other;
    case Outcome::Unusable:
        break;
    }
    if (!a.diagnosis) {
        return Kind::Other;
    }
    switch (a.diagnosis->access) {
    case Access::NoDevice:
        return Kind::NoDevice;
    case Access::PermissionDenied:
        return Kind::PermissionDenied;
    case Access::Busy:
        return Kind::Busy;
    case Access::NotATerminal:
        return Kind::NotATerminal;
    case Access::DanglingLink:
        return Kind::DanglingLink;
    case Access::Free:
    case Access::Unreachable:
    case Access::Failed:
        break;
    }
    return Kind::Other;
}

// The length is passed, so bytes after an embedded NUL are kept.
QString local(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// Outside text (paths, process names) on one line: control characters become "?".
QString oneLine(QString text) {
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            c = u'?';
        }
    }
    return text;
}

QString holderText(const PortDiagnosis::Holder& h) {
    // With no name known the holder shows as "pid 1234", otherwise as "name (pid 1234)".
    return h.name.empty() ? QStringLiteral("pid %1").arg(h.pid)
                          : QStringLiteral("%1 (pid %2)").arg(local(h.name)).arg(h.pid);
}

} // namespace

QString ScanReport::quoted(const std::string& reply) {
    // At most 40 bytes are shown; a longer reply gets " ..." after the closing quote.
    constexpr std::size_t kShown = 40;
    QString out = QStringLiteral("\"");
    for (std::size_t i = 0; i < reply.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(reply[i]);
        if (c == '\r') {
            out += QStringLiteral("\\r");
        } else if (c == '\n') {
            out += QStringLiteral("\\n");
        } else if (c == '"' || c == '\\') {
            out += u'\\';
            out += QChar(c);
        } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            out += QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0'));
        } else {
            // Each byte is taken as the Latin-1 character of that code.
            out += QChar(c); // the line is 8-bit text
        }
    }
    out += u'"';
    if (reply.size() > kShown) {
        out += QStringLiteral(" ...");
    }
    return out;
}

QString ScanReport::reasonOf(const PortScan::Attempt& a) {
    switch (a.outcome) {
    case Outcome::NoAnswer:
        return QStringLiteral("no answer");
    case Outcome::WrongAnswer:
        return QStringLiteral("a wrong answer: ") + quoted(a.reply);
    case Outcome::Answered:
        return QStringLiteral("answered, but beyond the port range");
    case Outcome::Unusable:
        break;
    }
    if (!a.diagnosis) {
        return QStringLiteral("could not be opened");
    }
    const PortDiagnosis& d = *a.diagnosis;
    switch (d.access) {
    case Access::Free:
        // The open failed during the scan, but the diagnosis made afterwards found the port free.
        return QStringLiteral("could not be opened during the search (it opens now)");
    case Access::PermissionDenied:
        // The fix goes with the fixes, once.
        return d.group.empty()
                   ? QStringLiteral("permission denied")
                   : QStringLiteral("permission denied (group '%1')").arg(local(d.group));
    default:
        return oneLine(PortDiagnostics::describe(d));
    }
}

QStringList ScanReport::reasons(const std::vector<PortScan::Attempt>& attempts) {
    QStringList lines;
    // i marks the start of a run; j grows while the port numbers go up by one and the reason stays
    // the same. Ports 3, 4, 5 and 7 with no answer give "COM3-COM5 (...): no answer" and a
    // separate line for COM7.
    for (std::size_t i = 0; i < attempts.size();) {
        const QString reason = reasonOf(attempts[i]);
        std::size_t j = i + 1;
        while (j < attempts.size() && attempts[j].port == attempts[j - 1].port + 1 &&
               reasonOf(attempts[j]) == reason) {
            ++j;
        }
        const PortScan::Attempt& a = attempts[i];
        const PortScan::Attempt& b = attempts[j - 1];
        // A single port uses the port table's label; a run shows the first and last port with
        // their paths.
        const QString ports = j - i == 1 ? PortTable::label(a.port, local(a.path))
                                         : QStringLiteral("COM%1-COM%2 (%3 - %4)")
                                               .arg(a.port)
                                               .arg(b.port)
                                               .arg(oneLine(local(a.path)), oneLine(local(b.path)));
        lines << ports + QStringLiteral(": ") + reason;
        i = j;
    }
    return lines;
}

QStringList ScanReport::fixes(const std::vector<PortScan::Attempt>& attempts) {
    // A std::set iterates in enum order, so each kind met yields one fix line in Kind order,
    // whatever the order of the attempts.
    std::set<Kind> kinds;
    QStringList groups;
    QStringList holders;
    bool unnamedHolder = false;
    for (const PortScan::Attempt& a : attempts) {
        const Kind kind = kindOf(a);
        kinds.insert(kind);
        if (kind == Kind::PermissionDenied) {
            const QString group =
                a.diagnosis->group.empty() ? QStringLiteral("dialout") : local(a.diagnosis->group);
            if (!groups.contains(group)) {
                groups << group;
            }
        } else if (kind == Kind::Busy) {
            // kindOf returns Busy and PermissionDenied only when a diagnosis exists, so
            // dereferencing it here holds.
            unnamedHolder = unnamedHolder || a.diagnosis->holders.empty();
            for (const PortDiagnosis::Holder& h : a.diagnosis->holders) {
                const QString text = oneLine(holderText(h));
                if (!holders.contains(text)) {
                    holders << text;
                }
            }
        }
    }

    QStringList out;
    for (const Kind kind : kinds) {
        switch (kind) {
        case Kind::NoDevice:
            out << QStringLiteral("no such device: nothing is connected behind that device file; "
                                  "plug in the adapter the unit is wired to.");
            break;
        case Kind::PermissionDenied: {
            QStringList commands;
            for (const QString& g : groups) {
                // With groups dialout and uucp the line reads "join the group 'dialout' or 'uucp'
                // (sudo adduser $USER dialout; sudo adduser $USER uucp)".
                commands << QStringLiteral("sudo adduser $USER %1").arg(g);
            }
            out << QStringLiteral("permission denied: join the group %1 (%2), then log out and "
                                  "in again: a new group counts only from a new login.")
                       .arg(QStringLiteral("'") + groups.join(QStringLiteral("' or '")) +
                                QStringLiteral("'"),
                            commands.join(QStringLiteral("; ")));
            break;
        }
        case Kind::Busy: {
            QString who = holders.join(QStringLiteral(", "));
            // Set when at least one busy port listed no holder; the hint is joined with ", and "
            // after named holders or stands alone.
            if (unnamedHolder) {
                who += QString(who.isEmpty() ? "" : ", and ") +
                       QStringLiteral("a program this user may not see (as root, fuser -v "
                                      "DEVICE names it)");
            }
            out << QStringLiteral("held by another program: end %1, or let it close the port, "
                                  "then reconnect.")
                       .arg(who);
            break;
        }
        case Kind::NotATerminal:
            out << QStringLiteral("not a terminal: that file is no serial port; point the port's "
                                  "entry at a serial device.");
            break;
        case Kind::DanglingLink:
            out << QStringLiteral("dangling symbolic link: the device it named is gone (an "
                                  "adapter unplugged?); plug it back in or mend the link.");
            break;
        case Kind::NoAnswer:
            out << QStringLiteral("no answer: the port opens but nothing replies; make sure the "
                                  "unit is powered on and its cable is on that port.");
            break;
        case Kind::WrongAnswer:
            out << QStringLiteral("a wrong answer: another device replies on that port, not the "
                                  "unit.");
            break;
        // Other adds no fix line.
        case Kind::Other:
            break;
        }
    }
    return out;
}

QString ScanReport::details(const std::vector<PortScan::Attempt>& attempts,
                            const QStringList& settingsProblems) {
    // With no attempts the result is empty, even when there are settings problems.
    if (attempts.empty()) {
        return {};
    }
    QString text = QStringLiteral("Ports tried:\n") + reasons(attempts).join(u'\n');
    const QStringList what = fixes(attempts);
    // The "What to do" section is left out when every kind met was Other.
    if (!what.isEmpty()) {
        text += QStringLiteral("\n\nWhat to do:\n- ") + what.join(QStringLiteral("\n- "));
    }
    if (!settingsProblems.isEmpty()) {
        text += QStringLiteral("\n\nSettings not used:\n- ") +
                settingsProblems.join(QStringLiteral("\n- "));
    }
    return text;
}

} // namespace tavro
