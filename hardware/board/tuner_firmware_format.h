#pragma once
// The synthetic firmware of the family-D tuner: 4 base scripts, 12 standard scripts and 8 trim tables. The
// real scripts are tuner data that is not ours to ship, so these stand-ins keep their form and sizes and
// carry made-up contents that the tuner model recognises. Header only: the build-time generator
// (tunerfwgen, whose output the driver embeds) and the tuner model build the same bytes from here.
//
// Script: records, each opened by a 16-bit big-endian word L: 0xFFFF ends the script, 0x8000 | ms waits,
// 1..0x7FFF is followed by L bytes (a register byte, then L - 1 data bytes). Played by the driver as writes
// of the register byte and at most 63 data bytes each. The first record names the script:
// [0x7E, 'B' or 'S', number, 1]; the rest is seeded per script. Base scripts are 6547, 6545, 6549 and 6449
// bytes, standard scripts 163 bytes (standard 12, the FM script: 137), end mark included.
// Trim table: 16 records of 12 bytes, record r of table t is [0x30, t, r, 9 seeded bytes].

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hardware::tuner_fw {

enum class ScriptKind : std::uint8_t { Base = 'B', Standard = 'S' };

inline constexpr unsigned kBaseScripts = 4;
inline constexpr unsigned kStandardScripts = 12;
inline constexpr unsigned kTrimTables = 8;
inline constexpr unsigned kTrimRecords = 16;
inline constexpr std::size_t kTrimRecordBytes = 12;
inline constexpr std::size_t kTrimTableBytes = kTrimRecords * kTrimRecordBytes;
inline constexpr std::array<std::size_t, kBaseScripts> kBaseSizes = {6547, 6545, 6549, 6449};
inline constexpr std::size_t kStandardSize = 163;
inline constexpr std::size_t kFmStandardSize = 137;
inline constexpr unsigned kFmStandard = 12;
inline constexpr std::uint8_t kIdentityRegister = 0x7E;
inline constexpr std::uint8_t kTrimRecordMark = 0x30;
inline constexpr std::size_t kMaxWriteBytes = 64;
inline constexpr std::uint16_t kEndMark = 0xFFFF;

struct ScriptId {
    ScriptKind kind;
    unsigned number;  // 1-based
    bool operator==(const ScriptId&) const = default;
};

namespace detail {

class Seeded {
  public:
    explicit Seeded(std::uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::uint32_t Below(std::uint32_t n) { return Next() % n; }

  private:
    std::uint32_t state_;
};

inline void PutWord(std::vector<std::uint8_t>& out, std::uint16_t w) {
    out.push_back(static_cast<std::uint8_t>(w >> 8));
    out.push_back(static_cast<std::uint8_t>(w));
}

inline void PutRecord(std::vector<std::uint8_t>& out, Seeded& rng, std::size_t length) {
    PutWord(out, static_cast<std::uint16_t>(length));
    out.push_back(static_cast<std::uint8_t>(0x40 + rng.Below(0x30)));  // register bytes 0x40-0x6F
    for (std::size_t i = 1; i < length; ++i) {
        out.push_back(static_cast<std::uint8_t>(rng.Next()));
    }
}

}  // namespace detail

inline std::size_t ScriptSize(ScriptId id) {
    if (id.kind == ScriptKind::Base) {
        return kBaseSizes.at(id.number - 1);
    }
    return id.number == kFmStandard ? kFmStandardSize : kStandardSize;
}

inline bool ValidId(ScriptId id) {
    const unsigned count = id.kind == ScriptKind::Base ? kBaseScripts : kStandardScripts;
    return (id.kind == ScriptKind::Base || id.kind == ScriptKind::Standard) && id.number >= 1 &&
           id.number <= count;
}

inline std::vector<std::uint8_t> BuildScript(ScriptId id) {
    const std::size_t size = ScriptSize(id);
    detail::Seeded rng(static_cast<std::uint32_t>(id.kind) * 100 + id.number);
    std::vector<std::uint8_t> out;
    out.reserve(size);
    detail::PutWord(out, 4);
    out.insert(out.end(), {kIdentityRegister, static_cast<std::uint8_t>(id.kind),
                           static_cast<std::uint8_t>(id.number), 1});
    if (id.kind == ScriptKind::Base) {
        detail::PutWord(out, 0x8000 | 10);  // let the tuner settle after its identity
    }
    constexpr std::size_t kMinRecord = 2 + 2;
    const std::size_t maxLength = id.kind == ScriptKind::Base ? 200 : 40;
    for (;;) {
        const std::size_t left = size - 2 - out.size();
        if (left == 0) {
            break;
        }
        std::size_t length = 2 + rng.Below(static_cast<std::uint32_t>(maxLength - 1));
        if (left < 2 + length + kMinRecord) {
            length = left - 2;
        }
        detail::PutRecord(out, rng, length);
    }
    detail::PutWord(out, kEndMark);
    return out;
}

inline std::array<std::uint8_t, kTrimTableBytes> BuildTrimTable(unsigned number) {
    std::array<std::uint8_t, kTrimTableBytes> table{};
    detail::Seeded rng(0x5472u + number);
    for (unsigned r = 0; r < kTrimRecords; ++r) {
        std::uint8_t* rec = table.data() + r * kTrimRecordBytes;
        rec[0] = kTrimRecordMark;
        rec[1] = static_cast<std::uint8_t>(number);
        rec[2] = static_cast<std::uint8_t>(r);
        for (std::size_t i = 3; i < kTrimRecordBytes; ++i) {
            rec[i] = static_cast<std::uint8_t>(rng.Next());
        }
    }
    return table;
}

// The writes the tuner receives when the script is played, in order (waits send nothing). Empty when the
// script is malformed.
inline std::vector<std::vector<std::uint8_t>> ScriptWrites(std::span<const std::uint8_t> script) {
    std::vector<std::vector<std::uint8_t>> writes;
    std::size_t at = 0;
    while (at + 2 <= script.size()) {
        const auto word = static_cast<std::uint16_t>(script[at] << 8 | script[at + 1]);
        at += 2;
        if (word == kEndMark) {
            return writes;
        }
        if (word == 0 || (word & 0x8000) != 0) {
            continue;
        }
        if (at + word > script.size()) {
            break;
        }
        const std::uint8_t reg = script[at];
        for (std::size_t i = 1; i < word; i += kMaxWriteBytes - 1) {
            std::vector<std::uint8_t> w{reg};
            const std::size_t n = std::min<std::size_t>(kMaxWriteBytes - 1, word - i);
            w.insert(w.end(), script.begin() + static_cast<std::ptrdiff_t>(at + i),
                     script.begin() + static_cast<std::ptrdiff_t>(at + i + n));
            writes.push_back(std::move(w));
        }
        at += word;
    }
    return {};
}

// The script a write opens, when it is a script's identity record.
inline std::optional<ScriptId> IdentityOf(std::span<const std::uint8_t> write) {
    if (write.size() != 4 || write[0] != kIdentityRegister || write[3] != 1) {
        return std::nullopt;
    }
    const ScriptId id{static_cast<ScriptKind>(write[1]), write[2]};
    return ValidId(id) ? std::optional<ScriptId>(id) : std::nullopt;
}

// Every script and table in one block, as the driver embeds it: base 1-4, standard 1-12, trim 1-8.
inline std::vector<std::uint8_t> BuildEmbeddedData() {
    std::vector<std::uint8_t> out;
    for (unsigned n = 1; n <= kBaseScripts; ++n) {
        const auto s = BuildScript({ScriptKind::Base, n});
        out.insert(out.end(), s.begin(), s.end());
    }
    for (unsigned n = 1; n <= kStandardScripts; ++n) {
        const auto s = BuildScript({ScriptKind::Standard, n});
        out.insert(out.end(), s.begin(), s.end());
    }
    for (unsigned n = 1; n <= kTrimTables; ++n) {
        const auto t = BuildTrimTable(n);
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

}  // namespace hardware::tuner_fw
