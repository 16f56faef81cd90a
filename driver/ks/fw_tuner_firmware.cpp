// The family-D tuner's firmware sets and plan rules. The scripts and trim tables come from the build: a
// generated source holds them back to back (base 1-4, standard 1-12, trim 1-8), each script ending with its
// end mark, so they are found by walking their records.

#include <cstddef>

#include "driver/ks/fw_tuner_tables.h"

namespace tuner_firmware {
// Slices one embedded byte run into script and trim-table pointers on first use, keeps that result
// for the life of the module, and answers set requests for TV and FM from it by 1-based numbers.
// The pointers lead into kData itself, so nothing is copied or freed. Independently of the
// firmware, an ordered rule table turns a standard and a country into a pair of channel plans.
extern const unsigned char kData[];
extern const std::size_t kBytes;
}  // namespace tuner_firmware

namespace zq2avs {

namespace {

constexpr USHORT kEndMark = 0xFFFF;

// The length of the script at `at` (end mark included), or 0 when it runs past the data.
std::size_t ScriptLength(const UCHAR* data, std::size_t size, std::size_t at) {
    std::size_t p = at;
    // A payload length that reaches beyond the data moves p past size, so this test ends the walk
    // and the result is 0. For 00 03 AA BB CC FF FF, p goes 2, 5, 7 and the length is 7.
    while (p + 2 <= size) {
        const auto word = static_cast<USHORT>(data[p] << 8 | data[p + 1]);
        p += 2;
        if (word == kEndMark) {
            return p - at;
        }
        // Resets (0) and waits (high bit set) carry no payload, so only their two bytes are
        // skipped. The end mark also has the high bit set and therefore has to be tested first.
        if (word != 0 && (word & 0x8000) == 0) {
            p += word;
        }
    }
    return 0;
}

FwTunerFirmware Cut(const UCHAR* data, std::size_t size) {
    FwTunerFirmware fw{};
    std::size_t at = 0;
    const auto take = [&](FwTunerScript& script) {
        const std::size_t n = ScriptLength(data, size, at);
        if (n == 0) {
            return false;
        }
        script = {data + at, static_cast<ULONG>(n)};
        at += n;
        return true;
    };
    // Position alone identifies a script, so base scripts must be taken before standard ones, as
    // the build lays them out.
    for (FwTunerScript& s : fw.base) {
        if (!take(s)) {
            return {};
        }
    }
    for (FwTunerScript& s : fw.standard) {
        if (!take(s)) {
            return {};
        }
    }
    // Trim tables have no end mark; an exact match of the remaining size is the only check on
    // them. One byte too many or too few rejects the whole firmware.
    if (size - at != kFwTrimTables * kFwTrimTableBytes) {
        return {};
    }
    for (const UCHAR*& t : fw.trim) {
        t = data + at;
        at += kFwTrimTableBytes;
    }
    fw.valid = true;
    return fw;
}

// The standard scripts and trim tables by TV system code (base, standard, trim: 1-based).
struct SetRow {
    UCHAR base;
    UCHAR standard;
    UCHAR trim;
};

// The standard matters only for codes 5 to 7 and 13: code 6 gives {3, 5, 4} with 0x2000 but {3, 6,
// 5} with 0x10. Codes without a case share the default row.
SetRow SetRowFor(ULONG systemCode, ULONG standard) {
    constexpr ULONG kSecamD = 0x2000;
    constexpr ULONG kSecamK = 0x10000;
    constexpr ULONG kSecamL = 0x40000;
    switch (systemCode) {
        case 2:
            return {2, 2, 1};
        case 3:
            return {1, 3, 2};
        case 4:
            return {3, 4, 3};
        case 5:
        case 6:
        case 7:
            return standard == kSecamD || standard == kSecamK ? SetRow{3, 5, 4} : SetRow{3, 6, 5};
        case 10:
            return {3, 7, 6};
        case 11:
            return {3, 8, 7};
        case 12:
            return {3, 9, 8};
        case 13:
            return standard == kSecamL ? SetRow{3, 10, 7} : SetRow{3, 11, 7};
        default:
            return {1, 1, 1};
    }
}

// 1-based like the rows above, none of which uses base 4 or standard 12.
constexpr UCHAR kFmBase = 4;
constexpr UCHAR kFmStandard = 12;

}  // namespace

const TunerTableRule kTunerTableRules[kTunerTableRuleCount] = {
    // Standards, in the order of their bits.
    {0x1, 0, 1, 2},
    {0x2, 0, 3, 4},
    {0x4, 0, 1, 2},
    {0x10, 0, 5, 6},
    {0x20, 0, 5, 6},
    {0x40, 0, 5, 6},
    {0x80, 0, 5, 6},
    {0x100, 0, 9, 10},
    {0x200, 0, 1, 2},
    {0x400, 0, 1, 2},
    {0x800, 0, 1, 2},
    {0x1000, 0, 5, 6},
    {0x2000, 0, 5, 6},
    {0x4000, 0, 5, 6},
    {0x8000, 0, 5, 6},
    {0x10000, 0, 7, 8},
    {0x20000, 0, 7, 8},
    {0x40000, 0, 7, 8},
    {0x80000, 0, 7, 8},
    {0x100000, 0, 1, 2},
    // Countries, overriding the standard's plans.
    {0, 61, 13, 14},
    {0, 81, 3, 4},
    {0, 86, 11, 12},
    {0, 264, 1, 2},
    {0, 266, 1, 2},
    {0, 371, 5, 6},
    {0, 223, 1, 2},
    {0, 224, 1, 2},
    {0, 226, 1, 2},
    {0, 267, 1, 2},
    {0, 269, 1, 2},
    {0, 681, 1, 2},
    {0, 33, 7, 8},
};

const TunerChannelTable* TunerChannelTableAt(ULONG number) {
    return number >= 1 && number <= kTunerChannelTableCount ? &kTunerChannelTables[number - 1] : nullptr;
}

bool TunerTablesFor(ULONG standard, ULONG country, const TunerChannelTable** first,
                    const TunerChannelTable** second) {
    *first = nullptr;
    *second = nullptr;
    bool found = false;
    // There is no early exit, so a later match replaces an earlier one: standard 0x1 with country
    // 81 first gets plans 1 and 2, then 3 and 4. Moving the country rows ahead of the standards
    // would undo their override.
    for (const TunerTableRule& rule : kTunerTableRules) {
        if ((rule.standard == 0 || rule.standard == standard) &&
            (rule.country == 0 || rule.country == country)) {
            *first = TunerChannelTableAt(rule.first);
            *second = TunerChannelTableAt(rule.second);
            found = true;
        }
    }
    return found;
}

const FwTunerFirmware& FwTunerFirmwareData() {
    static const FwTunerFirmware firmware = Cut(tuner_firmware::kData, tuner_firmware::kBytes);
    return firmware;
}

// On false, the caller's set is left as it was.
bool FwTunerTvSet(ULONG systemCode, ULONG standard, FwTunerFirmwareSet* set) {
    const FwTunerFirmware& fw = FwTunerFirmwareData();
    if (!fw.valid) {
        return false;
    }
    const SetRow row = SetRowFor(systemCode, standard);
    *set = {&fw.base[row.base - 1], &fw.standard[row.standard - 1], fw.trim[row.trim - 1]};
    return true;
}

// The FM set has a null trim pointer, which users of the set must expect.
bool FwTunerFmSet(FwTunerFirmwareSet* set) {
    const FwTunerFirmware& fw = FwTunerFirmwareData();
    if (!fw.valid) {
        return false;
    }
    *set = {&fw.base[kFmBase - 1], &fw.standard[kFmStandard - 1], nullptr};
    return true;
}

}  // namespace zq2avs
