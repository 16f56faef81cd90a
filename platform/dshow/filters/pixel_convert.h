#pragma once
// Uncompressed pictures between the formats the system video filters handle: RGB24 and RGB32 DIBs (bottom-up
// unless the height is negative) and packed YUY2 and UYVY (top-down), into bottom-up RGB24 or RGB32. YUV
// is taken as ITU-R BT.601 video range.

#include <optional>
#include <span>

#include "platform/dshow/dshow.h"

namespace dshow::filters {

struct PictureFormat {
    GUID subtype{};
    LONG width = 0;
    LONG height = 0;  // positive
    bool topDown = false;
    size_t stride = 0;  // bytes per source row
    size_t Bytes() const { return stride * static_cast<size_t>(height); }
};

// The layout of a video type the converter reads; nullopt for types it does not know or whose sizes do
// not add up.
std::optional<PictureFormat> PictureFormatOf(const AM_MEDIA_TYPE& type);
// Bytes per row of a bottom-up DIB of that bit count (rows padded to 4 bytes).
size_t DibStride(LONG width, int bits);
// Converts one picture into a bottom-up DIB of 24 or 32 bits; false when the source is too short.
bool ConvertToDib(const PictureFormat& from, std::span<const BYTE> source, int bits, std::span<BYTE> target);

}  // namespace dshow::filters
