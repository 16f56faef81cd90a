// The TV system code of an analogue standard and a tuner country, shared by the decoders and the tuners.

#include <array>

#include "driver/ks/decoder_module.h"

namespace zq2avs {

namespace {

struct TvSystemRow {
    ULONG standard;  // 0 in a country row: any standard
    ULONG country;   // 0: a standard row
    ULONG code;
};

// Scanned in full: a later match overrides an earlier one, so the country rows refine the standard rows.
constexpr std::array kTvSystemRows = std::to_array<TvSystemRow>({
    {0x1, 0, 1},                                             // NTSC-M
    {0x4, 0, 1},                                             // NTSC-4.43
    {0x200, 0, 1},                                           // PAL-M
    {0x400, 0, 1},                                           // PAL-N
    {0x800, 0, 1},                                           // PAL-60
    {0x100000, 0, 1},                                        // PAL-N combination
    {0x2, 0, 2},                                             // NTSC-M-J
    {0x10, 0, 10},                                           // PAL-B
    {0x40, 0, 10},                                           // PAL-G
    {0x80, 0, 10},                                           // PAL-H
    {0x1000, 0, 10},                                         // SECAM-B
    {0x4000, 0, 10},                                         // SECAM-G
    {0x8000, 0, 10},                                         // SECAM-H
    {0x20, 0, 11},                                           // PAL-D
    {0x2000, 0, 11},                                         // SECAM-D
    {0x10000, 0, 11},                                        // SECAM-K
    {0x20000, 0, 11},                                        // SECAM-K1
    {0x100, 0, 12},                                          // PAL-I
    {0x40000, 0, 13},                                        // SECAM-L
    {0x80000, 0, 13},                                        // SECAM-L1
    {0, 61, 4},                                              // Australia
    {0, 43, 4},                                              // Austria
    {0, 49, 4},                                              // Germany
    {0, 39, 4},                                              // Italy
    {0, 81, 2},                                              // Japan
    {0, 82, 3},                                              // Korea
    {0, 352, 4},                                             // Luxembourg
    {0, 60, 4},                                              // Malaysia
    {0, 31, 4},                                              // Netherlands
    {0, 378, 4},                                             // San Marino
    {0x10, 421, 4},                                          // Slovakia: PAL-B, -G, -H
    {0x40, 421, 4},    {0x80, 421, 4},    {0x2000, 421, 5},  // Slovakia: SECAM-D, -K, -K1
    {0x10000, 421, 5}, {0x20000, 421, 5}, {0, 386, 4},       // Slovenia
    {0, 41, 4},                                              // Switzerland
    {0, 0, 0},                                               // end
});

bool Matches(const TvSystemRow& row, ULONG standard, ULONG country) {
    if (row.country == 0) {
        return row.standard == standard;
    }
    return row.country == country && (row.standard == 0 || row.standard == standard);
}

}  // namespace

ULONG TvAudioSystemLookup(ULONG standard, ULONG country) {
    ULONG code = 0;
    for (const TvSystemRow& row : kTvSystemRows) {
        if (row.standard == 0 && row.country == 0) {
            break;
        }
        if (Matches(row, standard, country)) {
            code = row.code;
        }
    }
    return code;
}

}  // namespace zq2avs
