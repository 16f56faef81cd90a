#pragma once
// Media types from a pin's data ranges: major type, subtype and format type as the range names them, the
// range's picture or sound header as the format block.

#include <optional>
#include <span>

#include "platform/dshow/base/media_type.h"

namespace ksproxy {

// The media type a range offers; nullopt for a range shorter than its own header or format.
std::optional<CMediaType> MediaTypeOfRange(std::span<const std::uint8_t> range);

// Whether a media type falls inside a range (wildcards of the range match anything).
bool RangeAccepts(std::span<const std::uint8_t> range, const AM_MEDIA_TYPE& type);

}  // namespace ksproxy
