#pragma once
// The door for clients in the host's own process: calls go straight to the request server; a device
// control's reply is copied into the caller's buffer when it completes.

#include <memory>

#include "platform/devhost/door.h"
#include "platform/devhost/request_server.h"

namespace devhost {

class InProcessDoor final : public Door {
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

    Connection& connection() { return *connection_; }

  private:
    std::unique_ptr<Connection> connection_;
};

}  // namespace devhost
