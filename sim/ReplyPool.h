#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace tavro::sim {

// Reply texts, each kept once and named by a number. A log of a long session repeats a few
// texts millions of times; a hostile one may hold millions of different texts, and then each
// costs its bytes and about 30 more: the texts sit in blocks that never move (from 4 KiB,
// growing to 1 MiB), and the index is an open-addressed table of numbers.
class ReplyPool {
public:
    // The number of the text, kept now if it is new.
    std::uint32_t intern(std::string_view text);
    std::string_view text(std::uint32_t id) const { return texts_[id]; }
    std::size_t size() const { return texts_.size(); }

private:
    std::string_view store(std::string_view text);
    void grow();
    std::size_t slotOf(std::string_view text) const;

    static constexpr std::size_t kBlock = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t blockLeft_ = 0;
    char* blockNext_ = nullptr;
    std::deque<std::string_view> texts_; // grows without the spare room of a vector

    std::vector<std::uint32_t> slots_; // id + 1, 0 where free; the size is a power of two
};

} // namespace tavro::sim
