#pragma once

#include <QString>

#include <optional>

namespace tavro {

// The per-user settings file is read only when it is a regular file (symbolic links followed): a
// FIFO would block its reader until someone writes to it, and a device such as /dev/zero never
// ends.
class SettingsFile {
public:
    // True when `path` names a regular file.
    static bool readable(const QString& path);
    // One line for a file at `path` that is there but is not read ("the settings file PATH is a
    // FIFO, not a regular file; it is not read"); nothing when it is missing or regular.
    static std::optional<QString> skipped(const QString& path);
};

} // namespace tavro
