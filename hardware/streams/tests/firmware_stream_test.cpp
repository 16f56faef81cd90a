/*
 * Drives FirmwareStream from the host's side on a virtual clock and checks what arrives in host
 * memory. HostSet puts buffers on the bus, Feed writes input for routed streams, and Run advances
 * the clock, gathers the bytes each output-done event announces and hands the buffer back. The
 * gathered bytes are then compared with the signal source's own rendering or given to a media
 * probe. Two tests need no stream: one sends a packed frame through RawPlaneAssembler, the other
 * parses create payloads.
 */
#include "hardware/streams/firmware_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hardware/board/raw_vbi.h"
#include "hardware/media/testing/ffmpeg_tools.h"
#include "hardware/streams/raw_planes.h"
#include "hardware/streams/stream_wire.h"
#include "platform/kernel/dma.h"

namespace hardware {
namespace {

namespace sw = stream_wire;
namespace cw = stream_wire::create;
namespace od = stream_wire::output_done;
using namespace std::chrono_literals;

// Host buffers of one set, entered into the bus map as the driver's common buffers would be.
struct HostSet {
    // Sized once before mapping and not resized afterwards, because Map is given the address of
    // each vector's data.
    std::vector<std::vector<std::uint8_t>> buffers;
    BufferSetView view;

    HostSet(std::uint32_t count, std::uint32_t size) {
        view.count = count;
        view.size = size;
        buffers.resize(count, std::vector<std::uint8_t>(size));
        for (std::uint32_t i = 0; i < count; ++i) {
            // view.bus has 16 entries, so a set can have at most 16 buffers.
            view.bus[i] = kernel::DmaBus::Map(buffers[i].data(), size);
        }
    }
    // This body runs before the members are destroyed, so the bus entries go before the memory
    // behind them. The tests declare their sets ahead of the stream, which makes the stream go
    // first of all.
    ~HostSet() {
        for (std::uint32_t i = 0; i < view.count; ++i) {
            kernel::DmaBus::Unmap(view.bus[i]);
        }
    }
};

struct Event {
    std::uint32_t index;
    std::vector<std::uint32_t> payload;
    // Takes a byte offset as stream_wire gives it: 0x1C reads payload[7].
    std::uint32_t Word(std::uint32_t offset) const { return payload[offset / 4]; }
};

class FirmwareStreamTest : public ::testing::Test {
  protected:
    // The member order matters: the clock must outlive the override that takes it, and the source
    // is built with the override already in place.
    base::VirtualClock clock;
    base::ScopedClockOverride useClock{clock};
    SignalSource source{VideoStandard::Ntsc, 3};

    StreamRequest EncoderRequest(std::uint32_t outputFlags) {
        StreamRequest r;
        r.form = cw::kFormEncoder;
        r.outputFlags = outputFlags;
        // Run expects this handle in each event, so a test that changes it has to change Run too.
        r.hostHandle = 0x1234;
        r.videoBitrate = 4'000'000;
        r.frameRate = 30;
        r.width = 720;
        r.height = 480;
        r.audioBitrate = 192'000;
        r.audioSampleRate = 48'000;
        r.audioChannels = 2;
        return r;
    }

    // Runs the stream on the clock, taking every announced buffer out of host memory and giving it back.
    // Returns the bytes per channel.
    std::array<std::vector<std::uint8_t>, 4> Run(FirmwareStream& s, std::array<HostSet*, 4> sets,
                                                 base::Duration d, std::vector<Event>* events = nullptr,
                                                 bool stop = true) {
        std::array<std::vector<std::uint8_t>, 4> out;
        std::array<bool, 4> ended{};
        // Tick calls this for each event. It plays the host: check the header words, copy the data
        // out, return the buffer.
        const auto sink = [&](std::uint32_t index, std::vector<std::uint32_t> payload) {
            Event e{index, std::move(payload)};
            EXPECT_EQ(e.index, sw::kEvtOutputDone);
            EXPECT_EQ(e.Word(od::kHandle), 0x1234u);
            const std::uint32_t code = e.Word(od::kCode);
            // Audio goes to channel 1 and VBI to channel 2. Everything else, such as multiplexed,
            // video or raw data, counts as channel 0.
            const std::uint32_t channel = code == sw::kCodeAudio ? 1 : code == sw::kCodeVbi ? 2 : 0;
            const std::uint32_t length = e.Word(od::kLength);
            const std::uint32_t buffer = e.Word(od::kBufferIndex);
            // An event without data announces the end and names no real buffer; its index 0 is
            // only a filler, and returning it could fail.
            if (length > 0) {
                HostSet& set = *sets[channel];
                EXPECT_LE(length, set.view.size);
                // The copy must come before OutputReturned, since a returned buffer may be filled
                // again.
                out[channel].insert(out[channel].end(), set.buffers[buffer].begin(),
                                    set.buffers[buffer].begin() + length);
                EXPECT_TRUE(s.OutputReturned(code, buffer));
                EXPECT_FALSE(s.OutputReturned(code, buffer));  // not the host's any more
            }
            // The flag is sticky, so an event without the end bit cannot clear it.
            ended[channel] = ended[channel] || e.Word(od::kEndOfStream) != 0;
            if (events) {
                events->push_back(std::move(e));
            }
        };
        const base::Duration until = clock.Now() + d;
        // Three seconds make 150 steps of 20 ms. Tick has to succeed in each of them, whereas its
        // result is ignored once Stop was called.
        while (clock.Now() < until) {
            clock.Advance(20ms);
            EXPECT_TRUE(s.Tick(clock.Now(), sink));
        }
        if (stop) {
            s.Stop();
            // One more second of virtual time lets queued data drain as buffers come back, and
            // gives the end event time to appear.
            for (int i = 0; i < 50; ++i) {
                clock.Advance(20ms);
                s.Tick(clock.Now(), sink);
            }
            for (std::uint32_t c = 0; c < 4; ++c) {
                // Only channels that were given a set must show an end.
                if (sets[c] != nullptr) {
                    EXPECT_TRUE(ended[c]) << "channel " << c << " never ended";
                }
            }
        }
        return out;
    }
};

TEST_F(FirmwareStreamTest, EncoderDeliversAProgramStream) {
    HostSet ch0(4, 0x10000);
    StreamRequest r = EncoderRequest(cw::kOut0Mux | cw::kOut1Mux);
    r.outputs[0] = ch0.view;
    // The first argument is the stream's own handle. Events carry hostHandle instead, which is why
    // Run looks for 0x1234.
    FirmwareStream s(0x46570001, r, source, true, nullptr);
    const auto out = Run(s, {&ch0, nullptr, nullptr, nullptr}, 3s);
    // 3 s at 4 Mbit/s come to about 1.5 MB, so this is a loose lower bound.
    ASSERT_GT(out[0].size(), 500'000u);
    // Record is the output's copy of what it delivered, so equality shows that the bytes crossed
    // the bus complete and in order. It holds only while the total stays below kRecordLimit.
    EXPECT_EQ(out[0], s.Output(0)->Record());
    const auto probe = testing::Probe(out[0], true);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.formatName, "mpeg");
    ASSERT_NE(probe.First("video"), nullptr);
    EXPECT_EQ(probe.First("video")->width, 720);
    EXPECT_EQ(probe.First("video")->height, 480);
    // The request says 30, and the encoded stream has the NTSC rate.
    EXPECT_EQ(probe.First("video")->frameRate, "30000/1001");
    // 3 * 29.97 is 89.91, so 88 to 91 frames pass.
    EXPECT_NEAR(probe.First("video")->frames, 3 * 29.97, 2);
    ASSERT_NE(probe.First("audio"), nullptr);
    EXPECT_EQ(probe.First("audio")->codecName, "mp2");
}

TEST_F(FirmwareStreamTest, ElementaryStreamsOnTheirOwnChannels) {
    HostSet ch0(4, 0x10000), ch1(4, 0x8000);
    // Without a multiplex, video arrives on channel 0 and audio on channel 1, each a bare stream
    // that is probed by itself.
    StreamRequest r = EncoderRequest(cw::kOut0Elementary | cw::kOut1Elementary);
    r.outputs[0] = ch0.view;
    r.outputs[1] = ch1.view;
    r.width = 352;
    r.height = 240;
    FirmwareStream s(2, r, source, false, nullptr);
    const auto out = Run(s, {&ch0, &ch1, nullptr, nullptr}, 2s);
    auto probe = testing::Probe(out[0]);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.formatName, "mpegvideo");
    EXPECT_EQ(probe.streams.at(0).width, 352);
    probe = testing::Probe(out[1]);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.streams.at(0).codecName, "mp2");
}

// Raw frames are the board's picture line for line; PCM is its tone; captions carry the channel.
TEST_F(FirmwareStreamTest, RawPcmAndCaptionOutputs) {
    // A UYVY frame takes 720 * 480 * 2 = 691200 bytes. The buffers of channel 0 must be at least
    // that large, because a unit longer than its buffer is cut.
    HostSet ch0(6, 0x100000), ch1(4, 0x8000), ch2(4, 0x8000);
    StreamRequest r = EncoderRequest(cw::kOut0Raw | cw::kOut1Raw | cw::kOut2InUse);
    r.outputs[0] = ch0.view;
    r.outputs[1] = ch1.view;
    r.outputs[2] = ch2.view;
    std::vector<Event> events;
    FirmwareStream s(3, r, source, true, nullptr);
    const auto out = Run(s, {&ch0, &ch1, &ch2, nullptr}, 500ms, &events);
    // 500 ms span about 15 frames; ten are enough here, and the next check demands that no frame
    // is partial.
    ASSERT_GE(out[0].size(), 691'200u * 10);
    EXPECT_EQ(out[0].size() % 691'200, 0u);
    std::vector<std::uint8_t> frame(691'200);
    source.RenderFrame(source.FramesBy(base::Duration::zero()), PixelLayout::Uyvy, frame);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out[0].begin()));
    // PCM: 48 kHz stereo 16-bit, the tone of channel 3.
    std::vector<std::int16_t> tone(4800 * 2);
    // 4800 stereo pairs are 100 ms of sound, so the first 19200 bytes of the output are compared.
    source.RenderAudio(0, 48'000, 2, tone);
    ASSERT_GE(out[1].size(), tone.size() * 2);
    EXPECT_EQ(std::memcmp(out[1].data(), tone.data(), tone.size() * 2), 0);
    // VBI: lines 10-21 of each field, line 21 of the first field with the caption pair.
    ASSERT_GE(out[2].size(), 4 * raw_vbi::kFieldBytes);
    EXPECT_EQ(out[2].size() % raw_vbi::kFieldBytes, 0u);
    const std::vector<std::uint8_t> first(out[2].begin(), out[2].begin() + raw_vbi::kFieldBytes);
    const std::vector<std::uint8_t> second(out[2].begin() + raw_vbi::kFieldBytes,
                                           out[2].begin() + 2 * raw_vbi::kFieldBytes);
    // Units alternate between fields, and only the first field of a frame has a caption to slice.
    // The third unit thus belongs to the next frame and must hold the pair of the following frame
    // number.
    EXPECT_EQ(raw_vbi::Slice(first), source.CaptionPair(source.FramesBy(base::Duration::zero())));
    EXPECT_EQ(raw_vbi::Slice(second), std::nullopt);
    const std::vector<std::uint8_t> third(out[2].begin() + 2 * raw_vbi::kFieldBytes,
                                          out[2].begin() + 3 * raw_vbi::kFieldBytes);
    EXPECT_EQ(raw_vbi::Slice(third), source.CaptionPair(source.FramesBy(base::Duration::zero()) + 1));
    std::size_t firstFields = 0, vbiEvents = 0;
    for (const Event& e : events) {
        // An end event without data is no VBI unit and would upset the ratio checked below.
        if (e.Word(sw::output_done::kCode) == sw::kCodeVbi && e.Word(sw::output_done::kLength) != 0) {
            ++vbiEvents;
            firstFields += (e.Word(sw::output_done::kResultFlags) & 0x20000) != 0;
        }
    }
    EXPECT_EQ(firstFields * 2, vbiEvents) << "every other VBI unit is a first field";
}

TEST_F(FirmwareStreamTest, FieldSequentialRawFrames) {
    HostSet ch0(6, 0x100000);
    StreamRequest r = EncoderRequest(cw::kOut0Raw);
    r.optionFlags = cw::kOptFieldSequential;
    r.outputs[0] = ch0.view;
    FirmwareStream s(4, r, source, true, nullptr);
    const auto out = Run(s, {&ch0, nullptr, nullptr, nullptr}, 100ms);
    // Each line takes 1536 bytes in this layout, of which 1440 are pixels, so a frame is 737280
    // bytes and fits the buffer.
    ASSERT_GE(out[0].size(), 480u * 1536);
    std::vector<std::uint8_t> frame(691'200);
    source.RenderFrame(0, PixelLayout::Uyvy, frame);
    // Line 1 (field 2, line 0) sits at the start of the second field.
    EXPECT_TRUE(std::equal(frame.begin() + 1440, frame.begin() + 2880, out[0].begin() + 240 * 1536));
    EXPECT_TRUE(std::equal(frame.begin() + 2880, frame.begin() + 4320, out[0].begin() + 1536));
}

// Packs a 4:2:2 planar frame into the chip's chunk layout, as the driver's conversion does.
std::vector<std::uint8_t> PackChunk(const std::vector<std::uint8_t>& planar, std::uint32_t height,
                                    bool second) {
    const std::uint32_t pairs = height / 2;
    // A line pair needs two luma lines of 1024 bytes and four chroma lines of 512, together 4096.
    // The vector starts zeroed, so the gaps between samples stay zero.
    std::vector<std::uint8_t> out(std::size_t{pairs} * 4096);
    const std::size_t lumaPlane = 720u * height, chromaPlane = 360u * height;
    for (std::uint32_t field = 0; field < 2; ++field) {
        for (std::uint32_t i = 0; i < pairs; ++i) {
            // Field 0 takes the even rows and field 1 the odd ones: i = 3 in field 1 is row 7.
            const std::size_t row = 2 * i + field;
            // Each field stores luma, then U, then V, and the second field begins at pairs * 2048.
            // For 480 lines that is byte 491520 of a 983040-byte chunk.
            std::uint8_t* luma = out.data() + (field ? pairs * 2048 : 0) + i * 1024;
            std::uint8_t* u = out.data() + (field ? pairs * 3072 : pairs * 1024) + i * 512;
            std::uint8_t* v = out.data() + (field ? pairs * 3584 : pairs * 1536) + i * 512;
            for (std::uint32_t k = 0; k < 720; ++k) {
                luma[RawPlaneAssembler::SampleOffset(second, k)] = planar[row * 720 + k];
            }
            // Chroma has half the samples per line but uses the same offset function as luma.
            for (std::uint32_t k = 0; k < 360; ++k) {
                u[RawPlaneAssembler::SampleOffset(second, k)] = planar[lumaPlane + row * 360 + k];
                v[RawPlaneAssembler::SampleOffset(second, k)] =
                    planar[lumaPlane + chromaPlane + row * 360 + k];
            }
        }
    }
    return out;
}

TEST(RawPlaneAssembler, RoundTripOfBothGenerationsAcrossChunks) {
    const TestPicture picture(VideoStandard::Ntsc, 5);
    std::vector<std::uint8_t> planar(FrameBytes(PixelLayout::Planar422, 720, 480));
    picture.Render(7, PixelLayout::Planar422, planar);
    for (const bool second : {false, true}) {
        const auto packed = PackChunk(planar, 480, second);
        RawPlaneAssembler a(second, 480);
        int frames = 0;
        std::vector<std::uint8_t> got;
        // A whole frame in one chunk.
        a.Take(packed, [&](std::span<const std::uint8_t> f) {
            ++frames;
            got.assign(f.begin(), f.end());
        });
        EXPECT_EQ(frames, 1);
        EXPECT_EQ(got, planar);
        // After the last of the 240 pairs the position is back at 0, ready for the next frame.
        EXPECT_EQ(a.LineIndex(), 0u);
    }
}

class RoutedStreamTest : public FirmwareStreamTest {
  protected:
    // Keeps the encoder's output settings and changes only the form. Each test adds its own input
    // set.
    StreamRequest RoutedRequest() {
        StreamRequest r = EncoderRequest(cw::kOut0Mux | cw::kOut1Mux);
        r.form = cw::kFormRouted;
        return r;
    }
    // Writes `data` through the input set as the driver would: one buffer at a time.
    static void Feed(FirmwareStream& s, HostSet& in, const std::vector<std::uint8_t>& data,
                     std::uint32_t code) {
        // Buffers are reused in turn without waiting for an input-done event, so Feed relies on
        // Input being finished with a buffer when it returns.
        std::uint32_t index = 0;
        for (std::size_t at = 0; at < data.size(); at += in.view.size) {
            // The last piece may be shorter than a buffer, and its true length goes into the
            // message.
            const std::size_t n = std::min<std::size_t>(in.view.size, data.size() - at);
            std::memcpy(in.buffers[index].data(), data.data() + at, n);
            ASSERT_TRUE(s.Input(code, index, static_cast<std::uint32_t>(n), false));
            index = (index + 1) % in.view.count;
        }
        // The end travels in a message of its own with no bytes, so it works for any data length.
        ASSERT_TRUE(s.Input(code, 0, 0, true));
    }
};

TEST_F(RoutedStreamTest, TranscodesWhatTheHostWrites) {
    // Size and rate differ from the requested output on purpose: 352x288 at 25 frames per second
    // has to come out 720 wide at 30000/1001.
    const auto input = testing::MakeWithFfmpeg(
        "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=800:sample_rate=48000 -t 2 "
        "-c:v mpeg2video -b:v 2M -c:a mp2 -f vob");
    HostSet in(4, 0x10000), ch0(4, 0x10000);
    StreamRequest r = RoutedRequest();
    r.inputs[0] = in.view;
    r.outputs[0] = ch0.view;
    FirmwareStream s(5, r, source, true, nullptr);
    Feed(s, in, input, sw::kInCodeVideo);
    EXPECT_EQ(s.InputBytes(), input.size());
    // Bad inputs are refused without effect.
    EXPECT_FALSE(s.Input(sw::kInCodeVideo, 4, 16, false));
    // One byte more than a buffer holds; the index 4 above was likewise one past the last of four.
    EXPECT_FALSE(s.Input(sw::kInCodeVideo, 0, 0x10001, false));
    // Run is told not to stop the stream, because Feed has already sent the end of the input.
    const auto out = Run(s, {&ch0, nullptr, nullptr, nullptr}, 2s, nullptr, false);
    const auto probe = testing::Probe(out[0], true);
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_NE(probe.First("video"), nullptr);
    EXPECT_EQ(probe.First("video")->width, 720);
    EXPECT_EQ(probe.First("video")->frameRate, "30000/1001");
    // Two seconds of input give about 60 frames at the output rate, although only 50 went in.
    EXPECT_NEAR(probe.First("video")->frames, 60, 2);
    EXPECT_NE(probe.First("audio"), nullptr);
}

TEST_F(RoutedStreamTest, EncodesRawInputInTheChipLayout) {
    // A buffer holds 120 line pairs. A 480-line frame has 240, so it spans two buffers and the
    // assembler must carry its position from one to the next.
    HostSet in(4, 120 * 4096), ch0(4, 0x10000);
    StreamRequest r = RoutedRequest();
    r.inputFlags = cw::kInRaw;
    r.inHeight = 480;
    r.inputs[0] = in.view;
    r.outputs[0] = ch0.view;
    FirmwareStream s(6, r, source, true, nullptr);
    const TestPicture picture(VideoStandard::Ntsc, 1);
    std::vector<std::uint8_t> planar(FrameBytes(PixelLayout::Planar422, 720, 480));
    std::vector<std::uint8_t> all;
    for (int f = 0; f < 30; ++f) {
        picture.Render(f, PixelLayout::Planar422, planar);
        const auto packed = PackChunk(planar, 480, true);
        all.insert(all.end(), packed.begin(), packed.end());
    }
    Feed(s, in, all, sw::kInCodeRaw);
    // Thirty frames would play for about a second, yet 200 ms of clock time must deliver them all:
    // the test expects routed input not to be paced by the clock.
    const auto out = Run(s, {&ch0, nullptr, nullptr, nullptr}, 200ms, nullptr, false);
    EXPECT_EQ(s.Pictures(), 30u);
    const auto probe = testing::Probe(out[0], true);
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_NE(probe.First("video"), nullptr);
    EXPECT_EQ(probe.First("video")->frames, 30);
}

TEST_F(FirmwareStreamTest, UpdatesRestartTheEncoderAndRefuseWhatCannotBeEncoded) {
    HostSet ch0(4, 0x10000);
    StreamRequest r = EncoderRequest(cw::kOut0Mux | cw::kOut1Mux);
    r.outputs[0] = ch0.view;
    FirmwareStream s(7, r, source, true, nullptr);
    Run(s, {&ch0, nullptr, nullptr, nullptr}, 500ms, nullptr, false);
    // 200 words reach past the stop word, which is at byte 0x2E8, or index 186.
    std::vector<std::uint32_t> update(800 / 4);
    update[sw::update::kChanges / 4] = sw::update::kChangeAudioBitrate;
    update[sw::update::kAudioBitrate / 4] = 128'000;
    EXPECT_TRUE(s.Update(update));
    EXPECT_EQ(s.Request().audioBitrate, 128'000u);
    // The change word is overwritten rather than or-ed, so each update asks for one change while
    // older values remain in the payload.
    update[sw::update::kChanges / 4] = sw::update::kChangeSampleRate;
    update[sw::update::kSampleRate / 4] = 11'025;
    EXPECT_FALSE(s.Update(update));
    // A refused update must leave the request as it was.
    EXPECT_EQ(s.Request().audioSampleRate, 48'000u);
    update[sw::update::kChanges / 4] = sw::update::kChangeStop;
    update[sw::update::kStop / 4] = 1;
    EXPECT_TRUE(s.Update(update));
    EXPECT_TRUE(s.Stopping());
    // The bit rate change and the stop count; the refused sample rate does not.
    EXPECT_EQ(s.Updates(), 2u);
}

TEST(StreamRequest, RefusesMalformedCreates) {
    std::vector<std::uint32_t> payload(sw::create::kPayloadBytes / 4);
    std::string why;
    // With all other words zero this is the smallest create the parser takes, and the base for the
    // broken ones below.
    payload[cw::kForm / 4] = cw::kFormEncoder;
    EXPECT_TRUE(StreamRequest::Parse(payload, &why).has_value());
    // One more than kSetMaxBuffers; the message has to name the count.
    payload[cw::kSetOutput0 / 4] = 17;
    EXPECT_FALSE(StreamRequest::Parse(payload, &why).has_value());
    EXPECT_NE(why.find("17"), std::string::npos);
    // The count is repaired first, so that the unknown form 9 is the only reason left to refuse.
    payload[cw::kSetOutput0 / 4] = 0;
    payload[cw::kForm / 4] = 9;
    EXPECT_FALSE(StreamRequest::Parse(payload, &why).has_value());
    EXPECT_FALSE(StreamRequest::Parse(std::span(payload).first(10), &why).has_value());
}

}  // namespace
}  // namespace hardware
