/*
 * Starts programs through QProcess::startDetached and returns whether the start succeeded.
 */
#include "ProcessLauncher.h"

#include <QProcess>

namespace tavro {

bool QtProcessLauncher::startDetached(const QString& program, const QStringList& arguments,
                                      const QString& workingDirectory) {
    return QProcess::startDetached(program, arguments, workingDirectory);
}

} // namespace tavro
