#pragma once

#include "LineExchange.h"

#include <string>
#include <vector>

namespace tavro {
class Communication;
}

namespace tavro::ctl {

// The transport with a record of each exchange and its reply, so that the tool can print what
// the core sent and tell a reply from a time-out. Commands and replies pass through unchanged.
class RecordedLine : public LineExchange {
public:
    struct Exchange {
        // As sent, "?" of a query included; an unlock command's code is masked as the
        // terminal shows it, so that the record never holds it.
        std::string command;
        std::string reply; // empty: nothing usable arrived
    };

    explicit RecordedLine(Communication& transport) : transport_(transport) {}

    std::string QueryCommand(const std::string& command) override;
    void SendCommand(const std::string& command) override;
    bool ExchangeUnderWay() const override;
    bool ReopenPort() override;

    // The exchanges since the last take, oldest first; the record is empty afterwards.
    std::vector<Exchange> take();

private:
    Communication& transport_;
    std::vector<Exchange> exchanges_;
};

} // namespace tavro::ctl
