#include "RecordedLine.h"

#include "CommandSet.h"
#include "Communication.h"

namespace tavro::ctl {

std::string RecordedLine::QueryCommand(const std::string& command) {
    std::string reply = transport_.QueryCommand(command);
    exchanges_.push_back({CommandSet::maskedForDisplay(command + "?"), reply});
    return reply;
}

void RecordedLine::SendCommand(const std::string& command) {
    transport_.SendCommand(command);
    exchanges_.push_back({CommandSet::maskedForDisplay(command), transport_.LastReply()});
}

bool RecordedLine::ExchangeUnderWay() const {
    return transport_.ExchangeUnderWay();
}

bool RecordedLine::ReopenPort() {
    return transport_.ReopenPort();
}

std::vector<RecordedLine::Exchange> RecordedLine::take() {
    std::vector<Exchange> out;
    out.swap(exchanges_);
    return out;
}

} // namespace tavro::ctl
