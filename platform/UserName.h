#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace tavro {

// The user name that goes into the debug log's file name: USERNAME, else USER, else empty.
QString logUserName(const QProcessEnvironment& env);

// Makes a user name safe as part of a file name. Letters of any script, digits, spaces and
// punctuation stay; "/", "\", NUL and every other control or format character (and half of a
// surrogate pair) become "_", so no name can lead the path out of the working directory or
// hide characters in it. A name that is only "." or ".." becomes "_" or "__". The result is
// cut to at most 64 characters and 192 bytes of UTF-8, so the file name built around it stays
// below the 255-byte limit.
QString sanitizeForFileName(const QString& name);

} // namespace tavro
