// Data intersection: the caller's list of ranges against a pin's. The list is the caller's own bytes, so it
// is checked whole before any range is used, and each range is handed on in a block of exactly its size.

#include <cstring>
#include <memory>
#include <vector>

#include "platform/ks/filter.h"
#include "platform/ks/property.h"

namespace ks {
namespace {

inline constexpr ULONG kMaxCallerRanges = 64;

struct RangeSpan {
    ULONG offset;
    ULONG size;
};

// The ranges of the caller's list, or an error when any header or size does not fit.
NTSTATUS ParseCallerRanges(const UCHAR* list, ULONG room, std::vector<RangeSpan>& ranges) {
    if (room < sizeof(KSMULTIPLE_ITEM)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    KSMULTIPLE_ITEM header;
    std::memcpy(&header, list, sizeof header);
    if (header.Size < sizeof header || header.Size > room || header.Count > kMaxCallerRanges) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG at = sizeof header;
    for (ULONG i = 0; i < header.Count; ++i) {
        at = (at + 7) & ~7u;
        if (at > header.Size || header.Size - at < sizeof(KSDATARANGE)) {
            return STATUS_INVALID_PARAMETER;
        }
        ULONG size;
        std::memcpy(&size, list + at, sizeof size);
        if (size < sizeof(KSDATARANGE) || size > header.Size - at) {
            return STATUS_INVALID_PARAMETER;
        }
        ranges.push_back({at, size});
        at += size;
    }
    return STATUS_SUCCESS;
}

bool RangesMeet(const KSDATARANGE& caller, const KSDATARANGE& pin) {
    return GuidMatches(caller.MajorFormat, pin.MajorFormat) && GuidMatches(caller.SubFormat, pin.SubFormat) &&
           GuidMatches(caller.Specifier, pin.Specifier);
}

}  // namespace

NTSTATUS PinDataIntersection(PIRP irp, PKSP_PIN request, PVOID data) {
    Filter* filter = Filter::From(KsGetFilterFromIrp(irp));
    const KSPIN_DESCRIPTOR_EX* pin = filter->PinDescriptor(request->PinId);
    if (!pin) {
        return STATUS_INVALID_PARAMETER;
    }
    const auto* list = reinterpret_cast<const UCHAR*>(request) + sizeof(KSP_PIN);
    std::vector<RangeSpan> ranges;
    if (NTSTATUS s = ParseCallerRanges(list, InputLength(irp) - sizeof(KSP_PIN), ranges); !NT_SUCCESS(s)) {
        return s;
    }
    const ULONG out = OutputLength(irp);
    for (const RangeSpan& span : ranges) {
        auto caller = std::make_unique_for_overwrite<UCHAR[]>(span.size);
        std::memcpy(caller.get(), list + span.offset, span.size);
        auto* callerRange = reinterpret_cast<PKSDATARANGE>(caller.get());
        for (ULONG i = 0; i < pin->PinDescriptor.DataRangesCount; ++i) {
            PKSDATARANGE pinRange = pin->PinDescriptor.DataRanges[i];
            if (pin->IntersectHandler) {
                ULONG size = 0;
                const NTSTATUS s = pin->IntersectHandler(filter->Public(), irp, request, callerRange,
                                                         pinRange, out, data, &size);
                if (s == STATUS_NO_MATCH) {
                    continue;
                }
                irp->IoStatus.Information = size;
                return s;
            }
            if (RangesMeet(*callerRange, *pinRange)) {
                return ReturnBytes(irp, data, pinRange, pinRange->FormatSize);
            }
        }
    }
    return STATUS_NO_MATCH;
}

}  // namespace ks
