/*
 * Maps a script and a clock mode to one constant row of register values, and from that row to a
 * clock set that several rows may share. SelectFirstGenRow scans the table, prefers a row that
 * lists the mode and otherwise falls back on the script's default row. The chosen row then hands
 * out its clock set and its memory size in bytes. A static_assert keeps the fallback valid by
 * refusing a table in which a script has no default row or more than one. Several columns carry
 * the same quantity in different forms, so a row has to be edited as a whole.
 */
#pragma once
// Values of the first-generation bring-up scripts: the clock sets and one row per script and clock mode.
// One algorithm (first_generation_script) drives every row; nothing here is computed at run time.

#include <array>
#include <optional>
#include <span>

#include "driver/bringup/boot_modes.h"
#include "platform/base/types.h"

namespace bringup {

// Domain lists of a clock set: bit i stands for clock domain i (0x010 + 8 * i).
inline constexpr UCHAR kDomainsAll = 0x1F;

// One PLL setting with the dividers and gating that go with it. Rows refer to a set by number, so
// editing a set changes each script and mode that uses it; K4 and K5, for example, differ only in
// the PLL word and control value and serve different modes of the same scripts.
struct ClockSet {
    ULONG pllWord;                  // 0x050
    // Merged into the register under a keep mask, so a value must stay within seven bits (at most
    // 0x7F, which K5 uses).
    ULONG pllControl;               // 0x058 bits 0-6
    // Each value must fit in six bits. The script shifts it into place, so 0x19 for domain 0 of K1
    // becomes 0x1900 in register 0x010.
    std::array<UCHAR, 5> dividers;  // bits 8-13 of 0x010, 0x018, 0x020, 0x028, 0x030
    // A domain left out keeps the control bits that the script sets before the divider change. In
    // this table those are exactly the domains with divider 0x1E: K6 has 0x1E in domains 2 to 4
    // and a list of 0x03, which covers only domains 0 and 1.
    UCHAR gateList;                 // domains whose bits 23 and 22 are cleared after the divider change
    // 0x1C selects domains 2, 3 and 4, that is registers 0x020, 0x028 and 0x030; zero enables
    // none. Each domain listed here is also in gateList and has divider 0x1D. The reverse does not
    // hold: domain 0 of K2 and K9 has 0x1D but is not listed.
    UCHAR enableList;               // domains whose bits 22-23 are set again at the end
};

// clang-format off
// Index = clock set number - 1 (K1..K13).
inline constexpr std::array<ClockSet, 13> kClockSets = {{
    /* K1  */ {0x0FF6FF61, 0x2F, {0x19, 0x16, 0x1D, 0x1D, 0x1D}, kDomainsAll, 0x1C},
    /* K2  */ {0x0F5DFFD1, 0x6F, {0x1D, 0x17, 0x1D, 0x1D, 0x1D}, kDomainsAll, 0x1C},
    /* K3  */ {0x0FB4FF40, 0x6F, {0x16, 0x1B, 0x1D, 0x1D, 0x1D}, kDomainsAll, 0x1C},
    /* K4  */ {0x0FA7FF00, 0x6F, {0x1A, 0x16, 0x17, 0x1B, 0x1D}, kDomainsAll, 0x10},
    /* K5  */ {0x0FA7AF00, 0x7F, {0x1A, 0x16, 0x17, 0x1B, 0x1D}, kDomainsAll, 0x10},
    /* K6  */ {0x0FF6FF61, 0x2F, {0x19, 0x16, 0x1E, 0x1E, 0x1E}, 0x03,        0x00},
    /* K7  */ {0x0FBBFFB0, 0x6F, {0x17, 0x1E, 0x1E, 0x1E, 0x1E}, 0x01,        0x00},
    /* K8  */ {0x0FA7AF00, 0x7F, {0x1A, 0x16, 0x17, 0x1B, 0x1E}, 0x0F,        0x00},
    /* K9  */ {0x0FF6FF61, 0x2F, {0x1D, 0x16, 0x1D, 0x1D, 0x1D}, kDomainsAll, 0x1C},
    /* K10 */ {0x0FBBFFB0, 0x6F, {0x17, 0x1D, 0x1D, 0x1D, 0x1D}, kDomainsAll, 0x1E},
    /* K11 */ {0x0FA7FF00, 0x6F, {0x18, 0x16, 0x17, 0x1B, 0x1D}, kDomainsAll, 0x10},
    /* K12 */ {0x0FA7AF00, 0x7F, {0x18, 0x16, 0x17, 0x1B, 0x1D}, kDomainsAll, 0x10},
    /* K13 */ {0x0FB4FF40, 0x6F, {0x17, 0x1B, 0x1D, 0x1D, 0x1D}, kDomainsAll, 0x1C},
}};
// clang-format on

enum class FirstGenScript : UCHAR { Default, Id30, Id40, Id42, Id48, Id50, Id51, Id54, Id56, Id59 };

// Says which paths may finish with the low-power steps. The script also tests for mode 1 when it
// runs, so a value other than None has no effect on a row selected for another mode.
enum class LowPowerEnding : UCHAR {
    None,
    Full,          // after a full bring-up in mode 1
    // Includes the full path as well, because that path only tests for a value other than None.
    FullAndQuick,  // also at the end of the quick path
};

// All values for one script and one set of modes. Lane count, memory size, timing words and DDR
// parameters depend on each other, and the script writes them as they stand without checking that
// they agree.
struct FirstGenRow {
    FirstGenScript script;
    // Either the modes this row lists or the default marker; a row that lists the requested mode
    // wins over the default row wherever the two stand in the table.
    ModeSet modes;
    // Only reported to the caller through the boot parameters. The real clocks come from clockSet,
    // so changing this number alone leaves the hardware setting as it was. Rows that share K2
    // report either 97875 or 97870.
    ULONG khz;                    // coreClockKhz
    // Within a script that has both kinds of row, the two-lane rows carry half the memory of the
    // four-lane rows, such as 64 against 128.
    ULONG mb;                     // dramSize in MiB
    // Counts from one, unlike the array it selects from.
    UCHAR clockSet;               // 1..13
    // An empty value means that register 0x0C0 is not touched and keeps what it held, which is
    // different from writing zero.
    std::optional<ULONG> reg0C0;  // written when present
    // Lanes are used from index 0 upwards. The count must agree with T0: four-lane rows have 0x02
    // in its top byte, two-lane rows 0x12 or 0x13.
    UCHAR lanes;                  // 4, or 2: pads 0x868 and 0x86C stay off
    // These words repeat parameters found further along the row. The low byte of T2 equals r and
    // its bits 8-11 equal e1: 0x0223230B goes with r 0x0B and e1 3. T3 follows bits 4-6 of mr:
    // 0x21 goes with 0x122, 0x121 with 0x162 and 0x31 with 0x132. In two-lane rows the top byte of
    // T0 is 0x13 when mr ends in 3, and 0x12 when it ends in 2.
    std::array<ULONG, 4> timing;  // T0..T3 for 0x810..0x81C
    // Depends on the DRAM clock, not on khz. For 0x41EC0000 the upper half is 16876; less one that
    // is 16875 cycles in 200 us, or 84.375 MHz, although the row reports a core clock of 49500
    // kHz.
    ULONG step1Value;             // (200 us of the DRAM clock + 1) << 16
    // Used twice in the sequence: as the wait of the extended-mode step and again as the wait of
    // the first auto-refresh.
    UCHAR e1;                     // E: extended mode register cycles
    // Sits in the address bits below e1, so e1 3 with e0 2 gives the step value 0x00030002.
    UCHAR e0;                     // e: extended mode register word (2: reduced drive)
    // In the DDR mode register layout bits 0-2 select the burst length, bits 4-6 the CAS latency,
    // and bit 8 resets the DLL. So 0x122 means burst 4 at latency 2, 0x132 latency 3, 0x162
    // latency 2.5, and a final digit of 3 means burst 8. The full word is loaded once, and later
    // only its low byte, which drops the reset.
    USHORT mr;                    // DDR mode register word with the DLL reset bit
    // Wait in memory-clock cycles, used for the second auto-refresh and for the last mode-register
    // load.
    UCHAR r;                      // refresh count
    // Adds a tenth step, which is all that the step array can hold.
    bool finalStepTwice;
    // Outside Id30 this equals 256 minus mb: 128 gives 0x80, 64 gives 0xC0 and 32 gives 0xE0. The
    // Id30 rows hold the value for twice their mb, so a 64 MiB row has 0x80.
    UCHAR padField;  // bits 20-27 of 0x890
    LowPowerEnding lowPower;

    // Set numbers start at one, so K5 is element 4. Zero or a number above 13 would index outside
    // the array.
    constexpr const ClockSet& Clocks() const { return kClockSets[clockSet - 1]; }
    // A row with mb 128 yields 0x08000000 bytes. The doubling for chip identifier 31 is not
    // included; the script applies it afterwards.
    constexpr ULONG DramBytes() const { return mb * 1024u * 1024u; }
};

namespace first_gen_detail {
using S = FirstGenScript;
using LP = LowPowerEnding;
// Names the empty option so that the 0x0C0 column shows plainly which rows leave the register
// alone.
inline constexpr std::optional<ULONG> kNo0C0 = std::nullopt;
inline constexpr bool kOnce = false;
inline constexpr bool kTwice = true;
// One-based numbers to match the labels in kClockSets. A new set goes at the end of that array,
// because inserting one earlier would shift the meaning of the numbers after it.
inline constexpr UCHAR K1 = 1, K2 = 2, K3 = 3, K4 = 4, K5 = 5, K6 = 6, K7 = 7, K8 = 8, K9 = 9, K10 = 10,
                       K11 = 11, K12 = 12, K13 = 13;

// clang-format off
//   script   modes   kHz   MB  set  0x0C0  lanes  T0..T3  step 1  E  e  MR  R  step 9  0x890 field  low-power ending
inline constexpr FirstGenRow kRows[] = {
    {S::Default, kOtherModes, 49500, 128, K1, kNo0C0, 4, {0x026A0936, 0x02930524, 0x02222206, 0x00000021}, 0x41EC0000, 2, 0, 0x122, 0x06, kOnce, 0x80, LP::None},
    {S::Default, {1}, 49500, 128, K1, kNo0C0, 4, {0x026A0936, 0x02930524, 0x02222206, 0x00000021}, 0x41EC0000, 2, 0, 0x122, 0x06, kOnce, 0x80, LP::Full},
    {S::Default, {3}, 97875, 128, K2, kNo0C0, 4, {0x026A0936, 0x02FC0624, 0x02222207, 0x00000021}, 0x4C780000, 2, 0, 0x122, 0x07, kOnce, 0x80, LP::None},
    {S::Default, {4}, 121500, 128, K3, kNo0C0, 4, {0x026A0936, 0x04870936, 0x0223230B, 0x00000121}, 0x74050000, 3, 0, 0x162, 0x0B, kOnce, 0x80, LP::None},
    {S::Default, {5}, 148500, 128, K4, kNo0C0, 4, {0x026A0936, 0x05590A38, 0x0223230D, 0x00000031}, 0x891D0000, 3, 0, 0x132, 0x0D, kOnce, 0x80, LP::None},
    {S::Default, {6}, 148500, 128, K5, kNo0C0, 4, {0x026A0936, 0x05590A38, 0x0223230D, 0x00000031}, 0x891D0000, 3, 0, 0x132, 0x0D, kOnce, 0x80, LP::None},
    {S::Default, {7}, 49500, 64, K6, kNo0C0, 2, {0x136A0936, 0x02930624, 0x01222206, 0x00000121}, 0x41EC0000, 2, 0, 0x163, 0x06, kOnce, 0xC0, LP::None},
    {S::Default, {8}, 103500, 64, K7, kNo0C0, 2, {0x136A0936, 0x04BB0A37, 0x0123230B, 0x00000121}, 0x794B0000, 3, 0, 0x163, 0x0B, kOnce, 0xC0, LP::None},
    {S::Default, {11}, 148500, 64, K8, kNo0C0, 2, {0x136A0936, 0x05590B48, 0x0123240D, 0x00000031}, 0x891D0000, 4, 0, 0x133, 0x0D, kOnce, 0xC0, LP::None},
    {S::Id40, kOtherModes, 49500, 64, K9, 0x23333, 4, {0x026A0932, 0x02FC0C48, 0x0445340E, 0x00000031}, 0x4C780000, 4, 0, 0x132, 0x0E, kOnce, 0xC0, LP::None},
    {S::Id40, {5}, 148500, 64, K4, kNo0C0, 4, {0x026A0932, 0x05590C48, 0x0445340F, 0x00000031}, 0x891D0000, 4, 0, 0x132, 0x0F, kOnce, 0xC0, LP::None},
    {S::Id40, {7}, 49500, 32, K9, 0x23333, 2, {0x126A0932, 0x02FC0C48, 0x0445340E, 0x00000031}, 0x4C780000, 4, 0, 0x132, 0x0E, kOnce, 0xE0, LP::None},
    {S::Id40, {8}, 103500, 32, K10, 0x23333, 2, {0x126A0932, 0x04BB0D48, 0x0445440E, 0x00000031}, 0x794B0000, 4, 0, 0x132, 0x0E, kOnce, 0xE0, LP::None},
    {S::Id40, {11}, 148500, 32, K5, 0x23333, 2, {0x126A0932, 0x05590C48, 0x0445340F, 0x00000031}, 0x891D0000, 4, 0, 0x132, 0x0F, kOnce, 0xE0, LP::None},
    {S::Id42, kOtherModes, 49500, 64, K1, 0x2222, 4, {0x026A0932, 0x0293105B, 0x04333514, 0x00000031}, 0x41EC0000, 5, 0, 0x132, 0x14, kOnce, 0xC0, LP::None},
    {S::Id42, {5}, 148500, 64, K4, 0x2222, 4, {0x026A0932, 0x0559105B, 0x04333514, 0x00000031}, 0x891D0000, 5, 0, 0x132, 0x14, kOnce, 0xC0, LP::None},
    {S::Id42, {7}, 49500, 32, K1, 0x2222, 2, {0x126A0932, 0x0293105B, 0x04333514, 0x00000031}, 0x41EC0000, 5, 0, 0x132, 0x14, kOnce, 0xE0, LP::None},
    {S::Id42, {8}, 103500, 32, K10, 0x2222, 2, {0x126A0932, 0x04BB105B, 0x04444514, 0x00000031}, 0x794B0000, 5, 0, 0x132, 0x14, kOnce, 0xE0, LP::None},
    {S::Id42, {11}, 148500, 32, K5, 0x2222, 2, {0x126A0932, 0x0559105B, 0x04333514, 0x00000031}, 0x891D0000, 5, 0, 0x132, 0x14, kOnce, 0xE0, LP::None},
    {S::Id48, kOtherModes, 49500, 128, K1, kNo0C0, 4, {0x026A0936, 0x02930524, 0x02222206, 0x00000021}, 0x41EC0000, 2, 0, 0x122, 0x06, kOnce, 0x80, LP::None},
    {S::Id48, {1}, 49500, 128, K1, kNo0C0, 4, {0x026A0936, 0x02930524, 0x02222206, 0x00000021}, 0x41EC0000, 2, 0, 0x122, 0x06, kOnce, 0x80, LP::Full},
    {S::Id48, {3}, 97870, 128, K2, kNo0C0, 4, {0x026A0936, 0x02FC0624, 0x02222207, 0x00000021}, 0x4C780000, 2, 0, 0x122, 0x07, kOnce, 0x80, LP::None},
    {S::Id48, {4}, 121500, 128, K3, kNo0C0, 4, {0x026A0936, 0x04870936, 0x0223230B, 0x00000121}, 0x74050000, 3, 0, 0x162, 0x0B, kOnce, 0x80, LP::None},
    {S::Id48, {5}, 148500, 128, K4, kNo0C0, 4, {0x026A0936, 0x05590A38, 0x0223230D, 0x00000031}, 0x891D0000, 3, 0, 0x132, 0x0D, kOnce, 0x80, LP::None},
    {S::Id48, {6}, 148500, 128, K5, kNo0C0, 4, {0x026A0936, 0x05590A38, 0x0223230D, 0x00000031}, 0x891D0000, 3, 0, 0x132, 0x0D, kOnce, 0x80, LP::None},
    {S::Id48, {7}, 49500, 64, K1, kNo0C0, 2, {0x136A0936, 0x02930524, 0x02222206, 0x00000021}, 0x41EC0000, 2, 0, 0x123, 0x06, kOnce, 0xC0, LP::None},
    {S::Id48, {8}, 103500, 64, K10, kNo0C0, 2, {0x136A0936, 0x04BB0937, 0x0223230B, 0x00000121}, 0x794B0000, 3, 0, 0x163, 0x0B, kOnce, 0xC0, LP::None},
    {S::Id48, {11}, 148500, 64, K5, kNo0C0, 2, {0x136A0936, 0x05590A38, 0x0223230D, 0x00000031}, 0x891D0000, 3, 0, 0x133, 0x0D, kOnce, 0xC0, LP::None},
    {S::Id50, kOtherModes, 49500, 128, K1, kNo0C0, 4, {0x026A0936, 0x02930524, 0x02222206, 0x00000021}, 0x41EC0000, 2, 0, 0x122, 0x06, kOnce, 0x80, LP::None},
    {S::Id50, {1}, 49500, 128, K1, kNo0C0, 4, {0x026A0936, 0x02930524, 0x02222206, 0x00000021}, 0x41EC0000, 2, 0, 0x122, 0x06, kOnce, 0x80, LP::Full},
    {S::Id50, {3}, 97875, 128, K2, kNo0C0, 4, {0x026A0936, 0x02FC0624, 0x02222207, 0x00000021}, 0x4C780000, 2, 0, 0x122, 0x07, kOnce, 0x80, LP::None},
    {S::Id50, {4}, 121500, 128, K3, kNo0C0, 4, {0x026A0936, 0x04870936, 0x0223230B, 0x00000121}, 0x74050000, 3, 0, 0x162, 0x0B, kOnce, 0x80, LP::None},
    {S::Id50, {5}, 148500, 128, K4, kNo0C0, 4, {0x026A0936, 0x05590A38, 0x0223230D, 0x00000031}, 0x891D0000, 3, 0, 0x132, 0x0D, kOnce, 0x80, LP::None},
    {S::Id50, {6}, 148500, 128, K5, kNo0C0, 4, {0x026A0936, 0x05590A38, 0x0223230D, 0x00000031}, 0x891D0000, 3, 0, 0x132, 0x0D, kOnce, 0x80, LP::None},
    {S::Id50, {7}, 49500, 64, K1, kNo0C0, 2, {0x126A0936, 0x02930524, 0x02222206, 0x00000021}, 0x41EC0000, 2, 0, 0x122, 0x06, kOnce, 0xC0, LP::None},
    {S::Id50, {8}, 103500, 64, K10, kNo0C0, 2, {0x126A0936, 0x04BB0937, 0x0223230B, 0x00000121}, 0x794B0000, 3, 0, 0x162, 0x0B, kOnce, 0xC0, LP::None},
    {S::Id50, {11}, 148500, 64, K5, kNo0C0, 2, {0x126A0936, 0x05590A38, 0x0223230D, 0x00000031}, 0x891D0000, 3, 0, 0x132, 0x0D, kOnce, 0xC0, LP::None},
    {S::Id51, kOtherModes, 49500, 128, K1, kNo0C0, 4, {0x026A0936, 0x02930624, 0x01122207, 0x00000121}, 0x41EC0000, 2, 0, 0x162, 0x07, kOnce, 0x80, LP::None},
    {S::Id51, {1}, 49500, 128, K1, kNo0C0, 4, {0x026A0936, 0x02930624, 0x01122207, 0x00000121}, 0x41EC0000, 2, 0, 0x162, 0x07, kOnce, 0x80, LP::Full},
    {S::Id51, {3}, 97870, 128, K2, kNo0C0, 4, {0x026A0936, 0x02FC0625, 0x01122208, 0x00000121}, 0x4C780000, 2, 0, 0x162, 0x08, kOnce, 0x80, LP::None},
    {S::Id51, {4}, 121500, 128, K3, kNo0C0, 4, {0x026A0936, 0x04870937, 0x0113230B, 0x00000021}, 0x74050000, 3, 0, 0x122, 0x0B, kOnce, 0x80, LP::None},
    {S::Id51, {5}, 148500, 128, K11, kNo0C0, 4, {0x026A0936, 0x04F00A37, 0x0113230C, 0x00000021}, 0x7E910000, 3, 0, 0x122, 0x0C, kOnce, 0x80, LP::None},
    {S::Id51, {6}, 148500, 128, K12, kNo0C0, 4, {0x026A0936, 0x04F00A37, 0x0113230C, 0x00000021}, 0x7E910000, 3, 0, 0x122, 0x0C, kOnce, 0x80, LP::None},
    {S::Id51, {7}, 49500, 64, K1, kNo0C0, 2, {0x126A0936, 0x02930624, 0x01122207, 0x00000121}, 0x41EC0000, 2, 0, 0x162, 0x07, kOnce, 0xC0, LP::None},
    {S::Id51, {8}, 103500, 64, K10, kNo0C0, 2, {0x126A0936, 0x04BB0A37, 0x0113230C, 0x00000021}, 0x794B0000, 3, 0, 0x122, 0x0C, kOnce, 0xC0, LP::None},
    {S::Id51, {11}, 148500, 64, K12, kNo0C0, 2, {0x126A0936, 0x04F00A37, 0x0113230C, 0x00000021}, 0x7E910000, 3, 0, 0x122, 0x0C, kOnce, 0xC0, LP::None},
    {S::Id54, kOtherModes, 49500, 128, K1, 0x2222, 4, {0x026A0936, 0x02930524, 0x02222206, 0x00000021}, 0x41EC0000, 2, 2, 0x122, 0x06, kOnce, 0x80, LP::None},
    {S::Id54, {3}, 97875, 128, K2, 0x2222, 4, {0x026A0936, 0x02FC0624, 0x02222207, 0x00000021}, 0x4C780000, 2, 2, 0x122, 0x07, kTwice, 0x80, LP::None},
    {S::Id54, {4}, 121500, 128, K3, 0x2222, 4, {0x026A0936, 0x04870936, 0x0223230B, 0x00000121}, 0x74050000, 3, 2, 0x162, 0x0B, kOnce, 0x80, LP::None},
    {S::Id54, {5}, 148500, 128, K4, 0x2222, 4, {0x026A0936, 0x05590A38, 0x0223230D, 0x00000031}, 0x891D0000, 3, 2, 0x132, 0x0D, kTwice, 0x80, LP::None},
    {S::Id54, {6}, 148500, 128, K5, 0x2222, 4, {0x026A0936, 0x05590A38, 0x0223230D, 0x00000031}, 0x891D0000, 3, 2, 0x132, 0x0D, kOnce, 0x80, LP::None},
    {S::Id54, {7}, 49500, 64, K1, 0x2222, 2, {0x136A0936, 0x02930524, 0x02222206, 0x00000021}, 0x41EC0000, 2, 2, 0x123, 0x06, kTwice, 0xC0, LP::None},
    {S::Id54, {8}, 103500, 64, K10, 0x2222, 2, {0x136A0936, 0x04BB0937, 0x0223230B, 0x00000121}, 0x794B0000, 3, 2, 0x163, 0x0B, kOnce, 0xC0, LP::None},
    {S::Id54, {9}, 148500, 64, K13, 0x2222, 2, {0x136A0936, 0x04BB0937, 0x0223230B, 0x00000121}, 0x794B0000, 3, 2, 0x163, 0x0B, kOnce, 0xC0, LP::None},
    {S::Id54, {11}, 148500, 64, K5, 0x2222, 2, {0x136A0936, 0x05590A38, 0x0223230D, 0x00000031}, 0x891D0000, 3, 2, 0x133, 0x0D, kOnce, 0xC0, LP::None},
    {S::Id56, kOtherModes, 49500, 64, K1, 0x2222, 2, {0x126A0936, 0x02930624, 0x02122207, 0x00000021}, 0x41EC0000, 2, 0, 0x122, 0x07, kOnce, 0xC0, LP::None},
    {S::Id56, {8}, 103500, 64, K10, 0x2222, 2, {0x126A0936, 0x04BB0A37, 0x0213230C, 0x00000121}, 0x794B0000, 3, 0, 0x162, 0x0C, kOnce, 0xC0, LP::None},
    {S::Id56, {11}, 148500, 64, K12, 0x2222, 2, {0x126A0936, 0x04F00A37, 0x0213230C, 0x00000121}, 0x7E910000, 3, 0, 0x162, 0x0C, kOnce, 0xC0, LP::None},
    {S::Id59, kOtherModes, 49500, 128, K1, kNo0C0, 4, {0x026A0936, 0x02930624, 0x02122207, 0x00000021}, 0x41EC0000, 2, 0, 0x122, 0x07, kOnce, 0x80, LP::None},
    {S::Id59, {1}, 49500, 128, K1, kNo0C0, 4, {0x026A0936, 0x02930624, 0x02122207, 0x00000021}, 0x41EC0000, 2, 0, 0x122, 0x07, kOnce, 0x80, LP::FullAndQuick},
    {S::Id59, {3}, 97870, 128, K2, kNo0C0, 4, {0x026A0936, 0x02FC0625, 0x02122208, 0x00000021}, 0x4C780000, 2, 0, 0x122, 0x08, kOnce, 0x80, LP::None},
    {S::Id59, {4}, 121500, 128, K3, kNo0C0, 4, {0x026A0936, 0x04870937, 0x0213230B, 0x00000121}, 0x74050000, 3, 0, 0x162, 0x0B, kOnce, 0x80, LP::None},
    {S::Id59, {5}, 148500, 128, K11, kNo0C0, 4, {0x026A0936, 0x04F00A37, 0x0213230C, 0x00000121}, 0x7E910000, 3, 0, 0x162, 0x0C, kOnce, 0x80, LP::None},
    {S::Id59, {6}, 148500, 128, K12, kNo0C0, 4, {0x026A0936, 0x04F00A37, 0x0213230C, 0x00000121}, 0x7E910000, 3, 0, 0x162, 0x0C, kOnce, 0x80, LP::None},
    {S::Id59, {7}, 49500, 64, K1, kNo0C0, 2, {0x126A0936, 0x02930624, 0x02122207, 0x00000021}, 0x41EC0000, 2, 0, 0x122, 0x07, kOnce, 0xC0, LP::None},
    {S::Id59, {8}, 103500, 64, K10, kNo0C0, 2, {0x126A0936, 0x04BB0A37, 0x0213230C, 0x00000121}, 0x794B0000, 3, 0, 0x162, 0x0C, kOnce, 0xC0, LP::None},
    {S::Id59, {11}, 148500, 64, K12, kNo0C0, 2, {0x126A0936, 0x04F00A37, 0x0213230C, 0x00000121}, 0x7E910000, 3, 0, 0x162, 0x0C, kOnce, 0xC0, LP::None},
    {S::Id30, kOtherModes, 148500, 64, K5, 0x2222, 4, {0x026A0936, 0x05590A38, 0x0223230D, 0x00000031}, 0x891D0000, 3, 0, 0x132, 0x0D, kOnce, 0x80, LP::None},
    {S::Id30, {2}, 49500, 64, K1, 0x2222, 4, {0x026A0936, 0x02930524, 0x02222206, 0x00000031}, 0x41EC0000, 2, 0, 0x132, 0x06, kOnce, 0x80, LP::None},
    {S::Id30, {3}, 97875, 64, K2, 0x2222, 4, {0x026A0936, 0x02FC0624, 0x02222207, 0x00000031}, 0x4C780000, 2, 0, 0x132, 0x07, kOnce, 0x80, LP::None},
    {S::Id30, {4}, 121500, 64, K3, 0x2222, 4, {0x026A0936, 0x04870936, 0x0223230B, 0x00000031}, 0x74050000, 3, 0, 0x132, 0x0B, kOnce, 0x80, LP::None},
    {S::Id30, {5}, 148500, 64, K4, 0x2222, 4, {0x026A0936, 0x05590A38, 0x0223230D, 0x00000031}, 0x891D0000, 3, 0, 0x132, 0x0D, kOnce, 0x80, LP::None},
    {S::Id30, {7}, 49500, 32, K1, 0x2222, 2, {0x126A0936, 0x02930524, 0x02222206, 0x00000031}, 0x41EC0000, 2, 0, 0x132, 0x06, kOnce, 0xC0, LP::None},
    {S::Id30, {8}, 103500, 32, K10, 0x2222, 2, {0x126A0936, 0x04BB0937, 0x0223230B, 0x00000031}, 0x794B0000, 3, 0, 0x132, 0x0B, kOnce, 0xC0, LP::None},
    {S::Id30, {11}, 148500, 32, K5, 0x2222, 2, {0x126A0936, 0x05590A38, 0x0223230D, 0x00000031}, 0x891D0000, 3, 0, 0x132, 0x0D, kOnce, 0xC0, LP::None},
};
// clang-format on
}  // namespace first_gen_detail

// The span takes its length from the array, so a new row is picked up by the lookup and by the
// build-time check without a count to maintain.
inline constexpr std::span<const FirstGenRow> kFirstGenRows{first_gen_detail::kRows};

// The row of `script` that lists `mode`, else its default row.
constexpr const FirstGenRow& SelectFirstGenRow(FirstGenScript script, ULONG mode) {
    // Remembers the default row while the scan goes on, since a row that lists the mode may come
    // later in the table.
    const FirstGenRow* fallback = nullptr;
    for (const FirstGenRow& row : kFirstGenRows) {
        if (row.script != script) {
            continue;
        }
        // An exact listing ends the search at once. Id30 in mode 5 gets its K4 row, while mode 6,
        // which no Id30 row lists, ends with the default row and K5. If two rows of a script
        // listed the same mode, the earlier one would win.
        if (row.modes.Lists(mode)) {
            return row;
        }
        if (row.modes.IsDefault()) {
            fallback = &row;
        }
    }
    // The pointer is still null here if a script has no default row, so this dereference relies on
    // the static_assert below.
    return *fallback;  // every script has a default row (checked below)
}

namespace first_gen_detail {
// Counts the default rows of each script by walking the enumerators as numbers from zero. The
// upper limit names the last enumerator, so a script added after Id59 is covered only once the
// limit is moved to it.
constexpr bool EveryScriptHasOneDefaultRow() {
    for (UCHAR s = 0; s <= static_cast<UCHAR>(FirstGenScript::Id59); ++s) {
        int defaults = 0;
        for (const FirstGenRow& row : kFirstGenRows) {
            defaults += (row.script == static_cast<FirstGenScript>(s) && row.modes.IsDefault()) ? 1 : 0;
        }
        // Zero defaults would leave the lookup with a null pointer, and with two the later one
        // would silently replace the earlier.
        if (defaults != 1) {
            return false;
        }
    }
    return true;
}
// Evaluated by the compiler, so a wrong table stops the build and costs nothing at boot. It looks
// at default rows only, not at modes listed twice.
static_assert(EveryScriptHasOneDefaultRow());
}  // namespace first_gen_detail

}  // namespace bringup
