/*
 * Turns a byte stream into exchanges and problem reports. feed cuts the bytes at LF, keeping only
 * an unfinished line across calls, and gives each complete line to takeLine, which pairs a Sent
 * line with the Received line right after it. An open Sent line and an open run of malformed lines
 * are the state kept between lines; the line that ends one reports it, and finish closes both.
 */
#include "ReplayLogReader.h"

namespace tavro::sim {

namespace {

// Lines that older panels wrote into their logs besides the exchanges.
constexpr std::string_view kReportLines[] = {"No unit on ", "To do: ", "scripts are not served: "};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// "<ms>): reply" after "Received(": the milliseconds and the reply as written; false when the
// line is not of that form. An editor that strips trailing blanks leaves "<ms>):" for an empty
// reply, which is taken as well.
bool splitReceived(std::string_view rest, std::uint32_t& ms, std::string_view& reply) {
    // Leading zeros count, and an eleventh digit fails before the uint64 could overflow. Example:
    // "250): OK" gives 250 and "OK", "250):" an empty reply, and "250):OK" false.
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
        if (++digits > 10) {
            return false;
        }
    }
    if (digits == 0 || value > 0xFFFFFFFFu) {
        return false;
    }
    rest.remove_prefix(digits);
    if (rest == "):") {
        reply = {};
    } else if (rest.starts_with("): ")) {
        reply = rest.substr(3);
    } else {
        return false;
    }
    ms = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

std::string LogProblem::text() const {
    std::string where = "line " + std::to_string(first);
    if (last != first) {
        where = "lines " + std::to_string(first) + "-" + std::to_string(last);
    }
    switch (kind) {
    case Kind::Malformed:
        if (last == first) {
            return where + ": not a line of a debug log, skipped";
        }
        return where + ": " + std::to_string(last - first + 1) +
               " lines that are not lines of a debug log, skipped";
    case Kind::CutShort:
        return where + ": the last line has no line end (cut short), skipped";
    case Kind::ReceivedAlone:
        return where + ": a Received line without its Sent line, skipped";
    case Kind::SentAlone:
        return where + ": a Sent line without its Received line, skipped";
    }
    return where;
}

ReplayLogReader::ReplayLogReader(ExchangeSink exchanges, ProblemSink problems)
    : exchanges_(std::move(exchanges)), problems_(std::move(problems)) {}

std::string ReplayLogReader::unescape(std::string_view shown) {
    if (shown.find('\\') == std::string_view::npos) {
        return std::string(shown);
    }
    std::string out;
    out.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // i + 3 < size needs all four bytes present; a backslash without 'x' and two hex digits
        // after it, such as "\xZ1", is copied as it stands.
        if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x') {
            const int high = hexDigit(shown[i + 2]);
            const int low = hexDigit(shown[i + 3]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 3;
                continue;
            }
        }
        out.push_back(shown[i]);
    }
    return out;
}

void ReplayLogReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, lf);
        if (!overlong_) {
            // The limit counts the gathered start plus this piece, so it holds however the line is
            // split across buffers; the swap also frees pending_'s memory.
            if (pending_.size() + piece.size() > kMaxLine) {
                overlong_ = true;
                std::string().swap(pending_);
            } else if (lf == std::string_view::npos || !pending_.empty()) {
                pending_.append(piece);
            }
        }
        if (lf == std::string_view::npos) {
            return;
        }
        bytes.remove_prefix(lf + 1);
        ++line_;
        if (overlong_) {
            overlong_ = false;
            // An overlong line is malformed and, like any malformed line, first ends an open Sent
            // line.
            closeSent();
            malformed(line_);
            continue;
        }
        std::string_view text = pending_.empty() ? piece : std::string_view(pending_);
        if (text.ends_with('\r')) {
            text.remove_suffix(1);
        }
        takeLine(text, line_);
        pending_.clear();
    }
}

void ReplayLogReader::finish() {
    // A final unfinished line still gets a number, and the run or Sent line before it is reported
    // first, keeping the problems in line order.
    if (!pending_.empty() || overlong_) {
        ++line_;
        closeMalformedRun();
        closeSent();
        problem(LogProblem::Kind::CutShort, line_, line_);
        std::string().swap(pending_);
        overlong_ = false;
    }
    closeMalformedRun();
    closeSent();
}

void ReplayLogReader::takeLine(std::string_view text, std::uint64_t number) {
    if (text.starts_with(kSent)) {
        // A new Sent line reports any earlier one still waiting as alone.
        closeMalformedRun();
        closeSent();
        sentOpen_ = true;
        sentCommand_ = unescape(text.substr(kSent.size()));
        sentLine_ = number;
        return;
    }
    if (text.starts_with(kReceived)) {
        std::uint32_t ms = 0;
        std::string_view reply;
        // A Received line of the wrong form is malformed, and its Sent line is reported alone.
        if (!splitReceived(text.substr(kReceived.size()), ms, reply)) {
            closeSent();
            malformed(number);
            return;
        }
        closeMalformedRun();
        if (!sentOpen_) {
            problem(LogProblem::Kind::ReceivedAlone, number, number);
            return;
        }
        sentOpen_ = false;
        LoggedExchange exchange;
        exchange.command = std::move(sentCommand_);
        sentCommand_.clear();
        exchange.reply = unescape(reply);
        exchange.delayMs = ms;
        exchange.line = sentLine_;
        exchanges_(std::move(exchange));
        return;
    }
    // Report lines raise no problem but still break an open exchange.
    for (const std::string_view report : kReportLines) {
        if (text.starts_with(report)) {
            closeMalformedRun();
            closeSent();
            return;
        }
    }
    // Any other line, an empty one included, is malformed.
    closeSent();
    malformed(number);
}

void ReplayLogReader::malformed(std::uint64_t number) {
    // A Sent line closes a run before opening, and a malformed line closes a Sent line before
    // extending a run, so at most one is open at a time.
    if (!runOpen_) {
        runOpen_ = true;
        runFirst_ = number;
    }
    runLast_ = number;
}

void ReplayLogReader::closeMalformedRun() {
    if (runOpen_) {
        runOpen_ = false;
        problem(LogProblem::Kind::Malformed, runFirst_, runLast_);
    }
}

void ReplayLogReader::closeSent() {
    if (sentOpen_) {
        sentOpen_ = false;
        sentCommand_.clear();
        problem(LogProblem::Kind::SentAlone, sentLine_, sentLine_);
    }
}

void ReplayLogReader::problem(LogProblem::Kind kind, std::uint64_t first, std::uint64_t last) {
    // With no ProblemSink set, problems are dropped.
    if (problems_) {
        problems_(LogProblem{kind, first, last});
    }
}

} // namespace tavro::sim
