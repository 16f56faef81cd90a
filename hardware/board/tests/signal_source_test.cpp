/*
 * Checks the synthetic picture, sound and captions of a video source and the clock that paces
 * them. A picture is worked out from a frame number and a tone from a sample position, so any
 * stretch can be rendered directly and joins its neighbours. SignalSource ties both to a channel
 * and turns the time since it was built into frame and sample counts, so a test must put its
 * virtual clock in place first. Once it follows a callback, the reported signal replaces the
 * source's own channel until an empty callback is set.
 */
#include "hardware/board/signal_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <vector>

namespace hardware {
namespace {

// Renders one frame into a buffer of exactly the needed size. The 0xEE fill makes bytes that the
// renderer leaves untouched stand out from zeroed ones.
std::vector<std::uint8_t> Render(const TestPicture& p, std::uint64_t index, PixelLayout layout) {
    std::vector<std::uint8_t> out(FrameBytes(layout, p.Timing().width, p.Timing().height), 0xEE);
    p.Render(index, layout, out);
    return out;
}

TEST(TestPicture, FrameSizesOfBothStandards) {
    EXPECT_EQ(FrameBytes(PixelLayout::Uyvy, 720, 480), 691'200u);
    EXPECT_EQ(FrameBytes(PixelLayout::Yuyv, 720, 576), 829'440u);
    // I420 takes 1.5 bytes a pixel, 720 * 576 * 1.5 = 622080, and the other three layouts take 2.
    EXPECT_EQ(FrameBytes(PixelLayout::I420, 720, 576), 622'080u);
    EXPECT_EQ(FrameBytes(PixelLayout::Planar422, 720, 480), 691'200u);
    const TestPicture pal(VideoStandard::Pal, 1);
    EXPECT_EQ(pal.Timing().height, 576u);
    EXPECT_EQ(pal.Timing().rateNum / pal.Timing().rateDen, 25u);
    // One byte short of a full frame, to show that the size is checked instead of part of a
    // picture being written.
    std::vector<std::uint8_t> tooSmall(FrameBytes(PixelLayout::Uyvy, 720, 576) - 1);
    EXPECT_THROW(pal.Render(0, PixelLayout::Uyvy, tooSmall), std::invalid_argument);
}

// The packed and planar layouts carry the same samples at the same pixel.
TEST(TestPicture, LayoutsAgree) {
    const TestPicture p(VideoStandard::Ntsc, 3);
    const auto uyvy = Render(p, 17, PixelLayout::Uyvy);
    const auto yuyv = Render(p, 17, PixelLayout::Yuyv);
    const auto planar = Render(p, 17, PixelLayout::Planar422);
    const auto i420 = Render(p, 17, PixelLayout::I420);
    const std::size_t w = 720, h = 480;
    for (std::size_t y : {0u, 100u, 161u, 330u, 479u}) {
        // Steps by pixel pairs, because two neighbours share one U and one V. In UYVY a pair is U,
        // Y0, V, Y1; in YUYV it is Y0, U, Y1, V.
        for (std::size_t x = 0; x < w; x += 2) {
            const std::uint8_t* q = &uyvy[(y * w + x) * 2];
            const std::uint8_t* r = &yuyv[(y * w + x) * 2];
            ASSERT_EQ(q[1], r[0]);
            ASSERT_EQ(q[0], r[1]);
            ASSERT_EQ(q[3], r[2]);
            ASSERT_EQ(q[2], r[3]);
            ASSERT_EQ(planar[y * w + x], q[1]);
            ASSERT_EQ(planar[y * w + x + 1], q[3]);
            // Planes follow one another as Y, U, V. For 720 by 480, U starts at 345600 and V at
            // 345600 + 172800 = 518400.
            ASSERT_EQ(planar[w * h + y * (w / 2) + x / 2], q[0]);
            ASSERT_EQ(planar[w * h + w / 2 * h + y * (w / 2) + x / 2], q[2]);
            ASSERT_EQ(i420[y * w + x], q[1]);
            // I420 keeps chroma for every second row, and it equals that of the even row, with no
            // averaging over the two.
            if (y % 2 == 0) {
                ASSERT_EQ(i420[w * h + y / 2 * (w / 2) + x / 2], q[0]);
                ASSERT_EQ(i420[w * h + w / 2 * h / 2 + y / 2 * (w / 2) + x / 2], q[2]);
            }
        }
    }
}

TEST(TestPicture, BarsDifferPerChannelAndTheBoxMoves) {
    const TestPicture a(VideoStandard::Ntsc, 0);
    const TestPicture b(VideoStandard::Ntsc, 1);
    EXPECT_EQ(a.PixelAt(0, 0, 0), a.BarColour(0));
    EXPECT_NE(a.PixelAt(0, 0, 0), b.PixelAt(0, 0, 0));
    for (std::uint32_t bar = 0; bar < TestPicture::kBars; ++bar) {
        // Each channel shifts the bars by one place and the last wraps round to the first, so the
        // channel can be told from the colours.
        EXPECT_EQ(b.BarColour(bar), a.BarColour((bar + 1) % TestPicture::kBars));
    }
    // Halfway down the box; together with one pixel in from its left edge this is a point inside
    // it.
    const std::uint32_t y = a.BoxY() + TestPicture::kBoxSize / 2;
    EXPECT_EQ(a.PixelAt(0, a.BoxX(0) + 1, y), TestPicture::kWhite);
    EXPECT_NE(a.BoxX(0), a.BoxX(10));
    EXPECT_EQ(a.PixelAt(10, a.BoxX(10) + 1, y), TestPicture::kWhite);
    EXPECT_NE(Render(a, 0, PixelLayout::Uyvy), Render(a, 1, PixelLayout::Uyvy));
}

TEST(TestPicture, TextCarriesChannelTimeAndCounter) {
    const TestPicture ntsc(VideoStandard::Ntsc, 7);
    EXPECT_EQ(ntsc.TextLine(0, 0), "CH 07 NTSC");
    // 30 * 61 + 4 is 61 seconds and 4 frames, shown as 00:01:01:04. NTSC time text counts 30
    // frames to the second, though the source runs at 29.97.
    EXPECT_EQ(ntsc.TextLine(30 * 61 + 4, 1), "00:01:01:04");
    EXPECT_EQ(ntsc.TextLine(123, 2), "F 0000123");
    const TestPicture pal(VideoStandard::Pal, 12);
    EXPECT_EQ(pal.TextLine(0, 0), "CH 12 PAL");
    EXPECT_EQ(pal.TextLine(25 * 3600 + 24, 1), "01:00:00:24");
    // The counter is visible: some white pixels of the band differ between frames 1 and 2.
    const auto f1 = Render(pal, 1, PixelLayout::Planar422);
    const auto f2 = Render(pal, 2, PixelLayout::Planar422);
    // Offset of the first row below the bars. The first plane of Planar422 is luma at one byte a
    // pixel, so ending at 720 * 576 keeps chroma out of the comparison.
    const std::size_t band = std::size_t{pal.BarsHeight()} * 720;
    EXPECT_FALSE(std::equal(f1.begin() + band, f1.begin() + 720 * 576, f2.begin() + band));
    EXPECT_NE(std::count(f1.begin() + band, f1.begin() + 720 * 576, TestPicture::kWhite.y), 0);
}

TEST(TestTone, FrequencyPerChannelAndSeamlessJoins) {
    EXPECT_EQ(TestTone(0).FrequencyHz(), 400u);
    EXPECT_EQ(TestTone(3).FrequencyHz(), 700u);
    const TestTone tone(2);
    std::vector<std::int16_t> whole(2 * 4800);
    tone.Render(0, 48000, 2, whole);
    std::vector<std::int16_t> first(2 * 1000), second(2 * 3800);
    tone.Render(0, 48000, 2, first);
    // The start position counts sample frames, not values: the first part held 2000 values for two
    // channels, so the second begins at 1000. A wrong unit would break the wave at the join.
    tone.Render(1000, 48000, 2, second);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, whole);
    // 600 Hz for 0.1 s: 60 rising zero crossings on the left channel.
    int rising = 0;
    for (std::size_t i = 2; i < whole.size(); i += 2) {
        rising += whole[i - 2] < 0 && whole[i] >= 0;
    }
    // Allows one either way, since a crossing on the edge of the buffer may or may not be counted.
    EXPECT_NEAR(rising, 60, 1);
    EXPECT_EQ(*std::max_element(whole.begin(), whole.end()), TestTone::kAmplitude);
    // Three values cannot be split evenly between two channels.
    std::vector<std::int16_t> odd(3);
    EXPECT_THROW(tone.Render(0, 48000, 2, odd), std::invalid_argument);
}

TEST(SignalSource, RunsOnTheSystemClock) {
    base::VirtualClock clock;
    base::ScopedClockOverride use(clock);
    // Moves the clock off zero before the source is built, so the next check shows that frames are
    // counted from its construction.
    clock.Advance(base::Duration(5'000'000));
    SignalSource source(VideoStandard::Ntsc, 4);
    EXPECT_EQ(source.FramesBy(clock.Now()), 0u);
    clock.Advance(std::chrono::seconds(1));
    EXPECT_EQ(source.FramesBy(clock.Now()), 29u);  // 29.97 frames a second
    EXPECT_EQ(source.SamplesBy(clock.Now(), 48000), 48000u);
    source.SetStandard(VideoStandard::Pal);
    // Changing the standard keeps the start time: the second already passed is counted again at 25
    // frames.
    EXPECT_EQ(source.FramesBy(clock.Now()), 25u);
    clock.Advance(std::chrono::hours(30));
    EXPECT_EQ(source.FramesBy(clock.Now()), 25u * (30 * 3600 + 1));
    source.Tune(9);
    EXPECT_EQ(source.Picture().Channel(), 9u);
    EXPECT_EQ(source.Tone().FrequencyHz(), 1300u);
}

TEST(SignalSource, CaptionsCarryTheChannelWithOddParity) {
    const SignalSource source(VideoStandard::Ntsc, 7);
    std::string text;
    for (std::uint64_t i = 0; i < 5; ++i) {
        // Two characters go out per frame and the text is five long, so it straddles the pairs and
        // repeats only after five frames.
        for (std::uint8_t b : source.CaptionPair(i)) {
            EXPECT_EQ(std::popcount(b) % 2, 1);
            text += static_cast<char>(b & 0x7F);
        }
    }
    EXPECT_EQ(text, "CH07 CH07 ");
}

TEST(SignalSource, AFollowingSourceShowsWhatItsChannelShows) {
    ChannelSignal now{PictureKind::Station, Station{175250000, standard::kNtscM, 7}};
    SignalSource source(VideoStandard::Ntsc, 3);
    // The callback holds now by reference, so later assignments to it reach the source without
    // another Follow call.
    source.Follow([&now] { return now; });
    EXPECT_EQ(source.Channel(), 7u);
    EXPECT_EQ(source.Picture().BarColour(0), TestPicture(VideoStandard::Ntsc, 7).BarColour(0));
    EXPECT_EQ(source.CaptionPair(0)[0], WithOddParity('C'));

    now = {PictureKind::NoSignal, std::nullopt};
    EXPECT_EQ(source.Picture().BarColour(3), TestPicture::kBlack);
    EXPECT_EQ(source.Picture().TextLine(0, 0), "NO SIGNAL");
    // Filled with ones, so silence has to be written and not merely left in place.
    std::vector<std::int16_t> pcm(96, 1);
    source.RenderAudio(0, 48000, 2, pcm);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](std::int16_t v) { return v == 0; }));
    // 0x80 is a zero character with its parity bit set: the caption stream goes on, but carries
    // nothing.
    EXPECT_EQ(source.CaptionPair(0), (std::array<std::uint8_t, 2>{0x80, 0x80}));

    // The line input sounds whatever the picture shows.
    for (PictureKind kind : {PictureKind::NoSignal, PictureKind::Station}) {
        now = {kind, Station{175250000, standard::kNtscM, 7}, SoundKind::LineInput};
        // Both renderings start at position 5; different positions would give different samples of
        // the same tone.
        std::vector<std::int16_t> line(96), expected(96);
        source.RenderAudio(5, 48000, 2, line);
        TestTone::LineInput().Render(5, 48000, 2, expected);
        EXPECT_EQ(line, expected);
        EXPECT_NE(TestTone::LineInput().FrequencyHz(), TestTone(7).FrequencyHz());
    }

    now = {PictureKind::Input3, std::nullopt};
    EXPECT_EQ(source.Picture().TextLine(0, 0), "INPUT 3");
    EXPECT_NE(source.Picture().BarColour(0), TestPicture(VideoStandard::Ntsc, 7).BarColour(0));
    // An empty callback ends the following, and channel 3 from the constructor is back, untouched
    // by what was followed.
    source.Follow({});
    EXPECT_EQ(source.Channel(), 3u);
}

}  // namespace
}  // namespace hardware
