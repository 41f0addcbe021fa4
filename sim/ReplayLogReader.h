#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavro::sim {

// One exchange of a panel's debug log: a "Sent    : " line and the "Received(<ms>): " line
// right after it.
struct LoggedExchange {
    std::string command; // as it went out, without its line end; escapes undone
    std::string reply;   // as the panel kept it (trailing blanks and controls gone); escapes
                         // undone; empty when nothing came back in time
    std::uint32_t delayMs = 0;
    std::uint64_t line = 0; // of the Sent line; the Received line is the next one
};

// Lines the reader skipped, first..last (one line: first == last).
struct LogProblem {
    enum class Kind {
        Malformed,     // no line a panel writes (garbage, binary, too long, a bad number)
        CutShort,      // the last line has no line end: its write was cut short
        ReceivedAlone, // a Received line that does not follow a Sent line
        SentAlone,     // a Sent line not followed by its Received line
    };
    Kind kind = Kind::Malformed;
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    // "line 12: a Sent line without its Received line, skipped"; "lines 40-97: ..." for a run.
    std::string text() const;
};

// Reads a debug log as it streams in, one buffer at a time, keeping no more than the line
// being read (at most kMaxLine bytes of it). Lines end with LF, a CR before it is dropped.
// The report lines that older panels also wrote ("No unit on ...", "To do: ...", "scripts are
// not served: ...") are passed over; every other line that does not belong to an exchange is a
// problem. A run of malformed lines is one problem.
class ReplayLogReader {
public:
    using ExchangeSink = std::function<void(LoggedExchange&&)>;
    using ProblemSink = std::function<void(const LogProblem&)>;

    ReplayLogReader(ExchangeSink exchanges, ProblemSink problems);

    void feed(std::string_view bytes);
    // The end of the file: a line without its line end is cut short.
    void finish();

    // Lines seen so far, the one being read included.
    std::uint64_t lines() const { return line_ + (pending_.empty() && !overlong_ ? 0 : 1); }

    // "\xHH" (two hex digits, either case) back to its byte; everything else stays as it is.
    static std::string unescape(std::string_view shown);

    // Longer lines are no lines of a debug log: a reply the panel keeps is far shorter, even
    // with every byte written as "\xHH".
    static constexpr std::size_t kMaxLine = 1 << 20;

    static constexpr std::string_view kSent = "Sent    : ";
    static constexpr std::string_view kReceived = "Received(";

private:
    void takeLine(std::string_view line, std::uint64_t number);
    void malformed(std::uint64_t number);
    void closeMalformedRun();
    void closeSent();
    void problem(LogProblem::Kind kind, std::uint64_t first, std::uint64_t last);

    ExchangeSink exchanges_;
    ProblemSink problems_;
    std::uint64_t line_ = 0; // complete lines taken
    std::string pending_;    // the start of a line whose end has not arrived
    bool overlong_ = false;  // the pending line has passed kMaxLine; its rest is dropped
    bool sentOpen_ = false;
    std::string sentCommand_;
    std::uint64_t sentLine_ = 0;
    bool runOpen_ = false;
    std::uint64_t runFirst_ = 0;
    std::uint64_t runLast_ = 0;
};

} // namespace tavro::sim
