#pragma once
// One kernel-streaming object (a filter or a pin) behind the door, and the requests the proxy sends it.
// Every reply is checked: its byte count must cover what is read from it.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/devhost/door.h"
#include "platform/devhost/ksproxy/ks_records.h"

namespace ksproxy {

// A driver status as the proxy answers it: the door's Win32 error, then HRESULT_FROM_WIN32.
HRESULT HResultOf(NTSTATUS status);

class KsObject {
  public:
    KsObject(devhost::Door& door, devhost::Handle handle) : door_(&door), handle_(handle) {}

    devhost::Handle handle() const { return handle_; }
    devhost::Door& door() const { return *door_; }

    // One request: `request` (a KSPROPERTY and what follows it) in, `data` out; `returned` gets the reply's
    // byte count.
    NTSTATUS Request(ULONG code, std::span<const std::uint8_t> request, std::span<std::uint8_t> data,
                     ULONG* returned) const;
    // A property: its header, then the caller's instance bytes.
    NTSTATUS Property(const GUID& set, ULONG id, ULONG flags, std::span<const std::uint8_t> instance,
                      std::span<std::uint8_t> data, ULONG* returned) const;
    // A Get of a fixed-size value; a reply shorter than the value fails.
    template <class T>
    NTSTATUS Get(const GUID& set, ULONG id, std::span<const std::uint8_t> instance, T* value) const {
        ULONG returned = 0;
        const NTSTATUS s = Property(set, id, KSPROPERTY_TYPE_GET, instance,
                                    {reinterpret_cast<std::uint8_t*>(value), sizeof(T)}, &returned);
        return !NT_SUCCESS(s) || returned >= sizeof(T) ? s : STATUS_INVALID_BUFFER_SIZE;
    }
    // A Get of a published structure that begins with its KSPROPERTY: the rest of `record` goes as the
    // instance, the whole structure comes back.
    template <class T>
    NTSTATUS GetWhole(const GUID& set, ULONG id, T* record) const {
        static_assert(sizeof(T) > sizeof(KSPROPERTY));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
        std::vector<std::uint8_t> instance(bytes + sizeof(KSPROPERTY), bytes + sizeof(T));
        return Get(set, id, instance, record);
    }
    // A Set of such a structure: the rest of `record` as the instance, the whole structure as the data.
    template <class T>
    NTSTATUS SetWhole(const GUID& set, ULONG id, const T& record) const {
        static_assert(sizeof(T) > sizeof(KSPROPERTY));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
        std::vector<std::uint8_t> instance(bytes + sizeof(KSPROPERTY), bytes + sizeof(T));
        std::vector<std::uint8_t> data(bytes, bytes + sizeof(T));
        ULONG returned = 0;
        return Property(set, id, KSPROPERTY_TYPE_SET, instance, data, &returned);
    }
    // A Get of any length: the size first, then the bytes (at most `limit`).
    NTSTATUS GetBytes(const GUID& set, ULONG id, ULONG flags, std::span<const std::uint8_t> instance,
                      std::vector<std::uint8_t>* bytes, ULONG limit = 65532) const;
    // A pin-set property of pin `pin` on this filter.
    NTSTATUS PinBytes(ULONG pin, ULONG id, std::vector<std::uint8_t>* bytes) const;
    template <class T>
    NTSTATUS PinValue(ULONG pin, ULONG id, T* value) const {
        const std::uint32_t instance[2] = {pin, 0};
        return Get(KSPROPSETID_Pin, id, AsBytes(instance), value);
    }
    // Whether the object answers a property set.
    bool SupportsSet(const GUID& set) const;
    // Every set the object answers (a GUID_NULL set-support request).
    std::vector<GUID> Sets() const;

    template <class T>
    static std::span<const std::uint8_t> AsBytes(const T& value) {
        return {reinterpret_cast<const std::uint8_t*>(&value), sizeof(T)};
    }

  private:
    devhost::Door* door_;
    devhost::Handle handle_;
};

// The items of a KSMULTIPLE_ITEM reply, each `size` bytes (0: each item starts with its own ULONG size,
// 8-byte aligned, as ranges come). Empty when the header or an item does not fit the reply.
bool SplitMultiple(std::span<const std::uint8_t> reply, std::size_t size,
                   std::vector<std::span<const std::uint8_t>>* items);

}  // namespace ksproxy
