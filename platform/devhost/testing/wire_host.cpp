/*
 * Runs the host side of a socket connection on the caller's thread. Each pump takes datagrams
 * until none waits, passes them through the session's check and then its execution, and finally
 * lets the kernel go idle. A hang-up, a malformed datagram or a refused request ends the session,
 * which destroys it before its descriptor is closed.
 */
#include "platform/devhost/testing/wire_host.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace devhost::testing {

WireHost::WireHost(Host& host) : host_(host) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        throw std::runtime_error("socketpair");
    }
    hostFd_ = fds[0];
    clientFd_ = fds[1];
    const auto peer = wire::PeerOf(hostFd_);
    session_ = std::make_unique<SocketSession>(
        host.server(), peer.value_or(wire::PeerCredentials{}),
        [this](const wire::Header& header, std::vector<std::uint8_t> payload, int descriptor) {
            if (hostFd_ >= 0) {
                wire::Send(hostFd_, header, payload, descriptor);
            }
        },
        [this](const std::string& line) { log_.push_back(line); });
}

WireHost::~WireHost() {
    // The session goes first because its send callback uses hostFd_.
    session_.reset();
    if (hostFd_ >= 0) {
        ::close(hostFd_);
    }
    if (clientFd_ >= 0) {
        ::close(clientFd_);
    }
}

int WireHost::TakeClientEnd() {
    // Ownership moves to the caller; a second call returns -1 and the destructor then has nothing
    // to close.
    const int fd = clientFd_;
    clientFd_ = -1;
    return fd;
}

void WireHost::End(const std::string& why) {
    // An empty reason, passed after a refused Accept, skips the Broken call.
    if (session_ && !why.empty()) {
        session_->Broken(why);
    }
    session_.reset();
    ::close(hostFd_);
    hostFd_ = -1;
}

void WireHost::Drop() {
    End("dropped");
}

void WireHost::Pump() {
    while (session_) {
        wire::Datagram datagram;
        const auto result = wire::Receive(hostFd_, datagram, MSG_DONTWAIT);
        if (result == wire::ReceiveResult::WouldBlock) {
            break;
        }
        if (result != wire::ReceiveResult::Message) {
            // A descriptor that came with a datagram nobody will handle must be closed here or it
            // leaks.
            if (datagram.descriptor >= 0) {
                ::close(datagram.descriptor);
            }
            End(result == wire::ReceiveResult::Malformed ? "protocol error: a malformed datagram, closing"
                                                         : "hung up");
            break;
        }
        bool execute = false;
        if (!session_->Accept(datagram, &execute)) {
            End({});
            break;
        }
        if (execute) {
            session_->Execute(datagram);
        }
    }
    host_.runUntilIdle();
}

}  // namespace devhost::testing
