#pragma once

#include <optional>
#include <string>

namespace tavro {

// The pseudo-terminal a device path leads to (after following links), e.g. "/dev/pts/3";
// nothing for a real serial port or a path that does not exist. The simulated unit serves its
// ports on pseudo-terminals, a real unit never is on one.
std::optional<std::string> pseudoTerminalBehind(const std::string& path);

} // namespace tavro
