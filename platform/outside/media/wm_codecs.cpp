/*
 * Holds the fixed tables of codecs and formats, and turns a chosen codec and format into a media
 * type or a readable description. A caller selects a table by major type, takes a codec from it by
 * index, picks one of that codec's formats and passes both to the builder of the same kind. Both
 * builders start from a zeroed record and format block, so a field they leave unset reads as zero.
 * The tables are constant, so the codec pointers and spans given out stay valid for the whole run.
 */
#include "platform/outside/media/wm_codecs.h"

#include <cstring>

#include "platform/dshow/base/media_type.h"

namespace outside::wm {
namespace {

constexpr VideoFormat kVideoFormats[] = {
    {320, 240, 30, 250'000},
    {640, 480, 30, 1'000'000},
    {720, 480, 30, 2'000'000},
};
constexpr AudioFormat kAudioFormats[] = {
    {44100, 2, 64'000}, {44100, 2, 96'000}, {44100, 2, 128'000},
    {48000, 2, 64'000}, {48000, 2, 96'000}, {48000, 2, 128'000},
};

constexpr Codec kVideoCodecs[] = {
    {L"Windows Media Video 9", kWmv2, true, kVideoFormats, {}},
    {L"Windows Media Video 8", kWmv2, false, kVideoFormats, {}},
};
constexpr Codec kAudioCodecs[] = {
    {L"Windows Media Audio 9", kWmaV2, true, {}, kAudioFormats},
};

constexpr WORD kWmaExtraBytes = 10;
constexpr DWORD kWmaFrameLength = 2048;

// The format block comes from CoTaskMemAlloc because DeleteMediaType releases it with
// CoTaskMemFree. If that second allocation fails, the record is deleted too, so the caller gets
// either a complete type or null.
AM_MEDIA_TYPE* NewType(size_t formatSize) {
    AM_MEDIA_TYPE blank{};
    AM_MEDIA_TYPE* type = CreateMediaType(&blank);
    if (!type) {
        return nullptr;
    }
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(formatSize));
    if (!type->pbFormat) {
        DeleteMediaType(type);
        return nullptr;
    }
    std::memset(type->pbFormat, 0, formatSize);
    type->cbFormat = static_cast<ULONG>(formatSize);
    return type;
}

}  // namespace

std::span<const Codec> CodecsOf(REFGUID major) {
    if (major == WMMEDIATYPE_Video) {
        return kVideoCodecs;
    }
    if (major == WMMEDIATYPE_Audio) {
        return kAudioCodecs;
    }
    return {};
}

// An unknown major type yields an empty span, so any index then gives null, just as an index past
// the end does.
const Codec* FindCodec(REFGUID major, DWORD index) {
    const auto codecs = CodecsOf(major);
    return index < codecs.size() ? &codecs[index] : nullptr;
}

AM_MEDIA_TYPE* VideoMediaType(const Codec& codec, const VideoFormat& format) {
    AM_MEDIA_TYPE* type = NewType(sizeof(VIDEOINFOHEADER));
    if (!type) {
        return nullptr;
    }
    type->majortype = WMMEDIATYPE_Video;
    type->subtype = FourccSubtype(codec.code);
    type->bTemporalCompression = TRUE;
    type->formattype = WMFORMAT_VideoInfo;
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    info->rcSource = RECT{0, 0, format.width, format.height};
    info->rcTarget = info->rcSource;
    info->dwBitRate = format.bitRate;
    // Frame time in 100 ns units, rounded down: 30 fps gives 333,333.
    info->AvgTimePerFrame = 10'000'000 / format.framesPerSecond;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = format.width;
    info->bmiHeader.biHeight = format.height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 24;
    info->bmiHeader.biCompression = codec.code;
    return type;
}

AM_MEDIA_TYPE* AudioMediaType(const Codec& codec, const AudioFormat& format) {
    AM_MEDIA_TYPE* type = NewType(sizeof(WAVEFORMATEX) + kWmaExtraBytes);
    if (!type) {
        return nullptr;
    }
    // Bytes in one compressed block of 2048 samples, rounded down: 64,000 bit/s at 44,100 Hz gives
    // 64,000 * 2048 / 352,800 = 371. The product is taken in 64 bits because it would pass 32 bits
    // from about 2.1 Mbit/s.
    const auto blockAlign = static_cast<WORD>(static_cast<uint64_t>(format.bitRate) * kWmaFrameLength /
                                              (static_cast<uint64_t>(format.sampleRate) * 8));
    type->majortype = WMMEDIATYPE_Audio;
    type->subtype = FourccSubtype(codec.code);
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = blockAlign;
    type->formattype = WMFORMAT_WaveFormatEx;
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type->pbFormat);
    wave->wFormatTag = static_cast<WORD>(codec.code);
    wave->nChannels = format.channels;
    wave->nSamplesPerSec = format.sampleRate;
    wave->nAvgBytesPerSec = format.bitRate / 8;
    wave->nBlockAlign = blockAlign;
    wave->wBitsPerSample = 16;
    wave->cbSize = kWmaExtraBytes;
    return type;
}

std::wstring FormatDescription(const VideoFormat& format) {
    return std::to_wstring(format.bitRate / 1000) + L" Kbps, " + std::to_wstring(format.width) + L"x" +
           std::to_wstring(format.height) + L", " + std::to_wstring(format.framesPerSecond) + L" fps";
}

// The division drops the fraction, so 44,100 Hz reads as "44 kHz": the first table entry becomes
// "64 kbps, 44 kHz, stereo CBR".
std::wstring FormatDescription(const AudioFormat& format) {
    return std::to_wstring(format.bitRate / 1000) + L" kbps, " + std::to_wstring(format.sampleRate / 1000) +
           L" kHz, " + (format.channels == 2 ? L"stereo" : L"mono") + L" CBR";
}

}  // namespace outside::wm
