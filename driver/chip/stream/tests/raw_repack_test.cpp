/*
 * Checks the conversion of packed 4:2:2 video lines into the chip's separate luma and chroma
 * planes, and the plain line copy that hands raw video to a reader. Sources carry a pattern that
 * depends on position, and targets are filled with a canary, so that misplaced samples and stray
 * writes both show. RawRepack works in pairs of lines, one for each field, and keeps its place in
 * the frame through the line counter that the caller passes from one call to the next.
 */
#include "driver/chip/stream/raw_repack.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace chip {
namespace {

// Frame's bytes run from 0 to 250 and can therefore equal 0xCC (204). A byte still equal to the
// canary is no proof by itself that it was not written.
constexpr UCHAR kCanary = 0xCC;

// Input whose every byte tells where it came from.
std::vector<UCHAR> Frame(ULONG pairs, ULONG seed = 0) {
    std::vector<UCHAR> in(pairs * kRawLinePairBytes);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<UCHAR>((i * 131 + i / 1440 * 7 + seed) % 251);
    }
    return in;
}

// Offset of sample k within a line of the chip layout.
ULONG LumaOffset(ChipGeneration g, ULONG k) {
    // The second generation stores 6 samples in each 8 bytes, the first 12 in each 16, and the
    // rest of a group is a gap. Sample 7 lands at 8 + 1 = 9 on the second generation; sample 13
    // lands at 16 + 1 = 17 on the first.
    return g == ChipGeneration::Second ? k / 6 * 8 + k % 6 : k / 12 * 16 + k % 12;
}
ULONG ChromaOffset(ChipGeneration g, ULONG k) {
    return LumaOffset(g, k);
}

struct Case {
    ChipGeneration generation;
    RawPixelOrder order;
};
// The result also becomes part of the test's name, where the test library accepts just letters,
// digits and underscores.
std::string NameOf(const Case& c) {
    return std::string(c.generation == ChipGeneration::Second ? "Second" : "First") +
           (c.order == RawPixelOrder::Yuyv ? "Yuyv" : "Uyvy");
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << NameOf(c);
}

class RawRepackLayout : public ::testing::TestWithParam<Case> {};

// Every sample of a whole 480-line frame lands where the chip expects it, and nothing else is written.
TEST_P(RawRepackLayout, EverySampleInPlace) {
    const auto [generation, order] = GetParam();
    const ULONG pairs = 240;
    const auto in = Frame(pairs);
    // The 64 spare bytes lie past the converted data and must keep the canary.
    std::vector<UCHAR> out(pairs * kRawChunkBytesPerPair + 64, kCanary);
    ULONG line = 0, produced = 0;
    const ULONG used = RawRepack(generation, order, in.data(), static_cast<ULONG>(in.size()), out.data(),
                                 static_cast<ULONG>(out.size()), 480, &line, &produced);
    // 240 pairs of 2880 bytes go in and 240 chunks of 4096 come out. The line counter reads zero
    // because it wraps when the frame is complete.
    EXPECT_EQ(used, 691'200u);
    EXPECT_EQ(produced, 983'040u);
    EXPECT_EQ(line, 0u);
    // A group of four bytes holds two pixels. In UYVY order it is U, Y0, V, Y1, so luma sits at 1
    // and 3; in YUYV order luma sits at 0 and 2 and the chroma bytes follow at 1 and 3.
    const ULONG y0 = order == RawPixelOrder::Uyvy ? 1 : 0, u = order == RawPixelOrder::Uyvy ? 0 : 1;
    const ULONG y1 = y0 + 2, v = u + 2;
    std::vector<bool> written(out.size());
    for (ULONG pair = 0; pair < pairs; ++pair) {
        for (ULONG field = 0; field < 2; ++field) {
            const UCHAR* src = in.data() + (2 * pair + field) * kRawLineBytes;
            // The planes lie in the order luma, U, V for the first field and then again for the
            // second. Their starts scale with the number of pairs converted together: with 240
            // pairs, U starts at 245,760, V at 368,640 and the second field at 491,520.
            const ULONG luma = field * pairs * 2048 + pair * kRawLumaPitch;
            const ULONG cu = (field ? pairs * 3072 : pairs * 1024) + pair * kRawChromaPitch;
            const ULONG cv = (field ? pairs * 3584 : pairs * 1536) + pair * kRawChromaPitch;
            // 360 groups make up a 1440-byte line. Each gives two luma samples and one of U and V,
            // so g counts chroma samples and 2 * g luma samples.
            for (ULONG g = 0; g < 360; ++g) {
                const UCHAR* px = src + 4 * g;
                const ULONG l0 = luma + LumaOffset(generation, 2 * g);
                const ULONG l1 = luma + LumaOffset(generation, 2 * g + 1);
                ASSERT_EQ(out[l0], px[y0]) << "pair " << pair << " field " << field << " g " << g;
                ASSERT_EQ(out[l1], px[y1]);
                ASSERT_EQ(out[cu + ChromaOffset(generation, g)], px[u]);
                ASSERT_EQ(out[cv + ChromaOffset(generation, g)], px[v]);
                written[l0] = written[l1] = true;
                written[cu + ChromaOffset(generation, g)] = written[cv + ChromaOffset(generation, g)] = true;
            }
        }
    }
    // Whatever was not marked above must still be canary: the gaps inside lines, the padding after
    // them and the spare bytes at the end.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!written[i]) {
            ASSERT_EQ(out[i], kCanary) << "byte " << i << " written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerationsBothOrders, RawRepackLayout,
                         ::testing::Values(Case{ChipGeneration::First, RawPixelOrder::Uyvy},
                                           Case{ChipGeneration::First, RawPixelOrder::Yuyv},
                                           Case{ChipGeneration::Second, RawPixelOrder::Uyvy},
                                           Case{ChipGeneration::Second, RawPixelOrder::Yuyv}),
                         [](const auto& row) { return NameOf(row.param); });

TEST(RawRepack, GapsOfEachGeneration) {
    const auto in = Frame(2);
    std::vector<UCHAR> out(2 * kRawChunkBytesPerPair, kCanary);
    ULONG line = 0, produced = 0;
    // Two pairs plus a byte, so both are converted.
    std::vector<UCHAR> more(in);
    more.push_back(0);
    RawRepack(ChipGeneration::Second, RawPixelOrder::Uyvy, more.data(), static_cast<ULONG>(more.size()),
              out.data(), static_cast<ULONG>(out.size()), 480, &line, &produced);
    EXPECT_EQ(out[0], in[1]);  // Y0, Y1 of the first pixel pair
    EXPECT_EQ(out[1], in[3]);
    EXPECT_EQ(out[6], kCanary);
    EXPECT_EQ(out[7], kCanary);
    // The first call wrote to bytes 12 and 13, since sample 10 lands at 8 + 4 there. Without a
    // refill those bytes would fail the gap check below.
    std::fill(out.begin(), out.end(), kCanary);
    RawRepack(ChipGeneration::First, RawPixelOrder::Uyvy, more.data(), static_cast<ULONG>(more.size()),
              out.data(), static_cast<ULONG>(out.size()), 480, &line, &produced);
    for (ULONG b = 12; b < 16; ++b) {
        EXPECT_EQ(out[b], kCanary) << b;
    }
    // The last sample, 719, lands at 59 * 16 + 11 = 955. Its source byte, 1439, has the value 8,
    // so it cannot be confused with the canary.
    EXPECT_NE(out[955], kCanary);
    for (ULONG b = 956; b < 1024; ++b) {
        ASSERT_EQ(out[b], kCanary) << b;
    }
}

struct Continuation {
    const char* name;
    // startLine and endLine count line pairs, while height counts single lines: a 480-line frame
    // wraps at 240.
    ULONG startLine, pairsIn, height;
    ULONG used, produced, endLine;
    ULONG secondChunkBase;  // 0: none
};
void PrintTo(const Continuation& c, std::ostream* os) {
    *os << c.name << " (line " << c.startLine << ", " << c.pairsIn << " pairs, height " << c.height << ")";
}

class RawRepackContinuation : public ::testing::TestWithParam<Continuation> {};

TEST_P(RawRepackContinuation, FramesWrapInsideOneWrite) {
    const Continuation& c = GetParam();
    const auto in = Frame(c.pairsIn, 3);
    // The target has room for all the input's pairs, so its capacity does not limit these cases.
    std::vector<UCHAR> out(c.pairsIn * kRawChunkBytesPerPair, kCanary);
    ULONG line = c.startLine, produced = 0;
    const ULONG used =
        RawRepack(ChipGeneration::Second, RawPixelOrder::Uyvy, in.data(), static_cast<ULONG>(in.size()),
                  out.data(), static_cast<ULONG>(out.size()), c.height, &line, &produced);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(produced, c.produced);
    EXPECT_EQ(line, c.endLine);
    if (c.secondChunkBase != 0) {
        // The next frame's chunk starts with its own field-1 luma line.
        const ULONG firstPairs = c.secondChunkBase / kRawChunkBytesPerPair;
        // With 40 pairs in the first chunk, the second starts at 40 * 4096 = 163,840. Its first
        // byte is the first luma sample of input pair 40, at offset 1 because the order is UYVY.
        EXPECT_EQ(out[c.secondChunkBase], in[firstPairs * kRawLinePairBytes + 1]);
    }
}

// In WrapsAtTheFrameEnd, 40 of the 100 pairs bring the counter from 200 to 240 and it wraps; the
// other 60 open the next frame and leave it at 60. In LastPairWaits, ten pairs finish the frame,
// and the single pair that remains is left for a later call.
INSTANTIATE_TEST_SUITE_P(Cases, RawRepackContinuation,
                         ::testing::Values(Continuation{"WholeFrame", 0, 240, 480, 691'200, 983'040, 0, 0},
                                           Continuation{"WrapsAtTheFrameEnd", 200, 100, 480, 288'000, 409'600,
                                                        60, 163'840},
                                           Continuation{"LastPairWaits", 230, 11, 480, 28'800, 40'960, 0, 0},
                                           Continuation{"OnePairIsNotEnough", 0, 1, 480, 0, 0, 0, 0},
                                           Continuation{"Pal", 0, 288, 576, 829'440, 1'179'648, 0, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// The conversion stops at the target's capacity: the rest stays unconverted and unreported.
TEST(RawRepack, CappedByTheTargetCapacity) {
    const auto in = Frame(240);
    // The extra 100 bytes cannot hold another 4096-byte chunk, so ten pairs are converted and the
    // counter moves from 5 to 15.
    const ULONG capacity = 10 * kRawChunkBytesPerPair + 100;
    std::vector<UCHAR> out(capacity + 4096, kCanary);
    ULONG line = 5, produced = 0;
    const ULONG used = RawRepack(ChipGeneration::First, RawPixelOrder::Yuyv, in.data(),
                                 static_cast<ULONG>(in.size()), out.data(), capacity, 480, &line, &produced);
    EXPECT_EQ(used, 10 * kRawLinePairBytes);
    EXPECT_EQ(produced, 10 * kRawChunkBytesPerPair);
    EXPECT_EQ(line, 15u);
    for (std::size_t i = capacity; i < out.size(); ++i) {
        ASSERT_EQ(out[i], kCanary) << i;
    }
    // No room for even one pair.
    line = 0;
    // 4095 bytes is one short of a single pair's output.
    EXPECT_EQ(RawRepack(ChipGeneration::First, RawPixelOrder::Yuyv, in.data(), static_cast<ULONG>(in.size()),
                        out.data(), 4095, 480, &line, &produced),
              0u);
    EXPECT_EQ(produced, 0u);
    // A frame height below one pair converts nothing.
    EXPECT_EQ(RawRepack(ChipGeneration::First, RawPixelOrder::Yuyv, in.data(), static_cast<ULONG>(in.size()),
                        out.data(), capacity, 1, &line, &produced),
              0u);
}

class RawLineCopyTest : public ::testing::Test {
  protected:
    // The test library builds a new fixture for each test, so pitch and options set in one test do
    // not reach the next.
    std::unique_ptr<OutputChannel> channel = std::make_unique<OutputChannel>();
};

TEST_F(RawLineCopyTest, InterleavedAtEachPitch) {
    channel->rawLines = 480;
    const auto src = Frame(240);
    std::vector<UCHAR> dst(1'382'400 + 16, kCanary);
    EXPECT_EQ(RawLineCopy(*channel, src.data(), static_cast<ULONG>(src.size()), dst.data(),
                          static_cast<ULONG>(dst.size())),
              691'200u);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin()));
    EXPECT_EQ(dst[691'200], kCanary);

    std::fill(dst.begin(), dst.end(), kCanary);
    // With a pitch of 2880, each 1440-byte line is followed by a gap of the same length. The
    // returned count spans the gaps, the one after the last line included: 480 * 2880 = 1,382,400,
    // twice the bytes really copied.
    channel->rawPitch = 2880;
    EXPECT_EQ(RawLineCopy(*channel, src.data(), static_cast<ULONG>(src.size()), dst.data(),
                          static_cast<ULONG>(dst.size())),
              1'382'400u);
    for (ULONG line = 0; line < 480; ++line) {
        ASSERT_TRUE(std::equal(src.begin() + line * 1440, src.begin() + (line + 1) * 1440,
                               dst.begin() + line * 2880));
        // The first and last bytes of a gap show that it is skipped, not cleared.
        ASSERT_EQ(dst[line * 2880 + 1440], kCanary);
        ASSERT_EQ(dst[line * 2880 + 2879], kCanary);
    }
}

TEST_F(RawLineCopyTest, FieldSequentialSource) {
    channel->rawLines = 4;
    channel->rawOptions = kRawOptionFieldSequential;
    std::vector<UCHAR> src(4 * kRawFieldLinePitch);
    // Each source line is filled with its own number plus one, so a target byte names the line it
    // came from.
    for (ULONG i = 0; i < 4; ++i) {
        std::fill(src.begin() + i * kRawFieldLinePitch, src.begin() + i * kRawFieldLinePitch + 1440,
                  UCHAR(i + 1));
    }
    std::vector<UCHAR> dst(4 * 1440, kCanary);
    EXPECT_EQ(RawLineCopy(*channel, src.data(), static_cast<ULONG>(src.size()), dst.data(),
                          static_cast<ULONG>(dst.size())),
              4 * 1440u);
    // Field 1 lines 0 and 1 are source lines 0 and 1; field 2 starts at source line 2.
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[1440], 3);
    EXPECT_EQ(dst[2 * 1440], 2);
    EXPECT_EQ(dst[3 * 1440], 4);
}

// The copy never writes past the reader's buffer nor reads past the descriptor's data.
TEST_F(RawLineCopyTest, BoundedByReaderAndData) {
    channel->rawLines = 480;
    channel->rawPitch = 2880;
    const auto src = Frame(240);
    std::vector<UCHAR> dst(100'000, kCanary);
    const ULONG limit = 10'000;
    EXPECT_EQ(RawLineCopy(*channel, src.data(), static_cast<ULONG>(src.size()), dst.data(), limit), limit);
    EXPECT_EQ(dst[limit - 1], src[3 * 1440 + (limit - 1 - 3 * 2880)]);
    for (std::size_t i = limit; i < dst.size(); ++i) {
        ASSERT_EQ(dst[i], kCanary) << i;
    }
    // Data of only three lines: the fourth position gets nothing.
    std::fill(dst.begin(), dst.end(), kCanary);
    channel->rawPitch = 0;
    EXPECT_EQ(RawLineCopy(*channel, src.data(), 3 * 1440 + 100, dst.data(), static_cast<ULONG>(dst.size())),
              3 * 1440u + 100);
    EXPECT_EQ(dst[3 * 1440 + 100], kCanary);
    EXPECT_EQ(RawLineCopy(*channel, src.data(), 0, dst.data(), static_cast<ULONG>(dst.size())), 0u);
}

}  // namespace
}  // namespace chip
