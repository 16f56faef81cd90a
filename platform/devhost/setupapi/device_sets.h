#pragma once
// Device information sets: snapshots of the door's device tree, kept in a table by handle. A set's devices
// and the interfaces it has listed never change; records handed to the caller carry the set's serial so a
// record of another set is recognised.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/devhost/door.h"
#include "platform/devhost/setupapi/setupapi.h"

namespace devhost::setupapi {

class DeviceSet {
  public:
    DeviceSet(std::uint32_t serial, std::vector<NodeInfo> devices)
        : serial_(serial), devices_(std::move(devices)) {}

    std::uint32_t Serial() const { return serial_; }
    const std::vector<NodeInfo>& Devices() const { return devices_; }

    // The position of a device record of this set, or nullopt.
    std::optional<std::size_t> DeviceOf(const SP_DEVINFO_DATA& record) const;
    void Describe(std::size_t device, SP_DEVINFO_DATA& record) const;

    // The set's interfaces of a category in device order, then publication order; listed from the door on
    // first use. `device` limits them to one device. The door's status when it failed.
    NTSTATUS InterfacesOf(const GUID& category, std::optional<std::size_t> device,
                          std::vector<std::size_t>* out);
    // A copy of the interface behind a record of this set and its device's position; false when the record
    // is not one of this set's.
    bool InterfaceOf(const SP_DEVICE_INTERFACE_DATA& record, InterfaceInfo* info, std::size_t* device) const;
    void Describe(std::size_t interfaceIndex, SP_DEVICE_INTERFACE_DATA& record) const;
    // Adds the interfaces of the set's devices (used when the set is made for a category).
    void AddInterfaces(const GUID& category, std::vector<InterfaceInfo> interfaces);

  private:
    struct Listed {
        InterfaceInfo info;
        std::size_t device;
    };
    ULONG_PTR Tag(std::size_t index) const { return ULONG_PTR{serial_} << 32 | (index + 1); }
    std::optional<std::size_t> Untag(ULONG_PTR tag, std::size_t count) const;
    void AddLocked(const GUID& category, std::vector<InterfaceInfo> interfaces);

    const std::uint32_t serial_;
    const std::vector<NodeInfo> devices_;
    mutable std::mutex mutex_;
    std::vector<Listed> interfaces_;
    std::map<GUID, std::vector<std::size_t>> byCategory_;
};

// The process's sets by handle.
class SetTable {
  public:
    static SetTable& Get();
    HDEVINFO Add(std::vector<NodeInfo> devices, const GUID* category, std::vector<InterfaceInfo> interfaces);
    std::shared_ptr<DeviceSet> Find(HDEVINFO handle);
    bool Remove(HDEVINFO handle);

  private:
    std::mutex mutex_;
    std::uint32_t nextSerial_ = 1;
    std::map<std::uint32_t, std::shared_ptr<DeviceSet>> sets_;
};

}  // namespace devhost::setupapi
