#pragma once

#include "LineExchange.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavro::test {

// A line that answers queries from a table and records every exchange in order: a query as
// its command with "?", a sent command as "SEND " + the command, a reopen as "REOPEN".
class FakeLine : public LineExchange {
public:
    std::string QueryCommand(const std::string& command) override {
        log.push_back(command + "?");
        if (onExchange) {
            onExchange(command + "?");
        }
        const auto it = replies.find(command);
        return it == replies.end() ? std::string() : it->second;
    }
    void SendCommand(const std::string& command) override {
        log.push_back("SEND " + command);
        if (onExchange) {
            onExchange("SEND " + command);
        }
    }
    bool ExchangeUnderWay() const override { return underWay; }
    bool ReopenPort() override {
        log.push_back("REOPEN");
        return reopens;
    }

    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const std::string& l : log) {
            if (l.rfind("SEND ", 0) == 0) {
                out.push_back(l.substr(5));
            }
        }
        return out;
    }

    std::map<std::string, std::string> replies; // query without "?" -> reply
    std::vector<std::string> log;
    bool underWay = false;
    bool reopens = true;
    // Runs inside each exchange, as a box's nested event loop would.
    std::function<void(const std::string&)> onExchange;
};

} // namespace tavro::test
