/*
 * Supplies the default list of stations and finds the one nearest a frequency by scanning the
 * whole table, which therefore needs no order.
 */
#include "hardware/board/stations.h"

#include <cstdlib>

namespace hardware {

StationTable StationTable::Default() {
    return StationTable({
        {55250000, standard::kNtscM, 2},
        {67250000, standard::kNtscM, 4},
        {175250000, standard::kNtscM, 7},
        {211250000, standard::kNtscM, 13},
        {573250000, standard::kNtscM, 31},
        {471250000, standard::kPalI, 21},
        {88000000, standard::kNtscM, 880, Broadcast::Fm},
        {101500000, standard::kNtscM, 1015, Broadcast::Fm},
    });
}

std::optional<Station> StationTable::Near(std::uint32_t hz, std::uint32_t tolerance, Broadcast kind) const {
    std::optional<Station> best;
    std::int64_t bestDistance = 0;
    for (const Station& s : stations_) {
        if (s.kind != kind) {
            continue;
        }
        // Signed 64-bit operands give a true distance when the station lies below hz; unsigned
        // subtraction would wrap.
        const std::int64_t d = std::llabs(std::int64_t{s.frequencyHz} - std::int64_t{hz});
        // The tolerance itself is still in range, and on equal distances the earlier entry wins.
        if (d <= tolerance && (!best || d < bestDistance)) {
            best = s;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace hardware
