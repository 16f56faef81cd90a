#pragma once
// The request server behind every door: it turns a client's operations into requests to the hosted driver
// and makes every check on the way. A connection is one client; its handles are slots of its own table
// (index << 8 | generation, kind-checked on every use). Buffers cross as copies: the driver only ever sees
// host buffers, so a client cannot change a request under the driver, and a request the client gave up
// keeps its buffers (an orphan) until the driver completes it. Transports (the in-process door, the socket
// door) only move bytes; `TakesCallerOutput` tells them when the output buffer's bytes must travel too.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/devhost/door.h"
#include "platform/kernel/wdm.h"

namespace devhost {

struct DoorLimits {
    int handles = 256;             // per connection
    int outstandingRequests = 64;  // per connection
    int pendingPerDevice = 16;     // device controls in the driver, orphans included
};

struct ClientInfo {
    std::string name;
    int processId = 0;
};

// Injected failures of the next operation of a kind (each fires once).
struct FaultPlan {
    bool failNextEnumeration = false;
    int enumerationsBeforeFault = 0;  // enumerations that still pass before failNextEnumeration fires
    bool failNextOpen = false;
    std::optional<ULONG> failNextIoctlCode;
};

// The device-control codes a door passes on, and the two chip commands it lets through.
inline constexpr ULONG IOCTL_HAL_COMMAND =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x222, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
static_assert(IOCTL_HAL_COMMAND == 0x220889);
inline constexpr ULONG kHalCommandI2c = 50;
inline constexpr ULONG kHalCommandGpio = 61;
inline constexpr ULONG kHalStatusUnsupported = 3;
inline constexpr ULONG kHalOutputLimit = 4096;
inline constexpr ULONG kPropertyOutputLimit = 65532;
inline constexpr ULONG kPinFormatLimit = 4096;

// What the server needs of the host: the published devices and how a link reaches a driver's device.
class DeviceDirectory {
  public:
    struct Target {
        DevInst devInst = 0;
        PDEVICE_OBJECT device = nullptr;
        std::wstring reference;  // the create name, "\{GUID}"
    };
    virtual ~DeviceDirectory() = default;
    virtual std::vector<NodeInfo> Nodes() = 0;
    virtual std::vector<InterfaceInfo> Interfaces(const GUID& category) = 0;
    virtual std::string GuidName(const GUID& guid) = 0;
    virtual std::optional<Target> Resolve(std::string_view link) = 0;
};

class RequestServer;

class Connection {
  public:
    // The reply of a device control: its result and the bytes to copy back to the caller's output buffer.
    using ReplyFn = std::function<void(IoctlResult result, std::span<const std::uint8_t> bytes)>;

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    NTSTATUS EnumerateNodes(std::vector<NodeInfo>& nodes);
    NTSTATUS EnumerateInterfaces(const GUID& category, std::vector<InterfaceInfo>& interfaces);
    std::string CategoryName(const GUID& guid);
    NTSTATUS Open(std::string_view link, Handle* filter);
    NTSTATUS CreatePin(Handle filter, std::span<const std::uint8_t> connect, Handle* pin);
    // `callerOutput` is the caller's output buffer (its length is the request's output length; its bytes
    // are read only when TakesCallerOutput says so). `reply` runs once, possibly before this returns.
    NTSTATUS Ioctl(Handle handle, ULONG code, std::span<const std::uint8_t> in,
                   std::span<const std::uint8_t> callerOutput, ReplyFn reply, RequestId* id);
    // The request is answered STATUS_CANCELLED at once; the driver keeps its buffers until it completes.
    NTSTATUS Cancel(RequestId id);
    NTSTATUS Close(Handle handle);
    // Reads a pin's clock (wire::kClockCorrelatedTime or wire::kClockResolution); times in shared time.
    NTSTATUS Clock(Handle pin, std::uint32_t query, std::int64_t* first, std::int64_t* second);
    void SetRemovalNotice(std::function<void(DevInst)> notice);

    // Whether a handle names a pin of this connection.
    bool IsPin(Handle handle);
    // The file of a pin of this connection, or null.
    PFILE_OBJECT PinFile(Handle handle);
    int OpenHandles() const;
    int Outstanding() const;

  private:
    friend class RequestServer;
    enum class Kind : std::uint8_t { Free, Filter, Pin };
    struct Slot {
        std::uint8_t generation = 1;
        Kind kind = Kind::Free;
        PFILE_OBJECT file = nullptr;
        Handle parent = 0;
        DevInst devInst = 0;
        std::uint64_t serial = 0;
    };
    struct Request;

    Connection(RequestServer& server, ClientInfo client);
    // The slot behind a handle of one of the kinds, or null (stale, foreign, wrong kind).
    Slot* Lookup(Handle handle, std::initializer_list<Kind> kinds);
    NTSTATUS AddSlot(Kind kind, PFILE_OBJECT file, Handle parent, DevInst devInst, Handle* handle);
    NTSTATUS CheckIoctl(Kind kind, ULONG code, std::span<const std::uint8_t> in, ULONG outLength) const;
    // The master clock's data names its clock pin by this connection's handle, and a correlation in shared
    // time: rewritten in the host's copy into what the framework takes. Connection mutex held.
    NTSTATUS RewriteMasterClock(DevInst device, std::uint8_t* data);
    // Closes the handles of one device (all when 0): pins newest first, stepped to STOP, then filters.
    void CloseObjects(std::optional<DevInst> devInst);
    void CloseSlot(Slot& slot);
    // The client's requests on a device that goes are answered STATUS_DEVICE_REMOVED at once; the driver
    // keeps its copies (orphans) until it completes them.
    void AbandonRequests(DevInst devInst);
    // Gives up a request the client waits for: the driver's copy becomes an orphan; answers the reply to
    // call outside the locks. Both the server's and this connection's mutex are held.
    ReplyFn OrphanLocked(std::map<RequestId, std::shared_ptr<Request>>::iterator it);
    void Finished(const std::shared_ptr<Request>& request);

    RequestServer& server_;
    ClientInfo client_;
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    std::uint64_t nextSerial_ = 1;
    std::map<RequestId, std::shared_ptr<Request>> outstanding_;
    std::function<void(DevInst)> removalNotice_;
};

class RequestServer {
  public:
    RequestServer(DeviceDirectory& directory, DoorLimits limits, kernel::Privilege privilege);
    ~RequestServer();
    RequestServer(const RequestServer&) = delete;
    RequestServer& operator=(const RequestServer&) = delete;

    std::unique_ptr<Connection> Connect(ClientInfo client);
    FaultPlan& Faults() { return faults_; }
    const DoorLimits& Limits() const { return limits_; }

    // Whether a request's output buffer starts with the caller's bytes (direct methods and property sets);
    // else it starts zeroed.
    static bool TakesCallerOutput(ULONG code, std::span<const std::uint8_t> in);

    // Device controls of the device in the driver, and those whose client is gone.
    int Pending(DevInst devInst) const;
    int Orphans(DevInst devInst) const;

    // A device goes: each connection gets the notice, its objects on the device are closed and its requests
    // on the device answered.
    void DeviceGoing(DevInst devInst);

  private:
    friend class Connection;
    struct Counts {
        int pending = 0;
        int orphans = 0;
    };
    bool TakeFault(bool FaultPlan::*flag);
    bool TakeEnumerationFault();
    bool TakeIoctlFault(ULONG code);

    DeviceDirectory& directory_;
    DoorLimits limits_;
    kernel::Privilege privilege_;
    mutable std::mutex mutex_;
    FaultPlan faults_;
    std::set<Connection*> connections_;
    std::map<DevInst, Counts> counts_;
    std::atomic<RequestId> nextRequest_{1};
};

}  // namespace devhost
