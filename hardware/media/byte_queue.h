#pragma once
// A first-in first-out queue of bytes: what an encoder has produced and a reader has not taken yet, or input
// that a decoder has not read yet.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hardware {

class ByteQueue {
  public:
    void Append(std::span<const std::uint8_t> bytes);
    // Moves up to out.size() bytes out of the queue; returns how many.
    std::size_t Read(std::span<std::uint8_t> out);
    // Copies without taking.
    std::size_t Peek(std::span<std::uint8_t> out) const;
    std::size_t Size() const { return data_.size() - head_; }
    bool Empty() const { return Size() == 0; }
    void Clear();
    // Everything, taken.
    std::vector<std::uint8_t> TakeAll();
    std::uint64_t TotalAppended() const { return total_; }

  private:
    std::vector<std::uint8_t> data_;
    std::size_t head_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace hardware
