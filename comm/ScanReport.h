#pragma once

#include "PortScan.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tavro {

// Why a port scan found nothing, in words for the operator: one line per port, or per run of
// neighbouring ports that failed the same way, and what to do about each kind of failure once.
class ScanReport {
public:
    // "COM1 (/dev/ttyS0): no answer", "COM33-COM64 (/dev/ttyUSB0 - /dev/ttyUSB31): no such
    // device". Control characters (from replies, paths, process names) are shown escaped.
    static QStringList reasons(const std::vector<PortScan::Attempt>& attempts);
    // One line per kind of failure met, in a fixed order.
    static QStringList fixes(const std::vector<PortScan::Attempt>& attempts);
    // The reasons and the fixes under their headings, and under its own what the settings file
    // gave that was not used (PortTable::settingsProblems); empty when no port was tried.
    static QString details(const std::vector<PortScan::Attempt>& attempts,
                           const QStringList& settingsProblems = {});

    // The reason for one port.
    static QString reasonOf(const PortScan::Attempt& attempt);
    // A reply as quoted text: "\r", "\n" and "\xHH" for control bytes, cut after 40
    // characters.
    static QString quoted(const std::string& reply);
};

} // namespace tavro
