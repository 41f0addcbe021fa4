// The simulator's reader of debug logs on arbitrary bytes, fed in pieces. Every line is
// accounted for once: as the Sent or Received line of an exchange, as a report line passed
// over, or inside one reported problem; every Sent line becomes an exchange or a reported
// problem; an exchange says what its two lines say, escapes undone; the result does not depend
// on how the bytes were cut into pieces; and the replies come out of the table as recorded.
//
// Input: the first byte picks the size of the pieces (0: all at once); the rest is the log.

#include "FuzzCheck.h"
#include "sim/ReplayLog.h"
#include "sim/ReplayLogReader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace tavro::sim;
using tavro::fuzz::check;

namespace {

// Holds what the reader reports through its two callbacks, in the order they arrive, so that two
// readings of the same text can be compared.
struct Result {
    std::vector<LoggedExchange> exchanges;
    std::vector<LogProblem> problems;
};

// A piece of 0 becomes text.size() + 1, so the loop feeds the whole text once; for 10 bytes the
// piece is 11 and one feed carries all 10. The last piece may be shorter, since substr stops at
// the end. An empty text feeds nothing and only finish runs.
Result read(std::string_view text, std::size_t piece) {
    Result result;
    ReplayLogReader reader([&](LoggedExchange&& e) { result.exchanges.push_back(std::move(e)); },
                           [&](const LogProblem& p) { result.problems.push_back(p); });
    if (piece == 0) {
        piece = text.size() + 1;
    }
    for (std::size_t at = 0; at < text.size(); at += piece) {
        reader.feed(text.substr(at, piece));
    }
    reader.finish();
    return result;
}

// The log's lines as a plain split at LF: without the LF and one CR before it.
struct Line {
    std::string_view text;
    // Counts the CR that text drops, but not the LF; this is the length compared with the reader's
    // line limit.
    std::size_t rawSize = 0; // with its CR
    bool complete = false;   // an LF ended it
};

// For "a\r\nb\n\nc" this gives "a" (raw size 2), "b" and "" as complete lines and "c" as an
// incomplete one. A text that ends with LF yields no empty line after it, and only a CR right
// before an LF is removed, so an incomplete last line keeps a trailing CR.
std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t lf = text.find('\n', begin);
        Line line;
        line.complete = lf != std::string_view::npos;
        line.text = text.substr(begin, (line.complete ? lf : text.size()) - begin);
        line.rawSize = line.text.size();
        if (line.complete && line.text.ends_with('\r')) {
            line.text.remove_suffix(1);
        }
        lines.push_back(line);
        begin = line.complete ? lf + 1 : text.size();
    }
    return lines;
}

// Either case maps to 0 to 15, so 'F' and 'f' both give 15; anything else gives -1.
int hexValue(char c) {
    const std::string_view digits = "0123456789abcdef";
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    const auto at = digits.find(lower);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Only \x followed by two hex digits is undone, so "\x41B" becomes "AB", while "\x4" at the end or
// "\xZZ" is copied as written. The test i + 3 < size makes sure both digits lie inside the text.
std::string unescaped(std::string_view shown) {
    std::string out;
    std::size_t i = 0;
    while (i < shown.size()) {
        if (shown.substr(i, 2) == "\\x" && i + 3 < shown.size() && hexValue(shown[i + 2]) >= 0 &&
            hexValue(shown[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hexValue(shown[i + 2]) * 16 + hexValue(shown[i + 3])));
            i += 4;
        } else {
            out.push_back(shown[i++]);
        }
    }
    return out;
}

// Order and count must match as well as content, so a reading that reports the same exchanges in
// another order counts as different.
bool sameExchanges(const Result& a, const Result& b) {
    if (a.exchanges.size() != b.exchanges.size() || a.problems.size() != b.problems.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.exchanges.size(); ++i) {
        const LoggedExchange& x = a.exchanges[i];
        const LoggedExchange& y = b.exchanges[i];
        if (x.command != y.command || x.reply != y.reply || x.delayMs != y.delayMs ||
            x.line != y.line) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.problems.size(); ++i) {
        const LogProblem& x = a.problems[i];
        const LogProblem& y = b.problems[i];
        if (x.kind != y.kind || x.first != y.first || x.last != y.last) {
            return false;
        }
    }
    return true;
}

// Digits without leading zeros ("0" for zero); anything else comes back as it is.
std::string decimal(std::string_view digits) {
    // "007" gives "7" and "000" gives "0", so a delay written with leading zeros still equals
    // std::to_string of the number; "" and "7a" come back unchanged.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::string(digits);
    }
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

// Lines the reader passes over without making an exchange; the last loop counts one use for each
// complete one within the limit.
bool isReportLine(std::string_view text) {
    return text.starts_with("No unit on ") || text.starts_with("To do: ") ||
           text.starts_with("scripts are not served: ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte is needed for the piece size, so an empty input has nothing to test.
    if (size == 0) {
        return 0;
    }
    // Byte 0 gives a piece of 1 to 255 bytes, or 0 for the whole text; the log starts after it.
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Result result = read(text, data[0]);
    check(sameExchanges(result, read(text, 0)), "the pieces do not change what is read");

    const std::vector<Line> lines = splitLines(text);
    // Indexed by 1-based line number, with slot 0 left at zero; by the end every line must have
    // exactly one use.
    std::vector<int> uses(lines.size() + 1, 0);
    std::vector<const LogProblem*> problemAt(lines.size() + 1, nullptr);
    std::uint64_t lastEnd = 0;
    for (const LogProblem& p : result.problems) {
        check(p.first >= 1 && p.first <= p.last && p.last <= lines.size(),
              "a problem names lines of the log", [&] { return p.text(); });
        check(p.first > lastEnd, "problems come in the order of their lines, apart",
              [&] { return p.text(); });
        lastEnd = p.last;
        for (std::uint64_t n = p.first; n <= p.last; ++n) {
            ++uses[n];
            problemAt[n] = &p;
        }
        // Problems and exchanges number lines from 1, so one is subtracted to index the split.
        const Line& first = lines[p.first - 1];
        switch (p.kind) {
        case LogProblem::Kind::SentAlone:
            check(first.text.starts_with(ReplayLogReader::kSent) && p.first == p.last,
                  "a Sent line alone is one Sent line", [&] { return p.text(); });
            break;
        case LogProblem::Kind::ReceivedAlone:
            check(first.text.starts_with(ReplayLogReader::kReceived) && p.first == p.last,
                  "a Received line alone is one Received line", [&] { return p.text(); });
            break;
        case LogProblem::Kind::CutShort:
            // Only a final line that no LF ended may be reported as cut short.
            check(p.first == lines.size() && !first.complete, "only the last line can be cut short",
                  [&] { return p.text(); });
            break;
        case LogProblem::Kind::Malformed:
            for (std::uint64_t n = p.first; n <= p.last; ++n) {
                const Line& line = lines[n - 1];
                // An over-long line may be malformed whatever it starts with; a line within the
                // limit is malformed only when it is neither a Sent line nor a report line.
                check(line.rawSize > ReplayLogReader::kMaxLine ||
                          (!line.text.starts_with(ReplayLogReader::kSent) &&
                           !isReportLine(line.text)),
                      "a Sent line or a report line is never malformed", [&] { return p.text(); });
            }
            break;
        }
    }

    ReplayLog table;
    for (const LoggedExchange& e : result.exchanges) {
        // e.line is the Sent line and e.line + 1 the Received line, so with 0-based indexing
        // lines[e.line] is the Received line.
        check(e.line >= 1 && e.line + 1 <= lines.size(), "an exchange names two lines of the log");
        const Line& sent = lines[e.line - 1];
        const Line& received = lines[e.line];
        ++uses[e.line];
        ++uses[e.line + 1];
        check(sent.complete && received.complete, "an exchange is made of complete lines");
        check(sent.text.starts_with(ReplayLogReader::kSent) &&
                  e.command == unescaped(sent.text.substr(ReplayLogReader::kSent.size())),
              "the command is the Sent line's text, escapes undone",
              [&] { return std::to_string(e.line) + ": " + ReplayLog::shown(e.command); });
        // The delay is the digits between the Received prefix and "):", and the reply begins three
        // bytes after the bracket, skipping "):" and the byte after it. The min keeps substr in
        // range when the line ends right after "):".
        const std::size_t close = received.text.find("):");
        check(received.text.starts_with(ReplayLogReader::kReceived) &&
                  close != std::string_view::npos &&
                  decimal(received.text.substr(ReplayLogReader::kReceived.size(),
                                               close - ReplayLogReader::kReceived.size())) ==
                      std::to_string(e.delayMs) &&
                  e.reply ==
                      unescaped(received.text.substr(std::min(close + 3, received.text.size()))),
              "the reply and its delay are the Received line's, escapes undone",
              [&] { return std::to_string(e.line + 1) + ": " + ReplayLog::shown(e.reply); });
        // add takes an rvalue, and the exchange is still needed for the lookups below, so a copy
        // goes in.
        table.add(LoggedExchange(e));
    }
    for (std::size_t n = 1; n <= lines.size(); ++n) {
        const Line& line = lines[n - 1];
        // A report line gets its use only here, so one that also ended up in an exchange or a
        // problem shows two uses and fails.
        if (line.complete && line.rawSize <= ReplayLogReader::kMaxLine && isReportLine(line.text)) {
            ++uses[n];
        }
        check(uses[n] == 1, "every line is accounted for once",
              [&] { return "line " + std::to_string(n) + " used " + std::to_string(uses[n]); });
        // A complete Sent line within the limit may sit only in a SentAlone problem or none; an
        // over-long one may fall inside another problem.
        if (line.complete && line.text.starts_with(ReplayLogReader::kSent)) {
            check(problemAt[n] == nullptr || problemAt[n]->kind == LogProblem::Kind::SentAlone ||
                      line.rawSize > ReplayLogReader::kMaxLine,
                  "a Sent line becomes an exchange or a Sent line alone");
        }
    }

    // Asked in the recorded order, the table hands out every reply as recorded, then no more.
    check(table.exchanges() == result.exchanges.size() &&
              table.unused().count == result.exchanges.size(),
          "the table keeps every exchange");
    // Commands are asked in recorded order, so when a command occurs more than once each lookup
    // must return the next recording of it, with its own line and delay.
    for (const LoggedExchange& e : result.exchanges) {
        const ReplayLog::Lookup found = table.next(e.command);
        check(found.result == ReplayLog::Lookup::Result::Recorded && found.reply == e.reply &&
                  found.line == e.line && found.delay.count() == e.delayMs,
              "replies come out as recorded", [&] { return std::to_string(e.line); });
        const std::string shown = ReplayLog::shown(e.command);
        // The shown form must escape every control byte and DEL, so it prints on one line.
        for (const char c : shown) {
            check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
                  "a shown command has no control bytes", shown);
        }
        if (ReplayLog::isUnlock(e.command)) {
            // The unlock's code must be masked in the shown form.
            check(shown.ends_with(" *******"), "an unlock shows no code", shown);
        }
    }
    check(table.unused().count == 0, "every exchange was handed out");
    // Once every recording is used, one more lookup of any command, repeated or not, must report
    // UsedUp instead of a reply.
    for (const LoggedExchange& e : result.exchanges) {
        check(table.next(e.command).result == ReplayLog::Lookup::Result::UsedUp,
              "a command asked once more than recorded finds its replies used up");
    }
    return 0;
}
