/*
 * Keeps each session exchange, command and reply, in order until take() hands over and empties the
 * record.
 */
#include "RecordedLine.h"

namespace tavro::ctl {

void RecordedLine::exchanged(const ExchangeRecord& record) {
    exchanges_.push_back({record.command, record.reply});
}

std::vector<RecordedLine::Exchange> RecordedLine::take() {
    std::vector<Exchange> out;
    out.swap(exchanges_);
    return out;
}

} // namespace tavro::ctl
