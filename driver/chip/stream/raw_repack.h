#pragma once
// Raw (uncompressed) video across the chip boundary. Input: packed 4:2:2 lines of 720 pixels that the host
// writes to a routed stream become per-field luma and chroma planes in the chip's line layout
// (RawRepackUyvy, RawRepackYuyv). Output: a raw channel's 1440-byte lines are copied into the reader's buffer
// at the reader's pitch, the two fields interleaved (RawLineCopy). Both run outside the slot lock.

#include "driver/chip/core/slot_state.h"

namespace chip {

struct ChipContext;

// The only raw line width the conversion handles.
inline constexpr ULONG kRawWidth = 720;
inline constexpr ULONG kRawLineBytes = 2 * kRawWidth;          // one input line
inline constexpr ULONG kRawLinePairBytes = 2 * kRawLineBytes;  // a line of each field
inline constexpr ULONG kRawChunkBytesPerPair = 4096;           // target bytes one line pair occupies
inline constexpr ULONG kRawLumaPitch = 1024;
inline constexpr ULONG kRawChromaPitch = 512;
// Source stride of a field-sequential raw output buffer (raw option bit 8).
inline constexpr ULONG kRawFieldLinePitch = 1536;
inline constexpr ULONG kRawOptionFieldSequential = 1u << 8;

enum class RawPixelOrder : UCHAR { Uyvy, Yuyv };
enum class ChipGeneration : UCHAR { First, Second };
// Chip identifiers from 64 on are second generation.
constexpr ChipGeneration GenerationOf(ULONG chipId) {
    return chipId >= 64 ? ChipGeneration::Second : ChipGeneration::First;
}

// The conversion itself. Converts `length` bytes of input at `source` into `target` (whose `capacity`
// bytes it never exceeds: chunks that do not fit are left unconverted) for a frame of `height` lines,
// continuing at line pair *lineIndex. Returns the input bytes used; *produced := target bytes written
// (whole chunks). Skipped and pad bytes of the target are left as they are.
ULONG RawRepack(ChipGeneration generation, RawPixelOrder order, const UCHAR* source, ULONG length,
                UCHAR* target, ULONG capacity, ULONG height, ULONG* lineIndex, ULONG* produced);

// The slot's current write (rawInLength bytes at `source`) into `target` of `capacity` bytes; advances the
// slot's rawLineIndex and sets rawProduced. Returns the input bytes used.
ULONG RawRepackUyvy(ChipContext* context, const UCHAR* source, UCHAR* target, ULONG capacity,
                    StreamSlot* slot);
ULONG RawRepackYuyv(ChipContext* context, const UCHAR* source, UCHAR* target, ULONG capacity,
                    StreamSlot* slot);

// Copies one output buffer of a raw channel (`sourceLength` bytes of data) into a read buffer of
// `destinationLength` bytes, the fields interleaved at the channel's pitch (1440 when it has none). Reads
// never pass the data, writes never pass the read buffer. Returns the bytes from the start of the
// destination to the end of the last line position (lines x pitch when everything fits).
ULONG RawLineCopy(const OutputChannel& channel, const UCHAR* source, ULONG sourceLength, UCHAR* destination,
                  ULONG destinationLength);

}  // namespace chip
