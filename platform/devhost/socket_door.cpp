/*
 * Carries a program's device calls to the device host over a Unix-domain socket, one message per
 * request or reply. A call is entered in calls_ under a request id and sent by Start(). Route()
 * matches the reply by that id, then either wakes the thread blocked in Wait() or posts the call's
 * callback. Normally a reader thread receives and a dispatch thread runs callbacks; with
 * options_.pump set there are no threads, and the calling thread pumps the host and polls. Break()
 * fails whatever is outstanding when the connection ends, and a later enumeration, name lookup or
 * open connects again. mutex_ guards the shared state and is released before callbacks run.
 */
#include "platform/devhost/socket_door.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace devhost {

using wire::Kind;
using wire::PayloadReader;
using wire::PayloadWriter;

namespace {

// How many times a call without threads lets the host move before it gives up on a reply.
constexpr int kPumpRounds = 100000;
// GENERIC_READ (0x80000000) and GENERIC_WRITE (0x40000000) together. open() has no access
// parameter, so every open asks for both.
constexpr std::uint32_t kGenericReadWrite = 0xC0000000;

int ConnectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which comes from the zeroed address: with
    // Linux's 108-byte sun_path the longest accepted path is 107 bytes.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    // SOCK_SEQPACKET keeps message boundaries, so one send arrives as one receive and the protocol
    // needs no framing of its own. SOCK_CLOEXEC keeps the descriptor out of programs this process
    // starts.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Owns the connection's descriptor. It is shared by the door, the reader and any sender in
// progress, so the number is closed, and free for reuse, only after the last of them lets go.
// Break() therefore shuts the socket down rather than closing it.
struct SocketDoor::Socket {
    explicit Socket(int f) : fd(f) {}
    ~Socket() { ::close(fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd;
};

// One request waiting for its reply, shared between calls_ and whoever waits. For a blocking call
// the header, payload and done are written and read under the door's lock. A descriptor nobody
// takes is closed with the call.
struct SocketDoor::Call {
    ~Call() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    bool done = false;
    int descriptor = -1;  // one the reply carried, until taken
    wire::Header header;
    Payload payload;
    // Set for a started device control: runs with the reply on the dispatch thread.
    std::function<void(const wire::Header&, const Payload&)> async;
};

// Does not connect: the first call that needs the host does that through EnsureConnected(). The
// dispatch thread starts here and outlives single connections, while the reader belongs to one
// connection.
SocketDoor::SocketDoor(Options options) : options_(std::move(options)) {
    if (options_.path.empty()) {
        options_.path = wire::DefaultSocketPath();
    }
    if (!options_.pump) {
        dispatcher_ = std::thread([this] { DispatchLoop(); });
    }
}

// Adopts a connected descriptor. The Socket owns it from the first line, so a failed Hello()
// closes it and leaves the door unconnected.
SocketDoor::SocketDoor(int fd, Options options) : SocketDoor(std::move(options)) {
    auto socket = std::make_shared<Socket>(fd);
    if (Hello(socket)) {
        Attach(std::move(socket));
    }
}

// The order matters. Shutting the socket down wakes the reader from its blocking receive, and
// Break() fails the outstanding calls. The reader is joined before the dispatcher is told to stop
// because it can still post work, and the dispatcher empties its queue before it ends, so those
// callbacks still run.
SocketDoor::~SocketDoor() {
    SocketPtr socket;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    if (socket) {
        ::shutdown(socket->fd, SHUT_RDWR);
        Break(socket);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    if (dispatcher_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        dispatcher_.join();
    }
}

bool SocketDoor::Connected() const {
    std::lock_guard lock(mutex_);
    return socket_ != nullptr;
}

wire::HelloReply SocketDoor::Limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
}

// Route() copies the callback under the lock before posting it, so a notice already queued still
// runs the old callback after this call replaces or clears it.
void SocketDoor::setRemovalNotice(std::function<void(DevInst)> notice) {
    std::lock_guard lock(mutex_);
    removalNotice_ = std::move(notice);
}

void SocketDoor::setStoppingNotice(std::function<void()> notice) {
    std::lock_guard lock(mutex_);
    stoppingNotice_ = std::move(notice);
}

// ---- Connection ----------------------------------------------------------------------------------------

bool SocketDoor::EnsureConnected() {
    {
        std::lock_guard lock(mutex_);
        if (socket_) {
            return true;
        }
    }
    // The reader of a broken connection has finished or is finishing.
    if (reader_.joinable()) {
        // Attach() assigns a new thread to reader_, and assigning over a joinable std::thread
        // terminates the program. The old reader must be joined first.
        reader_.join();
    }
    const int fd = ConnectTo(options_.path);
    if (fd < 0) {
        return false;
    }
    auto socket = std::make_shared<Socket>(fd);
    // The host must be our own user's (or root's).
    const auto peer = wire::PeerOf(fd);
    // The peer is checked before Hello(), so nothing is sent to a process of another user. On each
    // failure here the Socket's destructor closes the descriptor.
    if (!peer || !wire::PeerAllowed(peer->uid, ::getuid()) || !Hello(socket)) {
        return false;
    }
    Attach(std::move(socket));
    return true;
}

// Exchanges the greeting directly on the socket, which works only before Attach() starts a reader
// that would take the reply. Without a pump the receive blocks; with one it polls, letting the
// host move between tries, and gives up after kPumpRounds.
bool SocketDoor::Hello(const SocketPtr& socket) {
    wire::HelloRequest request;
    request.pid = static_cast<std::uint32_t>(::getpid());
    // Copies at most one byte less than the field holds, so a long name is cut and never reaches
    // the last byte.
    std::memcpy(request.name, options_.name.data(), std::min(options_.name.size(), sizeof request.name - 1));
    PayloadWriter w;
    w.Record(request);
    wire::Header h;
    h.kind = static_cast<std::uint16_t>(Kind::Hello);
    h.requestId = 1;
    if (!wire::Send(socket->fd, h, w.Data())) {
        return false;
    }
    wire::Datagram reply;
    for (int round = 0;; ++round) {
        const auto result = wire::Receive(socket->fd, reply, options_.pump ? MSG_DONTWAIT : 0);
        if (result == wire::ReceiveResult::Message) {
            break;
        }
        if (result != wire::ReceiveResult::WouldBlock || round >= kPumpRounds) {
            return false;
        }
        options_.pump();
    }
    if (reply.descriptor >= 0) {
        ::close(reply.descriptor);
    }
    PayloadReader r(reply.payload);
    wire::HelloReply limits;
    // The reply must match exactly: the same kind, the reply flag and no other, the greeting's id
    // 1, and this side's protocol version.
    if (reply.header.kind != h.kind || reply.header.flags != wire::kFlagReply ||
        reply.header.requestId != 1 || reply.header.status != STATUS_SUCCESS || !r.Record(limits) ||
        limits.version != wire::kVersion) {
        return false;
    }
    std::lock_guard lock(mutex_);
    limits_ = limits;
    // Id 1 was the greeting's, so numbering starts at 2 on each new connection.
    nextId_ = 2;
    return true;
}

// socket_ is set before the reader starts, because Break() ignores a socket that is not the
// current one: a reader that failed at once would otherwise leave a dead connection in place.
void SocketDoor::Attach(SocketPtr socket) {
    {
        std::lock_guard lock(mutex_);
        socket_ = socket;
    }
    if (!options_.pump) {
        reader_ = std::thread([this, socket] { ReaderLoop(socket); });
    }
}

void SocketDoor::ReaderLoop(SocketPtr socket) {
    wire::Datagram datagram;
    while (wire::Receive(socket->fd, datagram) == wire::ReceiveResult::Message) {
        Route(datagram);
    }
    if (datagram.descriptor >= 0) {
        ::close(datagram.descriptor);
    }
    Break(socket);
}

// Does the reader's work on the calling thread when there are no threads: routes what has already
// arrived and returns as soon as a receive would block.
void SocketDoor::Poll() {
    SocketPtr socket;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    if (!socket) {
        return;
    }
    wire::Datagram datagram;
    for (;;) {
        const auto result = wire::Receive(socket->fd, datagram, MSG_DONTWAIT);
        if (result == wire::ReceiveResult::WouldBlock) {
            return;
        }
        if (result != wire::ReceiveResult::Message) {
            if (datagram.descriptor >= 0) {
                ::close(datagram.descriptor);
            }
            Break(socket);
            return;
        }
        Route(datagram);
    }
}

void SocketDoor::Break(const SocketPtr& socket) {
    std::map<std::uint32_t, std::shared_ptr<Call>> calls;
    {
        std::lock_guard lock(mutex_);
        // Reader, senders and destructor may all report the same socket; the first does the work
        // and the rest return here. Comparing with the current socket also keeps a late report
        // about an old connection from dropping a newer one.
        if (socket_ != socket || !socket_) {
            return;
        }
        socket_.reset();
        // Handles carry the epoch in their top byte, so moving it on makes those of the lost
        // connection invalid. It wraps from 255 to 1 and skips 0.
        epoch_ = static_cast<std::uint8_t>(epoch_ == 255 ? 1 : epoch_ + 1);
        // Taking the whole map out lets the calls be failed without the lock, which Post() needs
        // to take itself.
        calls.swap(calls_);
    }
    ::shutdown(socket->fd, SHUT_RDWR);
    for (auto& entry : calls) {
        std::shared_ptr<Call> call = entry.second;
        // A made-up reply with an empty payload ends the call, so waiters and callbacks handle a
        // lost host on the same path as a real answer.
        wire::Header failed;
        failed.requestId = entry.first;
        failed.flags = wire::kFlagReply;
        failed.status = wire::STATUS_DEVICE_REMOVED;
        if (call->async) {
            Post([call, failed] { call->async(failed, {}); });
            continue;
        }
        std::lock_guard lock(mutex_);
        call->header = failed;
        call->done = true;
    }
    changed_.notify_all();
}

void SocketDoor::Route(wire::Datagram& datagram) {
    const wire::Header& h = datagram.header;
    // Only a reply that says so brings a descriptor.
    int descriptor = std::exchange(datagram.descriptor, -1);
    if (descriptor >= 0 && !(h.flags & wire::kFlagDescriptor)) {
        ::close(descriptor);
        descriptor = -1;
    }
    if (h.kind == static_cast<std::uint16_t>(Kind::Notice)) {
        PayloadReader r(datagram.payload);
        std::uint32_t reason = 0, devInst = 0;
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        // A notice too short for both numbers is dropped; nobody waits for it.
        if (!r.U32(reason) || !r.U32(devInst)) {
            return;
        }
        std::function<void(DevInst)> removal;
        std::function<void()> stopping;
        {
            std::lock_guard lock(mutex_);
            // At most one of the two is set, as the reason can match only one constant. Copying
            // them here lets them run later without the lock, so a notice callback may call the
            // door again.
            removal = reason == wire::kNoticeDeviceRemoved ? removalNotice_ : nullptr;
            stopping = reason == wire::kNoticeHostStopping ? stoppingNotice_ : nullptr;
        }
        if (removal) {
            Post([removal, devInst] { removal(devInst); });
        } else if (stopping) {
            Post(stopping);
        }
        return;
    }
    std::shared_ptr<Call> call;
    {
        std::lock_guard lock(mutex_);
        auto it = (h.flags & wire::kFlagReply) ? calls_.find(h.requestId) : calls_.end();
        // A message that is not a reply, or whose id has no waiting call, is dropped, and its
        // descriptor is closed here because no Call will own it.
        if (it == calls_.end()) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
            return;
        }
        call = std::move(it->second);
        calls_.erase(it);
        call->descriptor = descriptor;
        if (!call->async) {
            call->header = h;
            call->payload = std::move(datagram.payload);
            call->done = true;
        }
    }
    // async is set before Start() and not changed afterwards, so it can be read without the lock.
    // The lambda copies the header, since the datagram is reused for the next message.
    if (call->async) {
        Post([call, h, payload = std::move(datagram.payload)] { call->async(h, payload); });
    } else {
        changed_.notify_all();
    }
}

// Called without the door's lock held.
void SocketDoor::Post(std::function<void()> work) {
    if (options_.pump) {
        work();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    // Waiting callers and the dispatcher share this condition variable. notify_one could wake a
    // caller whose reply has not come and leave the work lying.
    changed_.notify_all();
}

void SocketDoor::DispatchLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !work_.empty(); });
        // Stops only when the queue is empty, so work posted before stopping_ was set still runs.
        if (work_.empty()) {
            return;
        }
        auto work = std::move(work_.front());
        work_.pop_front();
        // Callbacks run unlocked so that they can call the door. A blocking call made from one
        // still completes, because the reader marks it done, but other callbacks wait until this
        // one returns.
        lock.unlock();
        work();
        lock.lock();
    }
}

// ---- Calls ---------------------------------------------------------------------------------------------

std::uint32_t SocketDoor::Start(Kind kind, std::uint32_t handle, const Payload& payload,
                                const std::shared_ptr<Call>& call) {
    // Returns 0 only when there is no connection, and then the call was never registered and the
    // caller must end it. With any other id the call ends through Route() or Break(), even if
    // sending failed.
    SocketPtr socket;
    wire::Header h;
    h.kind = static_cast<std::uint16_t>(kind);
    h.handle = handle;
    {
        std::lock_guard lock(mutex_);
        if (!socket_) {
            return 0;
        }
        socket = socket_;
        do {
            // After the counter wraps, 0 is skipped because it means "not sent", and so are ids
            // whose calls are still open.
            h.requestId = nextId_++;
        } while (h.requestId == 0 || calls_.contains(h.requestId));
        // Registered before sending, because the reply can reach the reader before Send() returns.
        calls_.emplace(h.requestId, call);
    }
    for (int round = 0;; ++round) {
        bool wouldBlock = false;
        if (wire::Send(socket->fd, h, payload, -1, &wouldBlock,
                       MSG_NOSIGNAL | (options_.pump ? MSG_DONTWAIT : 0))) {
            break;
        }
        if (!wouldBlock || !options_.pump || round >= kPumpRounds) {
            Break(socket);
            break;
        }
        // The socket is full. Letting the host read and taking in its replies makes room on both
        // sides; otherwise each could wait for the other.
        options_.pump();
        Poll();
    }
    return h.requestId;
}

NTSTATUS SocketDoor::Wait(const std::shared_ptr<Call>& call) {
    if (options_.pump) {
        for (int round = 0;; ++round) {
            Poll();
            {
                std::lock_guard lock(mutex_);
                if (call->done) {
                    return call->header.status;
                }
                if (round >= kPumpRounds) {
                    // The call stays in calls_, so its id is not reused and a late reply is still
                    // matched and removed.
                    return STATUS_IO_TIMEOUT;
                }
            }
            options_.pump();
        }
    }
    std::unique_lock lock(mutex_);
    // There is no timeout here: the wait ends with the reply or when Break() fails the call.
    changed_.wait(lock, [&] { return call->done; });
    return call->header.status;
}

// Sends a request and blocks for its reply. Without a connection the outputs stay untouched, so
// callers set their own defaults first, as attachStream() does with -1. A reply descriptor the
// caller does not ask for is closed with the call.
NTSTATUS SocketDoor::Transact(Kind kind, std::uint32_t handle, const Payload& payload, Payload* reply,
                              wire::Header* replyHeader, int* descriptor) {
    auto call = std::make_shared<Call>();
    if (Start(kind, handle, payload, call) == 0) {
        return wire::STATUS_DEVICE_REMOVED;
    }
    const NTSTATUS s = Wait(call);
    std::lock_guard lock(mutex_);
    if (reply) {
        *reply = std::move(call->payload);
    }
    if (replyHeader) {
        *replyHeader = call->header;
    }
    if (descriptor) {
        *descriptor = std::exchange(call->descriptor, -1);
    }
    return s;
}

// Puts the epoch above the host's 24-bit handle: epoch 3 and host handle 0x12 give 0x03000012. A
// host handle of 0 or one needing more than 24 bits yields 0.
Handle SocketDoor::ToClient(std::uint32_t serverHandle) const {
    std::lock_guard lock(mutex_);
    if (serverHandle == 0 || serverHandle >> 24) {
        return 0;
    }
    return static_cast<Handle>(epoch_) << 24 | serverHandle;
}

bool SocketDoor::ToServer(Handle handle, std::uint32_t* serverHandle) const {
    std::lock_guard lock(mutex_);
    // The reverse, for the current connection only: once the epoch has moved to 4, 0x03000012 is
    // refused here without asking the host.
    if (!socket_ || handle >> 24 != epoch_ || (handle & 0xFFFFFF) == 0) {
        return false;
    }
    *serverHandle = handle & 0xFFFFFF;
    return true;
}

NTSTATUS SocketDoor::enumerateNodes(std::vector<NodeInfo>& nodes) {
    nodes.clear();
    if (!EnsureConnected()) {
        return STATUS_SUCCESS;  // no host, no devices
    }
    std::uint32_t start = 0;
    do {
        PayloadWriter w;
        w.U32(start);
        w.Guid(GUID{});
        w.U32(wire::kEnumPresent);
        Payload reply;
        if (const NTSTATUS s = Transact(Kind::EnumNodes, 0, w.Data(), &reply); s != STATUS_SUCCESS) {
            nodes.clear();
            return s;
        }
        PayloadReader r(reply);
        std::uint32_t next = 0, count = 0;
        // The list comes in pages and next is where the following one starts, 0 after the last. It
        // must grow: with start at 40, a next of 40 is an error, as it would ask for the same page
        // for ever. Any failure clears the list, so callers never see part of it.
        if (!r.U32(next) || !r.U32(count) || (next != 0 && next <= start)) {
            nodes.clear();
            return STATUS_UNSUCCESSFUL;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            NodeInfo node;
            if (!wire::ReadNode(r, node)) {
                nodes.clear();
                return STATUS_UNSUCCESSFUL;
            }
            nodes.push_back(std::move(node));
        }
        start = next;
    } while (start != 0);
    return STATUS_SUCCESS;
}

NTSTATUS SocketDoor::enumerateInterfaces(const GUID& category, std::vector<InterfaceInfo>& interfaces) {
    interfaces.clear();
    if (!EnsureConnected()) {
        return STATUS_SUCCESS;
    }
    std::uint32_t start = 0;
    do {
        PayloadWriter w;
        w.Guid(category);
        w.U32(start);
        Payload reply;
        if (const NTSTATUS s = Transact(Kind::EnumInterfaces, 0, w.Data(), &reply); s != STATUS_SUCCESS) {
            interfaces.clear();
            return s;
        }
        PayloadReader r(reply);
        std::uint32_t next = 0, count = 0;
        std::string name;
        // The category's name stands between next and count. It is read here only to reach the
        // count; categoryName() is what uses it.
        if (!r.U32(next) || !r.Text(name, 0xFFFF) || !r.U32(count) || (next != 0 && next <= start)) {
            interfaces.clear();
            return STATUS_UNSUCCESSFUL;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            InterfaceInfo info;
            if (!wire::ReadInterface(r, info)) {
                interfaces.clear();
                return STATUS_UNSUCCESSFUL;
            }
            interfaces.push_back(std::move(info));
        }
        start = next;
    } while (start != 0);
    return STATUS_SUCCESS;
}

std::string SocketDoor::categoryName(const GUID& guid) {
    if (!EnsureConnected()) {
        return {};
    }
    PayloadWriter w;
    w.Guid(guid);
    // Asks for the first page of interfaces and keeps just the name, which precedes the entries.
    // Any failure gives an empty string.
    w.U32(0);
    Payload reply;
    if (Transact(Kind::EnumInterfaces, 0, w.Data(), &reply) != STATUS_SUCCESS) {
        return {};
    }
    PayloadReader r(reply);
    std::uint32_t next = 0;
    std::string name;
    return r.U32(next) && r.Text(name, 0xFFFF) ? name : std::string{};
}

NTSTATUS SocketDoor::open(const std::string& link, Handle* filter) {
    *filter = 0;
    if (link.size() > wire::kLinkLimit) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!EnsureConnected()) {
        // With no host the link looks like a missing name, which OpenErrorOf() turns into
        // ERROR_FILE_NOT_FOUND.
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    PayloadWriter w;
    w.U32(kGenericReadWrite);
    w.U32(0);
    w.U32(static_cast<std::uint32_t>(link.size()));
    w.Bytes({reinterpret_cast<const std::uint8_t*>(link.data()), link.size()});
    wire::Header reply;
    const NTSTATUS s = Transact(Kind::Open, 0, w.Data(), nullptr, &reply);
    if (NT_SUCCESS(s)) {
        *filter = ToClient(reply.handle);
    }
    return s;
}

NTSTATUS SocketDoor::createPin(Handle filter, std::span<const std::uint8_t> connect, Handle* pin) {
    *pin = 0;
    std::uint32_t server = 0;
    // Calls that take a handle do not connect: a new connection has a new epoch, so no existing
    // handle could be valid on it.
    if (!ToServer(filter, &server)) {
        return STATUS_INVALID_HANDLE;
    }
    if (connect.size() > wire::kMaxPayload) {
        return STATUS_INVALID_PARAMETER;
    }
    wire::Header reply;
    const NTSTATUS s =
        Transact(Kind::CreatePin, server, Payload(connect.begin(), connect.end()), nullptr, &reply);
    if (NT_SUCCESS(s)) {
        *pin = ToClient(reply.handle);
    }
    return s;
}

namespace {

// IOCTL's request payload; false when it cannot travel in one message.
bool IoctlPayload(ULONG code, std::span<const std::uint8_t> in, std::span<const std::uint8_t> out,
                  std::vector<std::uint8_t>& payload) {
    wire::IoctlRequest request;
    request.code = code;
    request.inLength = static_cast<std::uint32_t>(in.size());
    request.outLength = static_cast<std::uint32_t>(out.size());
    const bool sendOut = wire::CallerOutputTravels(code, in);
    request.sentOutLength = sendOut ? request.outLength : 0;
    // The payload is the request record, the input, then the output buffer's present content if
    // the control needs it. Both the answer's size and the whole request must fit their limits.
    if (out.size() > wire::kMaxIoctlOutput ||
        sizeof request + in.size() + request.sentOutLength > wire::kMaxPayload) {
        return false;
    }
    PayloadWriter w;
    w.Record(request);
    w.Bytes(in);
    if (sendOut) {
        w.Bytes(out);
    }
    payload = std::move(w.Data());
    return true;
}

// Copies a device control's reply into the caller's buffer.
IoctlResult IoctlReply(const wire::Header& h, const std::vector<std::uint8_t>& payload,
                       std::span<std::uint8_t> out) {
    PayloadReader r(payload);
    std::uint32_t information = 0;
    std::span<const std::uint8_t> bytes;
    // A reply starts with the information count, followed by the output bytes. One without it,
    // such as Break()'s, reports 0 and leaves the buffer alone.
    if (!r.U32(information)) {
        return {h.status, 0};
    }
    // Copies no more than the caller's buffer holds, while the count is passed on as the host sent
    // it.
    r.Bytes(std::min(r.Remaining(), out.size()), bytes);
    std::ranges::copy(bytes, out.begin());
    return {h.status, information};
}

}  // namespace

bool SocketDoor::MasterClockToServer(ULONG code, std::span<const std::uint8_t> in, std::size_t outLength,
                                     Payload& payload) const {
    if (!wire::IsMasterClockSet(code, in, outLength)) {
        return true;
    }
    // The clock data is the output part that IoctlPayload() placed after the record and the input,
    // so this offset must follow that layout.
    const std::size_t at = sizeof(wire::IoctlRequest) + in.size();
    wire::MasterClockData data;
    std::memcpy(&data, payload.data() + at, sizeof data);
    if (data.kind != wire::kMasterClockPin) {
        return true;
    }
    std::uint32_t server = 0;
    if (!ToServer(data.pin, &server)) {
        return false;
    }
    // This control names a second pin inside its data. The host knows only its own handles, so
    // with epoch 3 a pin 0x03000012 travels as 0x12. A pin of an earlier connection makes the
    // whole control invalid.
    data.pin = server;
    std::memcpy(payload.data() + at, &data, sizeof data);
    return true;
}

IoctlResult SocketDoor::ioctl(Handle handle, ULONG code, std::span<const std::uint8_t> in,
                              std::span<std::uint8_t> out) {
    std::uint32_t server = 0;
    if (!ToServer(handle, &server)) {
        return {STATUS_INVALID_HANDLE, 0};
    }
    Payload payload;
    if (!IoctlPayload(code, in, out, payload) || !MasterClockToServer(code, in, out.size(), payload)) {
        return {STATUS_INVALID_PARAMETER, 0};
    }
    Payload reply;
    wire::Header header;
    // The status is assigned after Transact() returns, so it also holds when there was no
    // connection and the header was never filled in.
    header.status = Transact(Kind::Ioctl, server, payload, &reply, &header);
    return IoctlReply(header, reply, out);
}

// done runs on every path: before the return when the control is refused or there is no
// connection, otherwise with the reply or the loss of the host. The memory behind out must stay
// valid until then, as the reply is copied into it at that point.
NTSTATUS SocketDoor::startIoctl(Handle handle, ULONG code, std::span<const std::uint8_t> in,
                                std::span<std::uint8_t> out, std::function<void(IoctlResult)> done,
                                RequestId* id) {
    *id = 0;
    std::uint32_t server = 0;
    NTSTATUS s = STATUS_SUCCESS;
    Payload payload;
    if (!ToServer(handle, &server)) {
        s = STATUS_INVALID_HANDLE;
    } else if (!IoctlPayload(code, in, out, payload) || !MasterClockToServer(code, in, out.size(), payload)) {
        s = STATUS_INVALID_PARAMETER;
    }
    if (!NT_SUCCESS(s)) {
        done({s, 0});
        return s;
    }
    auto call = std::make_shared<Call>();
    // Shared with the callback, which can run long after this function has returned.
    auto ended = std::make_shared<std::optional<NTSTATUS>>();
    call->async = [out, ended, done = std::move(done)](const wire::Header& h, const Payload& reply) {
        const IoctlResult result = IoctlReply(h, reply, out);
        *ended = result.status;
        done(result);
    };
    *id = Start(Kind::Ioctl, server, payload, call);
    if (*id == 0) {
        call->async({.status = wire::STATUS_DEVICE_REMOVED}, {});
        return wire::STATUS_DEVICE_REMOVED;
    }
    if (options_.pump) {
        // Without threads the request reaches the driver now, as it would on the host's threads.
        options_.pump();
        Poll();
        // If the pump already brought the reply, done has run and the final status is returned
        // instead of STATUS_PENDING.
        if (ended->has_value()) {
            return **ended;
        }
    }
    return STATUS_PENDING;
}

NTSTATUS SocketDoor::attachStream(Handle pin, std::uint32_t slots, std::unique_ptr<StreamMapping>* region) {
    region->reset();
    std::uint32_t server = 0;
    if (!ToServer(pin, &server)) {
        return STATUS_INVALID_HANDLE;
    }
    PayloadWriter w;
    w.U32(slots);
    Payload reply;
    int fd = -1;
    const NTSTATUS s = Transact(Kind::StreamAttach, server, w.Data(), &reply, nullptr, &fd);
    PayloadReader r(reply);
    std::uint32_t slotSize = 0, count = 0;
    std::uint64_t bytes = 0;
    // The multiplication is done in 64 bits: 65536 slots of 65536 bytes would come out as 0 in 32
    // bits and could match a wrong size.
    if (s != STATUS_SUCCESS || !r.U32(slotSize) || !r.U32(count) || !r.U64(bytes) ||
        bytes != std::uint64_t{slotSize} * count) {
        if (fd >= 0) {
            ::close(fd);
        }
        // A success status with an unusable reply must not reach the caller as success, since
        // there is no region to go with it.
        return NT_SUCCESS(s) ? STATUS_UNSUCCESSFUL : s;
    }
    *region = StreamMapping::Map(fd, slotSize, count);
    return *region ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS SocketDoor::startStreamIo(Handle pin, bool write, const wire::StreamHeaderImage& header,
                                   std::span<const std::uint8_t> extendedHeader, StreamDone done) {
    std::uint32_t server = 0;
    // This refusal and the next one return without running done. A missing connection further down
    // both runs done and returns the error.
    if (!ToServer(pin, &server)) {
        return STATUS_INVALID_HANDLE;
    }
    if (extendedHeader.size() > wire::kMaxExtendedHeader) {
        return STATUS_INVALID_PARAMETER;
    }
    PayloadWriter w;
    w.U32(header.slot);
    w.U32(write ? wire::kStreamWrite : wire::kStreamRead);
    w.Record(header);
    w.U32(static_cast<std::uint32_t>(extendedHeader.size()));
    w.Bytes(extendedHeader);
    auto call = std::make_shared<Call>();
    call->async = [done = std::move(done)](const wire::Header& h, const Payload& reply) {
        PayloadReader r(reply);
        wire::StreamHeaderImage image;
        std::span<const std::uint8_t> extended;
        // A reply without a header image, as when the host is lost, reports its status with a
        // default header. Otherwise the extended header points into the reply, so done must copy
        // what it wants to keep.
        if (!r.Record(image) || !r.Bytes(r.Remaining(), extended)) {
            done(h.status, wire::StreamHeaderImage{}, {});
            return;
        }
        done(h.status, image, extended);
    };
    if (Start(Kind::StreamIo, server, w.Data(), call) == 0) {
        call->async({.status = wire::STATUS_DEVICE_REMOVED}, {});
        return wire::STATUS_DEVICE_REMOVED;
    }
    if (options_.pump) {
        options_.pump();
        Poll();
    }
    return STATUS_PENDING;
}

NTSTATUS SocketDoor::cancel(RequestId id) {
    // Request ids on the wire have 32 bits, and 0 is never one.
    if (id == 0 || id > 0xFFFFFFFF) {
        return STATUS_INVALID_PARAMETER;
    }
    PayloadWriter w;
    w.U32(static_cast<std::uint32_t>(id));
    // The id to cancel travels in the payload, as this request has an id of its own. The cancelled
    // call stays registered and still ends through its own reply or Break().
    return Transact(Kind::Cancel, 0, w.Data(), nullptr);
}

NTSTATUS SocketDoor::clock(Handle pin, std::uint32_t query, std::int64_t* first, std::int64_t* second) {
    *first = *second = 0;
    std::uint32_t server = 0;
    if (!ToServer(pin, &server)) {
        return STATUS_INVALID_HANDLE;
    }
    PayloadWriter w;
    w.U32(query);
    Payload reply;
    const NTSTATUS s = Transact(Kind::Clock, server, w.Data(), &reply);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    PayloadReader r(reply);
    std::uint64_t a = 0, b = 0;
    // The reply must be exactly two 64-bit values; if it is shorter or longer, both results stay
    // 0.
    if (!(r.U64(a) && r.U64(b) && r.AtEnd())) {
        return STATUS_UNSUCCESSFUL;
    }
    *first = static_cast<std::int64_t>(a);
    *second = static_cast<std::int64_t>(b);
    return s;
}

// This member hides the system's close() inside the class, which is why descriptors are closed
// with ::close.
NTSTATUS SocketDoor::close(Handle handle) {
    std::uint32_t server = 0;
    if (!ToServer(handle, &server)) {
        return STATUS_INVALID_HANDLE;
    }
    return Transact(Kind::Close, server, {}, nullptr);
}

}  // namespace devhost
