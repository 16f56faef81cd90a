#pragma once
// The chip's DMA descriptor engine with its key table, installed into a chip as an engine:
//   auto& dma = card.Chip().Install<hardware::DmaEngineModel>();
//
// What the model guarantees:
//  - 0x000 bits 1 and 10 both set hold the engine in reset: a transfer under way is dropped without a
//    completion, 0x0C30 and 0x0C34 read 0 and the immediate registers are cleared. Work started in reset is
//    refused and sets 0x0C34 bit 2.
//  - A write to 0x0C00 starts the descriptor list at that chip (DRAM) offset. Descriptors are four
//    little-endian words: source, destination, control, keys. Control bits 0-12 the length (1..4096; 0 moves
//    nothing), bit 25 the destination is chip memory, bit 24 the source is chip memory, bit 23 the source is
//    a fixed chip port (not advanced), bits 20/21 a keyed descriptor, bit 22 on the first descriptor: the
//    whole list is ciphered, bit 28 raise the interrupt at the end, bit 31 the last descriptor. A list
//    without a last descriptor among its first 512 is a fault.
//  - Host addresses are bus addresses reached through kernel::DmaBus; chip addresses are DRAM offsets. A
//    fixed chip port reads, four bytes at a time, the function SetPortSource gave for that address, or else
//    the DRAM word there. Data moves when the transfer ends: after a start latency plus the bytes at the
//    configured rate, on the system clock. 0x0C30 bits 0-15 count the descriptors of the transfer under way.
//  - The end raises 0x0C50 bit 0 (with bit 28 of the last control word), plus bit 3 for an immediate
//    descriptor. An unmapped bus address, a chip address past the DRAM, a length above 4096 or a missing
//    last descriptor stop the transfer: 0x0C50 bits 0 and 2 are raised and 0x0C34 bit 2 set.
//  - Immediate descriptors: 0x0C10..0x0C18 (host to chip) and 0x0C20..0x0C28 (chip to host) hold words 0-2
//    of one descriptor. Writing word 0 while word 2 has bit 30 starts it; writing word 2 with bit 31 starts
//    it at once. Starting consumes bits 30 and 31 of word 2.
//  - Ciphered data is XORed with a keystream: the key-table entries named by bits 0-5 of bytes 0, 1 and 2 of
//    the descriptor's word 3 (i0, i1, i2), then i0 + 64, i1 + 64, i2 + 64, each as its two words
//    little-endian: 48 bytes that repeat from the start of the transfer. KeystreamOf gives them.
//  - Key table: 128 entries of two words. Writing 0x1A2C loads entry (value AND 0x7F) from 0x1A24/0x1A28 as
//    they are at that moment; bit 7 of 0x1A2C reads clear until the entry is written, after the key latency.
//  - 0x0C50 and 0x0C54 belong to the core (write-1-to-clear status and enable, cause bit 8).
// Faults: transfers that never end (until a reset), a key table that never reports written, a self test
// that finds the engine in error or busy.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "hardware/chip/chip_engine.h"
#include "hardware/chip/chip_model.h"

namespace hardware {

namespace dma {
inline constexpr std::uint32_t kBlockControl = 0x000;
inline constexpr std::uint32_t kEngineReset = (1u << 1) | (1u << 10);
inline constexpr std::uint32_t kKick = 0x0C00;
inline constexpr std::uint32_t kImmediateToChip = 0x0C10;
inline constexpr std::uint32_t kImmediateFromChip = 0x0C20;
inline constexpr std::uint32_t kBusy = 0x0C30;
inline constexpr std::uint32_t kError = 0x0C34;
inline constexpr std::uint32_t kErrorBit = 1u << 2;
inline constexpr std::uint32_t kStatus = 0x0C50;
inline constexpr std::uint32_t kStatusDone = 1u << 0;
inline constexpr std::uint32_t kStatusFault = 1u << 2;
inline constexpr std::uint32_t kStatusImmediate = 1u << 3;
inline constexpr std::uint32_t kKeyData0 = 0x1A24;
inline constexpr std::uint32_t kKeyData1 = 0x1A28;
inline constexpr std::uint32_t kKeyIndex = 0x1A2C;
inline constexpr std::uint32_t kKeyWritten = 1u << 7;
inline constexpr std::uint32_t kKeyEntries = 128;

inline constexpr std::uint32_t kLengthMask = 0x1FFF;
inline constexpr std::uint32_t kMaxLength = 4096;
inline constexpr std::uint32_t kDestinationChip = 1u << 25;
inline constexpr std::uint32_t kSourceChip = 1u << 24;
inline constexpr std::uint32_t kSourceFixed = 1u << 23;
inline constexpr std::uint32_t kCipher = 1u << 22;
inline constexpr std::uint32_t kKeyed = (1u << 20) | (1u << 21);
inline constexpr std::uint32_t kInterrupt = 1u << 28;
inline constexpr std::uint32_t kImmediateArmed = 1u << 30;
inline constexpr std::uint32_t kLast = 1u << 31;
inline constexpr std::size_t kMaxListDescriptors = 512;
inline constexpr std::size_t kKeystreamBytes = 48;
}  // namespace dma

struct DmaEngineConfig {
    base::Duration startLatency = std::chrono::microseconds(2);
    std::uint64_t bytesPerSecond = 400'000'000;
    base::Duration keyLatency = std::chrono::microseconds(1);
};

struct DmaKeyEntry {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

struct DmaEngineStats {
    std::uint32_t transfers = 0;  // ended, with or without a fault
    std::uint32_t descriptors = 0;
    std::uint64_t bytes = 0;
    std::uint32_t faults = 0;
    std::uint32_t ciphered = 0;
    std::uint32_t immediates = 0;
    std::uint32_t startsWhileBusy = 0;
    std::uint32_t startsInReset = 0;
    std::uint32_t dropped = 0;  // lost to a reset or a fault hook
    std::uint32_t keysWritten = 0;
};

class DmaEngineModel final : public ChipEngine {
  public:
    explicit DmaEngineModel(const DmaEngineConfig& config = {}) : config_(config) {}

    void Attach(ChipModel& chip) override;

    DmaEngineStats Stats() const;
    DmaKeyEntry Key(std::uint32_t index) const;
    bool Busy() const;
    // The 48 keystream bytes of a descriptor's word 3 with the table as it is now.
    std::array<std::uint8_t, dma::kKeystreamBytes> KeystreamOf(std::uint32_t keyWord) const;

    // A fixed chip port at `address` (DRAM offset) that yields the next four bytes on each read.
    void SetPortSource(std::uint32_t address, std::function<std::uint32_t()> next);

    // Faults.
    void LoseCompletions(int count);  // the next `count` transfers never end (a reset drops them)
    void SetKeyTableStuck(bool stuck);
    void SetSelfTestFault(bool error, bool busy);

  private:
    struct Descriptor {
        std::uint32_t source;
        std::uint32_t destination;
        std::uint32_t control;
        std::uint32_t keys;
    };
    struct Transfer {
        std::vector<Descriptor> descriptors;
        bool immediate = false;
        bool listFault = false;
    };

    bool InReset() const;
    void OnBlockControl(const RegisterWrite& w);
    void OnKick(std::uint32_t listOffset);
    void OnImmediateWord0(std::uint32_t base);
    void OnImmediateControl(std::uint32_t base, std::uint32_t control);
    void StartImmediate(std::uint32_t base);
    void Start(Transfer transfer);
    void Finish();
    bool Run(const Descriptor& d, std::uint64_t& position, bool cipher);
    bool CanMoveDirect(const Descriptor& d, std::uint32_t length, bool cipher) const;
    bool MoveDirect(const Descriptor& d, std::uint32_t length, std::uint64_t& position);
    bool ReadSource(const Descriptor& d, std::uint32_t length, std::vector<std::uint8_t>& out);
    void OnKeyIndex(std::uint32_t value);

    DmaEngineConfig config_;
    ChipModel* chip_ = nullptr;
    std::optional<Transfer> current_;
    std::optional<ChipModel::TimerToken> timer_;
    std::array<DmaKeyEntry, dma::kKeyEntries> keys_{};
    std::map<std::uint32_t, std::function<std::uint32_t()>> ports_;
    DmaEngineStats stats_;
    int loseCompletions_ = 0;
    bool keyStuck_ = false;
    bool selfTestError_ = false;
    bool selfTestBusy_ = false;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace hardware
