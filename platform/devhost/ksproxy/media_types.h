#pragma once
// Media types from a pin's data ranges: major type, subtype and format type as the range names them, the
// range's picture or sound header as the format block.

#include <optional>
#include <span>

#include "platform/dshow/base/media_type.h"

namespace ksproxy {

// The media type a range offers; nullopt for a range shorter than its own header or format.
std::optional<CMediaType> MediaTypeOfRange(std::span<const std::uint8_t> range);

// The media type of a data format the driver gave: its header, then the format block (FormatSize in all).
// nullopt when the bytes do not cover the size the header claims.
std::optional<CMediaType> MediaTypeOfFormat(std::span<const std::uint8_t> format);

// Whether a media type falls inside a range (wildcards of the range match anything).
bool RangeAccepts(std::span<const std::uint8_t> range, const AM_MEDIA_TYPE& type);

}  // namespace ksproxy
