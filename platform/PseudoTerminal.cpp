/*
 * Says whether a path leads to a Unix 98 pseudo-terminal slave, judged by device major, and
 * returns its canonical path.
 */
#include "PseudoTerminal.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tavro {

std::optional<std::string> pseudoTerminalBehind(const std::string& path) {
    struct stat st {};
    // stat() follows links, so a dangling link fails here.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return std::nullopt;
    }
    // Slaves of the Unix 98 pseudo-terminals have the majors 136 to 143.
    const unsigned m = major(st.st_rdev);
    if (m < 136 || m > 143) {
        return std::nullopt;
    }
    char resolved[PATH_MAX];
    // realpath() resolves links, so a link name yields the /dev/pts entry.
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return std::nullopt;
    }
    return std::string(resolved);
}

} // namespace tavro
