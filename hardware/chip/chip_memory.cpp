/*
 * Backs the chip's DRAM with one zero-filled block and serves byte-range reads and writes under
 * the chip lock. Ranges are clipped to the block: bytes outside read as 0xFF, writes there are
 * dropped, and the result tells whether the whole range was covered. Word access goes through the
 * same paths, so clipping, availability and injected read faults apply to it as well.
 */
#include "hardware/chip/chip_memory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace hardware {

ChipMemory::ChipMemory(ChipLock& lock, std::size_t bytes)
    : lock_(lock), size_(bytes), bytes_(static_cast<std::uint8_t*>(std::calloc(bytes, 1))) {
    if (bytes == 0) {
        throw std::invalid_argument("chip memory of 0 bytes");
    }
    if (!bytes_) {
        throw std::bad_alloc();
    }
}

bool ChipMemory::Read(std::uint64_t address, std::span<std::uint8_t> out) const {
    ChipLock::Scope scope(lock_);
    if (!available_) {
        std::fill(out.begin(), out.end(), 0xFF);
        return false;
    }
    bool whole = true;
    std::size_t inside = 0;
    // Tested first so that size_ - address can't wrap. With 16 bytes of memory, a 4-byte read at
    // 14 copies two bytes, fills two with 0xFF and returns false.
    if (address < size_) {
        inside = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - address));
        std::memcpy(out.data(), bytes_.get() + address, inside);
    }
    if (inside < out.size()) {
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(inside), out.end(), 0xFF);
        whole = false;
    }
    if (!readFaults_.empty()) {
        ApplyReadFaults(address, out);
    }
    return whole;
}

// Works byte by byte, so a read that covers part of a faulty word still sees its share. A mask of
// 0xFF00 at 0x100 inverts the byte at 0x101, which is out[0] for a read starting there. Stored
// memory is not changed.
void ChipMemory::ApplyReadFaults(std::uint64_t address, std::span<std::uint8_t> out) const {
    for (const ReadFault& f : readFaults_) {
        for (std::uint64_t k = 0; k < 4; ++k) {
            const std::uint64_t a = f.address + k;
            if (a >= address && a - address < out.size()) {
                out[a - address] ^= static_cast<std::uint8_t>(f.xorMask >> (8 * k));
            }
        }
    }
}

bool ChipMemory::Write(std::uint64_t address, std::span<const std::uint8_t> in) {
    ChipLock::Scope scope(lock_);
    if (!available_) {
        return false;
    }
    if (address >= size_) {
        return in.empty();
    }
    // The part that fits is stored even when the call returns false.
    const auto inside = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), size_ - address));
    std::memcpy(bytes_.get() + address, in.data(), inside);
    return inside == in.size();
}

// Assembles the word little-endian whatever the host's byte order. Read's result is dropped, so a
// word outside memory shows up as 0xFFFFFFFF unless a fault alters it.
std::uint32_t ChipMemory::ReadWord(std::uint64_t address) const {
    std::uint8_t b[4];
    Read(address, b);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void ChipMemory::WriteWord(std::uint64_t address, std::uint32_t value) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value >> 16),
                               static_cast<std::uint8_t>(value >> 24)};
    Write(address, b);
}

void ChipMemory::SetReadFault(std::uint64_t wordAddress, std::uint32_t xorMask) {
    ChipLock::Scope scope(lock_);
    // Drops the earlier fault of this address first, so masks don't add up; a mask of 0 just
    // removes it.
    std::erase_if(readFaults_, [&](const ReadFault& f) { return f.address == wordAddress; });
    if (xorMask != 0) {
        readFaults_.push_back({wordAddress, xorMask});
    }
}

// Contents are kept while unavailable and can be read again afterwards.
void ChipMemory::SetAvailable(bool available) {
    ChipLock::Scope scope(lock_);
    available_ = available;
}

bool ChipMemory::Available() const {
    ChipLock::Scope scope(lock_);
    return available_;
}

}  // namespace hardware
