#pragma once
// The stations a card receives: what is on the air at each frequency. One table per card; tuners lock to a
// station, and the signal source shows the station the capture channel's tuner is on.

#include <cstdint>
#include <optional>
#include <vector>

namespace hardware {

// Analogue video standards as single bits, as the driver names them.
namespace standard {
inline constexpr std::uint32_t kNtscM = 0x1;
inline constexpr std::uint32_t kNtscMJ = 0x2;
inline constexpr std::uint32_t kNtsc443 = 0x4;
inline constexpr std::uint32_t kPalB = 0x10;
inline constexpr std::uint32_t kPalD = 0x20;
inline constexpr std::uint32_t kPalG = 0x40;
inline constexpr std::uint32_t kPalH = 0x80;
inline constexpr std::uint32_t kPalI = 0x100;
inline constexpr std::uint32_t kPalM = 0x200;
inline constexpr std::uint32_t kPalN = 0x400;
inline constexpr std::uint32_t kPal60 = 0x800;
inline constexpr std::uint32_t kSecamB = 0x1000;
inline constexpr std::uint32_t kSecamL = 0x40000;
inline constexpr std::uint32_t kSecamL1 = 0x80000;
inline constexpr std::uint32_t kPalNCombination = 0x100000;
// 525-line standards; every other one has 625 lines.
constexpr bool Is525(std::uint32_t s) {
    return (s & (kNtscM | kNtscMJ | kNtsc443 | kPalM | kPal60)) != 0;
}
}  // namespace standard

enum class Broadcast : std::uint8_t { Tv, Fm };

struct Station {
    std::uint32_t frequencyHz = 0;  // picture carrier (TV) or carrier (FM)
    std::uint32_t standard = standard::kNtscM;
    std::uint32_t channel = 0;  // the number its test picture shows
    Broadcast kind = Broadcast::Tv;
    bool operator==(const Station&) const = default;
};

class StationTable {
  public:
    StationTable() = default;
    explicit StationTable(std::vector<Station> stations) : stations_(std::move(stations)) {}

    // A few stations of each kind, on frequencies every tuner family can reach exactly.
    static StationTable Default();

    const std::vector<Station>& All() const { return stations_; }
    void Add(const Station& s) { stations_.push_back(s); }
    // The station of `kind` nearest to `hz` and within `tolerance`, or none.
    std::optional<Station> Near(std::uint32_t hz, std::uint32_t tolerance, Broadcast kind) const;

  private:
    std::vector<Station> stations_;
};

}  // namespace hardware
