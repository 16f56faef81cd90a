// Data-format checks and data intersections of the streaming and bridge pins. A caller's range comes as a
// block of exactly its FormatSize: every read from it is checked against that size, and every size is
// computed without wrapping.

#include <algorithm>
#include <cstring>

#include "driver/ks/data_ranges.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "driver/ks/encoder_store.h"
#include "driver/ks/filter_dispatch.h"
#include "driver/ks/pin_context.h"
#include "platform/ks/ksmedia.h"

namespace zq2avs {

namespace {

// Decides whether a pin accepts a proposed format and builds the format that a caller's range and
// a pin's range have in common. The set-format handlers check the pin's ConnectionFormat against
// the range, and the preview and VBI ones then fix the allocator frame size to the picture or VBI
// buffer. The intersection handlers share one path: compare the ranges, answer the size protocol,
// and only then write a header taken from the pin range followed by the format block.
// Variable-length blocks are copied out with memcpy after their size is checked, so a new field
// read needs its own size check first.
constexpr ULONG kTagKelm = PoolTag("KELM");
constexpr ULONG kFourWordsAt = sizeof(KSDATARANGE);
constexpr ULONG kCapsAt = kFourWordsAt + 16;
constexpr ULONG kVideoHeaderAt = kCapsAt + sizeof(KS_VIDEO_STREAM_CONFIG_CAPS);
// The flag words and caps must end exactly where the video info header begins, because later
// offsets are built by adding to kVideoHeaderAt rather than by naming struct members.
static_assert(kVideoHeaderAt == offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader));
// The two video info headers differ in length before the bitmap header, so the offset has to
// follow the specifier. Using the wrong one would read unrelated fields as width and height.
constexpr ULONG kBitmapInVideoInfo = offsetof(KS_VIDEOINFOHEADER, bmiHeader);
constexpr ULONG kBitmapInVideoInfo2 = offsetof(KS_VIDEOINFOHEADER2, bmiHeader);
constexpr ULONG kWaveRangeBytes = sizeof(KSDATARANGE_AUDIO);
constexpr ULONG kVbiResultBytes = sizeof(KS_DATAFORMAT_VBIINFOHEADER);
constexpr ULONG kMpegResultBytes = sizeof(KSDATAFORMAT) + sizeof(KS_MPEGVIDEOINFO2);
static_assert(kMpegResultBytes == 200);

const UCHAR* Bytes(const void* p) {
    return static_cast<const UCHAR*>(p);
}

// Whether the range holds `bytes` from its start.
bool Holds(const KSDATARANGE* range, ULONGLONG bytes) {
    // The parameter is 64 bits wide so that callers can add offsets and sizes without wrapping
    // before the comparison.
    return range->FormatSize >= bytes;
}

// The four flag words and the 128-byte configuration caps after the range header, in both ranges.
bool FlagsAndCapsMatch(const KSDATARANGE* caller, const KSDATARANGE* pin) {
    // Both size checks come first, since memcmp would otherwise read past a short range. A range
    // too short to hold the caps counts as a mismatch, not as an error of its own.
    return Holds(caller, kVideoHeaderAt) && Holds(pin, kVideoHeaderAt) &&
           std::memcmp(Bytes(caller) + kFourWordsAt, Bytes(pin) + kFourWordsAt,
                       kVideoHeaderAt - kFourWordsAt) == 0;
}

// The size protocol every intersection answers: a query, a short buffer, or the room to write.
NTSTATUS SizeProtocol(ULONG needed, ULONG bufferSize, PULONG dataSize) {
    *dataSize = needed;
    // The needed size is already stored, so a caller can ask with a zero-length buffer, allocate
    // and call again. Handlers must return on anything but STATUS_SUCCESS, because only then may
    // they write to the output buffer.
    if (bufferSize == 0) {
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < needed) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    return STATUS_SUCCESS;
}

// The pin range's header with the result's size.
void WriteHeader(void* data, const KSDATARANGE* pinRange, ULONG formatSize) {
    KSDATAFORMAT header;
    // A data range and a data format begin with the same header layout, so the pin range supplies
    // the GUIDs, flags and sample size. Its FormatSize describes the range, however, and has to be
    // replaced with the size of the result.
    std::memcpy(&header, pinRange, sizeof header);
    header.FormatSize = formatSize;
    std::memcpy(data, &header, sizeof header);
}

// Call this after WriteHeader, which copies the pin range's own SampleSize over the same field.
void WriteSampleSize(void* data, ULONG sampleSize) {
    std::memcpy(static_cast<UCHAR*>(data) + offsetof(KSDATAFORMAT, SampleSize), &sampleSize,
                sizeof sampleSize);
}

// Bytes of a packed picture, or 0 when it does not fit 32 bits.
ULONG ImageBytes(LONG width, USHORT bitCount, LONG height) {
    // Zero is the refusal value: a width of zero or less, a zero height or a zero bit count all
    // end up as 0, and callers reject it.
    if (width <= 0) {
        return 0;
    }
    // Rows are padded to a multiple of four bytes. Width 3 at 24 bits is 72 bits, (72 + 31) / 32 =
    // 3 words, so 12 bytes; width 720 at 16 bits gives 1440 bytes, and 480 rows make 691200.
    const ULONGLONG stride = (static_cast<ULONGLONG>(width) * bitCount + 31) / 32 * 4;
    // A negative height marks a top-down bitmap, so its magnitude counts the rows. It is widened
    // before the negation because the lowest LONG has no positive counterpart in 32 bits.
    const ULONGLONG rows = height < 0 ? 0ull - static_cast<ULONGLONG>(static_cast<LONGLONG>(height))
                                      : static_cast<ULONGLONG>(height);
    const ULONGLONG bytes = stride * rows;
    return bytes > 0xFFFFFFFFull ? 0 : static_cast<ULONG>(bytes);
}

// Negates in unsigned arithmetic, so the lowest LONG yields 0x80000000 instead of overflowing.
// Callers that go back to LONG must refuse that result first.
ULONG Magnitude(LONG v) {
    return v < 0 ? 0u - static_cast<ULONG>(v) : static_cast<ULONG>(v);
}

// The grid starts at the minimum, not at zero: with minimum 160, maximum 720 and step 16, 176
// passes and 170 fails.
bool OnGrid(LONG value, LONG minimum, LONG maximum, LONG step) {
    if (value < minimum || value > maximum) {
        return false;
    }
    // A step of zero or less permits just the minimum, which also keeps the modulo from dividing
    // by zero.
    return step <= 0 ? value == minimum : (value - minimum) % step == 0;
}

// A null filter gives a null state, which lets an intersection without a filter fall back to
// defaults.
DeviceState* StateOfFilter(PVOID filter) {
    return filter ? DeviceStateFromDevice(KsFilterGetDevice(static_cast<PKSFILTER>(filter))) : nullptr;
}

// Makes the pin's descriptor and framing its own and sets the frame size exactly.
NTSTATUS PrivateFraming(PKSPIN pin, ULONG tag, ULONG frameBytes, bool physicalToo) {
    // KsEdit gives the pin its own copy held in its object bag, so this pin's frame size does not
    // leak into the descriptor other pins share. The descriptor has to be edited before the
    // framing, because the framing pointer that the second edit replaces is stored inside it.
    if (NTSTATUS s = KsEdit(pin, &pin->Descriptor, tag); !NT_SUCCESS(s)) {
        return s;
    }
    // A descriptor without framing has nothing to size, so this is a success.
    if (!pin->Descriptor->AllocatorFraming) {
        return STATUS_SUCCESS;
    }
    if (NTSTATUS s = KsEdit(pin, &pin->Descriptor->AllocatorFraming, tag); !NT_SUCCESS(s)) {
        return s;
    }
    auto* framing = const_cast<KSALLOCATOR_FRAMING_EX*>(pin->Descriptor->AllocatorFraming);
    KS_FRAMING_ITEM& item = framing->FramingItem[0];
    // Preview also resets the frame count and the physical range; VBI leaves both as its
    // descriptor has them.
    if (physicalToo) {
        item.Frames = 0;
        item.PhysicalRange = {frameBytes, frameBytes, 0};
    }
    // Equal minimum and maximum leave the allocator no choice of frame size.
    item.FramingRange.Range = {frameBytes, frameBytes, 0};
    return STATUS_SUCCESS;
}

}  // namespace

// ---- Format checks

NTSTATUS PreviewSetDataFormat(PKSPIN pin, PKSDATAFORMAT, PKSMULTIPLE_ITEM, const KSDATARANGE* range,
                              const KSATTRIBUTE_LIST*) {
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    // A missing or too short block answers STATUS_UNSUCCESSFUL, while a well-formed block with
    // unsuitable values answers STATUS_NO_MATCH.
    if (!format || !range) {
        return STATUS_UNSUCCESSFUL;
    }
    ULONG bitmapAt;
    if (format->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO) {
        // The caps and the bitmap header are read further down with no more size checks, so both
        // blocks must be proven long enough for their specifier here.
        if (!Holds(format, sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) ||
            !Holds(range, sizeof(KS_DATARANGE_VIDEO))) {
            return STATUS_UNSUCCESSFUL;
        }
        bitmapAt = sizeof(KSDATAFORMAT) + kBitmapInVideoInfo;
    } else if (format->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO2) {
        if (!Holds(format, sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2)) ||
            !Holds(range, sizeof(KS_DATARANGE_VIDEO2))) {
            return STATUS_UNSUCCESSFUL;
        }
        bitmapAt = sizeof(KSDATAFORMAT) + kBitmapInVideoInfo2;
    } else {
        return STATUS_NO_MATCH;
    }
    KS_BITMAPINFOHEADER bitmap;
    std::memcpy(&bitmap, Bytes(format) + bitmapAt, sizeof bitmap);
    KS_VIDEO_STREAM_CONFIG_CAPS caps;
    std::memcpy(&caps, Bytes(range) + kCapsAt, sizeof caps);
    const LONG width = bitmap.biWidth;
    const auto height = static_cast<LONGLONG>(Magnitude(bitmap.biHeight));
    // The unsigned magnitude is compared with the largest LONG before the cast, so a height of
    // 0x80000000 is refused instead of turning negative.
    if (!OnGrid(width, caps.MinOutputSize.cx, caps.MaxOutputSize.cx, caps.OutputGranularityX) ||
        height > 0x7FFFFFFF ||
        !OnGrid(static_cast<LONG>(height), caps.MinOutputSize.cy, caps.MaxOutputSize.cy,
                caps.OutputGranularityY)) {
        return STATUS_NO_MATCH;
    }
    const ULONG needed = ImageBytes(width, bitmap.biBitCount, bitmap.biHeight);
    // The declared image size may exceed the computed one but not fall below it. The declared size
    // then becomes the frame size, so any extra room asked for is kept.
    if (needed == 0 || bitmap.biSizeImage < needed) {
        return STATUS_NO_MATCH;
    }
    return PrivateFraming(pin, kTagKelm, bitmap.biSizeImage, true);
}

NTSTATUS PcmSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM, const KSDATARANGE*,
                          const KSATTRIBUTE_LIST*) {
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    if (!format || format->Specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
        return STATUS_NO_MATCH;
    }
    // An old format means the pin already had one. PCM, VBI and MPEG pins accept their first
    // format and refuse a later change; the preview handler has no such test and sizes its framing
    // again.
    return oldFormat ? STATUS_INVALID_DEVICE_STATE : STATUS_SUCCESS;
}

NTSTATUS VbiSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM, const KSDATARANGE* range,
                          const KSATTRIBUTE_LIST*) {
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    // The format must have exactly the VBI result's size before the casts below, and the range
    // must hold a whole VBI range.
    if (!format || !range || format->Specifier != KSDATAFORMAT_SPECIFIER_VBI ||
        format->FormatSize != kVbiResultBytes || !Holds(range, sizeof(KS_DATARANGE_VIDEO_VBI))) {
        return STATUS_NO_MATCH;
    }
    const auto* f = reinterpret_cast<const KS_DATAFORMAT_VBIINFOHEADER*>(format);
    const auto* r = reinterpret_cast<const KS_DATARANGE_VIDEO_VBI*>(range);
    // The whole VBI header must equal the range's. VbiIntersect is looser: it compares the video
    // standard and copies the rest from the caller, so a format it produced can still be refused
    // here.
    if (std::memcmp(&f->VBIInfoHeader, &r->VBIInfoHeader, sizeof(KS_VBIINFOHEADER)) != 0) {
        return STATUS_NO_MATCH;
    }
    if (oldFormat) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // The buffer size comes from a header just proven equal to the range's, so it is the pin's own
    // figure.
    return PrivateFraming(pin, kTagVbiPinContext, f->VBIInfoHeader.BufferSize, false);
}

// Looks at none of its arguments, so it refuses no format and leaves the pin as it is.
NTSTATUS AcceptDataFormat(PKSPIN, PKSDATAFORMAT, PKSMULTIPLE_ITEM, const KSDATARANGE*,
                          const KSATTRIBUTE_LIST*) {
    return STATUS_SUCCESS;
}

NTSTATUS MpegSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM, const KSDATARANGE* range,
                           const KSATTRIBUTE_LIST*) {
    // The bitmap sits at different offsets in the two blocks: the range carries flag words and
    // caps ahead of its video header, the format does not.
    constexpr ULONG kBitmapAt = sizeof(KSDATAFORMAT) + offsetof(KS_MPEGVIDEOINFO2, hdr) + kBitmapInVideoInfo2;
    constexpr ULONG kRangeBitmapAt =
        offsetof(KS_DATARANGE_MPEG2_VIDEO, VideoInfoHeader) + kBitmapInVideoInfo2;
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    if (!format || !range || format->Specifier != FORMAT_MPEG2Video ||
        !Holds(format, kBitmapAt + sizeof(KS_BITMAPINFOHEADER)) ||
        !Holds(range, sizeof(KS_DATARANGE_MPEG2_VIDEO))) {
        return STATUS_NO_MATCH;
    }
    KS_BITMAPINFOHEADER mine, theirs;
    std::memcpy(&mine, Bytes(format) + kBitmapAt, sizeof mine);
    std::memcpy(&theirs, Bytes(range) + kRangeBitmapAt, sizeof theirs);
    // Just the picture size and compression decide; differences in other fields, such as bit rate
    // or sequence header, do not cause a refusal.
    if (mine.biWidth != theirs.biWidth || mine.biHeight != theirs.biHeight ||
        mine.biCompression != theirs.biCompression) {
        return STATUS_NO_MATCH;
    }
    return oldFormat ? STATUS_INVALID_DEVICE_STATE : STATUS_SUCCESS;
}

NTSTATUS RawVideoSetDataFormat(PKSPIN pin, PKSDATAFORMAT, PKSMULTIPLE_ITEM, const KSDATARANGE*,
                               const KSATTRIBUTE_LIST*) {
    PKSFILTER filter = KsPinGetParentFilter(pin);
    auto* tables = filter ? static_cast<PidTables*>(filter->Context) : nullptr;
    const LONG index = filter ? FilterIndexFromReference(filter) : -1;
    // The index selects an array element below, so it must be within the parameter blocks as well
    // as known.
    if (!tables || index < 0 || index >= static_cast<LONG>(kParamBlocks) || !pin->ConnectionFormat) {
        return STATUS_UNSUCCESSFUL;
    }
    ULONG code;
    // Video subtype GUIDs built from a FOURCC carry it in their first four bytes. YUY2 stores 2
    // and every other subtype stores 1, so an unknown one is not refused.
    std::memcpy(&code, &pin->ConnectionFormat->SubFormat, sizeof code);
    tables->rawVideoFormat[index] = code == kFourCcYuy2 ? 2 : 1;
    return STATUS_SUCCESS;
}

// ---- Intersections

NTSTATUS PreviewIntersect(PVOID filter, PIRP irp, PKSP_PIN pinRequest, PKSDATARANGE caller,
                          PKSDATARANGE pinRange, ULONG bufferSize, PVOID data, PULONG dataSize) {
    if (!filter || !irp || !pinRequest || !caller || !pinRange || !dataSize) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG rangeBytes, resultBytes, headerBytes, bitmapAt;
    if (caller->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO) {
        rangeBytes = sizeof(KS_DATARANGE_VIDEO);
        resultBytes = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
        headerBytes = sizeof(KS_VIDEOINFOHEADER);
        bitmapAt = kBitmapInVideoInfo;
    } else if (caller->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO2) {
        rangeBytes = sizeof(KS_DATARANGE_VIDEO2);
        resultBytes = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2);
        headerBytes = sizeof(KS_VIDEOINFOHEADER2);
        bitmapAt = kBitmapInVideoInfo2;
    } else {
        *dataSize = 0;
        return STATUS_NO_MATCH;
    }
    // The range must be an exact copy of the pin's in size, GUIDs, flags and caps. The video info
    // header itself is not compared, because its picture size and frame time are the caller's
    // request.
    if (caller->FormatSize != rangeBytes || pinRange->FormatSize != rangeBytes ||
        std::memcmp(caller, pinRange, sizeof(KSDATARANGE)) != 0 || !FlagsAndCapsMatch(caller, pinRange)) {
        return STATUS_NO_MATCH;
    }
    // The caller's video info header, fitted to its own bitmap.
    UCHAR header[sizeof(KS_VIDEOINFOHEADER2)];
    std::memcpy(header, Bytes(caller) + kVideoHeaderAt, headerBytes);
    KS_VIDEOINFOHEADER common;  // the fields both header kinds share come first
    std::memcpy(&common, header, offsetof(KS_VIDEOINFOHEADER, bmiHeader));
    KS_BITMAPINFOHEADER bitmap;
    std::memcpy(&bitmap, header + bitmapAt, sizeof bitmap);
    ULONG framesPerSecond;
    // Frame times are in 100 ns units: 333667 is the 29.97 Hz rate, counted as 30, and 400000 is
    // 25 Hz. Other frame times find no match.
    if (common.AvgTimePerFrame == 333667) {
        framesPerSecond = 30;
    } else if (common.AvgTimePerFrame == 400000) {
        framesPerSecond = 25;
    } else {
        return STATUS_NO_MATCH;
    }
    const ULONG image = ImageBytes(bitmap.biWidth, bitmap.biBitCount, bitmap.biHeight);
    // Dividing the limit first keeps the product below within 32 bits. For 691200 bytes at 30
    // frames it is 20736000.
    if (image == 0 || image > 0xFFFFFFFFu / framesPerSecond) {
        return STATUS_NO_MATCH;
    }
    if (NTSTATUS s = SizeProtocol(resultBytes, bufferSize, dataSize); s != STATUS_SUCCESS) {
        return s;
    }
    // The rectangles, rate and image size are recomputed from the caller's bitmap, so stale values
    // in its header do not reach the result.
    common.rcSource.right = common.rcTarget.right = bitmap.biWidth;
    common.rcSource.bottom = common.rcTarget.bottom = bitmap.biHeight;
    common.dwBitRate = image * framesPerSecond;
    bitmap.biSizeImage = image;
    // Both edited parts go back into the header buffer, leaving the fields between them in the
    // longer header as the caller gave them.
    std::memcpy(header, &common, offsetof(KS_VIDEOINFOHEADER, bmiHeader));
    std::memcpy(header + bitmapAt, &bitmap, sizeof bitmap);
    auto* out = static_cast<UCHAR*>(data);
    WriteHeader(out, pinRange, resultBytes);
    WriteSampleSize(out, image);
    std::memcpy(out + sizeof(KSDATAFORMAT), header, headerBytes);
    return STATUS_SUCCESS;
}

NTSTATUS BridgeVideoIntersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE caller, PKSDATARANGE pinRange,
                              ULONG bufferSize, PVOID data, PULONG dataSize) {
    ULONG bitmapAt;
    if (caller->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO2) {
        bitmapAt = kBitmapInVideoInfo2;
    } else if (caller->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO) {
        bitmapAt = kBitmapInVideoInfo;
    } else {
        return STATUS_NO_MATCH;
    }
    if (!FlagsAndCapsMatch(caller, pinRange)) {
        return STATUS_NO_MATCH;
    }
    // biSize: a whole bitmap header at least, and no more than the caller's range holds.
    const ULONG biSizeAt = kVideoHeaderAt + bitmapAt;
    // This check must precede the biSize test, whose subtraction would wrap for a range that ends
    // before biSizeAt.
    if (!Holds(caller, ULONGLONG{biSizeAt} + sizeof(KS_BITMAPINFOHEADER))) {
        return STATUS_NO_MATCH;
    }
    ULONG biSize;
    std::memcpy(&biSize, Bytes(caller) + biSizeAt, sizeof biSize);
    if (biSize < sizeof(KS_BITMAPINFOHEADER) || biSize > caller->FormatSize - biSizeAt) {
        return STATUS_NO_MATCH;
    }
    // The bitmap header may be longer than its fixed part, so the result grows with biSize. With
    // the shorter video header and biSize 40, 48 + 40 = 88 bytes are copied and the result is 64 +
    // 88 = 152.
    const ULONG copied = bitmapAt + biSize;
    const ULONG result = sizeof(KSDATAFORMAT) + copied;
    if (NTSTATUS s = SizeProtocol(result, bufferSize, dataSize); s != STATUS_SUCCESS) {
        return s;
    }
    auto* out = static_cast<UCHAR*>(data);
    // SampleSize is not rewritten here, so the result keeps the pin range's value.
    WriteHeader(out, pinRange, result);
    std::memcpy(out + sizeof(KSDATAFORMAT), Bytes(caller) + kVideoHeaderAt, copied);
    return STATUS_SUCCESS;
}

NTSTATUS PcmIntersect(PVOID filter, PIRP, PKSP_PIN, PKSDATARANGE caller, PKSDATARANGE pinRange,
                      ULONG bufferSize, PVOID data, PULONG dataSize) {
    if (caller->Specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX || caller->FormatSize != kWaveRangeBytes ||
        !Holds(pinRange, kWaveRangeBytes)) {
        return STATUS_NO_MATCH;
    }
    KSDATARANGE_AUDIO theirs, mine;
    std::memcpy(static_cast<void*>(&theirs), caller, sizeof theirs);
    std::memcpy(static_cast<void*>(&mine), pinRange, sizeof mine);
    // The sample rates and bit depths need only overlap: two spans miss each other when one ends
    // before the other begins.
    if (theirs.MaximumSampleFrequency < mine.MinimumSampleFrequency ||
        theirs.MinimumSampleFrequency > mine.MaximumSampleFrequency ||
        theirs.MaximumBitsPerSample < mine.MinimumBitsPerSample ||
        theirs.MinimumBitsPerSample > mine.MaximumBitsPerSample) {
        return STATUS_NO_MATCH;
    }
    if (NTSTATUS s = SizeProtocol(kWaveFormatExImageSize, bufferSize, dataSize); s != STATUS_SUCCESS) {
        return s;
    }
    // The decoder is asked after the size protocol, so a size query does not reach it. The rate
    // stays 48000 when there is no filter, state, decoder or slot, or when the call fails or
    // reports zero.
    ULONG rate = 48000;
    DeviceState* state = StateOfFilter(filter);
    const LONG index = filter ? FilterIndexFromReference(static_cast<PKSFILTER>(filter)) : -1;
    if (state && index >= 0 && state->decoder && state->decoder->channelCount >= 1 &&
        state->decoder->slots.getAudioSampleRate) {
        const ULONG channel = DecoderChannelFromIndex(state, static_cast<ULONG>(index));
        ULONG hertz = 0;
        if (state->decoder->slots.getAudioSampleRate(state->decoder, channel, &hertz) != 0 && hertz != 0) {
            rate = hertz;
        }
    }
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    // Channels and bit depth take the highest value both sides allow.
    wave.nChannels = static_cast<USHORT>(std::min(theirs.MaximumChannels, mine.MaximumChannels));
    wave.wBitsPerSample =
        static_cast<USHORT>(std::min(theirs.MaximumBitsPerSample, mine.MaximumBitsPerSample));
    // Two channels of 16 bits give 4 bytes per block, and at 48000 Hz 192000 bytes per second.
    wave.nBlockAlign = static_cast<USHORT>(wave.wBitsPerSample * wave.nChannels / 8);
    wave.nSamplesPerSec = rate;
    wave.nAvgBytesPerSec = wave.nBlockAlign * rate;
    auto* out = static_cast<UCHAR*>(data);
    WriteHeader(out, pinRange, kWaveFormatExImageSize);
    WriteSampleSize(out, wave.nBlockAlign);
    std::memcpy(out + sizeof(KSDATAFORMAT), &wave, sizeof wave);
    return STATUS_SUCCESS;
}

NTSTATUS VbiIntersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE caller, PKSDATARANGE pinRange, ULONG bufferSize,
                      PVOID data, PULONG dataSize) {
    constexpr ULONG kHeaderAt = offsetof(KS_DATARANGE_VIDEO_VBI, VBIInfoHeader);
    constexpr ULONG kStandardAt = kHeaderAt + offsetof(KS_VBIINFOHEADER, VideoStandard);
    // The four flag words and the video standard must match. The remaining VBI header fields are
    // not compared and pass from the caller into the result.
    if (caller->Specifier != KSDATAFORMAT_SPECIFIER_VBI ||
        caller->FormatSize != sizeof(KS_DATARANGE_VIDEO_VBI) ||
        !Holds(pinRange, sizeof(KS_DATARANGE_VIDEO_VBI)) ||
        std::memcmp(Bytes(caller) + kFourWordsAt, Bytes(pinRange) + kFourWordsAt, 16) != 0 ||
        std::memcmp(Bytes(caller) + kStandardAt, Bytes(pinRange) + kStandardAt, sizeof(ULONG)) != 0) {
        return STATUS_NO_MATCH;
    }
    if (NTSTATUS s = SizeProtocol(kVbiResultBytes, bufferSize, dataSize); s != STATUS_SUCCESS) {
        return s;
    }
    auto* out = static_cast<UCHAR*>(data);
    WriteHeader(out, pinRange, kVbiResultBytes);
    std::memcpy(out + sizeof(KSDATAFORMAT), Bytes(caller) + kHeaderAt, sizeof(KS_VBIINFOHEADER));
    return STATUS_SUCCESS;
}

NTSTATUS PcmFormatIntersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE caller, PKSDATARANGE pinRange,
                            ULONG bufferSize, PVOID data, PULONG dataSize) {
    constexpr ULONG kWordsAt = offsetof(KSDATARANGE_AUDIO, MaximumChannels);
    // The five words hold the channel, bit depth and sample rate limits, and must be equal, not
    // just overlap as in PcmIntersect. The caller's range has to reach the end of these words but
    // need not have an exact size.
    if (caller->Specifier != FORMAT_WaveFormatEx || !Holds(caller, kWordsAt + 5 * sizeof(ULONG)) ||
        !Holds(pinRange, kWaveRangeBytes) ||
        std::memcmp(Bytes(caller) + kWordsAt, Bytes(pinRange) + kWordsAt, 5 * sizeof(ULONG)) != 0) {
        return STATUS_NO_MATCH;
    }
    if (NTSTATUS s = SizeProtocol(kWaveFormatExImageSize, bufferSize, dataSize); s != STATUS_SUCCESS) {
        return s;
    }
    // The answer is fixed at 48 kHz stereo with 16 bits, without asking a decoder: 2 * 16 / 8 = 4
    // bytes per block, times 48000 is 192000.
    WAVEFORMATEX wave{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    auto* out = static_cast<UCHAR*>(data);
    WriteHeader(out, pinRange, kWaveFormatExImageSize);
    WriteSampleSize(out, 4);
    std::memcpy(out + sizeof(KSDATAFORMAT), &wave, sizeof wave);
    return STATUS_SUCCESS;
}

NTSTATUS MpegVideoFormatIntersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE caller, PKSDATARANGE pinRange,
                                  ULONG bufferSize, PVOID data, PULONG dataSize) {
    // The copied part has a fixed length of 200 - 64 = 136 bytes, so anything the caller's range
    // holds beyond it is left out of the result.
    constexpr ULONG kCopied = kMpegResultBytes - sizeof(KSDATAFORMAT);
    if (caller->Specifier != FORMAT_MPEG2Video || !FlagsAndCapsMatch(caller, pinRange) ||
        !Holds(caller, ULONGLONG{kVideoHeaderAt} + kCopied)) {
        return STATUS_NO_MATCH;
    }
    if (NTSTATUS s = SizeProtocol(kMpegResultBytes, bufferSize, dataSize); s != STATUS_SUCCESS) {
        return s;
    }
    auto* out = static_cast<UCHAR*>(data);
    WriteHeader(out, pinRange, kMpegResultBytes);
    std::memcpy(out + sizeof(KSDATAFORMAT), Bytes(caller) + kVideoHeaderAt, kCopied);
    return STATUS_SUCCESS;
}

NTSTATUS VideoInfoFormatIntersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE caller, PKSDATARANGE pinRange,
                                  ULONG bufferSize, PVOID data, PULONG dataSize) {
    constexpr ULONG kBitmapAt = kVideoHeaderAt + kBitmapInVideoInfo;
    if (caller->Specifier != FORMAT_VideoInfo || !FlagsAndCapsMatch(caller, pinRange) ||
        !Holds(caller, ULONGLONG{kBitmapAt} + sizeof(KS_BITMAPINFOHEADER))) {
        return STATUS_NO_MATCH;
    }
    KS_BITMAPINFOHEADER bitmap;
    std::memcpy(&bitmap, Bytes(caller) + kBitmapAt, sizeof bitmap);
    // Past this test biSize lies between a whole bitmap header and the end of the caller's range,
    // which bounds both the result size and the copy below.
    if (bitmap.biSize < sizeof(KS_BITMAPINFOHEADER) || bitmap.biSize > caller->FormatSize - kBitmapAt) {
        return STATUS_NO_MATCH;
    }
    const ULONG image = ImageBytes(bitmap.biWidth, bitmap.biBitCount, bitmap.biHeight);
    if (image == 0) {
        return STATUS_NO_MATCH;
    }
    const ULONG result = sizeof(KSDATAFORMAT) + kBitmapInVideoInfo + bitmap.biSize;
    if (NTSTATUS s = SizeProtocol(result, bufferSize, dataSize); s != STATUS_SUCCESS) {
        return s;
    }
    auto* out = static_cast<UCHAR*>(data);
    WriteHeader(out, pinRange, result);
    WriteSampleSize(out, image);
    // The caller's block is copied first and its biSizeImage overwritten afterwards; in the other
    // order the copy would restore the caller's value and disagree with SampleSize.
    std::memcpy(out + sizeof(KSDATAFORMAT), Bytes(caller) + kVideoHeaderAt,
                kBitmapInVideoInfo + bitmap.biSize);
    std::memcpy(out + sizeof(KSDATAFORMAT) + kBitmapInVideoInfo + offsetof(KS_BITMAPINFOHEADER, biSizeImage),
                &image, sizeof image);
    return STATUS_SUCCESS;
}

}  // namespace zq2avs
