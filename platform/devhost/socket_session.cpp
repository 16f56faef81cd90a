/*
 * Turns datagrams from one socket client into calls on that client's request-server connection and
 * sends back the replies. Accept vets each datagram, answers HELLO by creating the connection, and
 * enters other requests in the outstanding table; the caller then hands those to Execute, which
 * picks a handler by kind. Handlers parse the payload completely before they act and answer
 * through the Outlet, whose mutex covers the dead flag, the table and the send. Completions hold
 * the Outlet rather than the session, so they can finish after the session is destroyed. Stream
 * regions have their own mutex, taken before the Outlet's when both are held.
 */
#include "platform/devhost/socket_session.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/devhost/completion.h"
#include "platform/devhost/slot_frames.h"
#include "platform/ks/frame.h"
#include "platform/ks/ksmedia.h"

namespace devhost {

// The wire format carries its own copies of these constants, so a mismatch with the KS headers has
// to stop the build rather than misread property requests at run time.
static_assert(wire::kIoctlKsProperty == IOCTL_KS_PROPERTY && wire::kPropertySet == KSPROPERTY_TYPE_SET &&
              wire::kPropertyHeaderSize == sizeof(KSPROPERTY) &&
              wire::kPropertyFlagsOffset == offsetof(KSPROPERTY, Flags));

using wire::Kind;
using wire::PayloadReader;
using wire::PayloadWriter;

// What a pending completion or a removal notice may still reach after the session is gone.
struct SocketSession::Outlet {
    std::mutex mutex;
    // Goes from false to true once and is never reset; read and written under the mutex.
    bool dead = false;
    SendFn send;
    // Requests between Accept and their reply: wire id -> the server's id of a pending device control.
    std::map<std::uint32_t, RequestId> outstanding;

    // Frees the request id before the reply leaves, so the client may reuse it as soon as it reads it. Sends
    // under the lock, so nothing is sent once the session is dead.
    void Reply(const wire::Header& request, NTSTATUS status, std::vector<std::uint8_t> payload, Handle handle,
               int descriptor = -1) {
        // A handle of 0 means "repeat the request's handle". Open and CreatePin pass the new
        // handle instead, so a successful Open answers with the filter's handle in both header and
        // payload.
        wire::Header h;
        h.kind = request.kind;
        h.flags = wire::kFlagReply;
        h.requestId = request.requestId;
        h.handle = handle ? handle : request.handle;
        h.status = status;
        if (descriptor >= 0) {
            h.flags |= wire::kFlagDescriptor;
        }
        std::lock_guard lock(mutex);
        // Erased even when the session is dead. For HELLO and for requests refused over the limit
        // the id was never entered, and the erase does nothing.
        outstanding.erase(request.requestId);
        if (!dead) {
            // The mutex is not recursive, so the send function must not call back into Reply,
            // Notice or Dead on this thread.
            send(h, std::move(payload), descriptor);
        }
    }

    // Answers no request, so it leaves the outstanding table alone; it shares the mutex with Reply
    // and is dropped in the same way once the session is dead.
    void Notice(std::uint32_t reason, DevInst devInst) {
        wire::Header h;
        h.kind = static_cast<std::uint16_t>(Kind::Notice);
        PayloadWriter w;
        w.U32(reason);
        w.U32(devInst);
        std::lock_guard lock(mutex);
        if (!dead) {
            send(h, std::move(w.Data()), -1);
        }
    }
};

SocketSession::SocketSession(RequestServer& server, wire::PeerCredentials peer, SendFn send, LogFn log)
    : server_(server), peer_(peer), log_(std::move(log)), outlet_(std::make_shared<Outlet>()) {
    outlet_->send = std::move(send);
}

// The order matters. Setting dead under the lock waits for a send in progress and stops later
// ones, so completions fired while the connection closes reach no socket. The counts are read
// before the reset because the connection is gone afterwards. A client that never got through
// HELLO has no connection, and no "gone" line is logged for it.
SocketSession::~SocketSession() {
    {
        std::lock_guard lock(outlet_->mutex);
        outlet_->dead = true;
    }
    if (!connection_) {
        return;
    }
    connection_->SetRemovalNotice(nullptr);
    const int objects = connection_->OpenHandles();
    const int orphans = connection_->Outstanding();
    // Closing the pins ends most of their frames; one the driver still holds answers a dead outlet later.
    connection_.reset();
    if (log_) {
        log_(Describe() + " gone: " + std::to_string(objects) + " objects closed, " +
             std::to_string(orphans) + " requests left as orphans");
    }
}

std::string SocketSession::Describe() const {
    return "client pid " + std::to_string(peer_.pid) + " (" + name_ + ")";
}

bool SocketSession::Dead() const {
    std::lock_guard lock(outlet_->mutex);
    return outlet_->dead;
}

// The first caller to set dead also logs its reason; later calls return silently, so a read error
// following a protocol error adds no second line. Logging happens after the lock is released, so a
// slow log holds up no reply.
void SocketSession::Broken(const std::string& why) {
    {
        std::lock_guard lock(outlet_->mutex);
        if (outlet_->dead) {
            return;
        }
        outlet_->dead = true;
    }
    if (log_) {
        log_(Describe() + ": " + why);
    }
}

// Returns false so that Accept can end a failed check with a single return statement.
bool SocketSession::ProtocolError(const std::string& why) {
    Broken("protocol error: " + why + ", closing");
    return false;
}

void SocketSession::Notice(std::uint32_t reason, DevInst devInst) {
    outlet_->Notice(reason, devInst);
}

void SocketSession::Reply(const wire::Header& request, NTSTATUS status, std::vector<std::uint8_t> payload,
                          Handle handle) {
    outlet_->Reply(request, status, std::move(payload), handle);
}

// The checks run from cheap to specific, and each one relies on those before it. `execute` becomes
// true only for a request that was entered in the outstanding table; on a true return with
// `execute` false, the answer has already been given.
bool SocketSession::Accept(wire::Datagram& datagram, bool* execute) {
    *execute = false;
    const wire::Header& h = datagram.header;
    if (Dead()) {
        return false;
    }
    // A received descriptor belongs to this process, so it is closed before the session ends;
    // setting the field to -1 keeps the datagram's owner from closing the number again.
    if (datagram.descriptor >= 0) {
        ::close(datagram.descriptor);
        datagram.descriptor = -1;
        return ProtocolError("a descriptor from a client");
    }
    if (h.flags != 0) {
        return ProtocolError("client flags " + std::to_string(h.flags));
    }
    if (h.kind < static_cast<std::uint16_t>(Kind::Hello) ||
        h.kind > static_cast<std::uint16_t>(Kind::Close)) {
        return ProtocolError("unknown kind " + std::to_string(h.kind));
    }
    if (h.requestId == 0) {
        return ProtocolError("request id 0");
    }
    const bool hello = h.kind == static_cast<std::uint16_t>(Kind::Hello);
    // These two checks make HELLO the first datagram and the only one of its kind, which is why
    // the handlers can use connection_ without testing it.
    if (!connection_ && !hello) {
        return ProtocolError(std::string(wire::KindName(h.kind)) + " before HELLO");
    }
    if (connection_ && hello) {
        return ProtocolError("a second HELLO");
    }
    if (hello) {
        wire::HelloRequest request;
        PayloadReader r(datagram.payload);
        if (!r.Record(request) || !r.AtEnd()) {
            return ProtocolError("a HELLO of " + std::to_string(datagram.payload.size()) + " bytes");
        }
        // A name that fills the whole array has no terminator, hence strnlen. Control characters
        // become '?' because the name goes into log lines, where a newline would split the entry.
        // This comes before the version check so that a version error is logged with the client's
        // name.
        name_.assign(request.name, strnlen(request.name, sizeof request.name));
        std::ranges::replace_if(
            name_, [](char c) { return c < 0x20 || c == 0x7F; }, '?');
        if (request.version != wire::kVersion) {
            return ProtocolError("version " + std::to_string(request.version));
        }
        Hello(datagram);
        return true;
    }
    bool reused = false;
    {
        std::lock_guard lock(outlet_->mutex);
        reused = outlet_->outstanding.contains(h.requestId);
        // The test and the insertion share one lock, so replies on other threads cannot change the
        // table between them. With a limit of 2 and two ids waiting, a third request is refused
        // with a quota status while the session lives on.
        if (!reused && static_cast<int>(outlet_->outstanding.size()) < server_.Limits().outstandingRequests) {
            // The value 0 means accepted but not known to be pending in the server; Ioctl replaces
            // it with the server's id.
            outlet_->outstanding.emplace(h.requestId, 0);
            *execute = true;
            return true;
        }
    }
    // Handled after the lock is released, because ProtocolError and Reply both take the same
    // mutex.
    if (reused) {
        return ProtocolError("request id " + std::to_string(h.requestId) + " reused");
    }
    // Over the outstanding limit: answered at once, not run.
    Reply(h, STATUS_QUOTA_EXCEEDED);
    return true;
}

// Runs inside Accept, so connection_ is set before the next datagram is looked at. The reply tells
// the client the limits it has to stay within.
void SocketSession::Hello(const wire::Datagram& datagram) {
    connection_ = server_.Connect({name_, peer_.pid});
    // The connection's callback holds the Outlet weakly, so it does not extend its life; Ioctl
    // completions hold it strongly because they may outlive the session.
    std::weak_ptr<Outlet> outlet = outlet_;
    connection_->SetRemovalNotice([outlet](DevInst devInst) {
        if (auto o = outlet.lock()) {
            o->Notice(wire::kNoticeDeviceRemoved, devInst);
        }
    });
    const DoorLimits& limits = server_.Limits();
    wire::HelloReply reply;
    reply.handles = static_cast<std::uint32_t>(limits.handles);
    reply.outstandingRequests = static_cast<std::uint32_t>(limits.outstandingRequests);
    reply.pendingPerDevice = static_cast<std::uint32_t>(limits.pendingPerDevice);
    PayloadWriter w;
    w.Record(reply);
    // HELLO is answered without entering the outstanding table.
    wire::Header h = datagram.header;
    Reply(h, STATUS_SUCCESS, std::move(w.Data()));
}

// A request dropped here because the session is dead gets no reply, and its table entry stays,
// which no longer matters since Accept refuses everything from then on.
void SocketSession::Execute(const wire::Datagram& datagram) {
    if (Dead()) {
        return;
    }
    switch (static_cast<Kind>(datagram.header.kind)) {
        case Kind::EnumNodes:
            return EnumNodes(datagram);
        case Kind::EnumInterfaces:
            return EnumInterfaces(datagram);
        case Kind::Open:
            return Open(datagram);
        case Kind::CreatePin:
            return CreatePin(datagram);
        case Kind::Ioctl:
            return Ioctl(datagram);
        case Kind::Cancel:
            return Cancel(datagram);
        case Kind::Close:
            return Close(datagram);
        case Kind::StreamAttach:
            return StreamAttach(datagram);
        case Kind::StreamIo:
            return StreamIo(datagram);
        case Kind::Clock:
            return Clock(datagram);
        // A kind can pass Accept's range check and have no case here; it still needs a reply,
        // since that is what frees its request id.
        default:
            return Reply(datagram.header, STATUS_NOT_IMPLEMENTED);
    }
}

namespace {

// Appends records from `start` while the page stays within the payload limit; answers the next start (0
// at the end) and the count, or nullopt when not even one record fits.
template <class T, class WriteFn>
std::optional<std::pair<std::uint32_t, std::uint32_t>> Page(PayloadWriter& w, const std::vector<T>& items,
                                                            std::uint32_t start, WriteFn write) {
    // With five items of which three fit, start 0 gives {3, 3}: the fourth record is written,
    // found too long and cut off again. Start 3 then gives {0, 2}. A page that stops early holds
    // at least one record, so its next start is never 0 and cannot be mistaken for the end. A
    // start past the end gives {0, 0}. Bytes already in the writer count towards the limit.
    std::uint32_t count = 0;
    std::size_t i = start;
    for (; i < items.size(); ++i) {
        const std::size_t before = w.Size();
        write(w, items[i]);
        if (w.Size() > wire::kMaxPayload) {
            w.Truncate(before);
            if (count == 0) {
                return std::nullopt;
            }
            break;
        }
        ++count;
    }
    return std::pair{i < items.size() ? static_cast<std::uint32_t>(i) : 0u, count};
}

}  // namespace

void SocketSession::EnumNodes(const wire::Datagram& datagram) {
    PayloadReader r(datagram.payload);
    std::uint32_t start = 0, flags = 0;
    GUID setupClass{};
    if (!(r.U32(start) && r.Guid(setupClass) && r.U32(flags) && r.AtEnd())) {
        return Reply(datagram.header, STATUS_INVALID_PARAMETER);
    }
    // The list is fetched anew for each page and filtered before paging, so `start` is a position
    // in the filtered list and means the same place only if the client repeats the same class and
    // the tree has not changed.
    std::vector<NodeInfo> nodes;
    if (const NTSTATUS s = connection_->EnumerateNodes(nodes); !NT_SUCCESS(s)) {
        return Reply(datagram.header, s);
    }
    // Every node of the tree is present; the flag is accepted for callers that ask for present ones only.
    if (setupClass != GUID{}) {
        std::erase_if(nodes, [&](const NodeInfo& n) { return n.classGuid != setupClass; });
    }
    PayloadWriter w;
    // Room for the next start and the count, which are known only after paging. The data pointer
    // is taken again afterwards, as the buffer may have moved while it grew.
    w.U32(0);
    w.U32(0);
    const auto page = Page(w, nodes, start, wire::WriteNode);
    if (!page) {
        return Reply(datagram.header, STATUS_BUFFER_OVERFLOW);
    }
    std::memcpy(w.Data().data(), &page->first, 4);
    std::memcpy(w.Data().data() + 4, &page->second, 4);
    Reply(datagram.header, STATUS_SUCCESS, std::move(w.Data()));
}

void SocketSession::EnumInterfaces(const wire::Datagram& datagram) {
    PayloadReader r(datagram.payload);
    GUID category{};
    std::uint32_t start = 0;
    if (!(r.Guid(category) && r.U32(start) && r.AtEnd())) {
        return Reply(datagram.header, STATUS_INVALID_PARAMETER);
    }
    std::vector<InterfaceInfo> interfaces;
    if (const NTSTATUS s = connection_->EnumerateInterfaces(category, interfaces); !NT_SUCCESS(s)) {
        return Reply(datagram.header, s);
    }
    PayloadWriter w;
    w.U32(0);
    w.Text(connection_->CategoryName(category));
    // The category name before the count varies in length, so the count's offset is remembered,
    // while the next start stays at offset 0.
    const std::size_t countAt = w.Size();
    w.U32(0);
    const auto page = Page(w, interfaces, start, wire::WriteInterface);
    if (!page) {
        return Reply(datagram.header, STATUS_BUFFER_OVERFLOW);
    }
    std::memcpy(w.Data().data(), &page->first, 4);
    std::memcpy(w.Data().data() + countAt, &page->second, 4);
    Reply(datagram.header, STATUS_SUCCESS, std::move(w.Data()));
}

void SocketSession::Open(const wire::Datagram& datagram) {
    PayloadReader r(datagram.payload);
    std::uint32_t access = 0, share = 0, length = 0;
    std::span<const std::uint8_t> link;
    // The length is checked against the limit before the bytes are taken, and AtEnd refuses
    // trailing data. The link is passed on as a view into the payload without a terminator.
    if (!(r.U32(access) && r.U32(share) && r.U32(length)) || length > wire::kLinkLimit ||
        !r.Bytes(length, link) || !r.AtEnd()) {
        return Reply(datagram.header, STATUS_INVALID_PARAMETER);
    }
    Handle filter = 0;
    const NTSTATUS s =
        connection_->Open(std::string_view(reinterpret_cast<const char*>(link.data()), link.size()), &filter);
    PayloadWriter w;
    w.U32(filter);
    Reply(datagram.header, s, std::move(w.Data()), filter);
}

void SocketSession::CreatePin(const wire::Datagram& datagram) {
    // The payload is a KSPIN_CONNECT followed by at most kPinFormatLimit bytes of format, and goes
    // to the connection whole. The header's handle names the filter.
    if (datagram.payload.size() < sizeof(KSPIN_CONNECT) ||
        datagram.payload.size() > sizeof(KSPIN_CONNECT) + kPinFormatLimit) {
        return Reply(datagram.header, STATUS_INVALID_PARAMETER);
    }
    Handle pin = 0;
    const NTSTATUS s = connection_->CreatePin(datagram.header.handle, datagram.payload, &pin);
    PayloadWriter w;
    w.U32(pin);
    Reply(datagram.header, s, std::move(w.Data()), pin);
}

void SocketSession::Ioctl(const wire::Datagram& datagram) {
    PayloadReader r(datagram.payload);
    wire::IoctlRequest request;
    std::span<const std::uint8_t> in, sentOut;
    // Bounding outLength here also bounds the zero buffer allocated from it below.
    if (!r.Record(request) || request.outLength > wire::kMaxIoctlOutput || !r.Bytes(request.inLength, in) ||
        !r.Bytes(request.sentOutLength, sentOut) || !r.AtEnd()) {
        return Reply(datagram.header, STATUS_INVALID_PARAMETER);
    }
    const bool takesOutput = RequestServer::TakesCallerOutput(request.code, in);
    // Output bytes are sent only for requests that read them. With outLength 256, such a request
    // must carry exactly 256 bytes; any other must carry none and gets 256 zeros here instead.
    if (request.sentOutLength != (takesOutput ? request.outLength : 0)) {
        return Reply(datagram.header, STATUS_INVALID_PARAMETER);
    }
    std::vector<std::uint8_t> zeros;
    std::span<const std::uint8_t> callerOutput = sentOut;
    if (!takesOutput) {
        zeros.resize(request.outLength);
        callerOutput = zeros;
    }
    const wire::Header header = datagram.header;
    // Shared with the completion, which may run inside the Ioctl call below, later on another
    // thread, or not at all when the request is refused. It shows whether a reply has already gone
    // out.
    auto replied = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Outlet> outlet = outlet_;
    RequestId id = 0;
    const NTSTATUS s = connection_->Ioctl(
        header.handle, request.code, in, callerOutput,
        [outlet, header, replied](IoctlResult result, std::span<const std::uint8_t> bytes) {
            replied->store(true);
            PayloadWriter w;
            // The wire field has 32 bits, so a larger count is capped: 0x100000010 is sent as
            // 0xFFFFFFFF.
            w.U32(static_cast<std::uint32_t>(std::min<ULONG_PTR>(result.information, 0xFFFFFFFF)));
            w.Bytes(bytes);
            outlet->Reply(header, result.status, std::move(w.Data()), 0);
        },
        &id);
    if (s == STATUS_PENDING) {
        std::lock_guard lock(outlet_->mutex);
        // The completion may already have replied on another thread and erased the entry, so a
        // missing entry is normal and must not be recreated.
        if (auto it = outlet_->outstanding.find(header.requestId); it != outlet_->outstanding.end()) {
            it->second = id;
        }
    } else if (!replied->load()) {
        PayloadWriter w;
        w.U32(0);
        Reply(header, s, std::move(w.Data()));
    }
}

void SocketSession::Clock(const wire::Datagram& datagram) {
    PayloadReader r(datagram.payload);
    std::uint32_t query = 0;
    if (!r.U32(query) || !r.AtEnd()) {
        return Reply(datagram.header, STATUS_INVALID_PARAMETER);
    }
    std::int64_t first = 0, second = 0;
    const NTSTATUS s = connection_->Clock(datagram.header.handle, query, &first, &second);
    if (!NT_SUCCESS(s)) {
        return Reply(datagram.header, s);
    }
    PayloadWriter w;
    w.U64(static_cast<std::uint64_t>(first));
    w.U64(static_cast<std::uint64_t>(second));
    Reply(datagram.header, s, std::move(w.Data()));
}

void SocketSession::Cancel(const wire::Datagram& datagram) {
    PayloadReader r(datagram.payload);
    std::uint32_t target = 0;
    if (!r.U32(target) || !r.AtEnd()) {
        return Reply(datagram.header, STATUS_INVALID_PARAMETER);
    }
    // Stays 0 for an unknown target, for one not recorded as pending, and for the Cancel's own id;
    // each gets STATUS_INVALID_PARAMETER. The id is copied out and the lock released before
    // cancelling, because a completion run from within Cancel would need the same mutex to reply.
    RequestId id = 0;
    {
        std::lock_guard lock(outlet_->mutex);
        if (auto it = outlet_->outstanding.find(target); it != outlet_->outstanding.end()) {
            id = it->second;
        }
    }
    Reply(datagram.header, id ? connection_->Cancel(id) : STATUS_INVALID_PARAMETER);
}

void SocketSession::Close(const wire::Datagram& datagram) {
    if (!datagram.payload.empty()) {
        return Reply(datagram.header, STATUS_INVALID_PARAMETER);
    }
    const NTSTATUS s = connection_->Close(datagram.header.handle);
    {
        // Runs after the connection's Close, since the sweep asks the connection which handles are
        // still pins.
        std::lock_guard lock(regionsMutex_);
        DropRegionsOfClosedPinsLocked();
    }
    Reply(datagram.header, s);
}

// The caller holds regionsMutex_.
void SocketSession::DropRegionsOfClosedPinsLocked() {
    // A filter takes its pins along, and a device that went closed its pins without a word from the client.
    // Frames still in the driver keep their region until they are back.
    std::erase_if(regions_, [&](const auto& entry) { return !connection_->IsPin(entry.first); });
}

void SocketSession::StreamAttach(const wire::Datagram& datagram) {
    PayloadReader r(datagram.payload);
    std::uint32_t wanted = 0;
    const Handle pin = datagram.header.handle;
    if (!r.U32(wanted) || !r.AtEnd() || wanted == 0) {
        return Reply(datagram.header, STATUS_INVALID_PARAMETER);
    }
    if (!connection_->IsPin(pin)) {
        return Reply(datagram.header, STATUS_INVALID_HANDLE);
    }
    const std::size_t slotSize = SlotSizeOfPin(*connection_, pin);
    if (slotSize == 0) {
        return Reply(datagram.header, STATUS_INVALID_DEVICE_REQUEST);
    }
    // Asking for too many slots is not an error; the reply carries the count actually given.
    const std::uint32_t count = std::min(wanted, kMaxSlots);
    // Held to the end of the function, reply included. It keeps two attaches for one pin from both
    // passing the check below, and keeps a Close on another worker from dropping the region, and
    // with it the descriptor, before it is sent. Stale regions are swept first so that their bytes
    // do not count against the quota.
    std::lock_guard lock(regionsMutex_);
    DropRegionsOfClosedPinsLocked();
    if (regions_.contains(pin)) {
        return Reply(datagram.header, STATUS_INVALID_DEVICE_STATE);
    }
    std::size_t held = 0;
    for (const auto& [handle, region] : regions_) {
        held += region->Bytes();
    }
    if (held + slotSize * count > kMaxRegionBytesPerConnection) {
        return Reply(datagram.header, STATUS_QUOTA_EXCEEDED);
    }
    auto region = StreamRegion::Create(slotSize, count);
    if (!region) {
        return Reply(datagram.header, STATUS_INSUFFICIENT_RESOURCES);
    }
    PayloadWriter w;
    w.U32(static_cast<std::uint32_t>(region->SlotSize()));
    w.U32(region->Count());
    w.U64(region->Bytes());
    // Read before the move empties `region`. The region still owns the descriptor after the send.
    const int fd = region->Fd();
    regions_.emplace(pin, std::move(region));
    outlet_->Reply(datagram.header, STATUS_SUCCESS, std::move(w.Data()), 0, fd);
}

}  // namespace devhost

namespace devhost {

void SocketSession::StreamIo(const wire::Datagram& datagram) {
    PayloadReader r(datagram.payload);
    std::uint32_t slot = 0, direction = 0, extended = 0;
    wire::StreamHeaderImage image;
    std::span<const std::uint8_t> extendedBytes;
    // The slot number appears both on its own and inside the header image, and the two must agree.
    if (!r.U32(slot) || !r.U32(direction) || !r.Record(image) || image.slot != slot || !r.U32(extended) ||
        extended > wire::kMaxExtendedHeader || !r.Bytes(extended, extendedBytes) || !r.AtEnd() ||
        direction > wire::kStreamWrite) {
        return Reply(datagram.header, STATUS_INVALID_PARAMETER);
    }
    const Handle pin = datagram.header.handle;
    // A null file means the handle is no pin; a file without a region means the pin was never
    // attached. The two get different statuses below.
    PFILE_OBJECT file = connection_->PinFile(pin);
    std::shared_ptr<StreamRegion> region;
    {
        std::lock_guard lock(regionsMutex_);
        if (auto it = regions_.find(pin); file && it != regions_.end()) {
            // This copy keeps the memory mapped for the frame even if the pin is closed and its
            // entry dropped meanwhile.
            region = it->second;
        }
    }
    if (!region) {
        return Reply(datagram.header, file ? STATUS_INVALID_DEVICE_STATE : STATUS_INVALID_HANDLE);
    }
    // The frame's end (now, when refused, or later) answers the request.
    const NTSTATUS s = SendSlot(
        file, region, direction == wire::kStreamWrite, image, extendedBytes,
        [request = datagram.header, outlet = outlet_](NTSTATUS status, const wire::StreamHeaderImage& ended,
                                                      std::span<const std::uint8_t> extendedHeader) {
            PayloadWriter w;
            w.Record(ended);
            w.Bytes(extendedHeader);
            outlet->Reply(request, status, std::move(w.Data()), 0);
        });
    if (s != STATUS_PENDING) {
        Reply(datagram.header, s);
    }
}

}  // namespace devhost
