#pragma once
// Test helpers that play the driver's side of the board chips over the bus: the family-D tuner's script
// upload and tuning words, and the PLL tuners' tuning writes.

#include <gtest/gtest.h>

#include <cstdint>

#include "hardware/board/tests/board_bus.h"
#include "hardware/board/tuner_firmware_format.h"

namespace hardware::testing {

inline constexpr ULONG kCxPins = 0x1FF810;
inline constexpr ULONG kCxMask = 0xE800;
inline constexpr ULONG kPagedPins = 0xF0000009;
inline constexpr ULONG kPagedMask = 0xE0000000;

// Routes bus 0 to family-D tuner `index` (pin 11 or 13).
inline void RouteFirmwareTuner(BoardBus& bus, unsigned index) {
    bus.Route(kCxMask, index == 0 ? 0x0800 : 0x2000);
}

inline void PulseTunerReset(BoardBus& bus, unsigned index) {
    const ULONG pin = index == 0 ? 0x10 : 0x1000;
    bus.Route(pin, 0);
    bus.Route(pin, pin);
}

inline void PlayScript(BoardBus& bus, tuner_fw::ScriptId id) {
    for (const auto& w : tuner_fw::ScriptWrites(tuner_fw::BuildScript(id))) {
        ASSERT_TRUE(bus.Write(0, 0xC2, w));
    }
}

inline void SendTuning(BoardBus& bus, unsigned trimTable, unsigned trimRecord, std::uint16_t divider) {
    ASSERT_TRUE(bus.Write(0, 0xC2, {0x20, 0x00, 0x00, 0x00}));
    const auto table = tuner_fw::BuildTrimTable(trimTable);
    ASSERT_TRUE(bus.Write(0, 0xC2,
                          std::span<const std::uint8_t>(table).subspan(
                              trimRecord * tuner_fw::kTrimRecordBytes, tuner_fw::kTrimRecordBytes)));
    ASSERT_TRUE(bus.Write(0, 0xC2, {0x00, 0x8C}));
    ASSERT_TRUE(bus.Write(0, 0xC2, {0x80, 0x02, 0x00, 0x00}));
    ASSERT_TRUE(bus.Write(0, 0xC2,
                          {0x00, static_cast<std::uint8_t>(trimRecord & 0x0F),
                           static_cast<std::uint8_t>(divider >> 8), static_cast<std::uint8_t>(divider)}));
}

// A first tuning of tuner `index` from reset: base and standard scripts, trim record and tuning words.
inline void LoadAndTune(BoardBus& bus, unsigned index, unsigned base, unsigned standard,
                        std::uint16_t divider) {
    bus.Gpio(kCxPins, 0x50000 | 0x1010);  // as the board set-up leaves it: resets released
    PulseTunerReset(bus, index);
    RouteFirmwareTuner(bus, index);
    PlayScript(bus, {tuner_fw::ScriptKind::Base, base});
    PlayScript(bus, {tuner_fw::ScriptKind::Standard, standard});
    SendTuning(bus, 1, 6, divider);
}

inline std::uint16_t DividerOf(std::uint32_t hz) {
    return static_cast<std::uint16_t>(hz / 15625);
}

}  // namespace hardware::testing
