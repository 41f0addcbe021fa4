/*
 * Holds a debug log's exchanges, one queue with a read position per command text, and hands them
 * back one per lookup. load streams the file through a ReplayLogReader whose callback is add, so
 * the queues fill while the file is read, and replies are stored as ReplyPool indices. Unlock
 * commands share one queue. Positions only move forward, so each exchange is given out once, and
 * unused reports what is left.
 */
#include "ReplayLog.h"

#include "DeviceCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro::sim {

namespace {

// Folds only ASCII letters; every other byte must match exactly.
bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
               return upper(x) == upper(y);
           });
}

std::string fileKind(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a file";
}

} // namespace

bool ReplayLog::isUnlock(std::string_view command) {
    // Most commands are not addressed to the controller: they are passed without parsing.
    const std::size_t start = command.find(';');
    // ";LC:SEC" is seven bytes, so fewer than eight from the ';' leave no room for an argument.
    // The cheap "LC" check spares the full parse for every other address.
    if (start == std::string_view::npos || command.size() - start < 8 ||
        !sameLetters(command.substr(start + 1, 2), "LC")) {
        return false;
    }
    const auto c = DeviceCommand::parse(command);
    return c && !c->subAddress && c->kind == DeviceCommand::Kind::Setting &&
           sameLetters(c->address, "LC") && sameLetters(c->mnemonic, "SEC");
}

std::string ReplayLog::shown(std::string_view command) {
    static const char hex[] = "0123456789ABCDEF";
    std::string masked;
    if (isUnlock(command)) {
        const auto c = DeviceCommand::parse(command);
        // The address and mnemonic keep their sent case; only the code becomes asterisks. `masked`
        // holds the text that command then views, so it must outlive the loop.
        masked = ";" + c->address + ":" + c->mnemonic + " *******";
        command = masked;
    }
    std::string out;
    for (const char ch : command) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes below 0x20 and 0x7F become "\xHH" in upper-case hex, e.g. CR as "\x0D", which
        // ReplayLogReader::unescape reads back; bytes from 0x80 up pass unchanged.
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

ReplayLog::Queue& ReplayLog::queueOf(std::string_view command) {
    if (isUnlock(command)) {
        return unlock_;
    }
    // Other commands are keyed by their exact text, case and control bytes included; the
    // transparent comparator lets a string_view look up without building a string.
    auto it = queues_.find(command);
    if (it == queues_.end()) {
        it = queues_.emplace(std::string(command), Queue{}).first;
    }
    return it->second;
}

void ReplayLog::add(LoggedExchange&& exchange) {
    Queue& queue = queueOf(exchange.command);
    queue.entries.push_back(
        Entry{replies_.intern(exchange.reply), exchange.delayMs, exchange.line});
    ++exchanges_;
}

bool ReplayLog::load(const std::string& path, const ReplayLogReader::ProblemSink& problems,
                     std::string& error, const std::function<bool()>& stop) {
    error.clear();
    // Without a writer a FIFO would block the open itself.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot replay " + path + ": not a regular file (" + fileKind(st.st_mode) + ")";
        ::close(fd);
        return false;
    }
    // Each exchange is added as soon as the reader has it, so a stop or read error leaves the log
    // holding what was read up to then.
    ReplayLogReader reader([this](LoggedExchange&& e) { add(std::move(e)); }, problems);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        if (stop && stop()) {
            ::close(fd);
            return false;
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    // Called after the last read so a final line without its LF is reported cut short and an open
    // Sent line as alone.
    reader.finish();
    // Growth by doubling leaves up to half of each table unused.
    for (auto& [command, queue] : queues_) {
        queue.entries.shrink_to_fit();
    }
    unlock_.entries.shrink_to_fit();
    return true;
}

ReplayLog::Lookup ReplayLog::next(std::string_view command) {
    Queue* queue = &unlock_;
    if (!isUnlock(command)) {
        const auto it = queues_.find(command);
        queue = it == queues_.end() ? nullptr : &it->second;
    }
    Lookup lookup;
    // An unknown command and an empty queue, such as the unlock queue of a log without unlocks,
    // both count as not held.
    if (!queue || queue->entries.empty()) {
        lookup.line = lastReplayed_;
        return lookup;
    }
    lookup.recorded = queue->entries.size();
    // A used-up queue does not move and keeps answering UsedUp.
    if (queue->next >= queue->entries.size()) {
        lookup.result = Lookup::Result::UsedUp;
        lookup.line = queue->entries.back().line;
        return lookup;
    }
    const Entry& entry = queue->entries[queue->next++];
    lookup.result = Lookup::Result::Recorded;
    lookup.reply = std::string(replies_.text(entry.reply));
    lookup.delay = std::chrono::milliseconds(entry.delayMs);
    lookup.line = entry.line;
    lastReplayed_ = entry.line;
    return lookup;
}

ReplayLog::Unused ReplayLog::unused() const {
    Unused unused;
    // Starting at the maximum lets any waiting exchange replace it.
    unused.firstLine = std::numeric_limits<std::uint64_t>::max();
    auto count = [&](const Queue& queue, std::string_view command) {
        if (queue.next >= queue.entries.size()) {
            return;
        }
        unused.count += queue.entries.size() - queue.next;
        if (queue.entries[queue.next].line < unused.firstLine) {
            unused.firstLine = queue.entries[queue.next].line;
            unused.command = shown(command);
        }
    };
    for (const auto& [command, queue] : queues_) {
        count(queue, command);
    }
    // The unlock queue has no command text of its own, so a fixed masked one names it.
    count(unlock_, ";LC:SEC *******");
    if (unused.count == 0) {
        unused.firstLine = 0;
    }
    return unused;
}

} // namespace tavro::sim
