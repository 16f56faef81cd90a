#pragma once
// Developer settings: words of the chip context that a developer may override from a text file on the
// system disk before every boot.

#include <array>
#include <cstdint>

#include "platform/base/types.h"

namespace chip {

inline constexpr std::size_t kSettingsPathBytes = 90;
inline constexpr char kSettingsFilePath[] = "c:\\vemba\\vemba2drv.cfg";

struct ChipSettings {
    // Layout words of the firmware's memory areas.
    ULONG MipsCodeOffset = 0;
    ULONG FbMemoryPoolOffset = 0;
    ULONG FbMemoryPoolSize = 0;
    ULONG DmaDescriptListSize = 0;
    ULONG DmaDescriptListOffset = 0;
    ULONG DmaEncryptDescriptListOffset = 0;
    ULONG MipsComListSize = 0;
    ULONG MipsComListOffset = 0;
    ULONG DmaEnableInterrupt = 0;
    ULONG MipsHostComEnableInterrupt = 0;

    // Firmware paths (NUL-terminated). Only tell whether a firmware is wanted; never opened as files.
    std::array<char, kSettingsPathBytes> MipsCodeLocation{};
    std::array<char, kSettingsPathBytes> DipCodeLocation{};
    std::array<char, kSettingsPathBytes> MipsCfgFileLocation{};

    // Chip words. All but DoDriverChipInit keep their value across loads.
    ULONG DoDriverChipInit = 1;
    ULONG MemorySize = 0;
    ULONG ChipFrequencyKhz = 0;
    ULONG PllRefDiv = 0;
    ULONG PllFbDiv = 0;
    ULONG PllClkDiv = 0;
    ULONG Mc_Seq_Ctla = 0;
    ULONG Mc_Seq_Ctlb = 0;
    ULONG Mc_Seq_Ctlc = 0;
    ULONG Mc_Seq_Ctld = 0;
    ULONG Mc_Seq_Ctle = 0;
    ULONG Mc_Seq_Ctlf = 0;
    ULONG Mc_Seq_Ctlg = 0;
    ULONG Mc_Seq_Ctlh = 0;
    ULONG Mc_Seq_Ctli = 0;
    ULONG Mc_Mclk_Ctrl = 0;
    ULONG Mc_Pad_Ctrl = 0;
    ULONG Power_Mode = 0;
};

}  // namespace chip
