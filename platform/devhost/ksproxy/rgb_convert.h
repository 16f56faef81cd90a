#pragma once
// Packed 4:2:2 pictures (YUY2 or UYVY, studio range) converted to bottom-up RGB as BT.601 defines it: the
// preview's RGB offers, while the driver's pin keeps sending YUV.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/base/guid.h"
#include "platform/dshow/base/media_type.h"

namespace ksproxy {

enum class RgbFormat { Rgb555, Rgb565, Rgb24, Rgb32 };
inline constexpr RgbFormat kRgbFormats[] = {RgbFormat::Rgb555, RgbFormat::Rgb565, RgbFormat::Rgb24,
                                            RgbFormat::Rgb32};

int BitsOf(RgbFormat format);
const GUID& SubtypeOf(RgbFormat format);
std::optional<RgbFormat> RgbFormatOf(const GUID& subtype);
// Bytes of one RGB row: whole 32-bit words.
std::size_t RgbStride(RgbFormat format, int width);

struct YuvPicture {
    std::span<const std::uint8_t> bytes;  // rows of width * 2 bytes, top first
    bool uyvy = false;                    // U Y0 V Y1, else Y0 U Y1 V
    int width = 0;                        // even
    int height = 0;
};

// A bottom-up RGB type of the picture size and frame time of a YUV video type.
CMediaType RgbTypeLike(const CMediaType& yuv, RgbFormat format);

// Bottom-up: the last row first, as a bitmap with a positive height lies; top-down for a negative height.
enum class RowOrder { BottomUp, TopDown };

// Converts the picture into `out`. Rows that the source does not hold whole, or that do not fit `out`, are
// not written. Answers the extent written: the end of the highest row written.
std::size_t ConvertToRgb(const YuvPicture& picture, RgbFormat format, std::span<std::uint8_t> out,
                         RowOrder order = RowOrder::BottomUp);

}  // namespace ksproxy
