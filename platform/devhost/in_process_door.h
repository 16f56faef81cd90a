#pragma once
// The door for clients in the host's own process: calls go straight to the request server; a device
// control's reply is copied into the caller's buffer when it completes. Frames go through regions of the
// same kind the socket door shares, handed straight to the framework.

#include <map>
#include <memory>
#include <mutex>

#include "platform/devhost/door.h"
#include "platform/devhost/request_server.h"
#include "platform/devhost/stream_door.h"

namespace devhost {

class InProcessDoor final : public Door, public StreamDoor {
  public:
    explicit InProcessDoor(std::unique_ptr<Connection> connection);
    ~InProcessDoor() override;

    NTSTATUS enumerateNodes(std::vector<NodeInfo>& nodes) override;
    NTSTATUS enumerateInterfaces(const GUID& category, std::vector<InterfaceInfo>& interfaces) override;
    std::string categoryName(const GUID& guid) override;
    NTSTATUS open(const std::string& link, Handle* filter) override;
    NTSTATUS createPin(Handle filter, std::span<const std::uint8_t> connect, Handle* pin) override;
    IoctlResult ioctl(Handle handle, ULONG code, std::span<const std::uint8_t> in,
                      std::span<std::uint8_t> out) override;
    NTSTATUS startIoctl(Handle handle, ULONG code, std::span<const std::uint8_t> in,
                        std::span<std::uint8_t> out, std::function<void(IoctlResult)> done,
                        RequestId* id) override;
    NTSTATUS cancel(RequestId id) override;
    NTSTATUS close(Handle handle) override;
    NTSTATUS clock(Handle pin, std::uint32_t query, std::int64_t* first, std::int64_t* second) override;
    void setRemovalNotice(std::function<void(DevInst)> notice) override;

    NTSTATUS attachStream(Handle pin, std::uint32_t slots, std::unique_ptr<StreamMapping>* region) override;
    // Refusals before the frame was sent are answered here and do not run `done`.
    NTSTATUS startStreamIo(Handle pin, bool write, const wire::StreamHeaderImage& header,
                           std::span<const std::uint8_t> extendedHeader, StreamDone done) override;

    Connection& connection() { return *connection_; }

  private:
    // The region of a pin this door still has; regions of closed pins go (frames in the driver keep theirs).
    std::shared_ptr<StreamRegion> RegionOf(Handle pin);

    std::unique_ptr<Connection> connection_;
    std::mutex regionsMutex_;
    std::map<Handle, std::shared_ptr<StreamRegion>> regions_;
};

}  // namespace devhost
