#pragma once
// The door of a process that talks to a device host over its Unix socket. A reader thread routes replies
// to their calls by request id; completions of started device controls and removal notices reach user
// code on a dispatch thread. A broken connection fails every pending call with STATUS_DEVICE_REMOVED and
// kills the handles made on it (they answer STATUS_INVALID_HANDLE from then on); the next enumeration or
// open connects again. With no host to reach there are no devices.
//
// Tests run both ends in one thread: with `pump` set the door starts no threads, reads replies when a call
// waits or `Poll` is called, and calls `pump` to let the host side move.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/devhost/door.h"
#include "platform/devhost/stream_door.h"
#include "platform/devhost/stream_region.h"
#include "platform/devhost/wire.h"

namespace devhost {

class SocketDoor final : public Door, public StreamDoor {
  public:
    struct Options {
        std::string path;  // the host's socket; wire::DefaultSocketPath() when empty
        std::string name;  // the client's name in HELLO (at most 31 bytes travel)
        // Set for a door without threads: called while a call waits for its reply.
        std::function<void()> pump;
    };

    // Connects on first use.
    explicit SocketDoor(Options options);
    // Over a connected socket, which the door takes; it says HELLO at once.
    SocketDoor(int fd, Options options);
    ~SocketDoor() override;
    SocketDoor(const SocketDoor&) = delete;
    SocketDoor& operator=(const SocketDoor&) = delete;

    NTSTATUS enumerateNodes(std::vector<NodeInfo>& nodes) override;
    NTSTATUS enumerateInterfaces(const GUID& category, std::vector<InterfaceInfo>& interfaces) override;
    std::string categoryName(const GUID& guid) override;
    NTSTATUS open(const std::string& link, Handle* filter) override;
    NTSTATUS createPin(Handle filter, std::span<const std::uint8_t> connect, Handle* pin) override;
    IoctlResult ioctl(Handle handle, ULONG code, std::span<const std::uint8_t> in,
                      std::span<std::uint8_t> out) override;
    // Always answers STATUS_PENDING once the request left; `done` runs on the dispatch thread (in `Poll`
    // without threads).
    NTSTATUS startIoctl(Handle handle, ULONG code, std::span<const std::uint8_t> in,
                        std::span<std::uint8_t> out, std::function<void(IoctlResult)> done,
                        RequestId* id) override;
    NTSTATUS cancel(RequestId id) override;
    NTSTATUS close(Handle handle) override;
    NTSTATUS clock(Handle pin, std::uint32_t query, std::int64_t* first, std::int64_t* second) override;
    void setRemovalNotice(std::function<void(DevInst)> notice) override;

    // The region's memfd is checked for its seals. Refusals after the request left come through `done`.
    NTSTATUS attachStream(Handle pin, std::uint32_t slots, std::unique_ptr<StreamMapping>* region) override;
    NTSTATUS startStreamIo(Handle pin, bool write, const wire::StreamHeaderImage& header,
                           std::span<const std::uint8_t> extendedHeader, StreamDone done) override;

    bool Connected() const;
    // The host's limits from HELLO.
    wire::HelloReply Limits() const;
    // Without threads: reads every message waiting and runs what they complete.
    void Poll();
    // Called when the host says it is stopping.
    void setStoppingNotice(std::function<void()> notice);

  private:
    struct Call;
    struct Socket;
    using Payload = std::vector<std::uint8_t>;
    using SocketPtr = std::shared_ptr<Socket>;

    // Connects when not connected; false when no host answers.
    bool EnsureConnected();
    bool Hello(const SocketPtr& socket);
    void Attach(SocketPtr socket);
    // Sends a request and waits for its reply; STATUS_DEVICE_REMOVED when the connection broke first.
    NTSTATUS Transact(wire::Kind kind, std::uint32_t handle, const Payload& payload, Payload* reply,
                      wire::Header* replyHeader = nullptr, int* descriptor = nullptr);
    // Registers a call and sends its request; the id, or 0 when not connected or the send failed.
    std::uint32_t Start(wire::Kind kind, std::uint32_t handle, const Payload& payload,
                        const std::shared_ptr<Call>& call);
    NTSTATUS Wait(const std::shared_ptr<Call>& call);
    void Route(wire::Datagram& datagram);
    void Break(const SocketPtr& socket);
    void ReaderLoop(SocketPtr socket);
    void DispatchLoop();
    void Post(std::function<void()> work);
    // Client handles carry the connection's epoch in their top byte, so a handle of a broken connection is
    // never taken for one of the next.
    Handle ToClient(std::uint32_t serverHandle) const;
    bool ToServer(Handle handle, std::uint32_t* serverHandle) const;
    // A master clock's clock pin travels as the host's handle; false when the pin is no handle of this
    // connection.
    bool MasterClockToServer(ULONG code, std::span<const std::uint8_t> in, std::size_t outLength,
                             Payload& payload) const;

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    SocketPtr socket_;  // null while not connected
    std::uint8_t epoch_ = 1;
    std::uint32_t nextId_ = 1;
    wire::HelloReply limits_;
    std::map<std::uint32_t, std::shared_ptr<Call>> calls_;
    std::function<void(DevInst)> removalNotice_;
    std::function<void()> stoppingNotice_;
    std::thread reader_;
    // Work for the dispatch thread.
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread dispatcher_;
};

}  // namespace devhost
