#pragma once
// ByteImage<N>: a record's bytes written at fixed offsets, little-endian, independent of the struct, then
// read back as the struct, to pin a record's layout that other modules rely on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace com::testing {

template <std::size_t N>
class ByteImage {
  public:
    ByteImage() { bytes_.fill(0); }
    void Int(std::size_t at, std::int32_t value) {
        const auto u = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) {
            bytes_.at(at + i) = static_cast<std::uint8_t>(u >> (8 * i));
        }
    }
    void Text(std::size_t at, const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            bytes_.at(at + i) = static_cast<std::uint8_t>(text[i]);
        }
    }
    template <typename T>
    T As() const {
        static_assert(sizeof(T) == N);
        T record;
        std::memcpy(&record, bytes_.data(), N);
        return record;
    }

  private:
    std::array<std::uint8_t, N> bytes_;
};

}  // namespace com::testing
