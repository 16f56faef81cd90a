#pragma once
// The chip's 49 capture channels, installed into a chip as an engine:
//   auto& channels = card.Chip().Install<hardware::DmaChannelModel>();
//
// What the model guarantees:
//  - Channel c runs while bit 31 of 0x2140 + 4c is set. Each time the bit goes from clear to set, the
//    channel captures one 4096-byte half: after the half period it writes the half's data at the chip (DRAM)
//    offset that 0x3500 + 16c holds at that moment, and raises its done bit. Clearing bit 31 before then
//    drops the half. The next half needs the bit cleared and set again.
//  - Done bits: channel c < 16 sets bit 16 + c of 0x3F24, a channel c >= 16 bit (c - 16) mod 32 of 0x3F30
//    (channel 48 shares bit 0 with channel 16); both registers clear the bits written as 1. 0x3F28 bits
//    16-31 and 0x3F34 enable them.
//  - Cause bit 5 of the chip interrupt is 0x3F24 bits 16-31 AND 0x3F28, cause bit 6 is 0x3F30 AND 0x3F34.
//    0x67E0 reads the first (the enabled done bits of 0x3F24), 0x67EC the second folded into 16 bits
//    (bits k and k + 16 OR-ed into bit k).
//  - The data of half h of channel c is Pattern(c, h) unless SetSource gave another source; halves are
//    counted per channel from 0.
//  - 0x3500 + 16c + 4 and + 12 (config words), 0x3C00..0x3C1C (extra slots) are storage.
// Faults: a stalled channel never finishes a half.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "hardware/chip/chip_engine.h"
#include "hardware/chip/chip_model.h"

namespace hardware {

namespace dma_channel {
inline constexpr std::uint32_t kChannels = 49;
inline constexpr std::uint32_t kHalfBytes = 4096;
constexpr std::uint32_t Control(std::uint32_t c) {
    return 0x2140 + 4 * c;
}
constexpr std::uint32_t Half(std::uint32_t c) {
    return 0x3500 + 16 * c;
}
inline constexpr std::uint32_t kRun = 1u << 31;
inline constexpr std::uint32_t kRingAndLowDone = 0x3F24;
inline constexpr std::uint32_t kLowDoneEnable = 0x3F28;
inline constexpr std::uint32_t kHighDone = 0x3F30;
inline constexpr std::uint32_t kHighDoneEnable = 0x3F34;
inline constexpr std::uint32_t kLowSummary = 0x67E0;
inline constexpr std::uint32_t kHighSummary = 0x67EC;
}  // namespace dma_channel

struct DmaChannelConfig {
    base::Duration halfPeriod = std::chrono::microseconds(500);
};

struct DmaChannelStats {
    std::uint32_t halves = 0;       // halves written
    std::uint32_t dropped = 0;      // stopped before the half was written
    std::uint32_t lastAddress = 0;  // chip offset of the last half written
    std::uint32_t writeFaults = 0;  // the half's offset lay outside the DRAM
};

class DmaChannelModel final : public ChipEngine {
  public:
    using Source = std::function<void(std::uint32_t half, std::span<std::uint8_t> out)>;

    explicit DmaChannelModel(const DmaChannelConfig& config = {}) : config_(config) {}

    void Attach(ChipModel& chip) override;

    // The default data of half `half` of channel `channel`.
    static void Pattern(std::uint32_t channel, std::uint32_t half, std::span<std::uint8_t> out);

    void SetSource(std::uint32_t channel, Source source);
    void SetStalled(std::uint32_t channel, bool stalled);
    DmaChannelStats Stats(std::uint32_t channel) const;

  private:
    struct Channel {
        Source source;
        std::optional<ChipModel::TimerToken> timer;
        DmaChannelStats stats;
        bool stalled = false;
    };

    void OnControl(std::uint32_t channel, std::uint32_t before, std::uint32_t after);
    void Capture(std::uint32_t channel);

    DmaChannelConfig config_;
    ChipModel* chip_ = nullptr;
    std::array<Channel, dma_channel::kChannels> channels_{};
    std::array<std::uint8_t, dma_channel::kHalfBytes> half_{};
};

}  // namespace hardware
