/*
 * Answers property requests sent to a file target. DispatchProperty works on its own copies of the
 * request and data, Route finds the verb, set and item, and either the item's handler or an image
 * built from its declared values fills the data copy. The copy goes back to the caller unless the
 * status is an error. Handlers run with the target's control mutex held. Where a size is known
 * beforehand, an output length of zero asks for it and gets STATUS_BUFFER_OVERFLOW with the size
 * in IoStatus.Information.
 */
#include "platform/ks/property.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace ks {
namespace {

constexpr ULONG kVerbs[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_SETSUPPORT,
                            KSPROPERTY_TYPE_BASICSUPPORT, KSPROPERTY_TYPE_DEFAULTVALUES};

// The verb is compared whole, so a request must name exactly one: GET is 1 and SET is 2, and their
// combination 3 matches nothing.
bool IsOneVerb(ULONG verb) {
    for (ULONG v : kVerbs) {
        if (verb == v) {
            return true;
        }
    }
    return false;
}

std::span<const KSPROPERTY_SET> DriverSets(const KSAUTOMATION_TABLE* table) {
    if (!table || !table->PropertySets) {
        return {};
    }
    return {table->PropertySets, table->PropertySetsCount};
}

// The driver's sets are searched first, so one of them hides a framework set with the same GUID
// entirely, including items the driver's set lacks. Sets without a GUID pointer are passed over.
const KSPROPERTY_SET* FindSet(FileTarget& target, const GUID& set) {
    for (std::span<const KSPROPERTY_SET> sets :
         {DriverSets(target.AutomationTable()), target.FrameworkSets()}) {
        for (const KSPROPERTY_SET& s : sets) {
            if (s.Set && *s.Set == set) {
                return &s;
            }
        }
    }
    return nullptr;
}

// Steps by itemSize bytes and not by array index, because a driver's table may state an item size
// other than that of KSPROPERTY_ITEM.
const KSPROPERTY_ITEM* FindItem(const KSPROPERTY_SET& set, ULONG id, ULONG itemSize) {
    const auto* bytes = reinterpret_cast<const char*>(set.PropertyItem);
    for (ULONG i = 0; i < set.PropertiesCount; ++i) {
        const auto* item = reinterpret_cast<const KSPROPERTY_ITEM*>(bytes + std::size_t{i} * itemSize);
        if (item->PropertyId == id) {
            return item;
        }
    }
    return nullptr;
}

// GUID_NULL set support: every set of the object, declared-only sets included.
NTSTATUS ListSets(FileTarget& target, PIRP irp, PVOID data) {
    std::vector<GUID> sets;
    for (std::span<const KSPROPERTY_SET> list :
         {DriverSets(target.AutomationTable()), target.FrameworkSets()}) {
        for (const KSPROPERTY_SET& s : list) {
            // A GUID that both the driver and the framework declare is reported once, in the place
            // where it came first.
            if (s.Set && std::find(sets.begin(), sets.end(), *s.Set) == sets.end()) {
                sets.push_back(*s.Set);
            }
        }
    }
    return ReturnBytes(irp, data, sets.data(), static_cast<ULONG>(sets.size() * sizeof(GUID)));
}

// The basic-support image (or with `defaults` the default-values image) of an item's values.
NTSTATUS SupportImage(const KSPROPERTY_ITEM& item, bool defaults, PIRP irp, PVOID data) {
    const KSPROPERTY_VALUES* values = item.Values;
    std::vector<const KSPROPERTY_MEMBERSLIST*> lists;
    if (values) {
        for (ULONG i = 0; i < values->MembersListCount; ++i) {
            const KSPROPERTY_MEMBERSLIST& list = values->MembersList[i];
            const bool isDefault = (list.MembersHeader.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) != 0;
            // Each list goes into exactly one of the two images: those flagged as default into the
            // default-values image, the rest into the basic-support one.
            if (isDefault == defaults) {
                lists.push_back(&list);
            }
        }
    }
    if (defaults && lists.empty()) {
        return STATUS_NOT_FOUND;
    }
    KSPROPERTY_DESCRIPTION description{};
    description.AccessFlags = (item.GetPropertyHandler ? KSPROPERTY_TYPE_GET : 0) |
                              (item.SetPropertyHandler ? KSPROPERTY_TYPE_SET : 0);
    description.PropTypeSet =
        values ? values->PropTypeSet : KSIDENTIFIER{KSPROPTYPESETID_General, VT_EMPTY, 0};
    description.MembersListCount = static_cast<ULONG>(lists.size());
    std::vector<UCHAR> image(sizeof description);
    for (const KSPROPERTY_MEMBERSLIST* list : lists) {
        const std::size_t at = image.size();
        const std::size_t members =
            std::size_t{list->MembersHeader.MembersSize} * list->MembersHeader.MembersCount;
        image.resize(at + sizeof(KSPROPERTY_MEMBERSHEADER) + members);
        std::memcpy(image.data() + at, &list->MembersHeader, sizeof(KSPROPERTY_MEMBERSHEADER));
        if (members) {
            std::memcpy(image.data() + at + sizeof(KSPROPERTY_MEMBERSHEADER), list->Members, members);
        }
    }
    // The description is copied to the front last, when the total is known. One list with a single
    // 12-byte member gives 40 bytes of description, 16 of members header and 12 of data, 68 in
    // all.
    description.DescriptionSize = static_cast<ULONG>(image.size());
    std::memcpy(image.data(), &description, sizeof description);

    // The answer depends on the room given. For a basic-support image of 68 bytes, 0 is a size
    // query, 1 to 3 are too small, 4 to 39 get only the access flags, 40 to 67 get the description
    // and 68 or more get everything. Default values have no short form of access flags alone, so
    // below 40 they fail.
    const ULONG out = OutputLength(irp);
    if (out == 0) {
        irp->IoStatus.Information = image.size();
        return STATUS_BUFFER_OVERFLOW;
    }
    if (out < sizeof(ULONG) || (defaults && out < sizeof description)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    ULONG n = sizeof(ULONG);
    if (out >= image.size()) {
        n = static_cast<ULONG>(image.size());
    } else if (out >= sizeof description) {
        n = sizeof description;
    }
    std::memcpy(data, image.data(), n);
    irp->IoStatus.Information = n;
    return STATUS_SUCCESS;
}

// A handler's verb: size rules first, then the handler with the output zero-filled for GET.
NTSTATUS RunHandler(FileTarget& target, PFNKSHANDLER handler, const KSPROPERTY_ITEM& item, ULONG verb,
                    PIRP irp, PKSPROPERTY request, PVOID data) {
    if (!handler) {
        return STATUS_NOT_FOUND;
    }
    const ULONG out = OutputLength(irp);
    // With a MinData of 8, an output length of 0 learns the 8, lengths 1 to 7 are too small and 8
    // reaches the handler. A MinData of 0 leaves all size checks to the handler.
    if (item.MinData > 0) {
        if (out == 0) {
            irp->IoStatus.Information = item.MinData;
            return STATUS_BUFFER_OVERFLOW;
        }
        if (out < item.MinData) {
            return STATUS_BUFFER_TOO_SMALL;
        }
    }
    // A preset the handler may overwrite. A GET handler with a fixed size can leave it, but one
    // whose MinData is 0 must set the count itself, or nothing is copied back.
    irp->IoStatus.Information = verb == KSPROPERTY_TYPE_GET ? item.MinData : 0;
    PKMUTEX control = target.ControlMutex();
    if (!control) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    MutexHold hold(control);
    return handler(irp, request, data);
}

NTSTATUS Route(FileTarget& target, PIRP irp, PKSPROPERTY request, PVOID data) {
    const ULONG verb = request->Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    if (!IsOneVerb(verb)) {
        return STATUS_NOT_SUPPORTED;
    }
    if (verb == KSPROPERTY_TYPE_SETSUPPORT && request->Set == GUID_NULL) {
        return ListSets(target, irp, data);
    }
    const KSPROPERTY_SET* set = FindSet(target, request->Set);
    if (!set) {
        return STATUS_PROPSET_NOT_FOUND;
    }
    // Set support is settled by finding the set; the property id in the request is not looked at.
    if (verb == KSPROPERTY_TYPE_SETSUPPORT) {
        return STATUS_SUCCESS;
    }
    const KSAUTOMATION_TABLE* table = target.AutomationTable();
    // Tells by address whether the set lies in the driver's table, since PropertyItemSize
    // describes only the driver's items. Walking a framework set with another size would misread
    // every item after the first. A stated size of 0 means the standard one.
    const bool driverSet = !DriverSets(table).empty() && set >= table->PropertySets &&
                           set < table->PropertySets + table->PropertySetsCount;
    const ULONG itemSize =
        driverSet && table->PropertyItemSize ? table->PropertyItemSize : ULONG{sizeof(KSPROPERTY_ITEM)};
    const KSPROPERTY_ITEM* item = FindItem(*set, request->Id, itemSize);
    if (!item) {
        return STATUS_NOT_FOUND;
    }
    // The minimum request guards what handlers read; support images from the values read no request, so a
    // bare header may ask for them (as a client's support query does).
    const bool runsHandler = verb == KSPROPERTY_TYPE_GET || verb == KSPROPERTY_TYPE_SET ||
                             (verb == KSPROPERTY_TYPE_BASICSUPPORT && item->SupportHandler);
    if (runsHandler && InputLength(irp) < item->MinProperty) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    switch (verb) {
        case KSPROPERTY_TYPE_GET:
            return RunHandler(target, item->GetPropertyHandler, *item, verb, irp, request, data);
        case KSPROPERTY_TYPE_SET:
            return RunHandler(target, item->SetPropertyHandler, *item, verb, irp, request, data);
        case KSPROPERTY_TYPE_BASICSUPPORT:
            if (item->SupportHandler) {
                PKMUTEX control = target.ControlMutex();
                if (!control) {
                    return STATUS_INVALID_DEVICE_STATE;
                }
                MutexHold hold(control);
                return item->SupportHandler(irp, request, data);
            }
            return SupportImage(*item, false, irp, data);
        default:
            return SupportImage(*item, true, irp, data);
    }
}

// Only severity 3 is an error. STATUS_BUFFER_OVERFLOW is 0x80000005, severity 2, so the size it
// reports survives in Information.
bool IsError(NTSTATUS s) {
    return (static_cast<ULONG>(s) >> 30) == 3;
}

}  // namespace

ULONG OutputLength(PIRP irp) {
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

ULONG InputLength(PIRP irp) {
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength;
}

// An empty result succeeds with zero bytes, even when the caller gave no output room.
NTSTATUS ReturnBytes(PIRP irp, PVOID data, const void* bytes, ULONG size) {
    const ULONG out = OutputLength(irp);
    if (out == 0 && size > 0) {
        irp->IoStatus.Information = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (out < size) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (size) {
        std::memcpy(data, bytes, size);
    }
    irp->IoStatus.Information = size;
    return STATUS_SUCCESS;
}

NTSTATUS DispatchProperty(FileTarget& target, PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    const ULONG inLength = location->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = location->Parameters.DeviceIoControl.OutputBufferLength;
    const void* in = location->Parameters.DeviceIoControl.Type3InputBuffer;
    void* out = irp->UserBuffer;
    irp->IoStatus.Information = 0;
    if (!in || inLength < sizeof(KSPROPERTY) || (outLength && !out)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    // Host copies of exactly the caller's lengths: a handler reading past them is caught, and what the
    // caller changes during the call is never seen twice.
    auto request = std::make_unique_for_overwrite<UCHAR[]>(inLength);
    std::memcpy(request.get(), in, inLength);
    auto* property = reinterpret_cast<PKSPROPERTY>(request.get());
    auto data = std::make_unique<UCHAR[]>(outLength);  // zero-filled
    // Only for SET does the output buffer carry the caller's value in. For other verbs the copy
    // stays zeroed, so bytes a handler leaves unwritten read as zero.
    if ((property->Flags & ~KSPROPERTY_TYPE_TOPOLOGY) == KSPROPERTY_TYPE_SET && outLength) {
        std::memcpy(data.get(), out, outLength);
    }
    const NTSTATUS s = Route(target, irp, property, data.get());
    if (IsError(s)) {
        irp->IoStatus.Information = 0;
    } else if (outLength) {
        // A handler may report more than the buffer holds. The copy stops at outLength, while
        // Information keeps the reported count.
        const std::size_t n = std::min<std::size_t>(irp->IoStatus.Information, outLength);
        std::memcpy(out, data.get(), n);
    }
    return s;
}

}  // namespace ks
