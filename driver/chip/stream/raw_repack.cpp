/*
 * Converts raw 4:2:2 video between packed lines and the chip's buffers. For input, RawRepack
 * splits line pairs into six planes, two luma and four chroma, inside chunks of 4096 bytes per
 * pair, and the slot wrappers supply the chip generation, pixel order and saved line position.
 * That position carries over from one write to the next, so a frame may arrive in several pieces.
 * For output, RawLineCopy takes lines alternately from the two fields and lays them out at the
 * reader's pitch.
 */
#include "driver/chip/stream/raw_repack.h"

#include <algorithm>
#include <cstring>

#include "driver/chip/core/chip_context.h"

namespace chip {
namespace {

// Bytes of one pixel pair: luma 0, chroma U, luma 1, chroma V, by pixel order.
struct PairLayout {
    // Byte offsets within the four bytes that hold two neighbouring pixels.
    ULONG y0, u, y1, v;
};
constexpr PairLayout kUyvy{1, 0, 3, 2};
constexpr PairLayout kYuyv{0, 1, 2, 3};

// The gap pattern: after every `lumaGroup` pixel pairs skip `lumaSkip` luma bytes, after every `chromaGroup`
// pairs skip `chromaSkip` bytes in each chroma line.
struct GapPattern {
    ULONG lumaGroup, lumaSkip, chromaGroup, chromaSkip;
};
constexpr GapPattern kFirstGeneration{6, 4, 12, 4};
constexpr GapPattern kSecondGeneration{3, 2, 6, 2};

constexpr ULONG kPairsPerLine = kRawWidth / 2;

}  // namespace

ULONG RawRepack(ChipGeneration generation, RawPixelOrder order, const UCHAR* source, ULONG length,
                UCHAR* target, ULONG capacity, ULONG height, ULONG* lineIndex, ULONG* produced) {
    const PairLayout p = order == RawPixelOrder::Yuyv ? kYuyv : kUyvy;
    const GapPattern gap = generation == ChipGeneration::Second ? kSecondGeneration : kFirstGeneration;
    const ULONG pairsPerFrame = height / 2;
    *produced = 0;
    if (pairsPerFrame == 0) {
        return 0;
    }
    // The modulo brings a position saved under a larger height back into the present frame.
    ULONG line = *lineIndex % pairsPerFrame;
    ULONG remaining = length;
    ULONG used = 0;
    ULONG base = 0;
    const UCHAR* a = source;                  // field-1 line
    const UCHAR* b = source + kRawLineBytes;  // field-2 line
    // A last line pair is left for the next write: only input beyond one whole pair is converted.
    while (remaining > kRawLinePairBytes) {
        // No chunk is larger than `fit`, so base never passes capacity and the subtraction cannot
        // wrap.
        const ULONG fit = (capacity - base) / kRawChunkBytesPerPair;
        const ULONG n = std::min({remaining / kRawLinePairBytes, pairsPerFrame - line, fit});
        if (n == 0) {
            break;  // the target buffer is full
        }
        // The plane starts scale with n, so each plane holds its n lines back to back: field 1
        // luma, U and V, then the same for field 2. The offsets end at n x 4096.
        UCHAR* y1 = target + base;
        UCHAR* u1 = target + base + n * 1024;
        UCHAR* v1 = target + base + n * 1536;
        UCHAR* y2 = target + base + n * 2048;
        UCHAR* u2 = target + base + n * 3072;
        UCHAR* v2 = target + base + n * 3584;
        for (ULONG pair = 0; pair < n; ++pair) {
            for (ULONG g = 1; g <= kPairsPerLine; ++g) {
                y1[0] = a[p.y0];
                y1[1] = a[p.y1];
                *u1 = a[p.u];
                *v1 = a[p.v];
                y2[0] = b[p.y0];
                y2[1] = b[p.y1];
                *u2 = b[p.u];
                *v2 = b[p.v];
                y1 += 2, y2 += 2, ++u1, ++v1, ++u2, ++v2;
                a += 4, b += 4;
                used += 8;
                if (g % gap.lumaGroup == 0) {
                    y1 += gap.lumaSkip, y2 += gap.lumaSkip;
                }
                if (g % gap.chromaGroup == 0) {
                    u1 += gap.chromaSkip, v1 += gap.chromaSkip, u2 += gap.chromaSkip, v2 += gap.chromaSkip;
                }
            }
            *produced += kRawChunkBytesPerPair;
            a += kRawLineBytes, b += kRawLineBytes;  // past the other field's line
            // Pads each line to its pitch: 960 + 64 = 1024 for luma and 480 + 32 = 512 for chroma.
            y1 += 64, y2 += 64;
            u1 += 32, v1 += 32, u2 += 32, v2 += 32;
        }
        remaining -= n * kRawLinePairBytes;
        line = (line + n) % pairsPerFrame;
        base += n * kRawChunkBytesPerPair;
    }
    *lineIndex = line;
    return used;
}

namespace {

// Takes the input length and height from the slot and stores the new line position and output size
// there, so writes of one slot must be converted in order.
ULONG RepackSlot(ChipContext* context, RawPixelOrder order, const UCHAR* source, UCHAR* target,
                 ULONG capacity, StreamSlot* slot) {
    ULONG produced = 0;
    const ULONG used = RawRepack(GenerationOf(context->chipId), order, source, slot->rawInLength, target,
                                 capacity, slot->rawHeight, &slot->rawLineIndex, &produced);
    slot->rawProduced = produced;
    return used;
}

}  // namespace

ULONG RawRepackUyvy(ChipContext* context, const UCHAR* source, UCHAR* target, ULONG capacity,
                    StreamSlot* slot) {
    return RepackSlot(context, RawPixelOrder::Uyvy, source, target, capacity, slot);
}

ULONG RawRepackYuyv(ChipContext* context, const UCHAR* source, UCHAR* target, ULONG capacity,
                    StreamSlot* slot) {
    return RepackSlot(context, RawPixelOrder::Yuyv, source, target, capacity, slot);
}

ULONG RawLineCopy(const OutputChannel& channel, const UCHAR* source, ULONG sourceLength, UCHAR* destination,
                  ULONG destinationLength) {
    const ULONG pitch = channel.rawPitch != 0 ? channel.rawPitch : kRawLineBytes;
    const bool fieldSequential = (channel.rawOptions & kRawOptionFieldSequential) != 0;
    const ULONG stride = fieldSequential ? kRawFieldLinePitch : kRawLinePairBytes;
    // Start of field 2 in the source. With 480 lines, a field-sequential buffer has it at 480 x
    // 1536 / 2 = 368640; otherwise it is simply the next line, and the source is read straight
    // through.
    const ULONG field2 = fieldSequential ? channel.rawLines * kRawFieldLinePitch / 2 : kRawLineBytes;
    ULONG at = 0;  // destination position
    for (ULONG i = 0; i < channel.rawLines / 2; ++i) {
        for (const ULONG from : {i * stride, field2 + i * stride}) {
            if (at >= destinationLength || from >= sourceLength) {
                return std::min(at, destinationLength);
            }
            // The test above guarantees that both differences are above zero, so neither can wrap.
            // With pitch 2048 and a 3000-byte destination, the second line gets 3000 - 2048 = 952
            // bytes and the result is 3000.
            const ULONG n = std::min({kRawLineBytes, sourceLength - from, destinationLength - at});
            std::memcpy(destination + at, source + from, n);
            if (n < kRawLineBytes) {
                return at + n;  // the data or the read buffer ended inside this line
            }
            at += pitch;
        }
    }
    // The last step adds a full pitch, which may lie beyond the buffer, hence the cap.
    return std::min(at, destinationLength);
}

}  // namespace chip
