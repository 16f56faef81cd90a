// The software capture channels whose recorder is an outside component: the software MPEG encoder (66),
// configured through its settings block, and the A/V-to-ASF streaming filter (67), through its four
// settings blocks.

#include <cstdlib>
#include <cstring>

#include "adapter/graph_core.h"
#include "adapter/sw_capture_graph.h"
#include "platform/com/runtime.h"
#include "platform/outside/interfaces.h"

namespace nuvra {
namespace {

// Byte offsets in the encoder's settings block (32-bit integers unless said; doubles are 8 bytes and, from
// offset 821 on, not 4-aligned, so every field is copied in and out with memcpy).
namespace block {
constexpr std::size_t kField12 = 12;
constexpr std::size_t kField16 = 16;
constexpr std::size_t kField28 = 28;
constexpr std::size_t kField32 = 32;
constexpr std::size_t kField36 = 36;
constexpr std::size_t kField48 = 48;
constexpr std::size_t kFrameRateCode = 52;
constexpr std::size_t kFrameRate = 56;  // double
constexpr std::size_t kDouble64 = 64;
constexpr std::size_t kDouble72 = 72;
constexpr std::size_t kRateControl = 88;
constexpr std::size_t kField92 = 92;
constexpr std::size_t kFlag96 = 96;
constexpr std::size_t kFlag100 = 100;
constexpr std::size_t kField108 = 108;
constexpr std::size_t kVideoStandard = 392;
constexpr std::size_t kWidth = 408;
constexpr std::size_t kHeight = 412;
constexpr std::size_t kFlag416 = 416;
constexpr std::size_t kNotRateControl = 544;
constexpr std::size_t kDouble821 = 821;
constexpr std::size_t kDouble829 = 829;
constexpr std::size_t kSecondWidth = 869;
constexpr std::size_t kSecondHeight = 873;
constexpr std::size_t kAudioA = 877;
constexpr std::size_t kAudioMode = 881;
constexpr std::size_t kAudioB = 885;
constexpr std::size_t kAudioC = 889;
constexpr std::size_t kAudioD = 893;
constexpr std::size_t kAudioE = 897;
constexpr std::size_t kAudioF = 901;
constexpr std::size_t kAudioG = 905;
constexpr std::size_t kAudioH = 909;
constexpr std::size_t kAudioRate = 1029;
// One past the last field: 1029 + 4 = 1033 bytes. A field added behind kAudioRate has to move this
// end, or the assertion below no longer covers it.
constexpr std::size_t kEnd = kAudioRate + 4;
}  // namespace block
static_assert(block::kEnd <= kQnEncoderSettingsSize, "every field lies inside the encoder's block");

namespace stream_block {
constexpr std::size_t kVideoOn = 0;
constexpr std::size_t kAudioOn = 4;
constexpr std::size_t kWord20 = 20;
constexpr std::size_t kWord24 = 24;
constexpr std::size_t kWord28 = 28;
}  // namespace stream_block
// The highest word starts at 28, so the stream block must hold at least 32 bytes.
static_assert(stream_block::kWord28 + 4 <= kQnEncoderStreamBlockSize);

constexpr int kPalStandard = 1;
constexpr int kNtscStandard = 2;
constexpr std::int32_t kAudioEDefault = 128;
constexpr int kPresetsPerFamily = 32;

// Does no bounds check. The offsets must be the constants above, which the two assertions keep
// inside their blocks.
void PutInt(BYTE* b, std::size_t offset, std::int32_t value) {
    std::memcpy(b + offset, &value, sizeof value);
}
// Writes exactly 0 or 1, so a record value such as 5 or -1 arrives as 1.
void PutFlag(BYTE* b, std::size_t offset, std::int32_t value) {
    PutInt(b, offset, value != 0 ? 1 : 0);
}
void PutDouble(BYTE* b, std::size_t offset, double value) {
    std::memcpy(b + offset, &value, sizeof value);
}

// The frames per second of a frame-rate code; false leaves the block's own.
bool FrameRateOfCode(int code, int standard, double* rate) {
    // The code is the index: 4 gives 29.97 and 8 gives 60. The first entry only keeps the places
    // aligned, because code 0 is handled before the table is read.
    static constexpr double kRates[] = {0, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
    // Code 0 means the standard's usual rate, 25 for kPalStandard and 29.97 for kNtscStandard.
    // With another standard there is no rate to derive.
    if (code == 0) {
        if (standard != kPalStandard && standard != kNtscStandard) {
            return false;
        }
        *rate = standard == kPalStandard ? 25.0 : 29.97;
        return true;
    }
    // Codes such as -1 or 9 lie outside the nine entries and answer false, leaving *rate
    // untouched.
    if (code < 0 || code >= static_cast<int>(std::size(kRates))) {
        return false;
    }
    *rate = kRates[code];
    return true;
}

// Modes 1 and 2 fill the fields from the record's main audio values. Any other mode takes A and B
// as flags from the audioAlt values and resets the rest, so nothing from the encoder's preset
// remains in these fields.
void WriteAudioFields(BYTE* b, const NuvraSwMpegParams& r) {
    PutInt(b, block::kAudioMode, r.audioMode);
    if (r.audioMode == 1 || r.audioMode == 2) {
        PutInt(b, block::kAudioA, r.audioA);
        PutInt(b, block::kAudioC, r.audioC);
        PutInt(b, block::kAudioD, r.audioD);
        PutFlag(b, block::kAudioF, r.audioF);
        PutFlag(b, block::kAudioG, r.audioG);
        PutFlag(b, block::kAudioH, r.audioH);
        return;  // B and E stay the encoder's
    }
    PutFlag(b, block::kAudioA, r.audioAltA);
    PutFlag(b, block::kAudioB, r.audioAltB);
    PutInt(b, block::kAudioC, 0);
    PutInt(b, block::kAudioD, 0);
    PutInt(b, block::kAudioE, kAudioEDefault);
    PutInt(b, block::kAudioF, 0);
    PutInt(b, block::kAudioG, 0);
    PutInt(b, block::kAudioH, 0);
}

}  // namespace

// The capture pin's picture, whichever pin the picture levels act on at the moment.
HRESULT CSwCaptureGraph::PictureSize(LONG* width, LONG* height) {
    IAMStreamConfig* config = b_->captureConfig;
    AM_MEDIA_TYPE* type = nullptr;
    const HRESULT hr = config ? config->GetFormat(&type) : E_FAIL;
    // A successful call that delivers no type counts as a failure too, so the code below can rely
    // on the pointer.
    if (FAILED(hr) || !type) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    const BITMAPINFOHEADER* bitmap = nullptr;
    // The length is checked before the cast, so a format block shorter than its header is never
    // read. Other format types leave bitmap null and end in E_FAIL.
    if (type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        bitmap = &reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    } else if (type->formattype == FORMAT_VideoInfo2 && type->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        bitmap = &reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat)->bmiHeader;
    }
    // The size is copied out before the type is freed. A top-down picture has a negative height,
    // so -480 is reported as 480.
    if (bitmap) {
        *width = bitmap->biWidth;
        *height = std::abs(bitmap->biHeight);
    }
    // GetFormat hands over the type to the caller: FreeMediaType releases what it holds, and
    // CoTaskMemFree the structure itself. From here on bitmap serves only to tell whether a size
    // was found.
    FreeMediaType(*type);
    CoTaskMemFree(type);
    return bitmap ? S_OK : E_FAIL;
}

// Has the encoder fill its settings block from a preset, overwrites the fields known here in
// place, then validates and applies the block. The stream block is handled the same way
// afterwards. Fields that are not written keep the encoder's values, so Initialize has to come
// first. The encoder filter must already be in recorder_.
HRESULT CSwCaptureGraph::ConfigureSwEncoder() {
    const auto& slot = b_->encSwMpeg;
    static_assert(sizeof(NuvraSwMpegParams) == sizeof slot);
    NuvraSwMpegParams r;
    std::memcpy(&r, slot, sizeof r);
    com::ComPtr<IQnSoftwareEncoderSettings> settings;
    HRESULT hr = recorder_->QueryInterface(IID_IQnSoftwareEncoderSettings, settings.ReceiveVoid());
    const bool firstFamily = (r.preset + 1) / 2 <= kPresetsPerFamily;
    hr = SUCCEEDED(hr) ? settings->Initialize(r.presetKind, r.videoStandard == kPalStandard ? 1 : 0,
                                              firstFamily ? 1 : 0,
                                              firstFamily ? r.preset : r.preset - kPresetsPerFamily)
                       : hr;
    BYTE* b = nullptr;
    hr = SUCCEEDED(hr) ? settings->GetSettings(&b) : hr;
    LONG width = 0;
    LONG height = 0;
    // The picture size is fetched before the first field is written, so a failure up to here
    // leaves the block as the encoder delivered it.
    hr = SUCCEEDED(hr) ? (b ? PictureSize(&width, &height) : E_POINTER) : hr;
    if (FAILED(hr)) {
        return hr;
    }
    PutInt(b, block::kField12, r.block12);
    PutInt(b, block::kField16, r.block16);
    PutInt(b, block::kField28, r.block28);
    PutInt(b, block::kField32, r.block32);
    PutInt(b, block::kField36, r.block36);
    PutInt(b, block::kField48, r.block48);
    PutInt(b, block::kFrameRateCode, r.frameRateCode);
    // The code is stored in either case, but the rate only when one can be derived. Code 0 with
    // standard 2 stores 29.97, while code 9 keeps the rate already in the block.
    if (double rate = 0; FrameRateOfCode(r.frameRateCode, r.videoStandard, &rate)) {
        PutDouble(b, block::kFrameRate, rate);
    }
    PutDouble(b, block::kDouble64, r.block64);
    PutDouble(b, block::kDouble72, r.block72);
    PutInt(b, block::kRateControl, r.rateControl);
    PutInt(b, block::kField92, r.block92);
    PutFlag(b, block::kFlag96, r.flag96);
    PutFlag(b, block::kFlag100, r.flag100);
    PutInt(b, block::kField108, r.block108);
    PutInt(b, block::kVideoStandard, r.videoStandard);
    PutInt(b, block::kWidth, width);
    PutInt(b, block::kHeight, height);
    PutFlag(b, block::kFlag416, r.flag416);
    // The inverse of rate control 1: a value of 1 writes 0 here, while 0 or 2 writes 1. Both
    // fields have to change together.
    PutInt(b, block::kNotRateControl, r.rateControl != 1 ? 1 : 0);
    PutDouble(b, block::kDouble821, r.block821);
    PutDouble(b, block::kDouble829, r.block829);
    // The block holds the picture size in two places, and both get the capture pin's size.
    PutInt(b, block::kSecondWidth, width);
    PutInt(b, block::kSecondHeight, height);
    WriteAudioFields(b, r);
    LONG rate = 0;
    SampleRate(r.audioRateCode, &rate);
    PutInt(b, block::kAudioRate, rate);

    LONG problem = 0;
    // Validation comes before applying, so a block the encoder refuses is not applied. The error
    // goes back through BuildBranch, which takes the whole branch out again.
    hr = settings->ValidateSettings(b, &problem);
    hr = SUCCEEDED(hr) ? settings->ApplySettings(b) : hr;
    BYTE* streams = nullptr;
    hr = SUCCEEDED(hr) ? settings->GetStreamBlock(&streams) : hr;
    if (SUCCEEDED(hr) && !streams) {
        hr = E_POINTER;
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The stream switches are passed on as the record has them, next to three fixed words. The
    // rest of the block stays as the encoder gave it.
    PutInt(streams, stream_block::kVideoOn, r.videoOn);
    PutInt(streams, stream_block::kAudioOn, r.audioOn);
    PutInt(streams, stream_block::kWord20, 0);
    PutInt(streams, stream_block::kWord24, 1);
    PutInt(streams, stream_block::kWord28, 0);
    return settings->ApplyStreamBlock(streams);
}

HRESULT CSwCaptureGraph::BuildSwMpegBranch() {
    NuvraSwMpegParams r;
    std::memcpy(&r, b_->encSwMpeg, sizeof r);
    const Streams streams{r.videoOn != 0, r.audioOn != 0};
    // The encoder is configured before its inputs are connected, and the file writer is attached
    // to its output after that. ConfigureWriter comes last, since it needs the writer in place.
    return BuildBranch(NUVRA_CH_SW_MPEG, streams, r.captureSizeId, false, [&] {
        HRESULT hr = AddFilter(CLSID_QnSoftwareMpegEncoder, kSwEncoderName, &recorder_);
        hr = SUCCEEDED(hr) ? ConfigureSwEncoder() : hr;
        hr = SUCCEEDED(hr) ? ConnectRecorder(streams, L"Video In", L"Audio In") : hr;
        hr = SUCCEEDED(hr) ? AddFileWriter(recorder_.get(), L"MPEG Out") : hr;
        return SUCCEEDED(hr) ? ConfigureWriter(kWriterSoftwareMpeg) : hr;
    });
}

HRESULT CSwCaptureGraph::ConfigureStreamer() {
    NuvraStreamerParams r;
    std::memcpy(&r, b_->encStreamer, sizeof r);
    com::ComPtr<IQnStreamerSettings> settings;
    HRESULT hr = recorder_->QueryInterface(IID_IQnStreamerSettings, settings.ReceiveVoid());
    const LONG a[] = {r.blockA[0], r.blockA[1]};
    // Audio comes before video in this block, the reverse of the software encoder's stream block.
    const LONG b[] = {1, r.blockB1, r.audioOn, r.videoOn};
    const LONG c[] = {r.blockC[0], r.blockC[1], r.blockC[2], r.blockC[3], r.blockC[4]};
    // The record's choice counts from 1, with 0 for none, and is split into a flag and an index
    // from 0. So 0 gives 0 and 0, 1 gives 1 and 0, and 3 gives 1 and 2. The flag keeps no choice
    // apart from the first choice.
    const LONG chosen = r.blockDChoice != 0 ? 1 : 0;
    const LONG choice = r.blockDChoice != 0 ? r.blockDChoice - 1 : 0;
    // Fifteen words whose positions matter: two from blockD0, eight from blockD2, the flag and
    // index at 10 and 11, then three from blockD12.
    const LONG d[] = {r.blockD0[0], r.blockD0[1], r.blockD2[0],  r.blockD2[1],  r.blockD2[2],
                      r.blockD2[3], r.blockD2[4], r.blockD2[5],  r.blockD2[6],  r.blockD2[7],
                      chosen,       choice,       r.blockD12[0], r.blockD12[1], r.blockD12[2]};
    // The first block that is refused stops the sequence. Blocks already set are not undone here,
    // because the failed build removes the filter itself.
    hr = SUCCEEDED(hr) ? settings->SetBlockA(a, static_cast<LONG>(std::size(a))) : hr;
    hr = SUCCEEDED(hr) ? settings->SetBlockB(b, static_cast<LONG>(std::size(b))) : hr;
    hr = SUCCEEDED(hr) ? settings->SetBlockC(c, static_cast<LONG>(std::size(c))) : hr;
    return SUCCEEDED(hr) ? settings->SetBlockD(d, static_cast<LONG>(std::size(d))) : hr;
}

HRESULT CSwCaptureGraph::BuildStreamerBranch() {
    NuvraStreamerParams r;
    std::memcpy(&r, b_->encStreamer, sizeof r);
    const Streams streams{r.videoOn != 0, r.audioOn != 0};
    // Unlike the software encoder, this filter is connected first and configured afterwards. No
    // file writer follows, as the filter itself is the end of the branch.
    return BuildBranch(NUVRA_CH_SW_STREAM, streams, r.captureSizeId, false, [&] {
        const HRESULT hr =
            AddRecorder(CLSID_QnStreamingFilter, kStreamerName, streams, L"Video In", L"Audio In");
        return SUCCEEDED(hr) ? ConfigureStreamer() : hr;
    });
}

}  // namespace nuvra
