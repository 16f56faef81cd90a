#pragma once
// The sources of the chip's 16 stream index rings, installed into a chip as an engine:
//   auto& rings = card.Chip().Install<hardware::IndexRingSourceModel>();
//
// What the model guarantees:
//  - Post latches one record of source s into its registers (position 0x3004 + 16s, size 0x3E90 + 4s, the low
//    words of its two 33-bit values at 0x3E00 + 4s and 0x3E40 + 4s, their bit 32 in 0x3E80 bits 16 + s and
//    s) and raises bit s of 0x3F24. A record posted before the driver took the last one replaces it.
//  - Cause bit 4 of the chip interrupt is 0x3F24 bits 0-15; 0x67D4 reads them. 0x3F24 clears the bits
//    written as 1 (its bits 16-31 belong to the capture channels).
//  - Host writes to 0x3008 + 16g (the acknowledge of ring g) are recorded in order. The position registers
//    and the acknowledge words lie in the mailbox block: the model only stores into them and watches them.

#include <cstdint>
#include <vector>

#include "hardware/chip/chip_engine.h"
#include "hardware/chip/chip_model.h"

namespace hardware {

namespace index_ring {
inline constexpr std::uint32_t kSources = 16;
inline constexpr std::uint32_t kEvents = 0x3F24;
inline constexpr std::uint32_t kSummary = 0x67D4;
inline constexpr std::uint32_t kHighBits = 0x3E80;
constexpr std::uint32_t Position(std::uint32_t s) {
    return 0x3004 + 16 * s;
}
constexpr std::uint32_t Size(std::uint32_t s) {
    return 0x3E90 + 4 * s;
}
constexpr std::uint32_t Value0(std::uint32_t s) {
    return 0x3E00 + 4 * s;
}
constexpr std::uint32_t Value1(std::uint32_t s) {
    return 0x3E40 + 4 * s;
}
constexpr std::uint32_t Ack(std::uint32_t g) {
    return 0x3008 + 16 * g;
}
}  // namespace index_ring

struct IndexRecord {
    std::uint32_t position = 0;
    std::uint32_t size = 0;
    std::uint64_t value0 = 0;  // 33 bits
    std::uint64_t value1 = 0;  // 33 bits
};

struct IndexRingAck {
    std::uint32_t ring = 0;
    std::uint32_t value = 0;
};

class IndexRingSourceModel final : public ChipEngine {
  public:
    void Attach(ChipModel& chip) override;

    void Post(std::uint32_t source, const IndexRecord& record);
    std::vector<IndexRingAck> Acks() const;
    // Events posted and not yet acknowledged at 0x3F24.
    std::uint32_t PendingEvents() const;

  private:
    ChipModel* chip_ = nullptr;
    std::vector<IndexRingAck> acks_;
};

}  // namespace hardware
