#include "ReplyPool.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace tavro::sim {

std::size_t ReplyPool::slotOf(std::string_view text) const {
    const std::size_t mask = slots_.size() - 1;
    const std::size_t hash = std::hash<std::string_view>{}(text);
    std::size_t slot = hash & mask;
    while (slots_[slot] != 0 && texts_[slots_[slot] - 1] != text) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

std::uint32_t ReplyPool::intern(std::string_view text) {
    // At most half full, so that a search ends soon at a free slot.
    if ((texts_.size() + 1) * 2 > slots_.size()) {
        grow();
    }
    const std::size_t slot = slotOf(text);
    if (slots_[slot] != 0) {
        return slots_[slot] - 1;
    }
    texts_.push_back(store(text));
    slots_[slot] = static_cast<std::uint32_t>(texts_.size());
    return slots_[slot] - 1;
}

std::string_view ReplyPool::store(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    if (text.size() > blockLeft_) {
        // Small blocks first (most logs hold a few dozen texts), then larger ones. A long text
        // gets a block of its own, so that the current block's rest is not lost.
        const std::size_t size =
            std::min(kBlock, std::size_t(4096) << std::min(blocks_.size(), std::size_t(8)));
        if (text.size() > size / 4) {
            blocks_.emplace_back(new char[text.size()]);
            std::memcpy(blocks_.back().get(), text.data(), text.size());
            return {blocks_.back().get(), text.size()};
        }
        blocks_.emplace_back(new char[size]);
        blockNext_ = blocks_.back().get();
        blockLeft_ = size;
    }
    std::memcpy(blockNext_, text.data(), text.size());
    const std::string_view kept(blockNext_, text.size());
    blockNext_ += text.size();
    blockLeft_ -= text.size();
    return kept;
}

void ReplyPool::grow() {
    slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, 0);
    for (std::size_t id = 0; id < texts_.size(); ++id) {
        slots_[slotOf(texts_[id])] = static_cast<std::uint32_t>(id + 1);
    }
}

} // namespace tavro::sim
