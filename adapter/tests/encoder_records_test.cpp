// The encoder parameter records by channel: one shared slot for channels 0 and 1, one for 2, 3 and 4, one
// each for 64..67, none elsewhere.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "adapter/encoder_records.h"

namespace nuvra {
namespace {

TEST(EncoderRecords, EachChannelGroupKeepsItsOwnRecordOfItsSize) {
    struct Case {
        int channel;
        std::size_t ints;
        int sharesWith;  // a channel of the same slot, or -1
    } cases[] = {
        {0, 22, 1},   {1, 22, 0},  {2, 27, 4},   {3, 27, 2},   {4, 27, 3},
        {64, 21, -1}, {65, 4, -1}, {66, 35, -1}, {67, 25, -1},
    };
    auto b = std::make_unique<AdapterPartB>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        ASSERT_EQ(EncoderRecordSize(c.channel), c.ints * 4);
        std::vector<std::int32_t> record(c.ints);
        std::iota(record.begin(), record.end(), c.channel * 100);
        ASSERT_TRUE(StoreEncoderRecord(b.get(), c.channel, record.data()));
        // A guard past the record shows the read writes exactly the record's size.
        std::vector<std::int32_t> read(c.ints + 1, -7);
        ASSERT_TRUE(LoadEncoderRecord(b.get(), c.channel, read.data()));
        EXPECT_EQ(std::vector<std::int32_t>(read.begin(), read.end() - 1), record);
        EXPECT_EQ(read.back(), -7);
        if (c.sharesWith >= 0) {
            std::vector<std::int32_t> shared(c.ints);
            ASSERT_TRUE(LoadEncoderRecord(b.get(), c.sharesWith, shared.data()));
            EXPECT_EQ(shared, record);
        }
    }
    EXPECT_EQ(HardwareEncoderRecord(b.get()).iVid_VideoStandard, 400) << "channel 4 stored last";
    EXPECT_EQ(HardwareEncoderRecord(b.get()).bAud_NoCRC, 426);

    // Channels without a record store nothing and write nothing.
    const auto before = std::make_unique<AdapterPartB>(*b);
    for (int channel : {5, -1, 63, 68, 128}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(EncoderRecordSize(channel), 0u);
        std::vector<std::int32_t> record(40, 9);
        EXPECT_FALSE(StoreEncoderRecord(b.get(), channel, record.data()));
        EXPECT_FALSE(LoadEncoderRecord(b.get(), channel, record.data()));
        EXPECT_EQ(record, std::vector<std::int32_t>(40, 9));
    }
    auto same = [&](const auto& now, const auto& then) { return std::memcmp(now, then, sizeof now) == 0; };
    EXPECT_TRUE(same(b->encChannel01, before->encChannel01) && same(b->encHardware, before->encHardware) &&
                same(b->encAsf, before->encAsf) && same(b->encAvi, before->encAvi) &&
                same(b->encSwMpeg, before->encSwMpeg) && same(b->encStreamer, before->encStreamer));
}

}  // namespace
}  // namespace nuvra
