#pragma once
// The paged decoder's register tables: entries of {page, register, value} written in order. They are
// constants; an operation that patches one copies it first, so no card or channel sees another's patch.

#include <array>
#include <cstddef>
#include <span>

#include "platform/kernel/wdm.h"

namespace zq2avs {

struct PagedEntry {
    UCHAR page;
    UCHAR reg;
    UCHAR value;
    constexpr USHORT Address() const { return static_cast<USHORT>(page << 8 | reg); }
    bool operator==(const PagedEntry&) const = default;
};

inline constexpr std::size_t kPagedInitEntries = 221;
inline constexpr std::size_t kPagedInputEntries = 18;
inline constexpr std::size_t kPagedRouteEntries = 28;
inline constexpr std::size_t kPagedMuteEntries = 4;
inline constexpr std::size_t kPagedStdTvEntries = 24;
inline constexpr std::size_t kPagedStdFmEntries = 28;
inline constexpr std::size_t kPagedStdLineEntries = 24;
inline constexpr std::size_t kPagedStrobeEntries = 12;

using PagedRouteTable = std::array<PagedEntry, kPagedRouteEntries>;
using PagedStdTvTable = std::array<PagedEntry, kPagedStdTvEntries>;
using PagedStdFmTable = std::array<PagedEntry, kPagedStdFmEntries>;
using PagedStdLineTable = std::array<PagedEntry, kPagedStdLineEntries>;
using PagedStrobeTable = std::array<PagedEntry, kPagedStrobeEntries>;

extern const std::array<PagedEntry, kPagedInitEntries> PAGED_INIT;
extern const std::array<PagedEntry, kPagedInputEntries> PAGED_INPUT_TUNER_A;
extern const std::array<PagedEntry, kPagedInputEntries> PAGED_INPUT_TUNER_B;
extern const std::array<PagedEntry, kPagedInputEntries> PAGED_INPUT_2;
extern const std::array<PagedEntry, kPagedInputEntries> PAGED_INPUT_3;
extern const PagedRouteTable PAGED_ROUTE_TUNER;
extern const PagedRouteTable PAGED_ROUTE_FM;
extern const PagedRouteTable PAGED_ROUTE_LINE;
extern const std::array<PagedEntry, kPagedMuteEntries> PAGED_MUTE;
extern const PagedStdTvTable PAGED_STD_TV;
extern const PagedStdFmTable PAGED_STD_FM;
extern const PagedStdLineTable PAGED_STD_LINE;
extern const PagedStrobeTable PAGED_AUDIO_STROBE;

// The noise-filter device's initialisation: {register, value}; register 0x40 takes the board's start value.
struct NoiseFilterEntry {
    UCHAR reg;
    UCHAR value;
};
inline constexpr std::size_t kNoiseFilterInitEntries = 31;
extern const std::array<NoiseFilterEntry, kNoiseFilterInitEntries> NOISE_FILTER_INIT;

}  // namespace zq2avs
