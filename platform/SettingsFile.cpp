/*
 * Classifies the file at a path with stat, which follows symbolic links, so the caller reads only
 * a regular file and can otherwise name what kind of file it skipped.
 */
#include "SettingsFile.h"

#include <QFile>

#include <sys/stat.h>

namespace tavro {

namespace {

// Gives the phrase for a non-regular file type; a type that none of the tests match falls back to
// "no regular file".
const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "no regular file";
}

} // namespace

bool SettingsFile::readable(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<QString> SettingsFile::skipped(const QString& path) {
    struct stat st {};
    // A failed stat (the file is missing) and a regular file both give nothing, so only an
    // existing non-regular file yields a line.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return QStringLiteral("the settings file %1 is %2, not a regular file; it is not read")
        .arg(path, QLatin1String(kindOf(st.st_mode)));
}

} // namespace tavro
