/*
 * Byte images of data ranges and data formats become media types here, and a media type can be
 * tested against a range. TypeOfHeader does the shared first step: it checks the image's length,
 * copies the header out and fills in the three GUIDs and the sample size. MediaTypeOfRange then
 * picks the format block by the range's specifier, while MediaTypeOfFormat takes whatever follows
 * the header. RangeAccepts compares GUIDs only and builds no type.
 */
#include "platform/devhost/ksproxy/media_types.h"

#include <cstring>

#include "platform/devhost/ksproxy/ks_records.h"

namespace ksproxy {
namespace {

// The caller must have checked that a whole header is there. The copy is needed because the bytes
// may not be aligned for the structure.
KSDATARANGE HeaderOf(std::span<const std::uint8_t> range) {
    KSDATARANGE header{};
    std::memcpy(&header, range.data(), sizeof header);
    return header;
}

bool Wild(const GUID& guid) {
    return guid == GUID_NULL;
}

// A sound range's widest format.
WAVEFORMATEX WaveOfRange(const KSDATARANGE_AUDIO& audio) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = static_cast<WORD>(audio.MaximumChannels);
    wave.nSamplesPerSec = audio.MaximumSampleFrequency;
    wave.wBitsPerSample = static_cast<WORD>(audio.MaximumBitsPerSample);
    // Two channels of 16 bits give a block of 4 bytes, and at 48000 samples a second the next line
    // gives 192000 bytes a second. The order matters, since each value is built from the ones
    // above it.
    wave.nBlockAlign = static_cast<WORD>(wave.nChannels * wave.wBitsPerSample / 8);
    wave.nAvgBytesPerSec = wave.nBlockAlign * wave.nSamplesPerSec;
    return wave;
}

// The header of a range or format image and the type it names, its format block still to come; false when
// the image is shorter than the header or than the size the header claims.
bool TypeOfHeader(std::span<const std::uint8_t> image, KSDATAFORMAT* header, CMediaType* type) {
    if (image.size() < sizeof(KSDATAFORMAT)) {
        return false;
    }
    *header = HeaderOf(image);
    // Both callers measure the format block by FormatSize, so it must lie within the image and
    // cover at least the header.
    if (header->FormatSize < sizeof *header || header->FormatSize > image.size()) {
        return false;
    }
    type->SetType(&header->MajorFormat);
    type->SetSubtype(&header->SubFormat);
    // A wildcard specifier becomes FORMAT_None in the type only; `header` keeps the original for
    // the callers' comparisons.
    type->SetFormatType(Wild(header->Specifier) ? &FORMAT_None : &header->Specifier);
    if (header->SampleSize) {
        type->SetSampleSize(header->SampleSize);
    } else {
        type->SetVariableSize();
    }
    return true;
}

}  // namespace

std::optional<CMediaType> MediaTypeOfRange(std::span<const std::uint8_t> range) {
    KSDATARANGE header{};
    CMediaType type;
    if (!TypeOfHeader(range, &header, &type)) {
        return std::nullopt;
    }
    const std::size_t size = header.FormatSize;
    // Sets the format block from `length` bytes at `at`, but only if they end within FormatSize.
    // Bytes of the image beyond that size don't count.
    const auto block = [&](std::size_t at, std::size_t length) {
        return size >= at + length && type.SetFormat(range.data() + at, static_cast<ULONG>(length));
    };
    if (header.Specifier == FORMAT_VideoInfo) {
        if (!block(kVideoRangeHeaderOffset, sizeof(VIDEOINFOHEADER))) {
            return std::nullopt;
        }
        type.SetTemporalCompression(FALSE);
    } else if (header.Specifier == FORMAT_VideoInfo2) {
        if (!block(kVideoRangeHeaderOffset, sizeof(VIDEOINFOHEADER2))) {
            return std::nullopt;
        }
    } else if (header.Specifier == KSDATAFORMAT_SPECIFIER_VBI) {
        if (!block(kVbiRangeHeaderOffset, sizeof(KS_VBIINFOHEADER))) {
            return std::nullopt;
        }
    } else if (header.Specifier == KSDATAFORMAT_SPECIFIER_ANALOGVIDEO) {
        if (!block(sizeof header, kAnalogVideoInfoSize)) {
            return std::nullopt;
        }
    } else if (header.Specifier == FORMAT_WaveFormatEx && size >= sizeof(KSDATARANGE_AUDIO)) {
        // A sound range too short for this structure misses the branch and, like a range with an
        // unlisted specifier, still gives a type, only without a format block.
        KSDATARANGE_AUDIO audio;
        std::memcpy(&audio, range.data(), sizeof audio);
        const WAVEFORMATEX wave = WaveOfRange(audio);
        type.SetFormat(reinterpret_cast<const BYTE*>(&wave), sizeof wave);
    }
    return type;
}

std::optional<CMediaType> MediaTypeOfFormat(std::span<const std::uint8_t> format) {
    KSDATAFORMAT header{};
    CMediaType type;
    if (!TypeOfHeader(format, &header, &type)) {
        return std::nullopt;
    }
    // This can't wrap, as TypeOfHeader refused sizes below the header. A FormatSize of 152 less
    // the 64-byte header leaves 88, a VIDEOINFOHEADER; zero leaves the type without a block.
    const std::size_t block = header.FormatSize - sizeof header;
    if (block && !type.SetFormat(format.data() + sizeof header, static_cast<ULONG>(block))) {
        return std::nullopt;
    }
    if (header.Specifier == FORMAT_VideoInfo || header.Specifier == FORMAT_VideoInfo2) {
        type.SetTemporalCompression(FALSE);
    }
    return type;
}

bool RangeAccepts(std::span<const std::uint8_t> range, const AM_MEDIA_TYPE& type) {
    if (range.size() < sizeof(KSDATARANGE)) {
        return false;
    }
    const KSDATARANGE header = HeaderOf(range);
    // The wildcard works one way: a GUID_NULL in the range matches any type, but a GUID_NULL in
    // the type matches only a wildcard range.
    const auto matches = [](const GUID& wanted, const GUID& given) {
        return Wild(wanted) || wanted == given;
    };
    if (!matches(header.MajorFormat, type.majortype) || !matches(header.SubFormat, type.subtype)) {
        return false;
    }
    if (Wild(header.Specifier) || header.Specifier == FORMAT_None) {
        return true;
    }
    return header.Specifier == type.formattype;
}

}  // namespace ksproxy
