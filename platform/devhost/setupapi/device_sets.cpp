/*
 * Holds snapshots of devices and their interfaces and hands them out by numeric handle. A set's
 * serial is both its handle value and the upper half of the tags in its records, which is how a
 * record is matched to its set. The device list is fixed at construction and read without a lock;
 * interface listings grow per category, at creation or on the first query, under the set's mutex.
 */
#include "platform/devhost/setupapi/device_sets.h"

#include <algorithm>

namespace devhost::setupapi {

// Reverses Tag: with serial 3, index 0 is tagged 0x300000001, whose upper half must equal the
// serial and whose lower half 1 gives position 0. A lower half of 0 is refused, so Tag's added 1
// keeps index 0 apart from an unset value.
std::optional<std::size_t> DeviceSet::Untag(ULONG_PTR tag, std::size_t count) const {
    if (tag >> 32 != serial_) {
        return std::nullopt;
    }
    const std::uint64_t position = tag & 0xFFFFFFFFu;
    if (position == 0 || position > count) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(position - 1);
}

std::optional<std::size_t> DeviceSet::DeviceOf(const SP_DEVINFO_DATA& record) const {
    auto index = Untag(record.Reserved, devices_.size());
    // The tag alone is not enough: a record whose DevInst no longer agrees with the tagged device
    // is refused.
    if (index && devices_[*index].devInst != record.DevInst) {
        return std::nullopt;
    }
    return index;
}

void DeviceSet::Describe(std::size_t device, SP_DEVINFO_DATA& record) const {
    record.ClassGuid = devices_[device].classGuid;
    record.DevInst = devices_[device].devInst;
    record.Reserved = Tag(device);
}

void DeviceSet::AddLocked(const GUID& category, std::vector<InterfaceInfo> interfaces) {
    // This creates the category's entry even when no interface follows, which marks it as listed
    // so that an empty result does not send InterfacesOf back to the door.
    std::vector<std::size_t>& listed = byCategory_[category];
    // Device order first; a stable sort keeps each device's publication order.
    std::vector<Listed> mine;
    for (InterfaceInfo& info : interfaces) {
        auto device =
            std::ranges::find_if(devices_, [&](const NodeInfo& n) { return n.devInst == info.devInst; });
        if (device != devices_.end() && info.category == category) {
            mine.push_back({std::move(info), static_cast<std::size_t>(device - devices_.begin())});
        }
    }
    std::ranges::stable_sort(mine, {}, &Listed::device);
    for (Listed& entry : mine) {
        // Interfaces are only ever appended, so indexes stored here and in callers' records stay
        // valid as further categories are listed.
        listed.push_back(interfaces_.size());
        interfaces_.push_back(std::move(entry));
    }
}

void DeviceSet::AddInterfaces(const GUID& category, std::vector<InterfaceInfo> interfaces) {
    std::lock_guard lock(mutex_);
    AddLocked(category, std::move(interfaces));
}

NTSTATUS DeviceSet::InterfacesOf(const GUID& category, std::optional<std::size_t> device,
                                 std::vector<std::size_t>* out) {
    out->clear();
    std::unique_lock lock(mutex_);
    if (!byCategory_.contains(category)) {
        lock.unlock();
        std::vector<InterfaceInfo> interfaces;
        if (const NTSTATUS s = currentDoor()->enumerateInterfaces(category, interfaces); !NT_SUCCESS(s)) {
            return s;
        }
        lock.lock();
        // The mutex was released for the door call, so another thread may have listed the category
        // meanwhile; without this second check its interfaces would appear twice.
        if (!byCategory_.contains(category)) {
            AddLocked(category, std::move(interfaces));
        }
    }
    for (std::size_t index : byCategory_[category]) {
        if (!device || interfaces_[index].device == *device) {
            out->push_back(index);
        }
    }
    return STATUS_SUCCESS;
}

bool DeviceSet::InterfaceOf(const SP_DEVICE_INTERFACE_DATA& record, InterfaceInfo* info,
                            std::size_t* device) const {
    std::lock_guard lock(mutex_);
    auto index = Untag(record.Reserved, interfaces_.size());
    if (!index || interfaces_[*index].info.category != record.InterfaceClassGuid) {
        return false;
    }
    *info = interfaces_[*index].info;
    *device = interfaces_[*index].device;
    return true;
}

void DeviceSet::Describe(std::size_t interfaceIndex, SP_DEVICE_INTERFACE_DATA& record) const {
    std::lock_guard lock(mutex_);
    record.InterfaceClassGuid = interfaces_[interfaceIndex].info.category;
    record.Flags = SPINT_ACTIVE;
    record.Reserved = Tag(interfaceIndex);
}

SetTable& SetTable::Get() {
    static SetTable table;
    return table;
}

HDEVINFO SetTable::Add(std::vector<NodeInfo> devices, const GUID* category,
                       std::vector<InterfaceInfo> interfaces) {
    std::lock_guard lock(mutex_);
    const std::uint32_t serial = nextSerial_++;
    // Serial 0 is skipped on wraparound because Find and Remove treat a zero handle as invalid.
    if (nextSerial_ == 0) {
        nextSerial_ = 1;
    }
    auto set = std::make_shared<DeviceSet>(serial, std::move(devices));
    if (category) {
        set->AddInterfaces(*category, std::move(interfaces));
    }
    sets_[serial] = std::move(set);
    return reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(serial));
}

// Returning a shared_ptr keeps the set alive for a call in progress while another thread removes
// it from the table.
std::shared_ptr<DeviceSet> SetTable::Find(HDEVINFO handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    // Checked before the narrowing cast, which would otherwise let a 64-bit value such as
    // INVALID_HANDLE_VALUE match a serial by its low 32 bits.
    if (value == 0 || value > 0xFFFFFFFFu) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    auto it = sets_.find(static_cast<std::uint32_t>(value));
    return it == sets_.end() ? nullptr : it->second;
}

bool SetTable::Remove(HDEVINFO handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value == 0 || value > 0xFFFFFFFFu) {
        return false;
    }
    std::lock_guard lock(mutex_);
    return sets_.erase(static_cast<std::uint32_t>(value)) == 1;
}

}  // namespace devhost::setupapi
