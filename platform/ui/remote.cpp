/*
 * Carries window messages and window requests between programs over Unix datagram sockets, one
 * socket file per process id. StartRemote binds the socket and starts a thread that waits in
 * Receive, validates each datagram with Check and passes it to Handle, which queues work for the
 * window's thread or completes a waiting send. Answers go back through SendPacket to the pid the
 * kernel reported. gRemote, guarded by gRemoteMutex, is the shared state; StopRemote takes it out
 * before joining the thread.
 */
#include "platform/ui/remote.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/ui/desktop_state.h"

namespace ui::detail {
namespace {

// Everything one running endpoint owns. The receiver holds a raw pointer to it, so it must outlive
// the join in StopRemote.
struct Remote {
    std::filesystem::path runtimeDir;
    int socket = -1;
    // Written once to wake the receiver out of its endless poll.
    int stopPipe[2] = {-1, -1};
    std::thread receiver;
};

std::mutex gRemoteMutex;
std::unique_ptr<Remote> gRemote;

// Sender and receiver both derive the name from the pid, so no registry is needed: pid 42 listens
// on ui-42.sock in the shared directory.
std::filesystem::path SocketPath(const std::filesystem::path& runtimeDir, std::uint32_t pid) {
    return runtimeDir / ("ui-" + std::to_string(pid) + ".sock");
}

bool FillAddress(const std::filesystem::path& path, sockaddr_un* address) {
    std::string text = path.string();
    // The terminating zero must fit too. With Linux's 108-byte sun_path, 107 characters pass and
    // 108 are refused rather than cut to another path.
    if (text.size() >= sizeof address->sun_path) {
        return false;
    }
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Returns the reason for refusal, or null for a usable packet. Size comes first, since the fields
// mean nothing in a short datagram.
const char* Check(const Packet& p, ssize_t size, std::uint32_t pid) {
    if (size != static_cast<ssize_t>(sizeof(Packet))) {
        return "wrong size";
    }
    if (pid == 0) {
        return "no sender credentials";
    }
    if (p.magic != kPacketMagic) {
        return "bad magic";
    }
    // The range test relies on PacketKind being contiguous from Post to Position; a kind added
    // outside those ends would be refused here.
    if (p.kind < static_cast<std::uint32_t>(PacketKind::Post) ||
        p.kind > static_cast<std::uint32_t>(PacketKind::Position)) {
        return "unknown kind";
    }
    return nullptr;
}

// The desktop lock is released on return, so Handle calls the window functions without holding it.
bool IsHere(HWND hwnd) {
    Desktop& d = Desktop::Instance();
    std::lock_guard lock(d.mutex);
    return d.Find(hwnd) != nullptr;
}

void Handle(const Packet& p, std::uint32_t pid) {
    HWND hwnd = WindowTable::HandleOf(p.target);
    uiext::MessageSource source{uiext::SourceKind::OtherProgram, p.senderThread, pid};
    // A reply names the window in the other program that was sent to, so it is exempt from the
    // test that the target lives here.
    if (static_cast<PacketKind>(p.kind) != PacketKind::Reply && !IsHere(hwnd)) {
        Log("dropped packet from pid %u: window 0x%08X is not here", pid, p.target);
        // The sender of a Send may be waiting for its result, so an unknown window is answered
        // with result 0; other kinds are just dropped.
        if (static_cast<PacketKind>(p.kind) == PacketKind::Send) {
            Packet reply{kPacketMagic,
                         static_cast<std::uint32_t>(PacketKind::Reply),
                         p.target,
                         0,
                         0,
                         0,
                         p.sendId,
                         p.senderThread,
                         0};
            SendPacket(pid, reply);
        }
        return;
    }
    switch (static_cast<PacketKind>(p.kind)) {
        case PacketKind::Post:
            PostWithSource(hwnd, p.message, static_cast<WPARAM>(p.wParam), static_cast<LPARAM>(p.lParam),
                           source);
            break;
        case PacketKind::Send: {
            std::uint64_t sendId = p.sendId;
            std::uint32_t thread = p.senderThread;
            // The result isn't known yet. The callback keeps pid, send id and thread by value and
            // sends the reply when the window has handled the message.
            QueueRemoteSend(hwnd, p.message, static_cast<WPARAM>(p.wParam), static_cast<LPARAM>(p.lParam),
                            source, [pid, sendId, thread, target = p.target](LRESULT result) {
                                Packet reply{kPacketMagic,
                                             static_cast<std::uint32_t>(PacketKind::Reply),
                                             target,
                                             0,
                                             0,
                                             static_cast<std::int64_t>(result),
                                             sendId,
                                             thread,
                                             0};
                                SendPacket(pid, reply);
                            });
            break;
        }
        case PacketKind::Reply:
            // lParam carries the result in a reply, and sendId picks the send it belongs to.
            CompleteRemoteSend(p.sendId, static_cast<LRESULT>(p.lParam));
            break;
        case PacketKind::Show: {
            int command = static_cast<int>(p.wParam);
            // The command is another program's input, so only the SW_ range goes on to ShowWindow.
            if (command < SW_HIDE || command > SW_SHOWDEFAULT) {
                Log("dropped show request %d from pid %u", command, pid);
                break;
            }
            DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
            // Window calls run on the thread that owns the window, not on this receiver, which
            // stays free to take further packets.
            RunOnThread(thread, [hwnd, command] { ShowWindow(hwnd, command); });
            break;
        }
        case PacketKind::Foreground: {
            DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
            RunOnThread(thread, [hwnd] { SetForegroundWindow(hwnd); });
            break;
        }
        case PacketKind::Position: {
            // PositionPacket already masks the flags, so another bit here means the packet wasn't
            // built by it; the whole request is dropped.
            if (p.message & ~kRemotePositionFlags) {
                Log("dropped position request with flags 0x%X from pid %u", p.message, pid);
                break;
            }
            const PositionRequest r = PositionOf(p);
            DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
            RunOnThread(thread,
                        [hwnd, r] { SetWindowPos(hwnd, r.insertAfter, r.x, r.y, r.cx, r.cy, r.flags); });
            break;
        }
    }
}

void Receive(Remote* remote) {
    for (;;) {
        pollfd fds[2] = {{remote->socket, POLLIN, 0}, {remote->stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        // Tested before the socket, so a stop takes effect even while packets keep arriving. The
        // byte is never read, since the thread ends here.
        if (fds[1].revents) {
            return;
        }
        Packet packet{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        // One byte more than a packet tells an oversized datagram from a packet.
        char spill[sizeof(Packet) + 1];
        iovec iov{spill, sizeof spill};
        msghdr header{};
        header.msg_iov = &iov;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        // A nonblocking read keeps the thread from hanging here, out of reach of the stop pipe, if
        // the datagram is gone after poll. An oversized datagram is cut to 49 bytes, which Check
        // refuses against 48.
        ssize_t size = ::recvmsg(remote->socket, &header, MSG_DONTWAIT);
        if (size < 0) {
            continue;
        }
        // Stays 0 when no credentials came with the datagram, which Check treats as a refusal.
        std::uint32_t pid = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred cred;
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                pid = static_cast<std::uint32_t>(cred.pid);
            }
        }
        std::memcpy(
            &packet, spill,
            std::min<std::size_t>(sizeof packet, static_cast<std::size_t>(std::max<ssize_t>(size, 0))));
        if (const char* fault = Check(packet, size, pid)) {
            Log("dropped packet of %zd bytes from pid %u: %s", size, pid, fault);
            continue;
        }
        Handle(packet, pid);
    }
}

}  // namespace

Packet PositionPacket(std::uint32_t target, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    // Each half goes through uint32_t first, or a negative low value would sign-extend over the
    // high one: (-5, 10) packs to 0x0000000AFFFFFFFB, and PositionOf reads back -5 and 10.
    const auto pack = [](int low, int high) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(low)) |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32;
    };
    return Packet{kPacketMagic,
                  static_cast<std::uint32_t>(PacketKind::Position),
                  target,
                  flags & kRemotePositionFlags,
                  pack(x, y),
                  static_cast<std::int64_t>(pack(cx, cy)),
                  static_cast<std::uint64_t>(reinterpret_cast<std::intptr_t>(insertAfter)),
                  CurrentThread(),
                  0};
}

PositionRequest PositionOf(const Packet& packet) {
    const auto low = [](std::uint64_t v) { return static_cast<int>(static_cast<std::uint32_t>(v)); };
    const auto high = [](std::uint64_t v) { return static_cast<int>(static_cast<std::uint32_t>(v >> 32)); };
    const auto size = static_cast<std::uint64_t>(packet.lParam);
    // Only the HWND_* values and 32-bit window ids name a place in the z order.
    const auto after = static_cast<std::int64_t>(packet.sendId);
    // -2 to 1 are the HWND_* values; anything outside the range falls back to HWND_TOP instead of
    // becoming an arbitrary handle.
    HWND insertAfter = after >= -2 && after <= 0xFFFFFFFFll
                           ? reinterpret_cast<HWND>(static_cast<std::intptr_t>(after))
                           : HWND_TOP;
    return {insertAfter, low(packet.wParam), high(packet.wParam), low(size), high(size), packet.message};
}

bool StartRemote(const std::filesystem::path& runtimeDir) {
    // Held until gRemote is set, so a reply sent by the new thread waits in SendPacket instead of
    // finding no endpoint. A second call returns true and keeps the first directory.
    std::lock_guard lock(gRemoteMutex);
    if (gRemote) {
        return true;
    }
    auto remote = std::make_unique<Remote>();
    remote->runtimeDir = runtimeDir;
    auto path = SocketPath(runtimeDir, static_cast<std::uint32_t>(::getpid()));
    sockaddr_un address;
    if (!FillAddress(path, &address)) {
        return false;
    }
    remote->socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (remote->socket < 0) {
        return false;
    }
    // Asks the kernel to attach sender credentials before the socket has a name to be sent to. The
    // unlink then clears a file left by an earlier process with this pid, as bind fails on an
    // existing path.
    int on = 1;
    ::setsockopt(remote->socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    ::unlink(path.c_str());
    if (::bind(remote->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::pipe2(remote->stopPipe, O_CLOEXEC) != 0) {
        ::close(remote->socket);
        return false;
    }
    ::chmod(path.c_str(), 0600);
    remote->receiver = std::thread(Receive, remote.get());
    gRemote = std::move(remote);
    return true;
}

void StopRemote() {
    std::unique_ptr<Remote> remote;
    {
        std::lock_guard lock(gRemoteMutex);
        // Taken out under the lock but joined outside it: the receiver may be in SendPacket
        // waiting for this mutex, and joining while holding it would deadlock.
        remote = std::move(gRemote);
    }
    if (!remote) {
        return;
    }
    char byte = 1;
    ssize_t unused = ::write(remote->stopPipe[1], &byte, 1);
    (void)unused;
    // Socket and pipe close only after the thread that polls them has ended.
    remote->receiver.join();
    ::close(remote->socket);
    ::close(remote->stopPipe[0]);
    ::close(remote->stopPipe[1]);
    ::unlink(SocketPath(remote->runtimeDir, static_cast<std::uint32_t>(::getpid())).c_str());
}

bool RemoteRunning() {
    std::lock_guard lock(gRemoteMutex);
    return gRemote != nullptr;
}

// Also false when this endpoint isn't running, the path is too long, or the receiver's queue is
// full, because the send never blocks. Nothing is retried.
bool SendPacket(std::uint32_t pid, const Packet& packet) {
    int socket;
    std::filesystem::path dir;
    {
        std::lock_guard lock(gRemoteMutex);
        if (!gRemote) {
            return false;
        }
        // Copied so the lock isn't held across the system call.
        socket = gRemote->socket;
        dir = gRemote->runtimeDir;
    }
    sockaddr_un address;
    if (!FillAddress(SocketPath(dir, pid), &address)) {
        return false;
    }
    return ::sendto(socket, &packet, sizeof packet, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(sizeof packet);
}

}  // namespace ui::detail
