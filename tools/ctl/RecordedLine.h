#pragma once

#include "control/UnitSession.h"

#include <string>
#include <vector>

namespace tavro::ctl {

// A record of each exchange on the session's line and its reply, so that the tool can print
// what the core sent and tell a reply from a time-out.
class RecordedLine : public SessionObserver {
public:
    struct Exchange {
        // As sent, "?" of a query included; an unlock command's code is masked as the
        // terminal shows it, so that the record never holds it.
        std::string command;
        std::string reply; // empty: nothing usable arrived
    };

    void exchanged(const ExchangeRecord& record) override;

    // The exchanges since the last take, oldest first; the record is empty afterwards.
    std::vector<Exchange> take();

private:
    std::vector<Exchange> exchanges_;
};

} // namespace tavro::ctl
