#pragma once
// What the proxy learns of a filter's pins from the driver, in descriptor order: direction, communication,
// category, mediums, data ranges and the name the graph shows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/devhost/ksproxy/ks_object.h"
#include "platform/dshow/base/media_type.h"

namespace ksproxy {

// Filters whose unnamed pins get names by their kind.
enum class FilterKind { Other, Tuner, Crossbar, TvAudio };

struct PinInfo {
    ULONG id = 0;
    PIN_DIRECTION direction = PINDIR_INPUT;
    ULONG communication = 0;
    std::optional<GUID> category;
    std::vector<KSPIN_MEDIUM> mediums;
    std::vector<std::vector<std::uint8_t>> ranges;  // each range image whole
    std::wstring name;

    bool IsBridge() const { return communication == KSPIN_COMMUNICATION_BRIDGE; }
    // A pin that names a non-standard medium connects only to an equal one.
    std::optional<KSPIN_MEDIUM> Medium() const;
};

FilterKind KindOf(const KsObject& filter);

// The driver's data format for pin `pin` within `range` (a data intersection with the range as the caller's
// one range); nullopt when the driver offers none or its reply does not cover the format it claims.
std::optional<CMediaType> IntersectRange(const KsObject& filter, ULONG pin,
                                         std::span<const std::uint8_t> range);

// Every pin of the filter; the status of the first request that failed.
NTSTATUS ReadPins(const KsObject& filter, FilterKind kind, std::vector<PinInfo>* pins);

// The name of a crossbar pin's physical connector type: "Video Decoder", "Audio Tuner", ...
std::wstring PhysicalTypeName(ULONG type);

// A name for a pin that neither the driver nor the registry names, by the filter's kind; `index` counts the
// pins of the same direction before it, `physicalType` is a crossbar pin's connector type.
std::wstring FallbackPinName(FilterKind kind, const PinInfo& pin, ULONG index,
                             std::optional<ULONG> physicalType);

}  // namespace ksproxy
