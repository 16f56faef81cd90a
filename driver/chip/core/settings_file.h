#pragma once
// The developer settings file "c:\vemba\vemba2drv.cfg": defaults of the settings words, the reader of the
// file's "key = value" lines, and the range check of the layout words it can set. The words come from a file
// on disk and decide where the driver writes in chip memory, so none is used unchecked.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "driver/chip/core/chip_settings.h"

namespace chip {

// The ten layout words, in the order the settings keep them.
enum class LayoutWord : std::uint8_t {
    MipsCodeOffset,
    FbMemoryPoolOffset,
    FbMemoryPoolSize,
    DmaDescriptListSize,
    DmaDescriptListOffset,
    DmaEncryptDescriptListOffset,
    MipsComListSize,
    MipsComListOffset,
    DmaEnableInterrupt,
    MipsHostComEnableInterrupt,
};
inline constexpr std::size_t kLayoutWordCount = 10;

// Defaults of the layout words. The derived ones are worked out once from the other defaults; a value from
// the file replaces a word as it stands and recomputes nothing.
inline constexpr ULONG kDefaultMipsCodeOffset = 0;
inline constexpr ULONG kDefaultFbMemoryPoolOffset = 0;
inline constexpr ULONG kDefaultFbMemoryPoolSize = 0x1400000;
inline constexpr ULONG kDefaultDmaDescriptListSize = 0x1080;
inline constexpr ULONG kDefaultDmaDescriptListOffset = kDefaultFbMemoryPoolOffset;
inline constexpr ULONG kDefaultDmaEncryptDescriptListOffset =
    kDefaultDmaDescriptListSize / 2 + kDefaultDmaDescriptListOffset;
inline constexpr ULONG kDefaultMipsComListSize = kDefaultFbMemoryPoolOffset + kDefaultDmaDescriptListSize;
inline constexpr ULONG kDefaultMipsComListOffset = 6000;
inline constexpr ULONG kDefaultDmaEnableInterrupt = 0x15C00;
inline constexpr ULONG kDefaultMipsHostComEnableInterrupt =
    kDefaultMipsComListSize + kDefaultMipsComListOffset;
static_assert(kDefaultDmaEncryptDescriptListOffset == 2112);
static_assert(kDefaultMipsComListSize == 4224);
static_assert(kDefaultMipsHostComEnableInterrupt == 10224);

inline constexpr ULONG kDefaultPowerMode = 6;  // taken when the clock mode is still 0
inline constexpr char kDefaultMipsCodeLocation[] = "c:\\vemba\\vemba2emb.bin";
inline constexpr char kDefaultDipCodeLocation[] = "c:\\vemba\\vemba2dip.bin";
inline constexpr char kDefaultMipsCfgFileLocation[] = "c:\\vemba\\vemba2emb.cfg";

struct LayoutWordInfo {
    LayoutWord word;
    std::string_view key;
    ULONG ChipSettings::*field;
    ULONG defaultValue;
};

inline constexpr std::array<LayoutWordInfo, kLayoutWordCount> kLayoutWords = {{
    {LayoutWord::MipsCodeOffset, "MipsCodeOffset", &ChipSettings::MipsCodeOffset, kDefaultMipsCodeOffset},
    {LayoutWord::FbMemoryPoolOffset, "FbMemoryPoolOffset", &ChipSettings::FbMemoryPoolOffset,
     kDefaultFbMemoryPoolOffset},
    {LayoutWord::FbMemoryPoolSize, "FbMemoryPoolSize", &ChipSettings::FbMemoryPoolSize,
     kDefaultFbMemoryPoolSize},
    {LayoutWord::DmaDescriptListSize, "DmaDescriptListSize", &ChipSettings::DmaDescriptListSize,
     kDefaultDmaDescriptListSize},
    {LayoutWord::DmaDescriptListOffset, "DmaDescriptListOffset", &ChipSettings::DmaDescriptListOffset,
     kDefaultDmaDescriptListOffset},
    {LayoutWord::DmaEncryptDescriptListOffset, "DmaEncryptDescriptListOffset",
     &ChipSettings::DmaEncryptDescriptListOffset, kDefaultDmaEncryptDescriptListOffset},
    {LayoutWord::MipsComListSize, "MipsComListSize", &ChipSettings::MipsComListSize, kDefaultMipsComListSize},
    {LayoutWord::MipsComListOffset, "MipsComListOffset", &ChipSettings::MipsComListOffset,
     kDefaultMipsComListOffset},
    {LayoutWord::DmaEnableInterrupt, "DmaEnableInterrupt", &ChipSettings::DmaEnableInterrupt,
     kDefaultDmaEnableInterrupt},
    {LayoutWord::MipsHostComEnableInterrupt, "MipsHostComEnableInterrupt",
     &ChipSettings::MipsHostComEnableInterrupt, kDefaultMipsHostComEnableInterrupt},
}};

constexpr const LayoutWordInfo& LayoutWordOf(LayoutWord word) {
    return kLayoutWords[static_cast<std::size_t>(word)];
}

// Resets the layout words to their defaults, the three firmware paths, DoDriverChipInit := 1, and
// Power_Mode := 6 when it is still 0. The other chip words keep their values.
void SettingsApplyDefaults(ChipSettings& settings);

// Applies the "key = value" lines of a settings file's bytes on top of `settings`. Unknown keys, malformed
// values and over-long tokens are skipped line by line; nothing is reported.
void SettingsParse(ChipSettings& settings, std::span<const std::uint8_t> fileBytes);

// Defaults, then the file kSettingsFilePath when it can be opened (only at PASSIVE_LEVEL). The layout words
// still have to pass SettingsCheckLayout against the card's chip memory before they are used.
void SettingsFileLoad(ChipSettings& settings);

// One bit per LayoutWord (bit n = word n).
using LayoutWordMask = std::uint32_t;

constexpr LayoutWordMask LayoutBit(LayoutWord word) {
    return LayoutWordMask{1} << static_cast<unsigned>(word);
}

// Worst-case bytes the driver writes at each area's offset, whatever the settings' size word says.
inline constexpr ULONG kFirmwareCodeAreaBytes = 0x100000;   // every firmware image fits in its first 1 MB
inline constexpr ULONG kDescriptorListMaxBytes = 132 * 16;  // a list of 132 descriptors of 16 bytes
inline constexpr ULONG kParamAreaMinBytes = 100 * 60;       // 100 parameter blocks of 60 bytes
static_assert(kDescriptorListMaxBytes == kDefaultDmaDescriptListSize / 2);
static_assert(kParamAreaMinBytes == kDefaultMipsComListOffset);

// Restores the default of every layout word that, as set, would place one of its areas outside
// [0, chipMemoryBytes), or an area written in 32-bit words at an offset that is not a multiple of 4. Answers
// the words it reset (0: all kept).
//
// Areas, each an offset and a length in chip memory (computed in 64 bits, so nothing wraps):
//   firmware code      MipsCodeOffset, 1 MB
//   host pool          FbMemoryPoolOffset, FbMemoryPoolSize
//   descriptor list 1  DmaDescriptListOffset, max(DmaDescriptListSize / 2, 2112)          (word aligned)
//   descriptor list 2  DmaEncryptDescriptListOffset, max(DmaDescriptListSize / 2, 2112)   (word aligned)
//   parameter area     MipsComListSize, max(MipsComListOffset, 6000)                       (word aligned)
//   message ring       MipsHostComEnableInterrupt, DmaEnableInterrupt                       (word aligned)
//   boot page map      MipsHostComEnableInterrupt + DmaEnableInterrupt,
//                      FbMemoryPoolSize - DmaDescriptListSize - DmaEnableInterrupt (must not go below 0),
//                      at most 32 MiB
// The key names of the last four words do not say what they hold: MipsComListSize is the parameter area's
// offset, MipsComListOffset its size, DmaEnableInterrupt the ring's size and MipsHostComEnableInterrupt its
// offset.
//
// An area that fails has each of its words that differs from its default put back to the default; since a
// word can belong to more than one area, the areas are checked again until none changes. An area made of
// default values only is accepted as it stands (the defaults always pass); on a card whose window is smaller
// than the default layout, bounding the accesses is left to the users of the layout.
LayoutWordMask SettingsCheckLayout(ChipSettings& settings, ULONGLONG chipMemoryBytes);

// A settings value: decimal digits, or "0x"/"0X" and 1 to 8 hex digits; decimal is kept modulo 2^32.
std::optional<ULONG> SettingsParseNumber(std::string_view text);

}  // namespace chip
