/*
 * Each driver request goes through Request, which hands a control code and two byte buffers to the
 * door and checks the count that comes back. Property puts a KSPROPERTY header in front of the
 * instance bytes, and the other getters are built on it: GetBytes asks twice, once for the size
 * and once for the data, and PinBytes adds a pin number. SplitMultiple then cuts a list reply into
 * views, so the reply's bytes must outlive the items.
 */
#include "platform/devhost/ksproxy/ks_object.h"

#include <cstring>

namespace ksproxy {

HRESULT HResultOf(NTSTATUS status) {
    if (NT_SUCCESS(status)) {
        return S_OK;
    }
    // The two property statuses get their own HRESULTs before the general Win32 route, so a caller
    // can tell an unknown set from an unknown id within a known set.
    if (status == devhost::STATUS_PROPSET_NOT_FOUND) {
        return E_PROP_SET_UNSUPPORTED;
    }
    if (status == devhost::STATUS_NOT_FOUND) {
        return E_PROP_ID_UNSUPPORTED;
    }
    return HRESULT_FROM_WIN32(devhost::Win32ErrorOf(status));
}

NTSTATUS KsObject::Request(ULONG code, std::span<const std::uint8_t> request, std::span<std::uint8_t> data,
                           ULONG* returned) const {
    devhost::IoctlResult result = door_->ioctl(handle_, code, request, data);
    // The door drops the handles of a device that went away; the proxy still holds them.
    if (result.status == STATUS_INVALID_HANDLE) {
        result.status = STATUS_DEVICE_REMOVED;
    }
    // A size asked for may exceed the buffer; bytes delivered never may.
    if (NT_SUCCESS(result.status) && result.information > data.size()) {
        *returned = 0;
        return STATUS_INVALID_BUFFER_SIZE;
    }
    *returned = static_cast<ULONG>(result.information);
    return result.status;
}

NTSTATUS KsObject::Property(const GUID& set, ULONG id, ULONG flags, std::span<const std::uint8_t> instance,
                            std::span<std::uint8_t> data, ULONG* returned) const {
    // Header and instance must be one contiguous request: the 24-byte KSPROPERTY and PinBytes' 8
    // bytes of instance make 32. An empty instance sends the header alone.
    std::vector<std::uint8_t> request(sizeof(KSPROPERTY) + instance.size());
    const KSPROPERTY header{set, id, flags};
    std::memcpy(request.data(), &header, sizeof header);
    if (!instance.empty()) {
        std::memcpy(request.data() + sizeof header, instance.data(), instance.size());
    }
    return Request(IOCTL_KS_PROPERTY, request, data, returned);
}

NTSTATUS KsObject::GetBytes(const GUID& set, ULONG id, ULONG flags, std::span<const std::uint8_t> instance,
                            std::vector<std::uint8_t>* bytes, ULONG limit) const {
    ULONG size = 0;
    NTSTATUS s = Property(set, id, flags, instance, {}, &size);
    // With no buffer given, the driver reports the needed size through an overflow or too-small
    // status, so these two count as an answer here. Other failures return with `bytes` untouched.
    if (s != STATUS_BUFFER_OVERFLOW && s != STATUS_BUFFER_TOO_SMALL && !NT_SUCCESS(s)) {
        return s;
    }
    if (size > limit) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    bytes->assign(size, 0);
    if (size == 0) {
        return STATUS_SUCCESS;
    }
    ULONG returned = 0;
    s = Property(set, id, flags, instance, *bytes, &returned);
    // The second reply may be shorter than the announced size. Request has already bounded
    // `returned` by the buffer, so this can only shrink the vector; a failure leaves it empty.
    bytes->resize(NT_SUCCESS(s) ? returned : 0);
    return s;
}

NTSTATUS KsObject::PinBytes(ULONG pin, ULONG id, std::vector<std::uint8_t>* bytes) const {
    const std::uint32_t instance[2] = {pin, 0};
    return GetBytes(KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET, AsBytes(instance), bytes);
}

bool KsObject::SupportsSet(const GUID& set) const {
    ULONG returned = 0;
    return NT_SUCCESS(Property(set, 0, KSPROPERTY_TYPE_SETSUPPORT, {}, {}, &returned));
}

std::vector<GUID> KsObject::Sets() const {
    std::vector<std::uint8_t> bytes;
    std::vector<GUID> sets;
    if (!NT_SUCCESS(GetBytes(GUID_NULL, 0, KSPROPERTY_TYPE_SETSUPPORT, {}, &bytes))) {
        return sets;
    }
    // The division rounds down, so a trailing piece of a GUID is dropped: 40 bytes give two sets.
    sets.resize(bytes.size() / sizeof(GUID));
    std::memcpy(sets.data(), bytes.data(), sets.size() * sizeof(GUID));
    return sets;
}

bool SplitMultiple(std::span<const std::uint8_t> reply, std::size_t size,
                   std::vector<std::span<const std::uint8_t>>* items) {
    items->clear();
    KSMULTIPLE_ITEM header{};
    if (reply.size() < sizeof header) {
        return false;
    }
    std::memcpy(&header, reply.data(), sizeof header);
    if (header.Size < sizeof header || header.Size > reply.size()) {
        return false;
    }
    // The header's Size bounds the items, not the reply's length, so bytes after the list are
    // never read as items. A Count of zero succeeds with no items.
    const std::span<const std::uint8_t> body = reply.subspan(sizeof header, header.Size - sizeof header);
    std::size_t at = 0;
    for (ULONG i = 0; i < header.Count; ++i) {
        std::size_t itemSize = size;
        if (size == 0) {
            // Each self-sized item starts on an 8-byte boundary counted from the end of the list
            // header: after a 68-byte item at 0 the next starts at 72. The last item needs no
            // padding after it.
            at = (at + 7) & ~std::size_t{7};
            ULONG own = 0;
            if (at + sizeof own > body.size()) {
                items->clear();
                return false;
            }
            std::memcpy(&own, body.data() + at, sizeof own);
            itemSize = own;
            // Callers copy a whole KSDATARANGE out of such an item, so a smaller one fails the
            // list. The minimum also keeps `at` moving forward.
            if (itemSize < sizeof(KSDATARANGE)) {
                items->clear();
                return false;
            }
        }
        if (at > body.size() || itemSize > body.size() - at) {
            items->clear();
            return false;
        }
        items->push_back(body.subspan(at, itemSize));
        at += itemSize;
    }
    return true;
}

}  // namespace ksproxy
