#pragma once
// The chip's DRAM: byte-addressed, little-endian, zero at power-on. The host reaches it through the
// frame-buffer window, engine models (DMA, firmware) directly. Addresses past the end read as all ones and
// drop writes, like an unpopulated bus.
//
// Faults: a word that reads back wrong (flipped bits), and the whole memory unavailable (a DRAM controller
// that was never brought up: reads all ones, writes dropped).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "hardware/chip/chip_lock.h"

namespace hardware {

class ChipMemory {
  public:
    ChipMemory(ChipLock& lock, std::size_t bytes);
    ChipMemory(const ChipMemory&) = delete;
    ChipMemory& operator=(const ChipMemory&) = delete;

    std::size_t Size() const { return size_; }

    // Answer true when every byte lay inside the memory and the memory was available.
    bool Read(std::uint64_t address, std::span<std::uint8_t> out) const;
    bool Write(std::uint64_t address, std::span<const std::uint8_t> in);
    std::uint32_t ReadWord(std::uint64_t address) const;
    void WriteWord(std::uint64_t address, std::uint32_t value);

    // Faults.
    void SetReadFault(std::uint64_t wordAddress, std::uint32_t xorMask);  // 0 ends it
    void SetAvailable(bool available);
    bool Available() const;

  private:
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    struct ReadFault {
        std::uint64_t address;
        std::uint32_t xorMask;
    };
    void ApplyReadFaults(std::uint64_t address, std::span<std::uint8_t> out) const;

    ChipLock& lock_;
    std::size_t size_;
    // calloc: large memories are mapped lazily, so an idle card costs no resident memory.
    std::unique_ptr<std::uint8_t[], FreeDeleter> bytes_;
    std::vector<ReadFault> readFaults_;
    bool available_ = true;
};

}  // namespace hardware
