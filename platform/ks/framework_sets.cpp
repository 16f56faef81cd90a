// The property sets the framework answers itself: the pin set on filters, the connection set on pins.

#include <cstring>
#include <vector>

#include "platform/base/guid.h"
#include "platform/kernel/registry.h"
#include "platform/ks/filter.h"
#include "platform/ks/ksmedia.h"
#include "platform/ks/pin.h"
#include "platform/ks/property.h"

namespace ks {

NTSTATUS PinDataIntersection(PIRP irp, PKSP_PIN request, PVOID data);

namespace {

// For handlers in kFilterSets, which filters offer through FrameworkSets, so the request's file
// belongs to a filter.
Filter* FilterOf(PIRP irp) {
    return Filter::From(KsGetFilterFromIrp(irp));
}

// The pin descriptor a pin-set request names, or null for an id past the count.
const KSPIN_DESCRIPTOR_EX* Named(PIRP irp, PKSIDENTIFIER request) {
    // The cast relies on the kPinRequest minimum in kPinItems. A handler whose item asks only for
    // sizeof(KSPROPERTY) must not read a pin id.
    return FilterOf(irp)->PinDescriptor(reinterpret_cast<PKSP_PIN>(request)->PinId);
}

// Copies without checking the buffer, so it fits only items whose minimum data size in the table
// equals sizeof(T). memcpy also spares the buffer any alignment demand.
template <class T>
NTSTATUS Answer(PIRP irp, PVOID data, const T& value) {
    std::memcpy(data, &value, sizeof value);
    irp->IoStatus.Information = sizeof value;
    return STATUS_SUCCESS;
}

NTSTATUS GetPinTypes(PIRP irp, PKSIDENTIFIER, PVOID data) {
    return Answer(irp, data, FilterOf(irp)->PinDescriptorCount());
}

NTSTATUS GetInstances(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    const KSPIN_DESCRIPTOR_EX* pin = Named(irp, request);
    if (!pin) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG id = reinterpret_cast<PKSP_PIN>(request)->PinId;
    // The possible count comes from the descriptor, the current one from the filter's pin list,
    // which has to be read under the control mutex.
    return Answer(irp, data, KSPIN_CINSTANCES{pin->InstancesPossible, FilterOf(irp)->ChildCount(id)});
}

NTSTATUS GetNecessary(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    const KSPIN_DESCRIPTOR_EX* pin = Named(irp, request);
    return pin ? Answer(irp, data, pin->InstancesNecessary) : STATUS_INVALID_PARAMETER;
}

NTSTATUS GetDataFlow(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    const KSPIN_DESCRIPTOR_EX* pin = Named(irp, request);
    // The cast makes Answer copy exactly the ULONG that the item declares, whatever type the
    // descriptor field has.
    return pin ? Answer(irp, data, static_cast<ULONG>(pin->PinDescriptor.DataFlow))
               : STATUS_INVALID_PARAMETER;
}

NTSTATUS GetCommunication(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    const KSPIN_DESCRIPTOR_EX* pin = Named(irp, request);
    return pin ? Answer(irp, data, static_cast<ULONG>(pin->PinDescriptor.Communication))
               : STATUS_INVALID_PARAMETER;
}

NTSTATUS GetCategory(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    const KSPIN_DESCRIPTOR_EX* pin = Named(irp, request);
    if (!pin) {
        return STATUS_INVALID_PARAMETER;
    }
    // An unknown pin id is a bad parameter, but a known pin without a category is reported as not
    // found.
    if (!pin->PinDescriptor.Category) {
        return STATUS_NOT_FOUND;
    }
    return Answer(irp, data, *pin->PinDescriptor.Category);
}

// The display name the installation gave the pin's name GUID (else its category) under the media
// categories, as 16-bit text with its terminator.
NTSTATUS GetName(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    const KSPIN_DESCRIPTOR_EX* pin = Named(irp, request);
    if (!pin) {
        return STATUS_INVALID_PARAMETER;
    }
    const GUID* guid = pin->PinDescriptor.Name ? pin->PinDescriptor.Name : pin->PinDescriptor.Category;
    if (!guid) {
        return STATUS_NOT_FOUND;
    }
    const std::string text = base::FormatGuid(*guid);
    const std::wstring key = L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\" +
                             std::wstring(text.begin(), text.end());
    const auto value = kernel::CurrentRegistry().GetValue(key, L"Name");
    if (!value || value->type != REG_SZ) {
        return STATUS_NOT_FOUND;
    }
    std::u16string name;
    // The stored value may lack a terminator, so the loop ends at a zero or at the end of the
    // data, and a trailing partial character is ignored.
    for (std::size_t i = 0; i + sizeof(wchar_t) <= value->data.size(); i += sizeof(wchar_t)) {
        wchar_t c;
        std::memcpy(&c, value->data.data() + i, sizeof c);
        if (c == 0) {
            break;
        }
        // Where wchar_t has 32 bits, a character above 0xFFFF does not fit one 16-bit unit and
        // becomes a question mark.
        name.push_back(c > 0xFFFF ? u'?' : static_cast<char16_t>(c));
    }
    // The length counts the terminator: a name of three characters gives (3 + 1) * 2 = 8 bytes.
    return ReturnBytes(irp, data, name.c_str(), static_cast<ULONG>((name.size() + 1) * sizeof(char16_t)));
}

// A KSMULTIPLE_ITEM of fixed-size items.
NTSTATUS MultipleOf(PIRP irp, PVOID data, const void* items, ULONG count, ULONG size) {
    // The size in the header counts the header too. Two items of 24 bytes behind the 8-byte header
    // give 8 + 48 = 56.
    std::vector<UCHAR> image(sizeof(KSMULTIPLE_ITEM) + std::size_t{count} * size);
    const KSMULTIPLE_ITEM header{static_cast<ULONG>(image.size()), count};
    std::memcpy(image.data(), &header, sizeof header);
    // With no items the pointer may be null, which memcpy must not be given; the answer is then
    // the header alone.
    if (count) {
        std::memcpy(image.data() + sizeof header, items, std::size_t{count} * size);
    }
    return ReturnBytes(irp, data, image.data(), static_cast<ULONG>(image.size()));
}

NTSTATUS GetMediums(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    const KSPIN_DESCRIPTOR_EX* pin = Named(irp, request);
    if (!pin) {
        return STATUS_INVALID_PARAMETER;
    }
    return MultipleOf(irp, data, pin->PinDescriptor.Mediums, pin->PinDescriptor.MediumsCount,
                      sizeof(KSPIN_MEDIUM));
}

NTSTATUS GetInterfaces(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    const KSPIN_DESCRIPTOR_EX* pin = Named(irp, request);
    if (!pin) {
        return STATUS_INVALID_PARAMETER;
    }
    // A pin that declares no interfaces is reported as having the standard streaming one, while an
    // empty list of mediums is reported as empty.
    if (pin->PinDescriptor.InterfacesCount == 0) {
        static constexpr KSPIN_INTERFACE kStandard{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING,
                                                   0};
        return MultipleOf(irp, data, &kStandard, 1, sizeof kStandard);
    }
    return MultipleOf(irp, data, pin->PinDescriptor.Interfaces, pin->PinDescriptor.InterfacesCount,
                      sizeof(KSPIN_INTERFACE));
}

// Ranges one after another, each starting 8-byte aligned.
NTSTATUS GetDataRanges(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    const KSPIN_DESCRIPTOR_EX* pin = Named(irp, request);
    if (!pin) {
        return STATUS_INVALID_PARAMETER;
    }
    std::vector<UCHAR> image(sizeof(KSMULTIPLE_ITEM));
    for (ULONG i = 0; i < pin->PinDescriptor.DataRangesCount; ++i) {
        const KSDATARANGE* range = pin->PinDescriptor.DataRanges[i];
        // Rounds the end of the image up to a multiple of 8. The first range starts at 8; if it
        // has 100 bytes it ends at 108, and the next starts at 112. The gap is zero because resize
        // fills it, and nothing is padded after the last range.
        const std::size_t at = (image.size() + 7) & ~std::size_t{7};
        image.resize(at + range->FormatSize);
        std::memcpy(image.data() + at, range, range->FormatSize);
    }
    // The header is written last because the total size is known only now. The space for it was
    // reserved when the image was made.
    const KSMULTIPLE_ITEM header{static_cast<ULONG>(image.size()), pin->PinDescriptor.DataRangesCount};
    std::memcpy(image.data(), &header, sizeof header);
    return ReturnBytes(irp, data, image.data(), static_cast<ULONG>(image.size()));
}

NTSTATUS GetIntersection(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return PinDataIntersection(irp, reinterpret_cast<PKSP_PIN>(request), data);
}

constexpr ULONG kPinRequest = sizeof(KSP_PIN);

// Each item gives its get handler, the least request size and the least data size, then a set
// handler if it has one; these have none. A data size of 0 marks answers of varying length, whose
// handlers must deal with the buffer length themselves. The intersection request also needs a
// KSMULTIPLE_ITEM behind the pin request.
constexpr KSPROPERTY_ITEM kPinItems[] = {
    {KSPROPERTY_PIN_CINSTANCES, GetInstances, kPinRequest, sizeof(KSPIN_CINSTANCES)},
    {KSPROPERTY_PIN_CTYPES, GetPinTypes, sizeof(KSPROPERTY), sizeof(ULONG)},
    {KSPROPERTY_PIN_DATAFLOW, GetDataFlow, kPinRequest, sizeof(ULONG)},
    {KSPROPERTY_PIN_DATARANGES, GetDataRanges, kPinRequest, 0},
    {KSPROPERTY_PIN_DATAINTERSECTION, GetIntersection, kPinRequest + sizeof(KSMULTIPLE_ITEM), 0},
    {KSPROPERTY_PIN_INTERFACES, GetInterfaces, kPinRequest, 0},
    {KSPROPERTY_PIN_MEDIUMS, GetMediums, kPinRequest, 0},
    {KSPROPERTY_PIN_COMMUNICATION, GetCommunication, kPinRequest, sizeof(ULONG)},
    {KSPROPERTY_PIN_NECESSARYINSTANCES, GetNecessary, kPinRequest, sizeof(ULONG)},
    {KSPROPERTY_PIN_CATEGORY, GetCategory, kPinRequest, sizeof(GUID)},
    {KSPROPERTY_PIN_NAME, GetName, kPinRequest, 0},
};

constexpr KSPROPERTY_SET kFilterSets[] = {
    {&KSPROPSETID_Pin, static_cast<ULONG>(std::size(kPinItems)), kPinItems, 0, nullptr},
};

// For handlers in kPinSets only: a request on a filter's file has no pin.
Pin* PinOf(PIRP irp) {
    return Pin::From(KsGetPinFromIrp(irp));
}

NTSTATUS GetState(PIRP irp, PKSIDENTIFIER, PVOID data) {
    return Answer(irp, data, PinOf(irp)->Public()->DeviceState);
}

NTSTATUS SetState(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ULONG target;
    std::memcpy(&target, data, sizeof target);
    // Checked as a plain number before the cast, so no value outside the enumeration reaches the
    // pin. The states run from 0 (stop) to 3 (run), so 4 is refused.
    if (target > KSSTATE_RUN) {
        return STATUS_INVALID_PARAMETER;
    }
    return PinOf(irp)->SetState(static_cast<KSSTATE>(target));
}

NTSTATUS GetDataFormat(PIRP irp, PKSIDENTIFIER, PVOID data) {
    const KSDATAFORMAT* format = PinOf(irp)->Public()->ConnectionFormat;
    // FormatSize covers the whole format block, including what follows the KSDATAFORMAT header, so
    // the answer's length varies with the format.
    return ReturnBytes(irp, data, format, format->FormatSize);
}

NTSTATUS SetDataFormat(PIRP irp, PKSIDENTIFIER, PVOID data) {
    // The value of a property set travels in the output buffer, so its length is the output
    // length. It is passed along because the table sets no minimum for this item.
    return PinOf(irp)->ChangeFormat(static_cast<const KSDATAFORMAT*>(data), OutputLength(irp));
}

NTSTATUS GetFramingEx(PIRP irp, PKSIDENTIFIER, PVOID data) {
    const KSALLOCATOR_FRAMING_EX* framing = PinOf(irp)->Public()->Descriptor->AllocatorFraming;
    if (!framing) {
        return STATUS_NOT_FOUND;
    }
    // The structure always has room for one item, so a count of 0 is answered as one.
    const ULONG items = framing->CountItems ? framing->CountItems : 1;
    // Counted from the offset of the first item, because sizeof the structure already includes
    // one. Three items give that offset plus three item sizes.
    const ULONG size = offsetof(KSALLOCATOR_FRAMING_EX, FramingItem) + items * sizeof(KS_FRAMING_ITEM);
    return ReturnBytes(irp, data, framing, size);
}

constexpr KSPROPERTY_ITEM kConnectionItems[] = {
    {KSPROPERTY_CONNECTION_STATE, GetState, sizeof(KSPROPERTY), sizeof(KSSTATE), SetState},
    {KSPROPERTY_CONNECTION_DATAFORMAT, GetDataFormat, sizeof(KSPROPERTY), 0, SetDataFormat},
    {KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX, GetFramingEx, sizeof(KSPROPERTY), 0},
};

// The master clock: another clock pin of the device, a correlation with the performance counter, or none.
NTSTATUS SetMasterClock(PIRP irp, PKSIDENTIFIER, PVOID data) {
    // Copied into a local so the request is aligned and stays the same while the pin's clocks work
    // on it. The table's minimum size guarantees enough bytes.
    MasterClockRequest request;
    std::memcpy(&request, data, sizeof request);
    return PinOf(irp)->Clocks().Assign(request);
}

// The null get handler makes the master clock a property that can be set but not read.
constexpr KSPROPERTY_ITEM kStreamItems[] = {
    {KSPROPERTY_STREAM_MASTERCLOCK, nullptr, sizeof(KSPROPERTY), sizeof(MasterClockRequest), SetMasterClock},
};

constexpr KSPROPERTY_SET kPinSets[] = {
    {&KSPROPSETID_Connection, static_cast<ULONG>(std::size(kConnectionItems)), kConnectionItems, 0, nullptr},
    {&KSPROPSETID_Stream, static_cast<ULONG>(std::size(kStreamItems)), kStreamItems, 0, nullptr},
};

}  // namespace

// The tables have static storage, so the span stays valid for as long as the driver is loaded.
std::span<const KSPROPERTY_SET> PinSetOfFilters() {
    return kFilterSets;
}

// Carries the stream set with the master clock as well as the connection set.
std::span<const KSPROPERTY_SET> ConnectionSetOfPins() {
    return kPinSets;
}

}  // namespace ks
