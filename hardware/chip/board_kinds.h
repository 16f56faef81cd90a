#pragma once
// The boards the simulated card can be: PCI identity, chip identifier (the driver's board code) and DRAM.
// Board-level devices (tuners, decoders) are chosen by the same kind in their own models.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "hardware/chip/pci_config_space.h"

namespace hardware {

// PCI vendor of the chip maker (vendor and subsystem vendor of its own boards; the adapter library looks for
// it with device and subsystem 0x2020).
inline constexpr std::uint16_t kChipVendorId = 0x1C5E;
// A board maker whose boards select the channel-1 crossbar by subsystem (0x2014, 0x2015: 10 pins).
inline constexpr std::uint16_t kCrossbarBoardVendorId = 0x1C5F;
inline constexpr std::uint16_t kFirstGenerationDeviceId = 0x2010;
inline constexpr std::uint16_t kSecondGenerationDeviceId = 0x2020;

enum class BoardKind {
    FirstGeneration,           // chip 40: no board decoder or tuner module
    PagedDecoderNoiseFilter,   // 0x1000002: paged decoder and noise filter, one tuner (family A)
    PagedDecoderNoiseFilter2,  // 0x1000003: the same with a family-B tuner
    DualPagedDecoder,          // 0x1000004: two channels on bus 0 routed by GPIO
    DualPagedDecoderFlagged,   // 0x1000005: as above, board flag set, family-C tuners
    SinglePagedDecoder,        // 0x100000D
    DualCx2584x,               // 0x1000033: two CX2584x decoders, family-D tuners
    DualCx2584xCrossbar,       // 0x1000035 from the crossbar board maker: 10-pin channel-1 crossbar
    DualCx2584xLater,          // 0x1000037
    DualCx2584xLatest,         // 0x100004A
    FirstGenerationChip16,     // first-generation chips without board modules
    FirstGenerationChip48,
    FirstGenerationChip50,
};

struct BoardDescription {
    BoardKind kind;
    std::string_view name;
    std::uint32_t chipId;
    PciIdentity pci;
    std::size_t dramBytes;
    // The board's own start-up brings the DRAM up: its chip has no bring-up script in the driver.
    bool dramReadyAtPowerOn = false;
};

inline constexpr std::size_t kMiB = 1u << 20;

inline constexpr std::array kBoards = {
    BoardDescription{BoardKind::FirstGeneration,
                     "first-generation card",
                     40,
                     {kChipVendorId, kFirstGenerationDeviceId, kChipVendorId, kFirstGenerationDeviceId, 0x01},
                     32 * kMiB},
    BoardDescription{
        BoardKind::PagedDecoderNoiseFilter,
        "paged decoder with noise filter",
        0x1000002,
        {kChipVendorId, kSecondGenerationDeviceId, kChipVendorId, kSecondGenerationDeviceId, 0x02},
        64 * kMiB,
        true},
    BoardDescription{
        BoardKind::PagedDecoderNoiseFilter2,
        "paged decoder with noise filter, second tuner",
        0x1000003,
        {kChipVendorId, kSecondGenerationDeviceId, kChipVendorId, kSecondGenerationDeviceId, 0x02},
        64 * kMiB,
        true},
    BoardDescription{
        BoardKind::DualPagedDecoder,
        "dual paged decoder",
        0x1000004,
        {kChipVendorId, kSecondGenerationDeviceId, kChipVendorId, kSecondGenerationDeviceId, 0x02},
        64 * kMiB,
        true},
    BoardDescription{
        BoardKind::DualPagedDecoderFlagged,
        "dual paged decoder, flagged",
        0x1000005,
        {kChipVendorId, kSecondGenerationDeviceId, kChipVendorId, kSecondGenerationDeviceId, 0x02},
        64 * kMiB},
    BoardDescription{
        BoardKind::SinglePagedDecoder,
        "single paged decoder",
        0x100000D,
        {kChipVendorId, kSecondGenerationDeviceId, kChipVendorId, kSecondGenerationDeviceId, 0x02},
        64 * kMiB,
        true},
    BoardDescription{
        BoardKind::DualCx2584x,
        "dual CX2584x",
        0x1000033,
        {kChipVendorId, kSecondGenerationDeviceId, kChipVendorId, kSecondGenerationDeviceId, 0x03},
        64 * kMiB},
    BoardDescription{BoardKind::DualCx2584xCrossbar,
                     "dual CX2584x, selectable crossbar",
                     0x1000035,
                     {kChipVendorId, kSecondGenerationDeviceId, kCrossbarBoardVendorId, 0x2014, 0x03},
                     64 * kMiB},
    BoardDescription{
        BoardKind::DualCx2584xLater,
        "dual CX2584x, later board",
        0x1000037,
        {kChipVendorId, kSecondGenerationDeviceId, kChipVendorId, kSecondGenerationDeviceId, 0x03},
        64 * kMiB},
    BoardDescription{
        BoardKind::DualCx2584xLatest,
        "dual CX2584x, latest board",
        0x100004A,
        {kChipVendorId, kSecondGenerationDeviceId, kChipVendorId, kSecondGenerationDeviceId, 0x03},
        64 * kMiB},
    BoardDescription{BoardKind::FirstGenerationChip16,
                     "first-generation card, chip 16",
                     16,
                     {kChipVendorId, kFirstGenerationDeviceId, kChipVendorId, kFirstGenerationDeviceId, 0x01},
                     32 * kMiB},
    BoardDescription{BoardKind::FirstGenerationChip48,
                     "first-generation card, chip 48",
                     48,
                     {kChipVendorId, kFirstGenerationDeviceId, kChipVendorId, kFirstGenerationDeviceId, 0x01},
                     32 * kMiB},
    BoardDescription{BoardKind::FirstGenerationChip50,
                     "first-generation card, chip 50",
                     50,
                     {kChipVendorId, kFirstGenerationDeviceId, kChipVendorId, kFirstGenerationDeviceId, 0x01},
                     32 * kMiB},
};

// Each kind has exactly one row, at its own index.
static_assert([] {
    for (std::size_t i = 0; i < kBoards.size(); ++i) {
        if (static_cast<std::size_t>(kBoards[i].kind) != i) {
            return false;
        }
    }
    return true;
}());

const BoardDescription& DescribeBoard(BoardKind kind);
// The kind's own name as written in the code ("DualCx2584x"), for logs and test rows.
std::string_view BoardKindName(BoardKind kind);
// Prints BoardKindName, so a test row or a failure names the board instead of a number.
std::ostream& operator<<(std::ostream& os, BoardKind kind);

}  // namespace hardware
