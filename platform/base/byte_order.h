/*
 * Builds and splits integers one byte at a time, so the result depends neither on the host's byte
 * order nor on the pointer's alignment. The load and store functions check no bounds: the caller
 * must provide sizeof(T) bytes. ByteReader adds that check on top of LoadLe and moves its cursor
 * after a successful read.
 */
#pragma once
// Little-endian access to fixed byte images, and a checked reader over a span.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace base {

template <typename T>
requires std::is_integral_v<T>
constexpr T LoadLe(const std::uint8_t* p) {
    std::make_unsigned_t<T> v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // Widening before the shift matters for 64-bit values, where shifting a promoted int by 32
        // or more would be undefined. Bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234.
        v |= static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(p[i]) << (8 * i));
    }
    return static_cast<T>(v);
}

template <typename T>
requires std::is_integral_v<T>
constexpr void StoreLe(std::uint8_t* p, T value) {
    // Going through the unsigned type keeps the bit pattern of negative values: int16 -2 is 0xFFFE
    // and is stored as FE FF.
    auto v = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

inline std::uint16_t LoadLe16(const std::uint8_t* p) {
    return LoadLe<std::uint16_t>(p);
}
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
    return LoadLe<std::uint32_t>(p);
}
inline std::uint64_t LoadLe64(const std::uint8_t* p) {
    return LoadLe<std::uint64_t>(p);
}
inline void StoreLe16(std::uint8_t* p, std::uint16_t v) {
    StoreLe(p, v);
}
inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
    StoreLe(p, v);
}
inline void StoreLe64(std::uint8_t* p, std::uint64_t v) {
    StoreLe(p, v);
}

// Reads little-endian values from a span; a read past the end fails and leaves the cursor where it was.
class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    template <typename T>
    std::optional<T> Read() {
        if (Remaining() < sizeof(T)) {
            return std::nullopt;
        }
        T v = LoadLe<T>(bytes_.data() + pos_);
        pos_ += sizeof(T);
        return v;
    }

    std::optional<std::span<const std::uint8_t>> Take(std::size_t n) {
        // Comparing with what is left, not pos_ + n with the size, keeps a huge n from wrapping
        // around.
        if (Remaining() < n) {
            return std::nullopt;
        }
        auto s = bytes_.subspan(pos_, n);
        pos_ += n;
        return s;
    }

    bool Skip(std::size_t n) { return Take(n).has_value(); }
    std::size_t Remaining() const { return bytes_.size() - pos_; }
    std::size_t Position() const { return pos_; }

  private:
    // A view, not a copy: the bytes must outlive the reader and the spans Take returns.
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace base
