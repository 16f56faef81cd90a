/*
 * Copies the writer's bytes into a fixed ring and hands readers a snapshot of where it stands. The
 * ring keeps one running total of bytes written; Write and Peek both take it modulo the size to
 * get the write offset.
 */
#include "platform/outside/media/memory_ring.h"

#include <algorithm>
#include <cstring>

namespace outside {
namespace {

constexpr DWORD kLargestGuard = 64 * 1024;

}  // namespace

MemoryRing::MemoryRing(DWORD size)
    : bytes_(std::make_unique<BYTE[]>(size)), size_(size), guard_(std::min(kLargestGuard, size / 8)) {}

void MemoryRing::Write(const BYTE* data, size_t length) {
    // Relaxed is enough here, as only the single writer changes the total.
    const std::uint64_t total = total_.load(std::memory_order_relaxed);
    const size_t offset = static_cast<size_t>(total % size_);
    // Splits the copy at the end of the ring. With size 8, total 6 and length 5, two bytes go to
    // offset 6 and the other three to offset 0; when nothing wraps, the second copy has length 0.
    const size_t first = std::min(length, size_ - offset);
    std::memcpy(bytes_.get() + offset, data, first);
    std::memcpy(bytes_.get(), data + first, length - first);
    total_.store(total + length, std::memory_order_release);
}

MemoryRing::View MemoryRing::Peek() const {
    const std::uint64_t total = total_.load(std::memory_order_acquire);
    return View{bytes_.get(), size_, static_cast<DWORD>(total % size_), guard_};
}

}  // namespace outside
