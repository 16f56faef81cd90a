/*
 * Builds the constant format records that the driver's pins offer to a graph builder. Small
 * builders nest: Header fills the common 64-byte start, Caps the size, interval and rate limits,
 * Bitmap the picture description, and Video, Video2, Audio, Mpeg, Vbi and AnalogVideo assemble
 * whole records from them. The results are namespace-scope constants with no later writer here.
 * Those needing run-time initialisation are set up in definition order, so shared caps must stand
 * above the ranges that use them, and a static initialiser elsewhere must not rely on these
 * values.
 */
#include "driver/ks/data_ranges.h"

namespace zq2avs {

// A change in packing or in a structure fails the build here instead of shifting fields under a
// user-mode reader. The builders also store sizeof as the record's own length, so AudioRange
// announces 88 bytes, its four trailing zero bytes included.
static_assert(sizeof(KS_DATARANGE_ANALOGVIDEO) == 112);
static_assert(sizeof(KSDATARANGE) == 64);
static_assert(sizeof(KS_DATARANGE_VIDEO) == 296);
static_assert(sizeof(KS_DATARANGE_VIDEO2) == 320);
static_assert(sizeof(AudioRange) == 88);
static_assert(sizeof(KS_DATARANGE_VIDEO_VBI) == 256);
static_assert(sizeof(KS_DATARANGE_MPEG2_VIDEO) == 344);

namespace {

constexpr LONG kWidth = 720;
constexpr LONG kHeight = 480;
// In 100 ns units, as are the other intervals below: 10000000 / 333667 is about 29.97 frames a
// second.
constexpr REFERENCE_TIME kNtscFrame = 333667;
constexpr ULONG kPictureBytes = 691200;   // 720 x 480 at 16 bits
constexpr ULONG kStandardsBridge = 0x11;  // NTSC_M, PAL_B
constexpr ULONG kStandardsPreview = 0xD27F3;
constexpr ULONG kStandardsNtsc = 0x3;
constexpr ULONG kStandardsVbi = 0xA03;

struct Sizes {
    KS_SIZE minCrop;
    KS_SIZE maxCrop;
    KS_SIZE minOutput;
    KS_SIZE maxOutput;
};
// Minimum equals maximum, so pins using these sizes accept neither cropping nor scaling.
constexpr Sizes kFixedSizes{{kWidth, kHeight}, {kWidth, kHeight}, {kWidth, kHeight}, {kWidth, kHeight}};
constexpr Sizes kPreviewSizes{{kWidth, kHeight}, {768, 576}, {kWidth, kHeight}, {768, 576}};
constexpr Sizes kScaledSizes{{160, 120}, {kWidth, kHeight}, {160, 120}, {kWidth, kHeight}};

// Limits for a 720 x 480 input. Callers vary only the standards, sizes, intervals and bit rates;
// fields not assigned here, such as the stretch and shrink taps, stay zero.
KS_VIDEO_STREAM_CONFIG_CAPS Caps(const GUID& guid, ULONG standards, const Sizes& sizes, LONGLONG minInterval,
                                 LONGLONG maxInterval, LONG minBits, LONG maxBits) {
    KS_VIDEO_STREAM_CONFIG_CAPS c{};
    c.guid = guid;
    c.VideoStandard = standards;
    c.InputSize = {kWidth, kHeight};
    c.MinCroppingSize = sizes.minCrop;
    c.MaxCroppingSize = sizes.maxCrop;
    // Widths move in steps of 8 pixels and heights by single lines: from 160, the next widths are
    // 168 and 176, and 720 is reached after 70 steps. New size limits should keep to this grid.
    c.CropGranularityX = 8;
    c.CropGranularityY = 1;
    c.CropAlignX = 8;
    c.CropAlignY = 1;
    c.MinOutputSize = sizes.minOutput;
    c.MaxOutputSize = sizes.maxOutput;
    c.OutputGranularityX = 8;
    c.OutputGranularityY = 1;
    c.MinFrameInterval = minInterval;
    c.MaxFrameInterval = maxInterval;
    c.MinBitsPerSecond = minBits;
    c.MaxBitsPerSecond = maxBits;
    return c;
}

// The initialiser is positional, so its order must follow KS_BITMAPINFOHEADER. The picture is
// fixed at 720 x 480 whatever the caps allow; imageBytes is passed in and not checked against the
// bit depth.
KS_BITMAPINFOHEADER Bitmap(USHORT planes, USHORT bits, ULONG compression, ULONG imageBytes) {
    return {sizeof(KS_BITMAPINFOHEADER), kWidth, kHeight, planes, bits, compression, imageBytes, 0, 0, 0, 0};
}

// The size must be that of the whole enclosing record, not of this 64-byte header, because a
// reader uses it to find where the range ends. The zero flags announce no attribute list after it.
KSDATARANGE Header(ULONG size, ULONG sampleSize, const GUID& major, const GUID& sub, const GUID& specifier) {
    return {size, 0, sampleSize, 0, major, sub, specifier};
}

// VIDEOINFO ranges.
KS_DATARANGE_VIDEO Video(const GUID& sub, LONG temporal, const KS_VIDEO_STREAM_CONFIG_CAPS& caps,
                         KS_RECT rect, ULONG bitRate, ULONG compression) {
    KS_DATARANGE_VIDEO r{};
    r.DataRange =
        Header(sizeof r, kPictureBytes, KSDATAFORMAT_TYPE_VIDEO, sub, KSDATAFORMAT_SPECIFIER_VIDEOINFO);
    r.bFixedSizeSamples = 1;
    r.bTemporalCompression = temporal;
    r.ConfigCaps = caps;
    r.VideoInfoHeader.rcSource = rect;
    r.VideoInfoHeader.rcTarget = rect;
    r.VideoInfoHeader.dwBitRate = bitRate;
    r.VideoInfoHeader.AvgTimePerFrame = kNtscFrame;
    r.VideoInfoHeader.bmiHeader = Bitmap(1, 16, compression, kPictureBytes);
    return r;
}

// VIDEOINFO2 ranges.
KS_DATARANGE_VIDEO2 Video2(const GUID& sub, LONG temporal, const KS_VIDEO_STREAM_CONFIG_CAPS& caps,
                           ULONG bitRate, ULONG interlace, ULONG compression) {
    KS_DATARANGE_VIDEO2 r{};
    r.DataRange =
        Header(sizeof r, kPictureBytes, KSDATAFORMAT_TYPE_VIDEO, sub, KSDATAFORMAT_SPECIFIER_VIDEOINFO2);
    r.bFixedSizeSamples = 1;
    r.bTemporalCompression = temporal;
    r.ConfigCaps = caps;
    r.VideoInfoHeader.rcSource = {0, 0, kWidth, kHeight};
    r.VideoInfoHeader.rcTarget = {0, 0, kWidth, kHeight};
    r.VideoInfoHeader.dwBitRate = bitRate;
    r.VideoInfoHeader.AvgTimePerFrame = kNtscFrame;
    r.VideoInfoHeader.dwInterlaceFlags = interlace;
    r.VideoInfoHeader.dwPictAspectRatioX = 4;
    r.VideoInfoHeader.dwPictAspectRatioY = 3;
    r.VideoInfoHeader.bmiHeader = Bitmap(1, 16, compression, kPictureBytes);
    return r;
}

AudioRange Audio(const GUID& sub, ULONG sampleSize) {
    AudioRange r{};
    r.DataRange =
        Header(sizeof r, sampleSize, KSDATAFORMAT_TYPE_AUDIO, sub, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
    r.MaximumChannels = 2;
    r.MinimumBitsPerSample = 16;
    r.MaximumBitsPerSample = 16;
    r.MinimumSampleFrequency = 32000;
    r.MaximumSampleFrequency = 48000;
    return r;
}

// The stream is compressed, so the sample size is 0 and the bitmap has no planes, depth or
// compression code. The target rectangle, bit rate and sequence header fields stay zero.
KS_DATARANGE_MPEG2_VIDEO Mpeg(const GUID& major, const GUID& sub, LONGLONG minInterval) {
    KS_DATARANGE_MPEG2_VIDEO r{};
    r.DataRange = Header(sizeof r, 0, major, sub, FORMAT_MPEG2Video);
    r.bFixedSizeSamples = 1;
    r.bTemporalCompression = 0;
    r.ConfigCaps =
        Caps(FORMAT_MPEG2Video, kStandardsBridge, kScaledSizes, minInterval, 640000000, 1048576, 10485760);
    KS_VIDEOINFOHEADER2& h = r.VideoInfoHeader.hdr;
    h.rcSource = {0, 0, kWidth, kHeight};
    h.AvgTimePerFrame = kNtscFrame;
    h.dwPictAspectRatioX = 4;
    h.dwPictAspectRatioY = 3;
    h.bmiHeader = Bitmap(0, 0, 0, 1036800);
    return r;
}

const KS_VIDEO_STREAM_CONFIG_CAPS kBridgeCaps =
    Caps(KSDATAFORMAT_SPECIFIER_VIDEOINFO2, kStandardsBridge, kFixedSizes, kNtscFrame, kNtscFrame, 165888000,
         165888000);
const KS_VIDEO_STREAM_CONFIG_CAPS kPreviewUyvyCaps =
    Caps(KSDATAFORMAT_SPECIFIER_VIDEOINFO2, kStandardsNtsc, kFixedSizes, kNtscFrame, kNtscFrame, 165888000,
         165888000);
// The rate limits follow from the sizes at 16 bits and 30 frames a second: 160 x 120 x 16 x 30 =
// 9216000 and 720 x 480 x 16 x 30 = 165888000.
const KS_VIDEO_STREAM_CONFIG_CAPS kTranscoderInCaps =
    Caps(KSDATAFORMAT_SPECIFIER_VIDEOINFO, kStandardsBridge, kScaledSizes, kNtscFrame, 640000000, 9216000,
         165888000);

// Differs from PreviewUyvy2Range only in its subtype and compression code; the chip's own layout
// is identified by the latter.
KS_DATARANGE_VIDEO2 NativePreview() {
    KS_DATARANGE_VIDEO2 r = Video2(MEDIASUBTYPE_YVU9, 1, kPreviewUyvyCaps, 165888000, 5, kFourCcKelm);
    return r;
}

KS_DATARANGE_VIDEO_VBI Vbi() {
    KS_DATARANGE_VIDEO_VBI r{};
    r.DataRange =
        Header(sizeof r, 0, KSDATAFORMAT_TYPE_VBI, KSDATAFORMAT_SUBTYPE_RAW8, KSDATAFORMAT_SPECIFIER_VBI);
    r.bFixedSizeSamples = 1;
    r.bTemporalCompression = 1;
    KS_VIDEO_STREAM_CONFIG_CAPS& c = r.ConfigCaps;
    c.guid = KSDATAFORMAT_SPECIFIER_VBI;
    c.VideoStandard = kStandardsVbi;
    c.InputSize = c.MinCroppingSize = c.MaxCroppingSize = c.MinOutputSize = c.MaxOutputSize = {1440, 12};
    c.CropGranularityX = c.CropGranularityY = c.CropAlignX = c.CropAlignY = 1;
    c.OutputGranularityX = c.OutputGranularityY = 1;
    c.MinFrameInterval = c.MaxFrameInterval = kNtscFrame;
    // 17280 bytes x 8 bits x 60 a second = 8294400.
    c.MinBitsPerSecond = c.MaxBitsPerSecond = 8294400;
    r.VBIInfoHeader = {10, 21, 27000000, 0, 0, 0, 5902, 0x1, 1440, 1440, 17280};
    return r;
}

KS_DATARANGE_ANALOGVIDEO AnalogVideo() {
    KS_DATARANGE_ANALOGVIDEO r{};
    r.DataRange = Header(sizeof r, 0, KSDATAFORMAT_TYPE_ANALOGVIDEO, KSDATAFORMAT_SUBTYPE_NONE,
                         KSDATAFORMAT_SPECIFIER_ANALOGVIDEO);
    r.AnalogVideoInfo.rcSource = {0, 0, kWidth, kHeight};
    r.AnalogVideoInfo.dwActiveWidth = kWidth;
    r.AnalogVideoInfo.dwActiveHeight = kHeight;
    r.AnalogVideoInfo.AvgTimePerFrame = kNtscFrame;
    return r;
}

}  // namespace

// These definitions have external linkage only because the header declares them extern; a const
// added here without such a declaration would be local to this source.
const KS_DATARANGE_ANALOGVIDEO AnalogVideoRange = AnalogVideo();
const KSDATARANGE AnalogAudioRange = Header(sizeof(KSDATARANGE), 0, KSDATAFORMAT_TYPE_ANALOGAUDIO,
                                            KSDATAFORMAT_SUBTYPE_NONE, KSDATAFORMAT_SPECIFIER_NONE);

const KS_DATARANGE_VIDEO BridgeUyvyRange =
    Video(MEDIASUBTYPE_UYVY, 1, kBridgeCaps, KS_RECT{}, 20736000, kFourCcUyvy);
const KS_DATARANGE_VIDEO2 BridgeUyvy2Range =
    Video2(MEDIASUBTYPE_UYVY, 0, kBridgeCaps, 20736000, 1, kFourCcUyvy);
const AudioRange BridgePcmRange = Audio(KSDATAFORMAT_SUBTYPE_PCM, 0);

// The rates span the two ends of the caps: 720 x 480 x 16 bits x 25 = 138240000, and 768 x 576 x
// 16 bits x 30 = 212336640. The longest interval, 400000, is 25 frames a second.
const KS_DATARANGE_VIDEO PreviewYuy2Range =
    Video(MEDIASUBTYPE_YUY2, 1,
          Caps(KSDATAFORMAT_SPECIFIER_VIDEOINFO, kStandardsPreview, kPreviewSizes, kNtscFrame, 400000,
               138240000, 212336640),
          KS_RECT{0, 0, kWidth, kHeight}, 165888000, kFourCcYuy2);
const KS_DATARANGE_VIDEO PreviewUyvyRange =
    Video(MEDIASUBTYPE_UYVY, 1, kPreviewUyvyCaps, KS_RECT{0, 0, kWidth, kHeight}, 165888000, kFourCcUyvy);
const KS_DATARANGE_VIDEO2 PreviewUyvy2Range =
    Video2(MEDIASUBTYPE_UYVY, 1, kPreviewUyvyCaps, 165888000, 5, kFourCcUyvy);
const KS_DATARANGE_VIDEO2 PreviewNativeRange = NativePreview();
// 18432 bytes hold 4608 stereo 16-bit frames, 96 ms at 48000 Hz.
const AudioRange PcmOutRange = Audio(KSDATAFORMAT_SUBTYPE_PCM, 18432);
const KS_DATARANGE_VIDEO_VBI VbiRange = Vbi();

const KS_DATARANGE_MPEG2_VIDEO MpegPsRange =
    Mpeg(KSDATAFORMAT_TYPE_STREAM, MEDIASUBTYPE_MPEG2_PROGRAM, 20000);
const KS_DATARANGE_MPEG2_VIDEO MpegTsRange =
    Mpeg(KSDATAFORMAT_TYPE_STREAM, MEDIASUBTYPE_MPEG2_TRANSPORT, 20000);
// Here the shortest interval is one NTSC frame, where the program and transport streams allow
// 20000, or 2 ms.
const KS_DATARANGE_MPEG2_VIDEO MpegVideoEsRange =
    Mpeg(KSDATAFORMAT_TYPE_VIDEO, MEDIASUBTYPE_MPEG2_VIDEO, kNtscFrame);
const AudioRange MpegAudioEsRange = Audio(MEDIASUBTYPE_MPEG2_AUDIO, 0);
const KS_DATARANGE_VIDEO TcUyvyInRange =
    Video(MEDIASUBTYPE_UYVY, 1, kTranscoderInCaps, KS_RECT{}, 20736000, kFourCcUyvy);
const KS_DATARANGE_VIDEO TcYuy2InRange =
    Video(MEDIASUBTYPE_YUY2, 1, kTranscoderInCaps, KS_RECT{}, 20736000, kFourCcYuy2);
const AudioRange TcPcmInRange = Audio(KSDATAFORMAT_SUBTYPE_PCM, 18432);

// Separate objects with their own addresses, copied by value, so they must stay below the bridge
// and program stream ranges they are initialised from.
const KS_DATARANGE_VIDEO EncoderUyvyRange = BridgeUyvyRange;
const KS_DATARANGE_VIDEO2 EncoderUyvy2Range = BridgeUyvy2Range;
const AudioRange EncoderPcmRange = BridgePcmRange;
const KS_DATARANGE_MPEG2_VIDEO EncoderMpegPsRange = MpegPsRange;

}  // namespace zq2avs
