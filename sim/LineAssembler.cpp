/*
 * Collects bytes into lines one push at a time, marking a line that grew past kMaxLine.
 */
#include "LineAssembler.h"

namespace tavro::sim {

LineAssembler::Step LineAssembler::push(char c) {
    Step step;
    if (c == '\r' || c == '\n') {
        // An overflowed line yields nothing, but its end clears the mark for the next line.
        if (!input_.empty() && !overflow_) {
            step.line = std::move(input_);
        }
        input_.clear();
        overflow_ = false;
        return step;
    }
    step.started = input_.empty() && !overflow_;
    if (input_.size() < kMaxLine) {
        input_.push_back(c);
    } else {
        overflow_ = true;
    }
    return step;
}

void LineAssembler::reset() {
    input_.clear();
    overflow_ = false;
}

} // namespace tavro::sim
