#pragma once

#include "ExchangeOrigin.h"
#include "ModuleId.h"
#include "StatusLayout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

struct ModuleRegistry;

// Every status poll's word per module, kept as changes, and the commands sent, kept as marks.
//
// A module's history is a chain of records: a word that took effect at a time (stored only when
// it differs from the word before, or follows polls that got no reply), or a gap: a run of
// polls that got no reply, one record with the time of its first and of its last poll. A record
// holds until the next one; the newest holds until the module's latest poll. So every poll adds
// at most one record, whatever the words do.
//
// Records are 8 bytes (a 31-bit millisecond offset from their block's start time plus a gap
// flag, and the word or the gap's end offset) in blocks of Limits::blockRecords. All modules
// share one budget of blocks; when a new block is needed and the budget is spent, the block
// that ended longest ago is dropped whole (a module's newest block, which holds its present
// state, never is). Marks live in blocks of their own with the same rule. Times are
// milliseconds since the epoch (UTC); a time earlier than the module's previous one (a wall
// clock stepped back) is taken as that previous time, so each chain stays ordered.
//
// Command texts are stored as the terminal shows them: the access code of an unlock command
// never enters the history.
class StatusHistory {
public:
    struct Limits {
        int blockRecords = 2048;
        int maxBlocks = 896;
        int markBlockMarks = 1024;
        int markBlockText = 16384; // bytes of command text one mark block holds
        int maxMarkBlocks = 128;
    };
    static constexpr std::size_t kRecordBytes = 8;
    // Longer command texts are cut to this length in a mark.
    static constexpr std::size_t kMaxMarkText = 255;

    enum class State : std::uint8_t { Unknown, Word, NoReply };
    struct Reading {
        State state = State::Unknown;
        std::int32_t word = 0;
        bool operator==(const Reading&) const = default;
    };
    struct Sample {
        std::int64_t timeMs = 0;
        std::int32_t word = 0;
        bool operator==(const Sample&) const = default;
    };
    // Polls from startMs to endMs (both included) got no reply.
    struct Gap {
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
        bool operator==(const Gap&) const = default;
    };
    struct Mark {
        std::int64_t timeMs = 0;
        ExchangeOrigin origin = ExchangeOrigin::Operator;
        std::string command;
        bool operator==(const Mark&) const = default;
    };

private:
    struct Packed {
        std::uint32_t dt;   // offset from the block's base; kGapFlag marks a gap
        std::int32_t value; // the word, or a gap's end as an offset from the block's base
    };
    static constexpr std::uint32_t kGapFlag = 0x80000000U;
    static constexpr std::int64_t kMaxOffset = 0x7FFFFFFF;
    struct Block {
        std::int64_t base = 0;
        std::vector<Packed> records;
    };
    struct Chain {
        std::deque<Block> blocks;
        std::optional<StatusLayout::Kind> kind;
        std::int64_t lastPoll = 0;
        bool polled = false;
    };

public:
    // One stored record, unpacked.
    struct Record {
        std::int64_t timeMs = 0;
        bool gap = false;
        std::int32_t word = 0;     // a word record's word
        std::int64_t gapEndMs = 0; // a gap's last unreplied poll
    };

    // Walks one module's records forward without copying them: the painter's way in.
    class Cursor {
    public:
        bool atEnd() const { return block_ == nullptr; }
        Record record() const {
            const Packed p = block_->records[index_];
            Record r;
            r.timeMs = block_->base + (p.dt & ~kGapFlag);
            r.gap = (p.dt & kGapFlag) != 0;
            if (r.gap) {
                r.gapEndMs = block_->base + p.value;
            } else {
                r.word = p.value;
            }
            return r;
        }
        // When the current record stops holding: the next record's time, or the module's
        // latest poll after its newest record.
        std::int64_t until() const {
            if (index_ + 1 < block_->records.size()) {
                return block_->base + (block_->records[index_ + 1].dt & ~kGapFlag);
            }
            if (blockIndex_ + 1 < chain_->blocks.size()) {
                const Block& n = chain_->blocks[blockIndex_ + 1];
                return n.base + (n.records.front().dt & ~kGapFlag);
            }
            return chain_->lastPoll;
        }
        // The module's latest poll.
        std::int64_t lastPoll() const { return chain_->lastPoll; }
        void next() {
            if (++index_ < block_->records.size()) {
                return;
            }
            index_ = 0;
            ++blockIndex_;
            block_ = blockIndex_ < chain_->blocks.size() ? &chain_->blocks[blockIndex_] : nullptr;
        }

    private:
        friend class StatusHistory;
        const Chain* chain_ = nullptr;
        const Block* block_ = nullptr; // nullptr past the newest record
        std::size_t blockIndex_ = 0;
        std::size_t index_ = 0;
    };

    StatusHistory();
    explicit StatusHistory(Limits limits);

    // The layout whose captions name a module's bits; the CSV and the timeline use it.
    void setKind(ModuleId module, StatusLayout::Kind kind);
    // setKind for every module discovery found that has a status word.
    void setKinds(const ModuleRegistry& registry);
    std::optional<StatusLayout::Kind> kind(ModuleId module) const;

    // One poll of one module: its word when it replied; `word` is ignored otherwise.
    void addSample(std::int64_t timeMs, ModuleId module, std::int32_t word, bool replied);
    // One exchange on the line. The poll's own queries are its samples, not marks: they are
    // not kept.
    void addExchange(std::int64_t timeMs, ExchangeOrigin origin, std::string_view command);

    // What a module reported at `timeMs`: Unknown before its oldest kept record and after its
    // latest poll.
    Reading at(ModuleId module, std::int64_t timeMs) const;
    // Word records with from <= time <= to.
    std::vector<Sample> samples(ModuleId module, std::int64_t from, std::int64_t to) const;
    // Gaps that hold at some moment of [from, to]: a gap holds until the record after it.
    std::vector<Gap> gaps(ModuleId module, std::int64_t from, std::int64_t to) const;
    // Marks with from <= time <= to, oldest first.
    std::vector<Mark> marks(std::int64_t from, std::int64_t to) const;

    // At the record in effect at `timeMs`, or at the module's oldest record when none is.
    Cursor cursor(ModuleId module, std::int64_t timeMs) const;
    // Calls fn(timeMs, origin, command) for each mark with from <= time <= to, oldest first.
    template <typename Fn> void forEachMark(std::int64_t from, std::int64_t to, Fn&& fn) const;

    bool hasRecords(ModuleId module) const { return !chain(module).blocks.empty(); }
    // The oldest kept record or mark, and the latest poll or mark; nothing while empty.
    std::optional<std::int64_t> firstTime() const;
    std::optional<std::int64_t> lastTime() const;

    std::size_t recordCount() const;
    std::size_t markCount() const;
    int blockCount() const { return blocks_; }
    int markBlockCount() const { return static_cast<int>(markBlocks_.size()); }
    // Heap and object bytes held, as allocated (block capacities, not just what is filled).
    std::size_t memoryBytes() const;
    // What the limits allow at most, so what memoryBytes() can reach.
    static std::size_t boundBytes(const Limits& limits);
    const Limits& limits() const { return limits_; }

private:
    struct MarkPacked {
        std::uint32_t dt;
        std::uint16_t textEnd; // the text of mark i runs from mark i-1's textEnd to this
        ExchangeOrigin origin;
    };
    struct MarkBlock {
        std::int64_t base = 0;
        std::vector<MarkPacked> marks;
        std::string text;
    };

    Chain& chain(ModuleId module) { return chains_[static_cast<std::size_t>(index(module))]; }
    const Chain& chain(ModuleId module) const {
        return chains_[static_cast<std::size_t>(index(module))];
    }
    void append(Chain& c, std::int64_t timeMs, bool gap, std::int32_t value);
    void dropOldestBlock();

    Limits limits_;
    std::array<Chain, kModuleIdCount> chains_;
    int blocks_ = 0;
    std::deque<MarkBlock> markBlocks_;
    std::int64_t lastMark_ = std::numeric_limits<std::int64_t>::min();
};

template <typename Fn>
void StatusHistory::forEachMark(std::int64_t from, std::int64_t to, Fn&& fn) const {
    if (from > to) {
        return;
    }
    // The first block that may hold a mark at or after `from`: the one before the first block
    // starting after it.
    std::size_t b = 0;
    std::size_t lo = 0;
    std::size_t hi = markBlocks_.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (markBlocks_[mid].base <= from) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    b = lo > 0 ? lo - 1 : 0;
    for (; b < markBlocks_.size(); ++b) {
        const MarkBlock& block = markBlocks_[b];
        std::uint16_t textBegin = 0;
        for (const MarkPacked& m : block.marks) {
            const std::int64_t t = block.base + m.dt;
            if (t > to) {
                return;
            }
            if (t >= from) {
                fn(t, m.origin,
                   std::string_view(block.text.data() + textBegin,
                                    static_cast<std::size_t>(m.textEnd - textBegin)));
            }
            textBegin = m.textEnd;
        }
    }
}

} // namespace tavro
