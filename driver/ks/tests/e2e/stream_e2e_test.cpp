// The encoder and the transcoder end to end through the device host's socket door, with ffprobe reading what
// came out; chip commands from user mode; a power cycle through the host's administration; and a client that
// dies while it streams.

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "driver/chip/bus/gpio_block.h"
#include "driver/chip/core/gpio_state.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/i2c_state.h"
#include "driver/ks/analog_properties.h"
#include "driver/ks/capture_pins.h"
#include "driver/ks/data_ranges.h"
#include "driver/ks/device_control.h"
#include "driver/ks/encoder_store.h"
#include "driver/ks/filter_descriptors.h"
#include "driver/ks/tests/e2e/door_fixture.h"
#include "hardware/board/board_model.h"
#include "hardware/board/firmware_tuner_model.h"
#include "hardware/chip/gpio_model.h"
#include "hardware/media/testing/ffmpeg_tools.h"

namespace zq2avs {
namespace {

using devhost::DevInst;
using devhost::Handle;
using testing::StreamPin;
namespace hwt = hardware::testing;

// Drives the driver as a user program would: open a filter, create a pin, run it, exchange frames
// through shared slots, then stop and close. The fixture adds a card for each test, and the output
// collected in a byte vector is handed to ffprobe, so the checks rest on the stream itself as well
// as on status codes. Several tests also look behind the door, at the simulated card's models, the
// driver's state and its pool counts, to see what a request really caused. Counters and transfer
// logs are sampled or cleared just before the action they are meant to measure.
constexpr ULONG kMpegOutPin = 2;
// Pins 0 and 6 both accept the program stream range, so one MpegPsRange format opens the
// transcoder's input and its output.
constexpr ULONG kTcPsIn = 0;
constexpr ULONG kTcPsOut = 6;

struct MpegFormat {
    KSDATAFORMAT header;
    KS_MPEGVIDEOINFO2 info;
};
// The format crosses the door as raw bytes, so its layout must be exact: 64 bytes of header and
// 136 of video info make 200, with no padding between them.
static_assert(sizeof(MpegFormat) == 200);

// Turns a range the pin offers into a concrete format by copying its header and video info.
// FormatSize is rewritten to 200, the size of what is actually sent, whatever size the range
// carried.
MpegFormat FormatOf(const KS_DATARANGE_MPEG2_VIDEO& range) {
    MpegFormat f{};
    f.header = range.DataRange;
    f.header.FormatSize = sizeof f;
    f.info = range.VideoInfoHeader;
    return f;
}

// What ffprobe prints for `entries` of a file, one value a line.
std::vector<std::string> ProbeEntries(const hwt::TempFile& file, const std::string& entries) {
    // The output options strip section lines and key names, so a bit rate arrives as plain 4000000
    // and a picture type as I. The quotes keep a path with spaces in one piece.
    const std::string command = "ffprobe -v error -select_streams v:0 " + entries +
                                " -of default=noprint_wrappers=1:nokey=1 '" + file.Path().string() + "'";
    // If the pipe cannot be opened the result is simply empty, and ffprobe's exit status is not
    // looked at. Callers therefore have to check that they got lines before indexing them.
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::string> lines;
    // fgets takes at most 255 characters at a time, so a longer line would come back as several
    // entries. The values asked for here are far shorter.
    char line[256];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
            s.pop_back();
        }
        lines.push_back(s);
    }
    if (pipe) {
        ::pclose(pipe);
    }
    return lines;
}

// Fixture for the streaming tests: a fresh card on top of the door fixture, and a read loop that
// keeps a pin supplied with buffers.
class StreamDoorTest : public testing::DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        card = AddCard();
    }
    // Reads the pin into `bytes` through `slots` reads kept in flight, until `enough` or a frame ends the
    // stream; false when a read failed or the wait gave up.
    bool Drain(StreamPin& pin, std::vector<std::uint8_t>& bytes, const std::function<bool()>& enough,
               bool* ended = nullptr) {
        // Reads wait here in the order they were started. Taking them from the front keeps the
        // collected bytes in stream order. The pin needs at least one slot, since front() on an
        // empty queue is undefined.
        std::deque<std::shared_ptr<testing::FrameEnd>> reads;
        for (std::uint32_t slot = 0; slot < pin.slots->Count(); ++slot) {
            reads.push_back(client->Start(pin, slot, false));
        }
        // The condition is tested between frames, so the bytes can overshoot the caller's limit by
        // part of a frame. On a normal return one read per slot is still in flight, and the caller
        // ends them by stopping the pin.
        while (!enough()) {
            auto next = reads.front();
            reads.pop_front();
            if (!client->Finish(*next) || next->status != STATUS_SUCCESS) {
                return false;
            }
            // The data must be copied out before the slot is started again below, because the next
            // read uses the same slot.
            const auto data = client->Data(pin, *next);
            bytes.insert(bytes.end(), data.begin(), data.end());
            // Tested after the append, so bytes that arrive in the same frame as the end flag are
            // kept. The flag behind `ended` is only ever set to true here; the caller initialises
            // it to false.
            if (next->header.optionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) {
                if (ended) {
                    *ended = true;
                }
                return true;
            }
            reads.push_back(client->Start(pin, next->header.slot, false));
        }
        return true;
    }
    // The device instance AddCard returned. Tests open filters on it, find the simulated card with
    // it, and write it as the number in administration commands.
    DevInst card = 0;
};

TEST_F(StreamDoorTest, EncoderSettingsMadeStoppedAreWhatFfprobeReads) {
    const Handle encoder = client->Open(card, kKindEncoder);
    struct Setting {
        const GUID& set;
        ULONG value;
    };
    const Setting settings[] = {{KSPROPSETID_Zq2Bitrate, 4000000},
                                {KSPROPSETID_Zq2VideoWidth, 480},
                                {KSPROPSETID_Zq2VideoHeight, 480},
                                {KSPROPSETID_Zq2GopN, 0x300},  // N code 3: twelve pictures
                                {KSPROPSETID_Zq2AudioBitrate, 192000}};
    for (const Setting& s : settings) {
        ULONG value = s.value;
        ASSERT_EQ(client->Word(encoder, s.set, 0, KSPROPERTY_TYPE_SET, &value), STATUS_SUCCESS);
        // Cleared between the set and the get, so the comparison sees the driver's answer and not
        // the value the test just sent.
        value = 0;
        ASSERT_EQ(client->Word(encoder, s.set, 0, KSPROPERTY_TYPE_GET, &value), STATUS_SUCCESS);
        EXPECT_EQ(value, s.value);
    }
    // The encoder filter's all-settings image is its audio block.
    TranscoderParams image{};
    KSPROPERTY request{CODECAPI_ALLSETTINGS, 0, KSPROPERTY_TYPE_GET};
    const auto got =
        door->ioctl(encoder, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&request), sizeof request},
                    {reinterpret_cast<UCHAR*>(&image), sizeof image});
    ASSERT_EQ(got.status, STATUS_SUCCESS);
    EXPECT_EQ(got.information, sizeof image);
    // This rate was set through its own property above, so finding it here shows that the image
    // reflects individually made settings.
    EXPECT_EQ(image.audioBitrate, 192000u);

    StreamPin mpeg;
    ASSERT_EQ(client->CreateStreamPin(encoder, kMpegOutPin, FormatOf(EncoderMpegPsRange), mpeg, 4),
              STATUS_SUCCESS);
    ASSERT_EQ(client->Run(mpeg.pin), STATUS_SUCCESS);
    std::vector<std::uint8_t> bytes;
    // About a second of pictures at this rate.
    ASSERT_TRUE(Drain(mpeg, bytes, [&] { return bytes.size() >= 520000; }));
    EXPECT_EQ(client->SetState(mpeg.pin, KSSTATE_STOP), STATUS_SUCCESS);
    door->close(mpeg.pin);
    door->close(encoder);

    hwt::TempFile file(".mpg");
    file.Write(bytes);
    const hwt::ProbeResult probe = hwt::ProbeFile(file.Path());
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.formatName, "mpeg");
    const hwt::ProbedStream* video = probe.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codecName, "mpeg2video");
    EXPECT_EQ(video->width, 480);
    EXPECT_EQ(video->height, 480);
    const auto rate = ProbeEntries(file, "-show_entries stream=bit_rate");
    ASSERT_FALSE(rate.empty());
    EXPECT_EQ(rate[0], "4000000");
    // Intra pictures twelve pictures apart.
    const auto types = ProbeEntries(file, "-show_entries frame=pict_type");
    std::vector<std::size_t> intra;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (types[i] == "I") {
            intra.push_back(i);
        }
    }
    // With fewer than two intra pictures the loop below would compare nothing and pass.
    ASSERT_GE(intra.size(), 2u) << types.size() << " pictures";
    for (std::size_t i = 1; i < intra.size(); ++i) {
        EXPECT_EQ(intra[i] - intra[i - 1], 12u);
    }
}

TEST_F(StreamDoorTest, TranscoderTakesAProgramStreamToItsEnd) {
    const auto input = hwt::MakeWithFfmpeg(
        "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=600:sample_rate=48000 -t 1 "
        "-c:v mpeg2video -b:v 2M -c:a mp2 -f vob");
    const Handle transcoder = client->Open(card, kKindTranscoder);
    StreamPin in, out;
    ASSERT_EQ(client->CreateStreamPin(transcoder, kTcPsIn, FormatOf(MpegPsRange), in, 4), STATUS_SUCCESS);
    ASSERT_EQ(client->CreateStreamPin(transcoder, kTcPsOut, FormatOf(MpegPsRange), out, 4), STATUS_SUCCESS);
    // The input may run first because the transcoder queues nothing until an output starts the
    // stream; frames written earlier just wait.
    ASSERT_EQ(client->Run(in.pin), STATUS_SUCCESS);
    ASSERT_EQ(client->Run(out.pin), STATUS_SUCCESS);

    // Writes in slot-sized pieces, then an empty frame with the end of the stream; each slot is reused once
    // its frame is back.
    const std::size_t piece = in.slots->SlotSize();
    // One entry per input slot. A null entry is a slot not used yet, one that is not done belongs
    // to the driver, and a done one may be filled again.
    std::vector<std::shared_ptr<testing::FrameEnd>> writes(in.slots->Count());
    std::size_t at = 0;
    bool endSent = false;
    std::vector<std::uint8_t> bytes;
    bool ended = false;
    std::deque<std::shared_ptr<testing::FrameEnd>> reads;
    for (std::uint32_t slot = 0; slot < out.slots->Count(); ++slot) {
        reads.push_back(client->Start(out, slot, false));
    }
    // Writing and reading advance in one polled condition, so a full input never keeps the output
    // from being read. The condition also returns true on a failed frame, to stop waiting at once;
    // `finished` alone therefore does not mean success.
    const bool finished = client->Await([&] {
        for (std::uint32_t slot = 0; slot < writes.size() && !endSent; ++slot) {
            if (writes[slot] && !writes[slot]->done) {
                continue;
            }
            if (writes[slot] && writes[slot]->status != STATUS_SUCCESS) {
                ADD_FAILURE() << "write refused " << std::hex << writes[slot]->status;
                return true;
            }
            if (at < input.size()) {
                // The last piece may be short: with slots of 65536 and an input of 150000 the
                // pieces are 65536, 65536 and 18928 bytes.
                const std::size_t n = std::min(piece, input.size() - at);
                writes[slot] = client->Start(in, slot, true, std::span(input).subspan(at, n));
                at += n;
            } else {
                // Reached once the whole input is handed over. Setting endSent closes the loop, so
                // no frame follows the end of the stream.
                writes[slot] = client->Start(in, slot, true, {}, KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM);
                endSent = true;
            }
        }
        // Only the oldest read is examined. A later one that is already done waits its turn, or
        // its bytes would be appended out of order.
        while (!reads.empty() && reads.front()->done) {
            auto r = reads.front();
            reads.pop_front();
            if (r->status != STATUS_SUCCESS) {
                ADD_FAILURE() << "read failed " << std::hex << r->status;
                return true;
            }
            const auto data = client->Data(out, *r);
            bytes.insert(bytes.end(), data.begin(), data.end());
            if (r->header.optionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) {
                ended = true;
                return true;
            }
            reads.push_back(client->Start(out, r->header.slot, false));
        }
        return false;
    });
    ASSERT_TRUE(finished);
    // Tells a real end of stream from the early exits on a failed read or write, which leave this
    // false.
    EXPECT_TRUE(ended);
    EXPECT_EQ(at, input.size());
    for (Handle pin : {out.pin, in.pin}) {
        EXPECT_EQ(client->SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
        door->close(pin);
    }
    door->close(transcoder);
    const hwt::ProbeResult probe = hwt::Probe(bytes, true);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.formatName, "mpeg");
    const hwt::ProbedStream* video = probe.First("video");
    ASSERT_NE(video, nullptr);
    // One second at 25 pictures a second makes 25, so the bound tolerates a few missing at the
    // edges.
    EXPECT_GE(video->frames, 20);
}

// ---- Chip commands from user mode

std::vector<UCHAR> Block(ULONG command, ULONG bytes) {
    // The vector starts zeroed, so fields a test does not Put are zero. The status is preset to
    // pending, which means any other status read back was written by the driver. `bytes` must be
    // at least the size of the common header.
    std::vector<UCHAR> b(bytes);
    chip::HalCommandBlock h{};
    h.size = bytes;
    h.command = command;
    h.status = chip::HAL_STATUS_PENDING;
    h.timeoutMs = 0xFFFFFFFF;
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}
// Copies by memcpy because the offset into a byte vector carries no alignment promise. Nothing
// checks the bounds: offset plus four must lie inside the block.
void Put(std::vector<UCHAR>& b, std::size_t offset, ULONG v) {
    std::memcpy(b.data() + offset, &v, sizeof v);
}
ULONG Get(const std::vector<UCHAR>& b, std::size_t offset) {
    ULONG v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

TEST_F(StreamDoorTest, ChipCommandsAnswerAsTheHardwareDoes) {
    const Handle capture = client->Open(card, kKindCapture);
    hardware::BoardDevice* decoder = Host().card(card)->Board().Decoder(0);
    ASSERT_NE(decoder, nullptr);

    // A two-byte read of the decoder.
    std::vector<UCHAR> i2c = Block(chip::HAL_CMD_I2C, kI2cBlockBytes);
    Put(i2c, offsetof(chip::I2cCommandBlock, length), 2);
    Put(i2c, offsetof(chip::I2cCommandBlock, direction), 0);
    // The address goes in the upper seven bits, so 0x21 becomes 0x42. Bit 0 stays clear, as the
    // direction has its own field.
    Put(i2c, offsetof(chip::I2cCommandBlock, address), std::uint32_t{decoder->Address()} << 1);
    Put(i2c, offsetof(chip::I2cCommandBlock, bus), decoder->Bus());
    Put(i2c, offsetof(chip::I2cCommandBlock, start), 1);
    Put(i2c, offsetof(chip::I2cCommandBlock, stop), 1);
    // Drops transfers made while the card started, so the count of one below belongs to this
    // command.
    decoder->ClearTransfers();
    // The input is empty and the block travels as the output buffer, which the driver rewrites in
    // place with status and data.
    auto r = door->ioctl(capture, IOCTL_HAL_COMMAND, {}, i2c);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(Get(i2c, offsetof(chip::HalCommandBlock, status)), static_cast<ULONG>(chip::HAL_STATUS_DONE));
    ASSERT_EQ(decoder->Transfers().size(), 1u);
    const hardware::I2cTransfer& t = decoder->Transfers()[0];
    EXPECT_EQ(t.direction, hardware::I2cDirection::Read);
    ASSERT_EQ(t.bytes.size(), 2u);
    // Compared with what the model put on the bus rather than with fixed values, so the test does
    // not depend on the decoder's register contents.
    EXPECT_EQ(i2c[offsetof(chip::I2cCommandBlock, data)], t.bytes[0]);
    EXPECT_EQ(i2c[offsetof(chip::I2cCommandBlock, data) + 1], t.bytes[1]);

    // The GPIO levels, as the chip's register holds them.
    std::vector<UCHAR> gpio = Block(chip::HAL_CMD_GPIO, kGpioBlockBytes);
    Put(gpio, offsetof(chip::GpioCommandBlock, operation), chip::kGpioReadLevels);
    Put(gpio, offsetof(chip::GpioCommandBlock, mask), 0xFFFFFFFF);
    r = door->ioctl(capture, IOCTL_HAL_COMMAND, {}, gpio);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(Get(gpio, offsetof(chip::HalCommandBlock, status)), static_cast<ULONG>(chip::HAL_STATUS_DONE));
    EXPECT_EQ(Get(gpio, offsetof(chip::GpioCommandBlock, result)),
              Host().card(card)->Chip().Find<hardware::GpioModel>()->Levels());

    // Any other command is answered with status 3 and never runs.
    const ULONG boots = Host().card(card)->Firmware().Boots();
    for (ULONG command : {3u, 11u, 57u}) {
        std::vector<UCHAR> other = Block(command, kI2cBlockBytes);
        r = door->ioctl(capture, IOCTL_HAL_COMMAND, {}, other);
        EXPECT_EQ(Get(other, offsetof(chip::HalCommandBlock, status)),
                  static_cast<ULONG>(chip::HAL_STATUS_UNSUPPORTED))
            << command;
    }
    EXPECT_EQ(Host().card(card)->Firmware().Boots(), boots);

    // The debug set is for privileged doors only.
    UCHAR request[44] = {};
    const KSPROPERTY header{KSPROPSETID_Zq2Debug, KSPROPERTY_ZQ2DEBUG_REGISTER, KSPROPERTY_TYPE_GET};
    std::memcpy(request, &header, sizeof header);
    const analog::DebugAccess access{1, analog::kDebugKindRegister, 4, 0};
    // The property header takes 24 of the 44 bytes, so the access record starts at offset 24 and
    // has to fit in the remaining 20.
    std::memcpy(request + sizeof header, &access, sizeof access);
    std::vector<UCHAR> reply(64);
    EXPECT_EQ(door->ioctl(capture, IOCTL_KS_PROPERTY, request, reply).status, STATUS_ACCESS_DENIED);
    door->close(capture);
}

// ---- Power

TEST_F(StreamDoorTest, APowerCycleRebootsAndTheNextStartRestoresTheBoard) {
    hardware::SimulatedCard& sim = *Host().card(card);
    hardware::BoardModel& board = sim.Board();
    hardware::FirmwareTunerModel* tuner = board.FirmwareTuner(0);
    ASSERT_NE(tuner, nullptr);
    const Handle capture = client->Open(card, kKindCapture);
    // Runs one complete preview, from pin creation to close, with a single frame read. An ASSERT
    // in here leaves only the lambda, so the test itself carries on after such a failure.
    auto startPreview = [&](StreamPin& preview) {
        KS_DATAFORMAT_VIDEOINFOHEADER f{};
        f.DataFormat = PreviewYuy2Range.DataRange;
        f.DataFormat.FormatSize = sizeof f;
        f.VideoInfoHeader = PreviewYuy2Range.VideoInfoHeader;
        ASSERT_EQ(client->CreateStreamPin(capture, 4, f, preview, 1), STATUS_SUCCESS);
        ASSERT_EQ(client->Run(preview.pin), STATUS_SUCCESS);
        EXPECT_EQ(client->Read(preview, 0)->status, STATUS_SUCCESS);
        EXPECT_EQ(client->SetState(preview.pin, KSSTATE_STOP), STATUS_SUCCESS);
        door->close(preview.pin);
    };
    StreamPin first;
    startPreview(first);
    // Taken after the first preview, so the firmware upload that start may have caused is not
    // counted as the second one's.
    const unsigned uploads = tuner->UploadsCompleted();
    const ULONG boots = sim.Firmware().Boots();
    const unsigned cycles = board.PowerCycles();

    const std::string id = std::to_string(card);
    ASSERT_EQ(admin->Run("power " + id + " D3"), "ok");
    ASSERT_EQ(admin->Run("power " + id + " D0"), "ok");
    // One trip to D3 and back counts as two boots: a count of 1 before becomes 3.
    EXPECT_EQ(sim.Firmware().Boots(), boots + 2);
    EXPECT_GT(board.PowerCycles(), cycles);

    hardware::BoardDevice* decoder = board.Decoder(0);
    // Cleared after the power cycle, so whatever is logged next comes from the second start.
    decoder->ClearTransfers();
    StreamPin second;
    startPreview(second);
    EXPECT_FALSE(decoder->Transfers().empty()) << "the routing went to the decoder again";
    EXPECT_GT(tuner->UploadsCompleted(), uploads) << "the tuner's firmware went up again";
    door->close(capture);
}

// ---- A client that dies while it streams

TEST_F(StreamDoorTest, AClientKilledWhileItStreamsLeavesNothing) {
    const Handle capture = client->Open(card, kKindCapture);
    const Handle encoder = client->Open(card, kKindEncoder);
    KS_DATAFORMAT_VIDEOINFOHEADER f{};
    f.DataFormat = PreviewYuy2Range.DataRange;
    f.DataFormat.FormatSize = sizeof f;
    f.VideoInfoHeader = PreviewYuy2Range.VideoInfoHeader;
    StreamPin preview, mpeg;
    ASSERT_EQ(client->CreateStreamPin(capture, 4, f, preview, 2), STATUS_SUCCESS);
    ASSERT_EQ(client->CreateStreamPin(encoder, kMpegOutPin, FormatOf(EncoderMpegPsRange), mpeg, 4),
              STATUS_SUCCESS);
    ASSERT_EQ(client->Run(preview.pin), STATUS_SUCCESS);
    ASSERT_EQ(client->Run(mpeg.pin), STATUS_SUCCESS);
    // A delivered frame proves the preview was really streaming before the connection is cut.
    ASSERT_EQ(client->Read(preview, 0)->status, STATUS_SUCCESS);
    // Frames in the driver when the connection goes.
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        client->Start(preview, slot, false);
    }
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        client->Start(mpeg, slot, false);
    }
    // Pumped before the drop so that the six reads, two for preview and four for MPEG, are under
    // way when the client vanishes.
    wire->Pump();
    wire->Drop();
    // The teardown has to settle before the counts below mean anything.
    ASSERT_TRUE(Host().runUntilIdle());
    Pass(std::chrono::milliseconds(200));
    EXPECT_EQ(kernel::PoolLiveCount(kTagPinContext), 0);
    // Zero is the stopped state, the same value an orderly KSSTATE_STOP leaves.
    EXPECT_EQ(State(card)->streams[0].previewState, 0u);
    EXPECT_EQ(State(card)->streams[0].encoderState, 0u);
    bool reported = false;
    // The whole log is searched because other lines may follow the report; a failure prints just
    // the last one.
    for (const std::string& line : wire->Log()) {
        reported = reported || line.find("0 requests left as orphans") != std::string::npos;
    }
    EXPECT_TRUE(reported) << (wire->Log().empty() ? "" : wire->Log().back());
    // Pin contexts are checked while the card is still present, but the driver's whole pool only
    // after its removal, when per-card memory must be gone too.
    EXPECT_EQ(admin->Run("remove " + std::to_string(card)), "ok");
    EXPECT_EQ(testing::DriverPoolCount(), 0);
}

}  // namespace
}  // namespace zq2avs
