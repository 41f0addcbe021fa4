/*
 * Keeps each module's status words as change records packed into blocks with 31-bit offsets from a
 * block base, and command marks in blocks of their own with packed text. addSample() decides
 * whether a poll starts a record, extends a gap or is dropped as a repeat, and append() opens
 * blocks, evicting through dropOldestBlock() when the shared budget is spent. Readers go through
 * cursor(), which binary-searches blocks and then records, and at(), samples() and gaps() walk
 * forward from it. Times are clamped to their chain's previous time so these searches stay valid.
 */
#include "StatusHistory.h"

#include "CommandSet.h"
#include "ModuleRegistry.h"

#include <algorithm>

namespace tavro {

namespace {

// Blocks start small and double up to their full size, so a module whose word never changes
// costs a few hundred bytes, not a full block.
constexpr std::size_t kFirstCapacity = 64;

} // namespace

StatusHistory::StatusHistory() : StatusHistory(Limits{}) {}

StatusHistory::StatusHistory(Limits limits) : limits_(limits) {
    // A size below one would make every block full before it holds a record.
    limits_.blockRecords = std::max(limits_.blockRecords, 1);
    // Dropping never takes a module's newest block, so the budget must exceed one block per
    // module for a block to be free to drop.
    limits_.maxBlocks = std::max(limits_.maxBlocks, kModuleIdCount + 1);
    limits_.markBlockMarks = std::max(limits_.markBlockMarks, 1);
    // textEnd is a uint16_t, so a block's text may not exceed 0xFFFF bytes; at least kMaxMarkText
    // lets any cut command fit an empty block.
    limits_.markBlockText =
        std::clamp(limits_.markBlockText, static_cast<int>(kMaxMarkText), 0xFFFF);
    limits_.maxMarkBlocks = std::max(limits_.maxMarkBlocks, 1);
    // Each record must be exactly the 8 bytes that kRecordBytes and boundBytes() count on.
    static_assert(sizeof(Packed) == kRecordBytes);
}

void StatusHistory::setKind(ModuleId module, StatusLayout::Kind kind) {
    chain(module).kind = kind;
}

void StatusHistory::setKinds(const ModuleRegistry& registry) {
    for (const ModuleId id : kAllModuleIds) {
        // Modules without a kind, such as the module controller, keep none.
        if (registry.present(id)) {
            if (const auto k = StatusLayout::kindOf(id, registry)) {
                setKind(id, *k);
            }
        }
    }
}

std::optional<StatusLayout::Kind> StatusHistory::kind(ModuleId module) const {
    return chain(module).kind;
}

void StatusHistory::addSample(std::int64_t timeMs, ModuleId module, std::int32_t word,
                              bool replied) {
    Chain& c = chain(module);
    // Example: lastPoll 5000 and a sample stamped 4990 is stored at 5000.
    if (c.polled) {
        timeMs = std::max(timeMs, c.lastPoll);
    }
    c.lastPoll = timeMs;
    c.polled = true;

    if (c.blocks.empty()) {
        append(c, timeMs, !replied, word);
        return;
    }
    Block& b = c.blocks.back();
    Packed& last = b.records.back();
    const bool lastIsGap = (last.dt & kGapFlag) != 0;
    if (replied) {
        // A repeated word adds nothing: lastPoll has already moved, so the existing record simply
        // holds longer.
        if (!lastIsGap && last.value == word) {
            return;
        }
        append(c, timeMs, false, word);
        return;
    }
    // Extending a gap rewrites its end offset: a gap opened at base 1000 and polled again at 3500
    // gets value 2500.
    if (lastIsGap && timeMs - b.base <= kMaxOffset) {
        last.value = static_cast<std::int32_t>(timeMs - b.base);
        return;
    }
    // A new gap, or one so long that its end no longer fits its block: the next record
    // continues it.
    append(c, timeMs, true, 0);
}

void StatusHistory::append(Chain& c, std::int64_t timeMs, bool gap, std::int32_t value) {
    // A block is full by count, or when this time's offset from its base would not fit in 31 bits.
    const auto full = [&](const Block& b) {
        return b.records.size() >= static_cast<std::size_t>(limits_.blockRecords) ||
               timeMs - b.base > kMaxOffset;
    };
    if (c.blocks.empty() || full(c.blocks.back())) {
        // Since maxBlocks exceeds the module count, when the budget is spent some chain holds two
        // blocks, so dropOldestBlock() finds one to drop.
        if (blocks_ >= limits_.maxBlocks) {
            dropOldestBlock();
        }
        Block b;
        b.base = timeMs;
        b.records.reserve(std::min(kFirstCapacity, static_cast<std::size_t>(limits_.blockRecords)));
        c.blocks.push_back(std::move(b));
        ++blocks_;
    }
    Block& b = c.blocks.back();
    if (b.records.size() == b.records.capacity()) {
        // Doubling stops at blockRecords (64, 128, ... 2048 by default), so no block's capacity
        // passes what boundBytes() assumes.
        b.records.reserve(
            std::min(b.records.capacity() * 2, static_cast<std::size_t>(limits_.blockRecords)));
    }
    // full() has already ensured this offset fits 31 bits, leaving the top bit for kGapFlag.
    const auto dt = static_cast<std::uint32_t>(timeMs - b.base);
    b.records.push_back({gap ? (dt | kGapFlag) : dt, gap ? static_cast<std::int32_t>(dt) : value});
}

void StatusHistory::dropOldestBlock() {
    // A module's oldest block ends where its second block begins; a module with one block is
    // holding its present state and is left alone.
    Chain* oldest = nullptr;
    std::int64_t oldestEnd = 0;
    for (Chain& c : chains_) {
        if (c.blocks.size() < 2) {
            continue;
        }
        // The second block's base is the first one's end: its last record holds until then.
        const std::int64_t end = c.blocks[1].base;
        if (oldest == nullptr || end < oldestEnd) {
            oldest = &c;
            oldestEnd = end;
        }
    }
    if (oldest != nullptr) {
        // Dropping from the front keeps each chain ordered, so cursor()'s searches still hold.
        oldest->blocks.pop_front();
        --blocks_;
    }
}

void StatusHistory::addExchange(std::int64_t timeMs, ExchangeOrigin origin,
                                std::string_view command) {
    // Polls are stored as samples by addSample(), not as marks.
    if (origin == ExchangeOrigin::Poll) {
        return;
    }
    std::string text = CommandSet::maskedForDisplay(command);
    if (text.size() > kMaxMarkText) {
        text.resize(kMaxMarkText);
    }
    // Marks are clamped like samples, so blocks stay ordered for forEachMark()'s search.
    timeMs = std::max(timeMs, lastMark_);
    lastMark_ = timeMs;

    const auto fits = [&](const MarkBlock& b) {
        return b.marks.size() < static_cast<std::size_t>(limits_.markBlockMarks) &&
               b.text.size() + text.size() <= static_cast<std::size_t>(limits_.markBlockText) &&
               timeMs - b.base <= kMaxOffset;
    };
    if (markBlocks_.empty() || !fits(markBlocks_.back())) {
        // Unlike status blocks, the newest mark block has no protection; a full budget drops the
        // oldest before the new one is pushed.
        if (static_cast<int>(markBlocks_.size()) >= limits_.maxMarkBlocks) {
            markBlocks_.pop_front();
        }
        MarkBlock b;
        b.base = timeMs;
        b.marks.reserve(static_cast<std::size_t>(limits_.markBlockMarks));
        b.text.reserve(static_cast<std::size_t>(limits_.markBlockText));
        markBlocks_.push_back(std::move(b));
    }
    MarkBlock& b = markBlocks_.back();
    b.text += text;
    // textEnd is the running end of the block's text, which the clamp in the constructor keeps
    // within uint16_t.
    b.marks.push_back({static_cast<std::uint32_t>(timeMs - b.base),
                       static_cast<std::uint16_t>(b.text.size()), origin});
}

StatusHistory::Cursor StatusHistory::cursor(ModuleId module, std::int64_t timeMs) const {
    Cursor cur;
    const Chain& c = chain(module);
    cur.chain_ = &c;
    if (c.blocks.empty()) {
        return cur;
    }
    // Times before the oldest block still get a cursor at the oldest record, which at() then
    // rejects.
    cur.block_ = &c.blocks.front();
    // The last block starting at or before timeMs, then its last record at or before it.
    const auto blockAfter =
        std::upper_bound(c.blocks.begin(), c.blocks.end(), timeMs,
                         [](std::int64_t t, const Block& b) { return t < b.base; });
    if (blockAfter == c.blocks.begin()) {
        return cur;
    }
    const Block& b = *(blockAfter - 1);
    cur.block_ = &b;
    cur.blockIndex_ = static_cast<std::size_t>(blockAfter - 1 - c.blocks.begin());
    const std::int64_t offset = timeMs - b.base;
    const auto recordAfter = std::upper_bound(
        b.records.begin(), b.records.end(), offset, [](std::int64_t o, const Packed& p) {
            return o < static_cast<std::int64_t>(p.dt & ~kGapFlag);
        });
    // A block's first record sits at offset 0 and offset here is not negative, so recordAfter is
    // always past begin.
    cur.index_ = static_cast<std::size_t>(recordAfter - 1 - b.records.begin());
    return cur;
}

StatusHistory::Reading StatusHistory::at(ModuleId module, std::int64_t timeMs) const {
    const Chain& c = chain(module);
    // After the latest poll nothing is known, even though the newest record is still the one
    // found.
    if (c.blocks.empty() || timeMs > c.lastPoll) {
        return {};
    }
    const Cursor cur = cursor(module, timeMs);
    const Record r = cur.record();
    // The cursor fell back to the oldest record, which starts after timeMs.
    if (r.timeMs > timeMs) {
        return {};
    }
    return r.gap ? Reading{State::NoReply, 0} : Reading{State::Word, r.word};
}

std::vector<StatusHistory::Sample> StatusHistory::samples(ModuleId module, std::int64_t from,
                                                          std::int64_t to) const {
    std::vector<Sample> out;
    for (Cursor cur = cursor(module, from); !cur.atEnd(); cur.next()) {
        const Record r = cur.record();
        if (r.timeMs > to) {
            break;
        }
        // The cursor may start at the record in effect before `from`; it is skipped, as are gaps.
        if (!r.gap && r.timeMs >= from) {
            out.push_back({r.timeMs, r.word});
        }
    }
    return out;
}

std::vector<StatusHistory::Gap> StatusHistory::gaps(ModuleId module, std::int64_t from,
                                                    std::int64_t to) const {
    std::vector<Gap> out;
    bool previousWasGap = false;
    for (Cursor cur = cursor(module, from); !cur.atEnd(); cur.next()) {
        const Record r = cur.record();
        if (r.timeMs > to) {
            break;
        }
        if (!r.gap) {
            previousWasGap = false;
            continue;
        }
        // A gap split across blocks shows as consecutive gap records; the later one only extends
        // the end.
        if (previousWasGap && !out.empty()) {
            out.back().endMs = r.gapEndMs; // one gap stored as two records
        } else if (cur.until() >= from) {
            out.push_back({r.timeMs, r.gapEndMs});
        }
        previousWasGap = true;
    }
    return out;
}

std::vector<StatusHistory::Mark> StatusHistory::marks(std::int64_t from, std::int64_t to) const {
    std::vector<Mark> out;
    forEachMark(from, to, [&](std::int64_t t, ExchangeOrigin origin, std::string_view text) {
        out.push_back({t, origin, std::string(text)});
    });
    return out;
}

std::optional<std::int64_t> StatusHistory::firstTime() const {
    std::optional<std::int64_t> first;
    const auto take = [&](std::int64_t t) { first = first ? std::min(*first, t) : t; };
    for (const Chain& c : chains_) {
        if (!c.blocks.empty()) {
            const Block& b = c.blocks.front();
            // A chain's oldest record is the first of its front block; blocks are only dropped
            // whole, so that block is never empty.
            take(b.base + (b.records.front().dt & ~kGapFlag));
        }
    }
    if (!markBlocks_.empty()) {
        take(markBlocks_.front().base + markBlocks_.front().marks.front().dt);
    }
    return first;
}

std::optional<std::int64_t> StatusHistory::lastTime() const {
    std::optional<std::int64_t> last;
    for (const Chain& c : chains_) {
        if (c.polled) {
            // The latest poll can be later than the newest record, since repeated words add none.
            last = last ? std::max(*last, c.lastPoll) : c.lastPoll;
        }
    }
    if (!markBlocks_.empty()) {
        last = last ? std::max(*last, lastMark_) : lastMark_;
    }
    return last;
}

std::size_t StatusHistory::recordCount() const {
    std::size_t n = 0;
    for (const Chain& c : chains_) {
        for (const Block& b : c.blocks) {
            n += b.records.size();
        }
    }
    return n;
}

std::size_t StatusHistory::markCount() const {
    std::size_t n = 0;
    for (const MarkBlock& b : markBlocks_) {
        n += b.marks.size();
    }
    return n;
}

std::size_t StatusHistory::memoryBytes() const {
    std::size_t bytes = sizeof(*this);
    for (const Chain& c : chains_) {
        for (const Block& b : c.blocks) {
            // Capacity rather than size counts what the doubling in append() has already
            // allocated.
            bytes += sizeof(Block) + b.records.capacity() * sizeof(Packed);
        }
    }
    for (const MarkBlock& b : markBlocks_) {
        bytes += sizeof(MarkBlock) + b.marks.capacity() * sizeof(MarkPacked) + b.text.capacity();
    }
    return bytes;
}

std::size_t StatusHistory::boundBytes(const Limits& requested) {
    // A throwaway history applies the constructor's clamps, so the bound uses the limits actually
    // in force.
    const Limits l = StatusHistory(requested).limits_;
    return sizeof(StatusHistory) +
           static_cast<std::size_t>(l.maxBlocks) *
               (sizeof(Block) + static_cast<std::size_t>(l.blockRecords) * sizeof(Packed)) +
           static_cast<std::size_t>(l.maxMarkBlocks) *
               (sizeof(MarkBlock) +
                static_cast<std::size_t>(l.markBlockMarks) * sizeof(MarkPacked) +
                static_cast<std::size_t>(l.markBlockText) + 1);
}

} // namespace tavro
