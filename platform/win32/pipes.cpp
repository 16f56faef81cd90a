// Named pipes "\\.\pipe\X": message mode over seqpacket sockets in a folder private to the user. Every wait
// for a peer is a clock wait, so pipe I/O hands on between registered threads on the virtual clock.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

#include "platform/win32/io_objects.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/state.h"

namespace win32::detail {
namespace {

std::filesystem::path PipeFolder() {
    std::filesystem::path folder = CurrentPaths().runtimeDir / "pipes";
    EnsurePrivateFolder(folder);
    return folder;
}

// Server and client must both derive the path here to meet. The nine prefix characters are cut off
// by count, and other characters become % and their decimal code, so a space turns into "%32".
std::filesystem::path SocketPath(const std::string& name) {
    // Pipe names are case-insensitive.
    std::string folded = FoldName(name.substr(std::strlen("\\\\.\\pipe\\")));
    std::string file;
    for (unsigned char c : folded) {
        file += std::isalnum(c) || c == '_' || c == '-' || c == '.' ? std::string(1, static_cast<char>(c))
                                                                    : "%" + std::to_string(c);
    }
    // A socket address holds only a short path, so a long name is replaced by the digits of its
    // hash.
    if (file.size() > 80) {
        file = std::to_string(std::hash<std::string>{}(folded));
    }
    return PipeFolder() / file;
}

// Waits until the socket is ready for `events` or the deadline; a clock wait on the virtual clock.
bool AwaitSocket(int fd, short events, base::Duration deadline, const char* what) {
    for (;;) {
        struct pollfd p {
            fd, events, 0
        };
        bool virtualClock = dynamic_cast<base::VirtualClock*>(&base::SystemClock()) != nullptr;
        base::Duration now = base::SystemClock().Now();
        int timeoutMs = 0;
        // On a real clock the poll blocks for at most 50 ms before the deadline is checked again:
        // 20 ms before the deadline it waits 20, and past it 0. On the virtual clock the poll must
        // not block at all, since the thread would then sit in the kernel instead of in a clock
        // wait.
        if (!virtualClock) {
            timeoutMs =
                deadline == base::kForever
                    ? 50
                    : static_cast<int>(std::min<std::int64_t>(
                          50, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()));
            timeoutMs = std::max(timeoutMs, 0);
        }
        int ready = ::poll(&p, 1, timeoutMs);
        // A hang-up or error also counts as ready. True therefore means "try the call again", and
        // callers loop so that the socket call itself reports what happened.
        if (ready > 0) {
            return true;
        }
        if (base::SystemClock().Now() >= deadline) {
            return false;
        }
        if (virtualClock) {
            // This mutex guards nothing; ClockWait just needs a held lock. Peers call ClockNotify
            // after they connect, send or close.
            std::mutex m;
            std::unique_lock lock(m);
            base::ClockWait(lock, deadline, what);
        }
    }
}

// Owns the listening socket and its file. Server instances of one pipe name share it, and the file
// goes with the last of them.
class Listener {
  public:
    explicit Listener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    ~Listener() {
        ::unlink(path_.c_str());
        ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_;
    std::filesystem::path path_;
};

std::mutex gListenersMutex;
// Keyed by socket path, so names that differ only in case share a listener. The pointers are weak:
// the map does not keep a pipe alive, and an expired entry is replaced by ListenerFor.
std::map<std::string, std::weak_ptr<Listener>>& Listeners() {
    static std::map<std::string, std::weak_ptr<Listener>> listeners;
    return listeners;
}

// One end of a pipe. A server end has a listener and starts with connection -1; a client end has
// no listener and starts connected.
class PipeObject final : public IoObject {
  public:
    PipeObject(std::shared_ptr<Listener> listener, int connection)
        : IoObject(Kind::Pipe), listener_(std::move(listener)), connection_(connection) {}
    ~PipeObject() override { Disconnect(); }

    DWORD Connect() {
        if (!listener_) {
            return ERROR_INVALID_FUNCTION;
        }
        // An accepted connection counts until Disconnect, even if the client has since gone.
        if (connection_ >= 0) {
            return ERROR_PIPE_CONNECTED;
        }
        for (;;) {
            // Instances share the listener, so another one may take the client between the poll
            // and this call. A non-blocking accept then fails with EAGAIN and the loop waits for
            // the next client.
            int fd = ::accept4(listener_->fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                connection_ = fd;
                base::ClockNotify();
                return ERROR_SUCCESS;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return ERROR_BROKEN_PIPE;
            }
            AwaitSocket(listener_->fd(), POLLIN, base::kForever, "a pipe client");
        }
    }

    void Disconnect() {
        if (connection_ >= 0) {
            ::close(connection_);
            connection_ = -1;
            // Leftover bytes of one client's message must not reach the next client.
            pending_.clear();
            base::ClockNotify();
        }
    }

    // Hands out one message, possibly over several calls. With a 10-byte message and a 4-byte
    // buffer, the calls give 4 and 4 bytes with ERROR_MORE_DATA, then 2 with ERROR_SUCCESS.
    DWORD Read(void* buffer, DWORD size, DWORD* done) override {
        *done = 0;
        if (pending_.empty()) {
            if (connection_ < 0) {
                return ERROR_PIPE_NOT_CONNECTED;
            }
            for (;;) {
                // Peeking with MSG_TRUNC returns the full length of the next message without
                // removing it, so the buffer can be sized before the real receive. A short receive
                // on this socket type would discard the rest of the message.
                ssize_t length = ::recv(connection_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
                if (length > 0 || (length == 0 && HasZeroMessage())) {
                    pending_.resize(static_cast<std::size_t>(length));
                    ::recv(connection_, pending_.data(), pending_.size(), MSG_DONTWAIT);
                    break;
                }
                if (length == 0) {
                    return ERROR_BROKEN_PIPE;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return ERROR_BROKEN_PIPE;
                }
                AwaitSocket(connection_, POLLIN, base::kForever, "pipe data");
            }
        }
        DWORD n = std::min<DWORD>(size, static_cast<DWORD>(pending_.size()));
        std::memcpy(buffer, pending_.data(), n);
        pending_.erase(pending_.begin(), pending_.begin() + n);
        *done = n;
        return pending_.empty() ? ERROR_SUCCESS : ERROR_MORE_DATA;
    }

    // A message goes out whole or not at all, so there is no partial write to resume. When the
    // socket is full this blocks without limit until the peer reads.
    DWORD Write(const void* buffer, DWORD size, DWORD* done) override {
        *done = 0;
        if (connection_ < 0) {
            return ERROR_PIPE_NOT_CONNECTED;
        }
        for (;;) {
            // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; otherwise SIGPIPE could end
            // the process.
            ssize_t n = ::send(connection_, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                *done = static_cast<DWORD>(n);
                base::ClockNotify();
                return ERROR_SUCCESS;
            }
            if (errno == EPIPE || errno == ECONNRESET) {
                return ERROR_NO_DATA;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return ERROR_BROKEN_PIPE;
            }
            AwaitSocket(connection_, POLLOUT, base::kForever, "room in a pipe");
        }
    }

  private:
    // A zero-length message and an ended peer both peek as 0; poll tells them apart.
    bool HasZeroMessage() const {
        struct pollfd p {
            connection_, POLLIN, 0
        };
        return ::poll(&p, 1, 0) > 0 && !(p.revents & (POLLHUP | POLLRDHUP));
    }

    std::shared_ptr<Listener> listener_;
    int connection_;
    // The unread rest of the current message; it is empty whenever there is no connection.
    std::vector<char> pending_;
};

}  // namespace

// Connecting succeeds once the socket is listening with room in its queue, so a client may open
// and even write before the server calls ConnectNamedPipe.
HANDLE OpenPipeClient(const std::string& name, DWORD) {
    std::filesystem::path path = SocketPath(name);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // EAGAIN means that the listener's queue is full. The error is taken before close, which
        // may change errno.
        DWORD error = errno == EAGAIN ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND;
        if (fd >= 0) {
            ::close(fd);
        }
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    base::ClockNotify();
    HANDLE handle = InsertHandle(std::make_shared<PipeObject>(nullptr, fd));
    if (handle) {
        SetLastError(ERROR_SUCCESS);
    }
    return handle ? handle : INVALID_HANDLE_VALUE;
}

// The mutex is held from lookup to registration, so two threads creating the same pipe end up with
// one listener instead of both binding the path. Null means that the socket could not be set up.
std::shared_ptr<Listener> ListenerFor(const std::string& name) {
    std::filesystem::path path = SocketPath(name);
    std::lock_guard lock(gListenersMutex);
    if (auto live = Listeners()[path.string()].lock()) {
        return live;
    }
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    ::unlink(path.c_str());  // left by a server that died
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto listener = std::make_shared<Listener>(fd, path);
    Listeners()[path.string()] = listener;
    return listener;
}

}  // namespace win32::detail

using namespace win32::detail;

extern "C" {

HANDLE CreateNamedPipeA(LPCSTR name, DWORD, DWORD pipeMode, DWORD, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES) {
    // The prefix is nine characters long, so a name of nine or fewer has nothing after it.
    if (!name || FoldName(name).rfind("\\\\.\\pipe\\", 0) != 0 || std::strlen(name) <= 9) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    if (!(pipeMode & PIPE_TYPE_MESSAGE)) {
        SetLastError(ERROR_NOT_SUPPORTED);  // the programs use message pipes only
        return INVALID_HANDLE_VALUE;
    }
    auto listener = ListenerFor(name);
    if (!listener) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Each call adds an unconnected instance on the shared listener. The instance limit, buffer
    // sizes and timeout are ignored.
    HANDLE handle = InsertHandle(std::make_shared<PipeObject>(listener, -1));
    return handle ? handle : INVALID_HANDLE_VALUE;
}

// Blocks until a client is there, as the overlapped argument is ignored. A client already waiting
// in the queue is accepted and gives TRUE; ERROR_PIPE_CONNECTED is reported only when this
// instance holds a connection already.
BOOL ConnectNamedPipe(HANDLE handle, LPOVERLAPPED) {
    auto pipe = LookupAs<PipeObject>(handle, Kind::Pipe);
    if (!pipe) {
        return FALSE;
    }
    DWORD error = pipe->Connect();
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL DisconnectNamedPipe(HANDLE handle) {
    auto pipe = LookupAs<PipeObject>(handle, Kind::Pipe);
    if (!pipe) {
        return FALSE;
    }
    pipe->Disconnect();
    return TRUE;
}

// Looks for the socket file every 10 ms of clock time. TRUE says that the file exists, not that an
// instance is free, so opening the pipe may still fail as busy. A timeout of 0 selects 50 ms.
BOOL WaitNamedPipeA(LPCSTR name, DWORD timeout) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::filesystem::path path = SocketPath(name);
    base::Duration deadline =
        timeout == NMPWAIT_WAIT_FOREVER
            ? base::kForever
            : base::SystemClock().Now() + std::chrono::milliseconds(timeout ? timeout : 50);
    std::mutex m;
    std::unique_lock lock(m);
    std::error_code ec;
    while (!std::filesystem::exists(path, ec)) {
        if (base::SystemClock().Now() >= deadline) {
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
        base::ClockWait(lock, std::min(deadline, base::SystemClock().Now() + std::chrono::milliseconds(10)),
                        "a pipe server");
    }
    return TRUE;
}

// Nothing is changed: pipes here are in message mode already, so the call just accepts that mode,
// or no mode at all, and refuses others.
BOOL SetNamedPipeHandleState(HANDLE handle, LPDWORD mode, LPDWORD, LPDWORD) {
    if (!LookupAs<PipeObject>(handle, Kind::Pipe)) {
        return FALSE;
    }
    if (mode && !(*mode & PIPE_READMODE_MESSAGE)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
