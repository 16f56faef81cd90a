// The capture pins: presentation times across the stamp counter's wrap, the intersections and format checks
// against short and hostile caller ranges, and the preview pin streaming frames of the simulated card, with
// the acquire conflict between the channel's two capture filters and a buffer the firmware keeps past stop
// and close.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/ks/capture_pins.h"
#include "driver/ks/data_ranges.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/filter_descriptors.h"
#include "driver/ks/filter_dispatch.h"
#include "driver/ks/guids.h"
#include "driver/ks/pin_streaming.h"
#include "driver/ks/stream_time.h"
#include "driver/ks/tests/streaming_fixture.h"
#include "driver/ks/tests/vbi_slicer.h"
#include "hardware/streams/firmware_streams.h"
#include "platform/devhost/in_process_door.h"
#include "platform/ks/testing/harness.h"

namespace zq2avs {
namespace {

// ---- Presentation times

TEST(StreamTimeTest, StampsBecomeTimesAcrossTheCountersWrap) {
    // Each row gives two stamps in a row, the step AdvanceStamp must report for the second, and
    // how far the presentation time must move.
    struct Row {
        const char* name;
        ULONGLONG last;
        ULONGLONG stamp;
        StampStep step;
        // Stamps count at 90 kHz, so a tick is 1000/9 units of 100 ns. One frame of 3003 ticks
        // gives 333666, the division dropping the fraction.
        LONGLONG advance;  // 100 ns
    };
    // The counter is 33 bits wide. A smaller stamp counts as a wrap when it falls from the top
    // half of the range to the bottom half: 0x1FFFFFF00 to 0x100 is 0x200, or 512 ticks, which
    // gives 56888. A step back within one half is a discontinuity and moves the time by nothing. A
    // step up is forward even when it spans most of the range, as in the last row.
    const Row rows[] = {
        {"one frame", 1000, 1000 + 3003, StampStep::Forward, 3003 * 1000 / 9},
        {"same stamp", 5000, 5000, StampStep::Forward, 0},
        {"wrap", 0x1FFFFFF00, 0x100, StampStep::Wrapped, (0x100 + (1ll << 33) - 0x1FFFFFF00) * 1000 / 9},
        {"back inside the bottom half", 90000, 1000, StampStep::Discontinuity, 0},
        {"back inside the top half", 0x1F0000000, 0x180000000, StampStep::Discontinuity, 0},
        {"from the bottom half up", 0x10, 0x180000000, StampStep::Forward, (0x180000000 - 0x10) * 1000 / 9},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Runs with and without a time base, because the times must be the base plus the elapsed
        // time and not depend on the base being 0.
        for (bool base : {false, true}) {
            PinContext p{};
            p.timeBase = base ? 777 : 0;
            // The first stamp only sets the reference. It must leave the time at the base,
            // whatever value the counter happens to hold.
            ASSERT_EQ(AdvanceStamp(&p, r.last), StampStep::First);
            EXPECT_EQ(p.presentationTime, p.timeBase);
            EXPECT_EQ(AdvanceStamp(&p, r.stamp), r.step);
            EXPECT_EQ(p.presentationTime, p.timeBase + r.advance);
            // The next stamp counts from where this one left the time.
            AdvanceStamp(&p, (r.stamp + 9) & (kStampRange - 1));
            // The expected time is worked out from the running tick total in one division.
            // Dividing per step and adding the results would lose a fraction each time and drift.
            // The nine ticks just added are worth exactly 1000 units, and the mask above keeps the
            // stamp within the counter, which needs kStampRange to be a power of two.
            EXPECT_EQ(p.presentationTime, p.timeBase + (static_cast<LONGLONG>(p.stampTicks) * 1000 / 9));
        }
    }
}

// ---- Intersections: every caller range is an exact-size heap block, so any read past it is an ASan report.

using Bytes = std::vector<UCHAR>;

// Copies the raw bytes of a record, padding included, so that a row can shorten it or patch a
// field without touching the shared range tables.
template <class T>
Bytes Image(const T& record) {
    Bytes b(sizeof record);
    std::memcpy(b.data(), &record, sizeof record);
    return b;
}

// A caller range whose header says `size` and whose block is exactly that long.
Bytes Resized(Bytes b, ULONG size) {
    // Growing appends zero bytes and shrinking cuts the tail. The new length then goes into the
    // first four bytes, where a KSDATARANGE keeps FormatSize, so header and block agree. `size`
    // must be at least 4; the smallest used here is 64, the bare KSDATARANGE.
    b.resize(size);
    std::memcpy(b.data(), &size, sizeof size);
    return b;
}

// Overwrites one field at a byte offset. The copy avoids a misaligned store, and the caller must
// keep offset plus sizeof(T) within the block, as nothing here checks it.
template <class T>
void Put(Bytes& b, std::size_t offset, T value) {
    std::memcpy(b.data() + offset, &value, sizeof value);
}

// What a handler answered: its status, the size it reported, and the whole result buffer including
// the bytes it left alone.
struct IntersectResult {
    NTSTATUS status;
    ULONG size;
    Bytes data;
};

// Calls an intersect handler directly, with zeroed request, IRP and filter records, so the
// handlers tested here can rely on nothing in them.
IntersectResult Intersect(PFNKSINTERSECTHANDLEREX handler, const Bytes& caller, const void* pinRange,
                          ULONG bufferSize) {
    // The copy is needed because a vector shrunk by Resized keeps its old capacity. A read past
    // the end could then land in memory that is still allocated and go unnoticed.
    auto block = std::make_unique<UCHAR[]>(caller.size());
    std::memcpy(block.get(), caller.data(), caller.size());
    KSP_PIN request{};
    IRP irp{};
    KSFILTER filter{};
    // STATUS_PENDING is a status no row expects, and the 0xCD fill shows afterwards which bytes
    // were written. A bufferSize of 0 leaves the buffer empty, which is how a caller asks for the
    // size alone.
    IntersectResult r{STATUS_PENDING, 0, Bytes(bufferSize, 0xCD)};
    r.status = handler(&filter, &irp, &request, reinterpret_cast<PKSDATARANGE>(block.get()),
                       const_cast<PKSDATARANGE>(static_cast<const KSDATARANGE*>(pinRange)), bufferSize,
                       r.data.data(), &r.size);
    return r;
}

// The preview pin's own range with another frame time, so the frame time is the one thing that can
// make the two ranges disagree.
KS_DATARANGE_VIDEO PreviewCaller(REFERENCE_TIME frameTime) {
    KS_DATARANGE_VIDEO r = PreviewYuy2Range;
    r.VideoInfoHeader.AvgTimePerFrame = frameTime;
    return r;
}

// Runs the intersect handlers over whole, cut and inconsistent caller ranges. The video range is
// 296 bytes with its bitmap header at offset 256, so cuts at 64, 260, 270 and 295 end after the
// common header, after biSize, inside the bitmap header and one byte early.
TEST(PinIntersectionTest, RangesOfEverySizeAreReadOnlyWhereTheyHoldBytes) {
    const Bytes preview30 = Image(PreviewCaller(333667));
    const Bytes bridge = Image(BridgeUyvyRange);
    Bytes bridgeHugeBitmap = bridge;
    // A biSize this large makes 32-bit sums wrap: 256 + 0xFFFFFFF0 becomes 240, which looks as if
    // it lies inside the 296-byte range. The handler has to refuse it without trusting such a sum.
    Put<ULONG>(bridgeHugeBitmap, offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader.bmiHeader.biSize), 0xFFFFFFF0);
    Bytes bridgeTinyBitmap = bridge;
    // Eight bytes is less than the 40-byte BITMAPINFOHEADER, so the claimed size cannot hold the
    // fields the handler needs.
    Put<ULONG>(bridgeTinyBitmap, offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader.bmiHeader.biSize), 8);
    // The range grows by 16 bytes, so a 56-byte bitmap header ends exactly at its end: 256 + 56 =
    // 312. This is the longer header that must be accepted.
    Bytes bridgeLongBitmap = Resized(bridge, sizeof(KS_DATARANGE_VIDEO) + 16);
    Put<ULONG>(bridgeLongBitmap, offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader.bmiHeader.biSize), 56);
    const Bytes mpeg = Image(MpegPsRange);
    const Bytes raw = Image(TcUyvyInRange);
    Bytes rawHugeBitmap = raw;
    // Here 0xFFFFFFB0 + 112, the size of the answer, wraps to 32 and would appear to fit any
    // ordinary buffer.
    Put<ULONG>(rawHugeBitmap, offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader.bmiHeader.biSize), 0xFFFFFFB0);
    const Bytes vbi = Image(VbiRange);
    const Bytes pcm = Image(TcPcmInRange);

    struct Row {
        const char* name;
        PFNKSINTERSECTHANDLEREX handler;
        Bytes caller;
        const void* pinRange;
        ULONG bufferSize;
        NTSTATUS status;
        ULONG size;
    };
    // A buffer size of 0 asks for the length and gets STATUS_BUFFER_OVERFLOW, while a buffer that
    // is present but short gets STATUS_BUFFER_TOO_SMALL; both report the length needed. A video
    // answer is 64 bytes of KSDATAFORMAT, 48 of video header before the bitmap, and the bitmap's
    // biSize: 112 + 40 = 152, or 112 + 56 = 168 for the longer one. PCM takes 64 + 18 = 82,
    // without tail padding.
    const Row rows[] = {
        {"preview query", PreviewIntersect, preview30, &PreviewYuy2Range, 0, STATUS_BUFFER_OVERFLOW, 152},
        {"preview short buffer", PreviewIntersect, preview30, &PreviewYuy2Range, 151, STATUS_BUFFER_TOO_SMALL,
         152},
        {"preview", PreviewIntersect, preview30, &PreviewYuy2Range, 152, STATUS_SUCCESS, 152},
        {"preview other frame time", PreviewIntersect, Image(PreviewCaller(200000)), &PreviewYuy2Range, 152,
         STATUS_NO_MATCH, 0},
        {"preview header only", PreviewIntersect, Resized(preview30, 64), &PreviewYuy2Range, 152,
         STATUS_NO_MATCH, 0},
        {"preview one byte short", PreviewIntersect, Resized(preview30, 295), &PreviewYuy2Range, 152,
         STATUS_NO_MATCH, 0},
        {"bridge", BridgeVideoIntersect, bridge, &BridgeUyvyRange, 400, STATUS_SUCCESS, 40 + 112},
        {"bridge longer bitmap", BridgeVideoIntersect, bridgeLongBitmap, &BridgeUyvyRange, 400,
         STATUS_SUCCESS, 56 + 112},
        {"bridge bitmap beyond the range", BridgeVideoIntersect, bridgeHugeBitmap, &BridgeUyvyRange, 400,
         STATUS_NO_MATCH, 0},
        {"bridge bitmap below its header", BridgeVideoIntersect, bridgeTinyBitmap, &BridgeUyvyRange, 400,
         STATUS_NO_MATCH, 0},
        {"bridge without its bitmap", BridgeVideoIntersect, Resized(bridge, 260), &BridgeUyvyRange, 400,
         STATUS_NO_MATCH, 0},
        {"bridge header only", BridgeVideoIntersect, Resized(bridge, 64), &BridgeUyvyRange, 400,
         STATUS_NO_MATCH, 0},
        {"mpeg query", MpegVideoFormatIntersect, mpeg, &MpegPsRange, 0, STATUS_BUFFER_OVERFLOW, 200},
        {"mpeg", MpegVideoFormatIntersect, mpeg, &MpegPsRange, 200, STATUS_SUCCESS, 200},
        {"mpeg short range", MpegVideoFormatIntersect, Resized(mpeg, 300), &MpegPsRange, 200, STATUS_NO_MATCH,
         0},
        {"mpeg header only", MpegVideoFormatIntersect, Resized(mpeg, 64), &MpegPsRange, 200, STATUS_NO_MATCH,
         0},
        {"raw video", VideoInfoFormatIntersect, raw, &TcUyvyInRange, 200, STATUS_SUCCESS, 152},
        {"raw video short buffer", VideoInfoFormatIntersect, raw, &TcUyvyInRange, 151,
         STATUS_BUFFER_TOO_SMALL, 152},
        {"raw video bitmap beyond the range", VideoInfoFormatIntersect, rawHugeBitmap, &TcUyvyInRange, 400,
         STATUS_NO_MATCH, 0},
        {"raw video without its bitmap", VideoInfoFormatIntersect, Resized(raw, 270), &TcUyvyInRange, 400,
         STATUS_NO_MATCH, 0},
        {"vbi", VbiIntersect, vbi, &VbiRange, 112, STATUS_SUCCESS, 112},
        {"vbi short range", VbiIntersect, Resized(vbi, 255), &VbiRange, 112, STATUS_NO_MATCH, 0},
        {"pcm", PcmFormatIntersect, pcm, &TcPcmInRange, 82, STATUS_SUCCESS, 82},
        {"pcm short range", PcmFormatIntersect, Resized(pcm, 80), &TcPcmInRange, 82, STATUS_NO_MATCH, 0},
        {"pcm header only", PcmFormatIntersect, Resized(pcm, 64), &TcPcmInRange, 82, STATUS_NO_MATCH, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const IntersectResult r = Intersect(row.handler, row.caller, row.pinRange, row.bufferSize);
        EXPECT_EQ(r.status, row.status);
        // A refused range has no meaningful length, so the 0 in those rows is not compared.
        if (row.status != STATUS_NO_MATCH) {
            EXPECT_EQ(r.size, row.size);
        }
        if (r.status == STATUS_SUCCESS) {
            KSDATAFORMAT header;
            std::memcpy(&header, r.data.data(), sizeof header);
            // The length inside the returned format must match the one reported beside it, since
            // later users of the format go by FormatSize.
            EXPECT_EQ(header.FormatSize, row.size);
            // Nothing written past the result.
            for (ULONG i = row.size; i < row.bufferSize; ++i) {
                ASSERT_EQ(r.data[i], 0xCD) << i;
            }
        }
    }
}

TEST(PinIntersectionTest, PreviewAnswerFollowsTheCallersPicture) {
    // The rate is rounded, not cut: 10,000,000 / 333667 is about 29.97 and must count as 30. The
    // picture size stays 720 x 480 x 2 = 691200 bytes at either rate.
    for (const auto& [frameTime, fps] : {std::pair{333667ll, 30u}, std::pair{400000ll, 25u}}) {
        const IntersectResult r =
            Intersect(PreviewIntersect, Image(PreviewCaller(frameTime)), &PreviewYuy2Range, 152);
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        KS_DATAFORMAT_VIDEOINFOHEADER f;
        std::memcpy(&f, r.data.data(), sizeof f);
        EXPECT_EQ(f.DataFormat.SampleSize, 691200u);
        EXPECT_EQ(f.VideoInfoHeader.bmiHeader.biSizeImage, 691200u);
        EXPECT_EQ(f.VideoInfoHeader.dwBitRate, 691200u * fps);
        EXPECT_EQ(f.VideoInfoHeader.rcTarget.right, 720);
        EXPECT_EQ(f.VideoInfoHeader.rcTarget.bottom, 480);
    }
    // The raw video handler must fill in the same picture size for YUY2, in both the sample size
    // and the bitmap header.
    const IntersectResult raw =
        Intersect(VideoInfoFormatIntersect, Image(TcYuy2InRange), &TcYuy2InRange, 152);
    ASSERT_EQ(raw.status, STATUS_SUCCESS);
    KS_DATAFORMAT_VIDEOINFOHEADER f;
    std::memcpy(&f, raw.data.data(), sizeof f);
    EXPECT_EQ(f.DataFormat.SampleSize, 691200u);
    EXPECT_EQ(f.VideoInfoHeader.bmiHeader.biSizeImage, 691200u);
}

// ---- On the simulated card

KS_DATAFORMAT_VIDEOINFOHEADER PreviewFormat(LONG width, ULONG imageBytes) {
    // A data range and a data format share their header layout, so the range's header is copied.
    // FormatSize must then be replaced, because the range's length also covers fields a format
    // does not have. Height and frame time stay those of the range.
    KS_DATAFORMAT_VIDEOINFOHEADER f{};
    f.DataFormat = PreviewYuy2Range.DataRange;
    f.DataFormat.FormatSize = sizeof f;
    f.DataFormat.SampleSize = imageBytes;
    f.VideoInfoHeader = PreviewYuy2Range.VideoInfoHeader;
    f.VideoInfoHeader.bmiHeader.biWidth = width;
    f.VideoInfoHeader.bmiHeader.biSizeImage = imageBytes;
    return f;
}

// Pin numbers belong to a filter: the preview is pin 4 on the capture filter and pin 2 on the
// capture-only filter.
constexpr ULONG kPreviewPin = 4;
constexpr ULONG kPreviewPinCaptureOnly = 2;
constexpr ULONG kPreviewBytes = 691200;

class CapturePinsTest : public testing::StreamingCardTest {};

TEST_F(CapturePinsTest, PreviewFormatsOnTheOutputGrid) {
    const devhost::Handle filter = Open(FilterReferenceGuid(kKindCapture, 1));
    struct Row {
        const char* name;
        LONG width;
        ULONG image;
        NTSTATUS status;
    };
    // The second row's image size is right for its width, 721 x 2 x 480 = 721 x 960, so the odd
    // width alone causes the refusal. The third keeps a good width and gets only the size wrong.
    const Row rows[] = {
        {"720 x 480", 720, kPreviewBytes, STATUS_SUCCESS},
        {"off the grid", 721, 721 * 960, STATUS_NO_MATCH},
        {"image one byte short", 720, kPreviewBytes - 1, STATUS_NO_MATCH},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        devhost::Handle pin = 0;
        EXPECT_EQ(CreatePin(filter, kPreviewPin, PreviewFormat(r.width, r.image), &pin), r.status);
        // The handle stays 0 when creation is refused, so only a pin that was really opened is
        // closed.
        if (pin) {
            machine->door().close(pin);
        }
    }
    machine->door().close(filter);
}

TEST_F(CapturePinsTest, PreviewDeliversStampedPictures) {
    const devhost::Handle filter = Open(FilterReferenceGuid(kKindCapture, 1));
    const devhost::Handle other = Open(FilterReferenceGuid(kKindCaptureOnly, 1));
    devhost::Handle pin = 0, rival = 0;
    // Both filters may hold an open preview pin on the same channel. The conflict comes only when
    // the second one tries to acquire the stream.
    ASSERT_EQ(CreatePin(filter, kPreviewPin, PreviewFormat(720, kPreviewBytes), &pin), STATUS_SUCCESS);
    ASSERT_EQ(CreatePin(other, kPreviewPinCaptureOnly, PreviewFormat(720, kPreviewBytes), &rival),
              STATUS_SUCCESS);
    ASSERT_EQ(Run(pin), STATUS_SUCCESS);
    // The channel's stream is the first filter's: the capture-only filter's acquire is refused.
    EXPECT_EQ(SetState(rival, KSSTATE_ACQUIRE), STATUS_UNSUCCESSFUL);

    // Starts below 0 so that it is lower than the first frame's time, which is 0.
    LONGLONG previous = -1;
    for (int i = 0; i < 3; ++i) {
        auto frame = Read(pin, kPreviewBytes, sizeof(KS_FRAME_INFO));
        ASSERT_TRUE(Finish(*frame));
        EXPECT_EQ(frame->Status(), STATUS_SUCCESS);
        const KSSTREAM_HEADER h = frame->Header();
        EXPECT_EQ(h.DataUsed, kPreviewBytes);
        EXPECT_TRUE(h.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
        EXPECT_EQ(h.Duration, 333667);
        if (i == 0) {
            EXPECT_EQ(h.PresentationTime.Time, 0);  // no clock: the times start at 0
        } else {
            // Compares the order only, since frames may be skipped between two reads and the gap
            // need not be one frame time.
            EXPECT_GT(h.PresentationTime.Time, previous);
        }
        previous = h.PresentationTime.Time;
        KS_FRAME_INFO info;
        std::memcpy(&info, frame->Extended().data(), sizeof info);
        // Zero is KS_VIDEO_FLAG_FRAME, a whole frame rather than a single field.
        EXPECT_EQ(info.dwFrameFlags, 0u);
    }
    EXPECT_EQ(state->streams[0].previewState, kPinRunning);
    // Stopping is what frees the channel. The pin is still open when the rival acquires below.
    ASSERT_EQ(SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(state->streams[0].previewState, 0u);
    // Released, the stream is the capture-only filter's to take.
    EXPECT_EQ(SetState(rival, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(SetState(rival, KSSTATE_STOP), STATUS_SUCCESS);
    for (devhost::Handle h : {pin, rival, filter, other}) {
        machine->door().close(h);
    }
}

// Built like the preview format: the range's header with its length replaced. The length is the
// padded structure size, 112, the same as the VBI intersection returns.
KS_DATAFORMAT_VBIINFOHEADER VbiFormat() {
    KS_DATAFORMAT_VBIINFOHEADER f{};
    f.DataFormat = VbiRange.DataRange;
    f.DataFormat.FormatSize = sizeof f;
    f.VBIInfoHeader = VbiRange.VBIInfoHeader;
    return f;
}

constexpr ULONG kVbiPin = 6;

TEST_F(CapturePinsTest, VbiLinesDecodeToTheStationsCaptions) {
    // The signal is set before any pin runs, so the first captured lines already carry the
    // captions of channel 7 that are expected below.
    streams->Signal(0).Follow({});
    streams->Signal(0).Tune(7);
    const devhost::Handle filter = Open(FilterReferenceGuid(kKindCapture, 1));
    devhost::Handle preview = 0, vbi = 0;
    ASSERT_EQ(CreatePin(filter, kPreviewPin, PreviewFormat(720, kPreviewBytes), &preview), STATUS_SUCCESS);
    ASSERT_EQ(CreatePin(filter, kVbiPin, VbiFormat(), &vbi), STATUS_SUCCESS);
    ASSERT_EQ(Run(preview), STATUS_SUCCESS);
    ASSERT_EQ(Run(vbi), STATUS_SUCCESS);
    auto picture = Read(preview, kPreviewBytes);  // keeps the preview's queue busy meanwhile
    std::string text;
    int firstFields = 0, secondFields = 0;
    for (int i = 0; i < 12; ++i) {
        auto frame = Read(vbi, kVbiFrameBytes, sizeof(KS_VBI_FRAME_INFO));
        ASSERT_TRUE(Finish(*frame));
        ASSERT_EQ(frame->Status(), STATUS_SUCCESS);
        ASSERT_EQ(frame->Header().DataUsed, kVbiFrameBytes);
        KS_VBI_FRAME_INFO info;
        std::memcpy(&info, frame->Extended().data(), sizeof info);
        EXPECT_EQ(info.dwSamplingFrequency, 27000000u);
        // Picture numbers start at 1 and rise by one per delivered buffer, whichever field it
        // holds, so a lost or repeated buffer shows up here.
        EXPECT_EQ(info.PictureNumber, i + 1);
        if (info.dwFrameFlags & KS_VBI_FLAG_FIELD1) {
            ++firstFields;
            // Only first-field lines go to the slicer, because that is where the caption text is
            // carried. Slicing the second field as well would mix other data into the text.
            text += testing::SliceCaptions(frame->Data());
        } else {
            EXPECT_TRUE(info.dwFrameFlags & KS_VBI_FLAG_FIELD2);
            ++secondFields;
        }
    }
    // Twelve buffers of alternating fields make six of each; five leaves room for an uneven start.
    EXPECT_GE(firstFields, 5);
    EXPECT_GE(secondFields, 5);
    ASSERT_GE(text.size(), 8u) << "captions sliced from the converted lines";
    // The station repeats "CH07 ", two characters a picture.
    const std::string cycle = "CH07 CH07 CH07 CH07 CH07 CH07 CH07 CH07 CH07 CH07 CH07 CH07 ";
    // Capture can begin anywhere in the repeating text, for example at "07 CH07 ", so any stretch
    // of it is accepted. The length check above matters because an empty string would be found
    // too.
    EXPECT_NE(cycle.find(text), std::string::npos) << text;
    EXPECT_EQ(SetState(vbi, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(SetState(preview, KSSTATE_STOP), STATUS_SUCCESS);
    for (devhost::Handle h : {vbi, preview, filter}) {
        machine->door().close(h);
    }
}

// A tuning notice on the analogue input while the VBI pin runs: the data service follows the tune, and the
// next VBI frame carries the notice.
TEST_F(CapturePinsTest, TuningNoticesReachTheVbiFrames) {
    const devhost::Handle filter = Open(FilterReferenceGuid(kKindCapture, 1));
    devhost::Handle analog = 0, preview = 0, vbi = 0;
    // The analogue input is opened with the medium its own descriptor lists, taken from there so
    // that the two cannot differ.
    const KSPIN_DESCRIPTOR& analogPin = CaptureFilter1.PinDescriptors[0].PinDescriptor;
    ASSERT_EQ(CreatePin(filter, 0, AnalogVideoRange, &analog, &analogPin.Mediums[0]), STATUS_SUCCESS);
    ASSERT_EQ(CreatePin(filter, kPreviewPin, PreviewFormat(720, kPreviewBytes), &preview), STATUS_SUCCESS);
    ASSERT_EQ(CreatePin(filter, kVbiPin, VbiFormat(), &vbi), STATUS_SUCCESS);
    for (devhost::Handle h : {preview, vbi, analog}) {
        ASSERT_EQ(Run(h), STATUS_SUCCESS);
    }
    auto picture = Read(preview, kPreviewBytes);
    // The data service flags are indexed by decoder channel, which need not equal the stream
    // index, so index 0 is translated first.
    const ULONG channel = DecoderChannelFromIndex(state, 0);
    for (ULONG flags : {KS_TVTUNER_CHANGE_BEGIN_TUNE, KS_TVTUNER_CHANGE_END_TUNE}) {
        SCOPED_TRACE(flags);
        // The fields are the flags, country code, video standard and channel. The same flags and
        // channel 7 must come back in the VBI frame.
        const KS_TVTUNER_CHANGE_INFO notice{flags, 1, 1, 7};
        auto written = Write(analog, {reinterpret_cast<const UCHAR*>(&notice), sizeof notice});
        ASSERT_TRUE(Finish(*written));
        EXPECT_EQ(written->Status(), STATUS_SUCCESS);
        // Checked as soon as the write completes: beginning a tune raises the flag and ending it
        // clears it, so the second pass also proves that the first one's effect is undone.
        EXPECT_EQ(state->dataService[channel], flags == KS_TVTUNER_CHANGE_BEGIN_TUNE ? 1u : 0u);
        auto frame = Read(vbi, kVbiFrameBytes, sizeof(KS_VBI_FRAME_INFO));
        ASSERT_TRUE(Finish(*frame));
        KS_VBI_FRAME_INFO info;
        std::memcpy(&info, frame->Extended().data(), sizeof info);
        EXPECT_TRUE(info.dwFrameFlags & KS_VBI_FLAG_TVTUNER_CHANGE);
        EXPECT_EQ(info.TvTunerChangeInfo.dwFlags, flags);
        EXPECT_EQ(info.TvTunerChangeInfo.dwChannel, 7u);
    }
    for (devhost::Handle h : {analog, vbi, preview}) {
        EXPECT_EQ(SetState(h, KSSTATE_STOP), STATUS_SUCCESS);
        machine->door().close(h);
    }
    machine->door().close(filter);
}

// The PCM pin rides on the preview's stream: its frames' times advance by the samples they hold at the rate
// the decoder reports.
TEST_F(CapturePinsTest, PcmFramesAtTheDecodersRate) {
    // Used when the decoder module offers no way to ask for the rate, in which case the slot is
    // empty and must not be called.
    ULONG rate = 48000;
    DecoderModule* m = state->decoder;
    ASSERT_NE(m, nullptr);
    if (m->slots.getAudioSampleRate) {
        m->slots.getAudioSampleRate(m, DecoderChannelFromIndex(state, 0), &rate);
    }
    const devhost::Handle filter = Open(FilterReferenceGuid(kKindCapture, 1));
    KSDATAFORMAT_WAVEFORMATEX_IMAGE format{};
    format.DataFormat = PcmOutRange.DataRange;
    format.DataFormat.FormatSize = kWaveFormatExImageSize;
    // Two channels of 16 bits make 4 bytes per sample frame, hence rate * 4 bytes per second and a
    // block alignment of 4.
    format.WaveFormatEx = {WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
    devhost::Handle preview = 0, pcm = 0;
    ASSERT_EQ(CreatePin(filter, kPreviewPin, PreviewFormat(720, kPreviewBytes), &preview), STATUS_SUCCESS);
    ASSERT_EQ(CreatePin(filter, 5, format, &pcm), STATUS_SUCCESS);
    ASSERT_EQ(Run(preview), STATUS_SUCCESS);
    ASSERT_EQ(Run(pcm), STATUS_SUCCESS);
    auto picture = Read(preview, kPreviewBytes);
    std::vector<KSSTREAM_HEADER> headers;
    for (int i = 0; i < 2; ++i) {
        auto frame = Read(pcm, kPreviewFrameBytes);
        ASSERT_TRUE(Finish(*frame));
        ASSERT_EQ(frame->Status(), STATUS_SUCCESS);
        headers.push_back(frame->Header());
        EXPECT_GT(headers.back().DataUsed, 0u);
        // A buffer must end on a whole sample frame, or the channels would swap places in the next
        // one.
        EXPECT_EQ(headers.back().DataUsed % 4, 0u);
        EXPECT_TRUE(headers.back().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
    }
    // The gap between two frames must equal the playing time of the first one's data. At 48000 Hz,
    // 19200 bytes are 4800 sample frames or 0.1 s, and the times must differ by 1,000,000 units of
    // 100 ns. The tolerance is then 0.002 + 0.001 = 3 ms.
    const double seconds = static_cast<double>(headers[0].DataUsed) / 4 / rate;
    const double step =
        static_cast<double>(headers[1].PresentationTime.Time - headers[0].PresentationTime.Time) / 1e7;
    EXPECT_NEAR(step, seconds, seconds * 0.02 + 0.001);
    for (devhost::Handle h : {pcm, preview}) {
        EXPECT_EQ(SetState(h, KSSTATE_STOP), STATUS_SUCCESS);
        machine->door().close(h);
    }
    machine->door().close(filter);
}

// Board code 16's firmware places a block beyond the VBI frame; the completion leaves the frame's bytes as
// delivered (converted) and writes nothing outside it.
class Chip16Test : public testing::StreamingCardTest {
  protected:
    // Replaces the fixture's set-up instead of extending it, to choose the board. The card has to
    // be started before the firmware streams can be installed on its chip.
    void SetUp() override {
        StartCard(hardware::BoardKind::FirstGenerationChip16);
        streams = &Sim().Chip().Install<hardware::FirmwareStreams>();
    }
};

TEST_F(Chip16Test, VbiDataStaysInsideTheFrame) {
    // Stops the test at once if the simulated board reports another chip id, since the rest would
    // then pass without exercising this board's VBI completion.
    ASSERT_EQ(Chip()->chipId, kVbiBlockChipId);
    streams->Signal().Tune(7);  // a board without capture channels of its own shows the plain source
    const devhost::Handle filter = Open(FilterReferenceGuid(kKindCapture, 1));
    devhost::Handle preview = 0, vbi = 0;
    ASSERT_EQ(CreatePin(filter, kPreviewPin, PreviewFormat(720, kPreviewBytes), &preview), STATUS_SUCCESS);
    ASSERT_EQ(CreatePin(filter, kVbiPin, VbiFormat(), &vbi), STATUS_SUCCESS);
    ASSERT_EQ(Run(preview), STATUS_SUCCESS);
    ASSERT_EQ(Run(vbi), STATUS_SUCCESS);
    auto picture = Read(preview, kPreviewBytes);
    std::string text;
    for (int i = 0; i < 6; ++i) {
        auto frame = Read(vbi, kVbiFrameBytes, sizeof(KS_VBI_FRAME_INFO));
        ASSERT_TRUE(Finish(*frame));
        // The extra block must not be counted in the data length either.
        ASSERT_EQ(frame->Header().DataUsed, kVbiFrameBytes);
        KS_VBI_FRAME_INFO info;
        std::memcpy(&info, frame->Extended().data(), sizeof info);
        if (info.dwFrameFlags & KS_VBI_FLAG_FIELD1) {
            text += testing::SliceCaptions(frame->Data());
        }
    }
    // Six buffers hold about three first fields, or six characters at two each. Four allows for
    // one missing, and text overwritten by the block would not match the repeating caption.
    EXPECT_GE(text.size(), 4u);
    EXPECT_NE(std::string("CH07 CH07 CH07 CH07 ").find(text), std::string::npos) << text;
    EXPECT_EQ(SetState(vbi, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(SetState(preview, KSSTATE_STOP), STATUS_SUCCESS);
    for (devhost::Handle h : {vbi, preview, filter}) {
        machine->door().close(h);
    }
}

// The firmware never fills the buffer: stop gives up after its second, the pin closes, and the buffer comes
// back only when the card goes. Its completion must find a live context and only let the frame go.
class StalledFirmwareTest : public testing::StreamingCardTest {
  protected:
    // With an hour between ticks no picture is produced while the test runs, so a buffer handed to
    // the firmware stays there.
    hardware::FirmwareStreamsConfig Config() override {
        hardware::FirmwareStreamsConfig stalled;
        stalled.tick = std::chrono::hours(1);
        return stalled;
    }
};

TEST_F(StalledFirmwareTest, BufferKeptPastStopAndCloseEndsCleanly) {
    const devhost::Handle filter = Open(FilterReferenceGuid(kKindCapture, 1));
    devhost::Handle pin = 0;
    ASSERT_EQ(CreatePin(filter, kPreviewPin, PreviewFormat(720, kPreviewBytes), &pin), STATUS_SUCCESS);
    ASSERT_EQ(Run(pin), STATUS_SUCCESS);
    auto frame = Read(pin, kPreviewBytes, sizeof(KS_FRAME_INFO));
    // Waits until the firmware really owns the buffer. Stopping earlier could find it still queued
    // in the driver and would test an ordinary cancel instead.
    machine->runUntil([&] { return state->streams[0].previewInFlight == 1; });
    ASSERT_EQ(state->streams[0].previewInFlight, 1);
    EXPECT_EQ(SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    machine->door().close(pin);
    machine->door().close(filter);
    // Destroys the card with the buffer still outstanding, which forces it to complete after its
    // pin has closed. `state` must not be used from here on, but the frame belongs to the test and
    // can still be inspected.
    machine.reset();
    EXPECT_TRUE(frame->Done());
    // Exactly one completion: none would leave the caller waiting, and a second would complete an
    // IRP that is already finished.
    EXPECT_EQ(frame->Completions(), 1);
    // The pin context had to outlive the close for the late completion to use it. No live
    // allocation under its tag means that completion dropped the last hold on it.
    EXPECT_EQ(kernel::PoolLiveCount(kTagPinContext), 0);
}

}  // namespace
}  // namespace zq2avs
