#pragma once

#include "ReplayLogReader.h"
#include "ReplyPool.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::sim {

// The replies of a debug log, kept per command text in the order they were recorded, to be
// handed out again in that order. The unlock command is logged with its code masked, so every
// unlock command, whatever its code, takes the next recorded unlock exchange.
//
// Memory grows with the exchanges kept, not with the file: an exchange costs 16 bytes, and
// each distinct reply text is kept once (ReplyPool).
class ReplayLog {
public:
    struct Lookup {
        enum class Result { Recorded, NotHeld, UsedUp };
        Result result = Result::NotHeld;
        std::string reply; // Recorded: the reply as it came back; empty: nothing came back
        std::chrono::milliseconds delay{0}; // Recorded: from the command to the logged reply
        // Recorded: the line of its Sent line. UsedUp: that of the last recorded exchange of
        // this command. NotHeld: that of the exchange replayed last, 0 before the first.
        std::uint64_t line = 0;
        std::size_t recorded = 0; // how many exchanges of this command the log holds
    };

    struct Unused {
        std::size_t count = 0;
        std::uint64_t firstLine = 0; // the earliest exchange not asked for
        std::string command;         // its command, as the log shows it
    };

    void add(LoggedExchange&& exchange);

    // Reads the file in pieces; skipped lines go to `problems`. False with `error` when the
    // file cannot be read at all, or is no regular file (a FIFO or a device could feed it
    // forever). `stop` is asked between pieces: true ends the reading, false returned and
    // `error` left empty.
    bool load(const std::string& path, const ReplayLogReader::ProblemSink& problems,
              std::string& error, const std::function<bool()>& stop = {});

    // The next recorded exchange of a command line as the unit received it.
    Lookup next(std::string_view command);

    std::size_t exchanges() const { return exchanges_; }
    std::size_t commands() const { return queues_.size() + (unlock_.entries.empty() ? 0 : 1); }
    std::size_t distinctReplies() const { return replies_.size(); }
    // What has not been asked for yet.
    Unused unused() const;

    // An unlock command, read as the controller reads it: ";LC:SEC" and an argument.
    static bool isUnlock(std::string_view command);
    // A command for a report: control bytes as "\xHH", an unlock's code as "*******".
    static std::string shown(std::string_view command);

private:
    struct Entry {
        std::uint32_t reply = 0; // in replies_
        std::uint32_t delayMs = 0;
        std::uint64_t line = 0;
    };
    struct Queue {
        std::vector<Entry> entries;
        std::size_t next = 0;
    };

    Queue& queueOf(std::string_view command);

    std::map<std::string, Queue, std::less<>> queues_;
    Queue unlock_;
    ReplyPool replies_;
    std::size_t exchanges_ = 0;
    std::uint64_t lastReplayed_ = 0;
};

} // namespace tavro::sim
