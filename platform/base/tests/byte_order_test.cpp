/*
 * Checks the little-endian load and store helpers and that a bounds-checked reader keeps its place
 * after a failed read.
 */
#include "platform/base/byte_order.h"

#include <gtest/gtest.h>

#include <array>

namespace base {
namespace {

TEST(ByteOrder, LittleEndianLoadStore) {
    std::array<std::uint8_t, 8> b{};
    StoreLe32(b.data(), 0x11223344);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[3], 0x11);
    EXPECT_EQ(LoadLe32(b.data()), 0x11223344u);
    StoreLe64(b.data(), 0x0102030405060708ull);
    EXPECT_EQ(LoadLe64(b.data()), 0x0102030405060708ull);
    // The lowest two bytes in memory are 08 07, which read back as 0x0708.
    EXPECT_EQ(LoadLe16(b.data()), 0x0708);
}

TEST(ByteReader, ShortReadFailsWithoutMoving) {
    const std::array<std::uint8_t, 5> b{1, 0, 0, 0, 9};
    ByteReader r(b);
    EXPECT_EQ(r.Read<std::uint32_t>(), 1u);
    // Only one byte is left, so a two-byte read must fail and leave it for the next read.
    EXPECT_FALSE(r.Read<std::uint16_t>());
    EXPECT_EQ(r.Position(), 4u);
    EXPECT_EQ(r.Read<std::uint8_t>(), 9);
    EXPECT_EQ(r.Remaining(), 0u);
}

}  // namespace
}  // namespace base
