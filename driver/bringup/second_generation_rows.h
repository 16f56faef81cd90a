#pragma once
// Values of the second-generation bring-up scripts (identifiers from 64 up), one row per script and mode set.

#include <array>
#include <optional>
#include <span>

#include "driver/bringup/boot_modes.h"
#include "platform/base/types.h"

namespace bringup {

enum class SecondGenScript : UCHAR { Id1000005, Id100004A, Id1000033, Id1000035, Id1000037 };

// Clock domains 0x010, 0x018 and 0x030 (bits 0, 1 and 4 of a domain list); the others are never touched.
inline constexpr UCHAR kGen2Domains = 0x13;
inline constexpr UCHAR kGen2Divider = 0x17;
inline constexpr UCHAR kGen2E = 3;  // E of every row; e is 0

struct SecondGenRow {
    SecondGenScript script;
    ModeSet modes;
    ULONG khz;
    ULONG mb;
    ULONG reg070;
    ULONG pllWord;   // 0x050
    UCHAR gateList;  // domains gated after the divider change
    ULONG reg060;
    ULONG reg068Early;
    std::array<ULONG, 4> timing;  // T0..T3
    std::optional<ULONG> reg808;
    std::optional<ULONG> reg80C;
    ULONG step1Value;
    USHORT mr;
    UCHAR r;
    ULONG arbitration;  // 0x840 and 0x844
    std::optional<ULONG> reg068End;

    constexpr ULONG DramBytes() const { return mb * 1024u * 1024u; }
};

namespace second_gen_detail {
using S = SecondGenScript;

// clang-format off
//   script  modes  kHz  MB  0x070  0x050  gate list  0x060  0x068 early  T0..T3  0x808  0x80C  step 1  MR  R  0x840/0x844  0x068 end
inline constexpr SecondGenRow kRows[] = {
    {S::Id1000005, kOtherModes, 162000, 64, 0x01000000, 0x009B0FD0, kGen2Domains, 0, 0x478, {0x026A0936, 0x04BB0937, 0x0223230B, 0x00000031}, std::nullopt, std::nullopt, 0x794B0000, 0x132, 0x0B, 0x88888888, 0x478},
    {S::Id1000005, {2}, 162000, 32, 0x01000000, 0x009B0FD0, kGen2Domains, 0, 0x478, {0x026A0936, 0x04BB0937, 0x0223230B, 0x00000031}, std::nullopt, std::nullopt, 0x794B0000, 0x132, 0x0B, 0x88888888, 0x478},
    {S::Id1000005, {7, 8, 9, 10}, 162000, 32, 0x01000000, 0x009B0FD0, kGen2Domains, 0, 0, {0x126A0936, 0x04BB0937, 0x0223230B, 0x00000031}, std::nullopt, std::nullopt, 0x794B0000, 0x132, 0x0B, 0x88888888, 0x478},
    {S::Id1000005, {11}, 162000, 16, 0x01000000, 0x009B0FD0, kGen2Domains, 0, 0, {0x126A0936, 0x04BB0937, 0x0223230B, 0x00000031}, std::nullopt, std::nullopt, 0x794B0000, 0x132, 0x0B, 0x88888888, 0x478},
    {S::Id1000005, {12}, 162000, 32, 0x01000000, 0x00DD0FD4, 0x01, 0x40, 0, {0x126A0936, 0x04BB0937, 0x0223230B, 0x00000031}, std::nullopt, std::nullopt, 0x794B0000, 0x132, 0x0B, 0x88888888, 0x478},
    {S::Id100004A, kOtherModes, 155250, 32, 0x010003FC, 0x009B0FD0, kGen2Domains, 0, 0x478, {0x026A0936, 0x04BB0A37, 0x0113230C, 0x00000121}, 0x0C0C00C8, 0x01D2009C, 0x794B0000, 0x162, 0x0C, 0xFFFFFFFF, std::nullopt},
    {S::Id1000033, kOtherModes, 155250, 64, 0x010003FC, 0x009B0FD0, kGen2Domains, 0, 0x478, {0x026A0936, 0x04BB0A37, 0x0113230C, 0x00000121}, 0x0C0C00C8, 0x01D2009C, 0x794B0000, 0x162, 0x0C, 0xFFFFFFFF, std::nullopt},
    {S::Id1000033, {11}, 155250, 32, 0x010003FC, 0x009B0FD0, kGen2Domains, 0, 0x478, {0x126A0936, 0x04BB0A37, 0x0113230C, 0x00000121}, 0x0C0C00C8, 0x01D2009C, 0x794B0000, 0x162, 0x0C, 0xFFFFFFFF, std::nullopt},
    {S::Id1000035, kOtherModes, 155250, 64, 0x010003FC, 0x009B0FD0, kGen2Domains, 0, 0x478, {0x026A0936, 0x04BB0A37, 0x0213230C, 0x00000121}, 0x0C0C00C8, 0x01D2009C, 0x794B0000, 0x162, 0x0C, 0xFFFFFFFF, std::nullopt},
    {S::Id1000035, {11}, 155250, 32, 0x010003FC, 0x009B0FD0, kGen2Domains, 0, 0x478, {0x126A0936, 0x04BB0A37, 0x0213230C, 0x00000121}, 0x0C0C00C8, 0x01D2009C, 0x794B0000, 0x162, 0x0C, 0xFFFFFFFF, std::nullopt},
    {S::Id1000037, kOtherModes, 155250, 64, 0x010003FC, 0x009B0FD0, kGen2Domains, 0, 0x478, {0x026A0936, 0x04BB0937, 0x0123230B, 0x00000121}, 0x0B0C00C8, 0x01D2009C, 0x794B0000, 0x162, 0x0B, 0xFFFFFFFF, std::nullopt},
    {S::Id1000037, {11}, 155250, 32, 0x010003FC, 0x009B0FD0, kGen2Domains, 0, 0x478, {0x126A0936, 0x04BB0937, 0x0123230B, 0x00000121}, 0x0B0C00C8, 0x01D2009C, 0x794B0000, 0x162, 0x0B, 0xFFFFFFFF, std::nullopt},
};
// clang-format on
}  // namespace second_gen_detail

inline constexpr std::span<const SecondGenRow> kSecondGenRows{second_gen_detail::kRows};

// The row of `script` that lists `mode`, else its default row (the only row of Id100004A).
constexpr const SecondGenRow& SelectSecondGenRow(SecondGenScript script, ULONG mode) {
    const SecondGenRow* fallback = nullptr;
    for (const SecondGenRow& row : kSecondGenRows) {
        if (row.script != script) {
            continue;
        }
        if (row.modes.Lists(mode)) {
            return row;
        }
        if (row.modes.IsDefault()) {
            fallback = &row;
        }
    }
    return *fallback;
}

namespace second_gen_detail {
constexpr bool EveryScriptHasOneDefaultRow() {
    for (UCHAR s = 0; s <= static_cast<UCHAR>(SecondGenScript::Id1000037); ++s) {
        int defaults = 0;
        for (const SecondGenRow& row : kSecondGenRows) {
            defaults += (row.script == static_cast<SecondGenScript>(s) && row.modes.IsDefault()) ? 1 : 0;
        }
        if (defaults != 1) {
            return false;
        }
    }
    return true;
}
static_assert(EveryScriptHasOneDefaultRow());
}  // namespace second_gen_detail

}  // namespace bringup
