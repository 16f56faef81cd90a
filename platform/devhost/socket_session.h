#pragma once
// One socket client on the host side: the protocol checks of every datagram, then its request run on the
// client's request-server connection. `Accept` runs on the thread that reads the socket, in datagram order
// (it answers HELLO itself, so a request never runs before its connection exists); `Execute` may run on any
// thread. Any protocol error ends the session: nothing more is read or sent, and destroying the session
// closes the client's objects (pending device controls become orphans) and writes one admin log line.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devhost/request_server.h"
#include "platform/devhost/stream_region.h"
#include "platform/devhost/wire.h"

namespace devhost {

class SocketSession {
  public:
    // Sends one message to the client; may run on any thread. A descriptor >= 0 travels with it (the
    // sender duplicates what it keeps).
    using SendFn =
        std::function<void(const wire::Header& header, std::vector<std::uint8_t> payload, int descriptor)>;
    using LogFn = std::function<void(const std::string& line)>;

    SocketSession(RequestServer& server, wire::PeerCredentials peer, SendFn send, LogFn log);
    ~SocketSession();
    SocketSession(const SocketSession&) = delete;
    SocketSession& operator=(const SocketSession&) = delete;

    // Checks a received datagram. False when it broke the protocol (the session is then dead); true when
    // it was answered at once or `Execute` must run it.
    bool Accept(wire::Datagram& datagram, bool* execute);
    void Execute(const wire::Datagram& datagram);
    // A read error or hang-up: the session is dead.
    void Broken(const std::string& why);
    bool Dead() const;

    void Notice(std::uint32_t reason, DevInst devInst);
    std::string Describe() const;

  private:
    bool ProtocolError(const std::string& why);
    void Reply(const wire::Header& request, NTSTATUS status, std::vector<std::uint8_t> payload = {},
               Handle handle = 0);
    void Hello(const wire::Datagram& datagram);
    void EnumNodes(const wire::Datagram& datagram);
    void EnumInterfaces(const wire::Datagram& datagram);
    void Open(const wire::Datagram& datagram);
    void CreatePin(const wire::Datagram& datagram);
    void Ioctl(const wire::Datagram& datagram);
    void Cancel(const wire::Datagram& datagram);
    void Close(const wire::Datagram& datagram);
    void StreamAttach(const wire::Datagram& datagram);
    void StreamIo(const wire::Datagram& datagram);
    void Clock(const wire::Datagram& datagram);
    // Regions of pins this connection no longer has: closed, or gone with their device.
    void DropRegionsOfClosedPinsLocked();

    struct Outlet;

    RequestServer& server_;
    wire::PeerCredentials peer_;
    LogFn log_;
    std::shared_ptr<Outlet> outlet_;
    std::unique_ptr<Connection> connection_;
    std::string name_;
    // Shared memory of the client's pins; a region goes when its pin is closed.
    std::mutex regionsMutex_;
    std::map<Handle, std::shared_ptr<StreamRegion>> regions_;
};

}  // namespace devhost
