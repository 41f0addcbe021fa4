#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tavro::sim {

// Cuts the bytes arriving on a port into command lines. CR and LF each end a line, so CR LF ends
// one and then an empty one, and empty lines are dropped. A line longer than kMaxLine is dropped
// whole at its end instead of growing without bound.
class LineAssembler {
public:
    static constexpr std::size_t kMaxLine = 512;

    struct Step {
        bool started = false;            // the byte began a line
        std::optional<std::string> line; // the byte ended this line
    };

    Step push(char c);
    // Forgets a line begun but not ended (a port plugged in again).
    void reset();

private:
    std::string input_;
    bool overflow_ = false;
};

} // namespace tavro::sim
