#pragma once
// The user side's one way to the hosted driver: device enumeration, opening filters and pins, device
// controls, cancel and close. A door is one client connection; its handles mean nothing on another door.
// The in-process door and the socket door are transports over the same request server.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

namespace devhost {

inline constexpr NTSTATUS STATUS_QUOTA_EXCEEDED = NtStatus(0xC0000044);

// A device node's id; it stays the same for the host's life.
using DevInst = std::uint32_t;
// A filter or pin of one connection: slot index << 8 | generation, never 0.
using Handle = std::uint32_t;
using RequestId = std::uint64_t;

struct NodeInfo {
    DevInst devInst = 0;
    DevInst parent = 0;  // 0 for the root
    std::string instanceId;
    std::vector<std::string> hardwareIds;
    std::string description;
    std::string className;  // setup class name, "MEDIA" for the cards
    GUID classGuid;
    std::string pdoName;
};

struct InterfaceInfo {
    DevInst devInst = 0;
    GUID category;
    GUID reference;
    std::string link;  // "\\?\pci#ven_...#{category}\{reference}"
    std::string friendlyName;
    GUID proxyClass;
};

struct IoctlResult {
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
};

class Door {
  public:
    virtual ~Door() = default;

    virtual NTSTATUS enumerateNodes(std::vector<NodeInfo>& nodes) = 0;
    // Enabled interfaces of a category in the order the driver registered them.
    virtual NTSTATUS enumerateInterfaces(const GUID& category, std::vector<InterfaceInfo>& interfaces) = 0;
    // A display name for a category or pin-name GUID; empty when the host knows none.
    virtual std::string categoryName(const GUID& guid) = 0;

    virtual NTSTATUS open(const std::string& link, Handle* filter) = 0;
    // `connect` is the pin's create request followed by its data format.
    virtual NTSTATUS createPin(Handle filter, std::span<const std::uint8_t> connect, Handle* pin) = 0;
    // Runs a device control to its end. `out` is read for the methods that take the caller's bytes and
    // written with the reply.
    virtual IoctlResult ioctl(Handle handle, ULONG code, std::span<const std::uint8_t> in,
                              std::span<std::uint8_t> out) = 0;
    // Starts a device control; `out` must stay valid until `done` runs (once, with the reply written).
    // Answers STATUS_PENDING with `*id` set, or the final status when it ended at once (`done` ran).
    virtual NTSTATUS startIoctl(Handle handle, ULONG code, std::span<const std::uint8_t> in,
                                std::span<std::uint8_t> out, std::function<void(IoctlResult)> done,
                                RequestId* id) = 0;
    virtual NTSTATUS cancel(RequestId id) = 0;
    virtual NTSTATUS close(Handle handle) = 0;
    // A pin's clock, read directly: `query` 1 gives the pin's time and the shared monotonic time read beside
    // it (platform/base/shared_time.h), 2 its granularity and error. STATUS_INVALID_DEVICE_REQUEST when the
    // pin offers no clock.
    virtual NTSTATUS clock(Handle pin, std::uint32_t query, std::int64_t* first, std::int64_t* second) = 0;

    // Called when a device goes away; its handles of this door are already closed.
    virtual void setRemovalNotice(std::function<void(DevInst)> notice) = 0;
};

// The door that code of this process uses when it is handed none: the one made current, else the socket
// door to the device host (no host: no devices).
Door* currentDoor();

// Makes a door the current one for its scope.
class ScopedDoor {
  public:
    explicit ScopedDoor(Door& door);
    ~ScopedDoor();
    ScopedDoor(const ScopedDoor&) = delete;
    ScopedDoor& operator=(const ScopedDoor&) = delete;

  private:
    Door* previous_;
};

}  // namespace devhost
