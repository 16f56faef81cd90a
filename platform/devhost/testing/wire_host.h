#pragma once
// Test fixture: the host's end of a socketpair served by one SocketSession without threads. `Pump` reads
// and runs every waiting request, then lets the host's kernel run until idle; a SocketDoor built with
// `pump` set calls it while it waits, so both ends run on the test's thread.
//
//   testing::WireHost wire(machine.host());
//   SocketDoor door(wire.TakeClientEnd(), {.name = "viewer", .pump = [&] { wire.Pump(); }});

#include <memory>
#include <string>
#include <vector>

#include "platform/devhost/host.h"
#include "platform/devhost/socket_session.h"

namespace devhost::testing {

class WireHost {
  public:
    explicit WireHost(Host& host);
    ~WireHost();
    WireHost(const WireHost&) = delete;
    WireHost& operator=(const WireHost&) = delete;

    // The client's end (once).
    int TakeClientEnd();
    void Pump();
    // The session ended (protocol error or hang-up) and was cleaned up.
    bool Ended() const { return !session_; }
    // Ends the session as a dying client would: its objects are closed now.
    void Drop();
    const std::vector<std::string>& Log() const { return log_; }

  private:
    void End(const std::string& why);

    Host& host_;
    int hostFd_ = -1;
    int clientFd_ = -1;
    std::vector<std::string> log_;
    std::unique_ptr<SocketSession> session_;
};

}  // namespace devhost::testing
