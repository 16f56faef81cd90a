#include "hardware/media/byte_queue.h"

#include <algorithm>
#include <cstring>

namespace hardware {

void ByteQueue::Append(std::span<const std::uint8_t> bytes) {
    // Drop the consumed front once it outweighs what is left, so the vector does not grow without bound.
    if (head_ > 0 && head_ >= data_.size() / 2) {
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    total_ += bytes.size();
}

std::size_t ByteQueue::Peek(std::span<std::uint8_t> out) const {
    const std::size_t n = std::min(out.size(), Size());
    if (n > 0) {
        std::memcpy(out.data(), data_.data() + head_, n);
    }
    return n;
}

std::size_t ByteQueue::Read(std::span<std::uint8_t> out) {
    const std::size_t n = Peek(out);
    head_ += n;
    if (head_ == data_.size()) {
        data_.clear();
        head_ = 0;
    }
    return n;
}

void ByteQueue::Clear() {
    data_.clear();
    head_ = 0;
}

std::vector<std::uint8_t> ByteQueue::TakeAll() {
    std::vector<std::uint8_t> out(data_.begin() + static_cast<std::ptrdiff_t>(head_), data_.end());
    Clear();
    return out;
}

}  // namespace hardware
