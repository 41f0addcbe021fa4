#pragma once

#include "CtlOptions.h"

#include <QString>
#include <QStringList>

namespace tavro::ctl {

// What tavro-ctl says about one command: its name, what it takes (for the error of a wrong
// number of arguments), and its own help (`tavro-ctl help set`, `tavro-ctl set --help`).
class CtlHelp {
public:
    using Command = CtlOptions::Command;

    // The word that names the command on the command line ("status").
    static QString name(Command command);
    // Every command's name, in the order of the general help.
    static QStringList names();
    // The arguments the command takes, as in its usage line ("MODULE open|close").
    static QString arguments(Command command);
    // The command's own help text, ending with a newline.
    static QString of(Command command);
    // " (did you mean 'status'?)" for a word close to one of `candidates` (a letter left out,
    // added, changed or two swapped, twice at most, or the start of exactly one); empty
    // otherwise.
    static QString didYouMean(const QString& typed, const QStringList& candidates);
};

} // namespace tavro::ctl
