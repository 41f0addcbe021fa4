#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace tavro {

// The user name that goes into the debug log's file name: USERNAME, else USER, else empty.
QString logUserName(const QProcessEnvironment& env);

// Makes a user name safe as part of a file name: every character other than a letter, a digit,
// "-", "_" or "." becomes "_", so no name can lead the path out of the working directory.
QString sanitizeForFileName(const QString& name);

} // namespace tavro
