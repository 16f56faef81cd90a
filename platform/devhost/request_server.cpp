/*
 * Passes clients' opens, pin creations and device controls to the driver and returns its answers.
 * A Connection maps handles to slots that hold file objects; Ioctl copies the client's bytes to
 * pool, records the request and sends it, and the completion callback removes it and replies.
 * Cancelling, device removal or a departing client does not recall a request from the driver but
 * makes it an orphan, whose buffers last until completion. The server's mutex guards the
 * per-device counts and is taken before a connection's mutex; requests are sent and replies given
 * with neither held.
 */
#include "platform/devhost/request_server.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "platform/base/shared_time.h"
#include "platform/devhost/completion.h"
#include "platform/devhost/wire.h"
#include "platform/ks/clock.h"
#include "platform/ks/ksmedia.h"

namespace devhost {
namespace {

constexpr ULONG kDoorTag = PoolTag("DhIo");

// A host buffer from pool, so a request's copies show up in the pool counts until the driver lets go.
class PoolBuffer {
  public:
    // A zero length allocates nothing and leaves Data null, which is no failure; Failed tells the
    // two cases apart by the length that was wanted. After a failed allocation Length is 0.
    explicit PoolBuffer(std::size_t length)
        : data_(length ? static_cast<std::uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, length, kDoorTag))
                       : nullptr),
          length_(data_ ? length : 0) {}
    ~PoolBuffer() {
        if (data_) {
            ExFreePoolWithTag(data_, kDoorTag);
        }
    }
    PoolBuffer(const PoolBuffer&) = delete;
    PoolBuffer& operator=(const PoolBuffer&) = delete;
    std::uint8_t* Data() { return data_; }
    ULONG Length() const { return static_cast<ULONG>(length_); }
    bool Failed(std::size_t wanted) const { return wanted && !data_; }

  private:
    // Must stay declared before length_: members are initialised in declaration order, and length_
    // is worked out from data_.
    std::uint8_t* data_;
    std::size_t length_;
};

// The top two bits of a status are its severity, and 3 means error. 0xC0000001 shifted right by 30
// gives 3, while the warning 0x80000005 gives 2. Unlike NT_SUCCESS, this lets a warning still
// carry its bytes to the client.
bool IsError(NTSTATUS status) {
    return static_cast<std::uint32_t>(status) >> 30 == 3;
}

bool IsDirect(ULONG code) {
    const ULONG method = METHOD_FROM_CTL_CODE(code);
    return method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT;
}

// Copied byte by byte because a client's buffer need not be aligned. The caller has to make sure
// that four bytes are there.
ULONG ReadWord(const std::uint8_t* p) {
    ULONG v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A device control of the host's own (stepping a pin down), waited for. `out` goes in and comes back.
NTSTATUS CallAndWait(PFILE_OBJECT file, ULONG code, std::vector<std::uint8_t> in,
                     std::vector<std::uint8_t>& out) {
    // Shared between the waiter and the completion callback. After a timeout the waiter leaves
    // while the driver may still use both buffers, and the callback's reference keeps them alive
    // until it completes.
    struct Call {
        std::vector<std::uint8_t> in, out;
        Completion done;
        NTSTATUS status = STATUS_PENDING;
    };
    auto call = std::make_shared<Call>();
    call->in = std::move(in);
    call->out = out;
    kernel::SendDeviceControl(file, code, call->in.data(), static_cast<ULONG>(call->in.size()),
                              call->out.empty() ? nullptr : call->out.data(),
                              static_cast<ULONG>(call->out.size()), UserMode, kernel::Privilege::Ordinary,
                              [call](const IO_STATUS_BLOCK& r) {
                                  call->status = r.Status;
                                  call->done.Signal();
                              });
    if (!call->done.Wait()) {
        return STATUS_IO_TIMEOUT;
    }
    // Reached only after completion, so a timeout leaves the caller's vector as it was.
    out = call->out;
    return call->status;
}

std::vector<std::uint8_t> StateProperty(ULONG flags) {
    const KSPROPERTY header{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, flags};
    std::vector<std::uint8_t> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// Steps a pin down to STOP one state at a time, as a graph stopping would.
void StepToStop(PFILE_OBJECT pin) {
    std::vector<std::uint8_t> value(sizeof(KSSTATE), 0);
    if (!NT_SUCCESS(CallAndWait(pin, IOCTL_KS_PROPERTY, StateProperty(KSPROPERTY_TYPE_GET), value))) {
        return;
    }
    KSSTATE state;
    std::memcpy(&state, value.data(), sizeof state);
    // From RUN this sends PAUSE, ACQUIRE and STOP, each waited for before the next. A value
    // outside the known states is not stepped at all, and a failed or timed-out step ends the
    // walk; the caller closes the pin regardless.
    while (state > KSSTATE_STOP && state <= KSSTATE_RUN) {
        const KSSTATE next = static_cast<KSSTATE>(state - 1);
        std::memcpy(value.data(), &next, sizeof next);
        if (!NT_SUCCESS(CallAndWait(pin, IOCTL_KS_PROPERTY, StateProperty(KSPROPERTY_TYPE_SET), value))) {
            return;
        }
        state = next;
    }
}

}  // namespace

// Held by both outstanding_ and the driver's completion callback, so the pool buffers are freed
// when the later of the two lets go. Once the request is recorded, owner changes only under the
// server's mutex, which is how completion and cancelling agree on who replies.
struct Connection::Request {
    RequestId id = 0;
    DevInst devInst = 0;
    ULONG code = 0;
    std::unique_ptr<PoolBuffer> in;
    std::unique_ptr<PoolBuffer> out;
    ReplyFn reply;
    Connection* owner = nullptr;  // null once the client is gone or gave up: an orphan
};

// ---- Server ------------------------------------------------------------------------------------------

RequestServer::RequestServer(DeviceDirectory& directory, DoorLimits limits, kernel::Privilege privilege)
    : directory_(directory), limits_(limits), privilege_(privilege) {}

RequestServer::~RequestServer() = default;

std::unique_ptr<Connection> RequestServer::Connect(ClientInfo client) {
    std::unique_ptr<Connection> connection(new Connection(*this, std::move(client)));
    std::lock_guard lock(mutex_);
    // The set holds a plain pointer and the caller owns the connection. The connection's
    // destructor takes it out again, so the server must outlive its connections.
    connections_.insert(connection.get());
    return connection;
}

// Decides whether the output buffer also carries data to the driver. A property set passes its
// value there, and with a direct transfer the driver may read what the buffer holds. The length
// test comes first because Flags is read from the client's bytes.
bool RequestServer::TakesCallerOutput(ULONG code, std::span<const std::uint8_t> in) {
    if (IsDirect(code)) {
        return true;
    }
    if (code != IOCTL_KS_PROPERTY || in.size() < sizeof(KSPROPERTY)) {
        return false;
    }
    return (ReadWord(in.data() + offsetof(KSPROPERTY, Flags)) & KSPROPERTY_TYPE_SET) != 0;
}

int RequestServer::Pending(DevInst devInst) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(devInst);
    // find rather than operator[], so asking about an unknown device adds no entry. Orphans are
    // included in pending until the driver completes them.
    return it == counts_.end() ? 0 : it->second.pending;
}

int RequestServer::Orphans(DevInst devInst) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(devInst);
    return it == counts_.end() ? 0 : it->second.orphans;
}

// The order matters for each connection: the client is told first, then its objects on the device
// are closed, and only requests still outstanding after that are answered with
// STATUS_DEVICE_REMOVED.
void RequestServer::DeviceGoing(DevInst devInst) {
    std::vector<Connection*> connections;
    {
        std::lock_guard lock(mutex_);
        connections.assign(connections_.begin(), connections_.end());
    }
    for (Connection* c : connections) {
        std::function<void(DevInst)> notice;
        {
            std::lock_guard lock(c->mutex_);
            notice = c->removalNotice_;
        }
        if (notice) {
            notice(devInst);
        }
        c->CloseObjects(devInst);
        c->AbandonRequests(devInst);
    }
}

bool RequestServer::TakeFault(bool FaultPlan::*flag) {
    std::lock_guard lock(mutex_);
    // Reading the flag also clears it, so an armed fault hits one call only.
    return std::exchange(faults_.*flag, false);
}

bool RequestServer::TakeEnumerationFault() {
    std::lock_guard lock(mutex_);
    if (!faults_.failNextEnumeration) {
        return false;
    }
    // With a count of 2 the next two enumerations succeed and bring it to 0, and the third fails
    // and disarms the fault. Node and interface enumerations share this count.
    if (faults_.enumerationsBeforeFault > 0) {
        --faults_.enumerationsBeforeFault;
        return false;
    }
    faults_.failNextEnumeration = false;
    return true;
}

bool RequestServer::TakeIoctlFault(ULONG code) {
    std::lock_guard lock(mutex_);
    // An empty optional compares unequal to every code, so nothing fails when no fault is armed. A
    // different code passes and leaves the fault waiting.
    if (faults_.failNextIoctlCode != code) {
        return false;
    }
    faults_.failNextIoctlCode.reset();
    return true;
}

// ---- Connection --------------------------------------------------------------------------------------

Connection::Connection(RequestServer& server, ClientInfo client)
    : server_(server), client_(std::move(client)) {}

Connection::~Connection() {
    {
        // Requests still in the driver keep their buffers until it completes them.
        std::lock_guard serverLock(server_.mutex_);
        std::lock_guard lock(mutex_);
        for (auto& [id, request] : outstanding_) {
            // The completion callback tests owner before it touches the connection; left set, it
            // would point to a destroyed object. No reply is given here, since the client is gone.
            request->owner = nullptr;
            server_.counts_[request->devInst].orphans++;
        }
        outstanding_.clear();
        server_.connections_.erase(this);
    }
    // Runs after both locks are released: CloseObjects takes mutex_ itself, and closing can lead
    // the driver to complete requests whose callbacks need the server's mutex.
    CloseObjects(std::nullopt);
}

NTSTATUS Connection::EnumerateNodes(std::vector<NodeInfo>& nodes) {
    if (server_.TakeEnumerationFault()) {
        return STATUS_UNSUCCESSFUL;
    }
    nodes = server_.directory_.Nodes();
    return STATUS_SUCCESS;
}

NTSTATUS Connection::EnumerateInterfaces(const GUID& category, std::vector<InterfaceInfo>& interfaces) {
    if (server_.TakeEnumerationFault()) {
        return STATUS_UNSUCCESSFUL;
    }
    interfaces = server_.directory_.Interfaces(category);
    return STATUS_SUCCESS;
}

std::string Connection::CategoryName(const GUID& guid) {
    return server_.directory_.GuidName(guid);
}

// A handle is the slot index shifted left by 8 with the generation in the low byte: 0x203 means
// slot 2, generation 3. Closing moves the generation on, so an old handle to a reused slot finds
// nothing. The caller holds mutex_ and uses the returned pointer only while holding it.
Connection::Slot* Connection::Lookup(Handle handle, std::initializer_list<Kind> kinds) {
    const std::size_t index = handle >> 8;
    if (handle == 0 || index >= slots_.size()) {
        return nullptr;
    }
    Slot& slot = slots_[index];
    if (slot.kind == Kind::Free || slot.generation != (handle & 0xFF) ||
        std::ranges::find(kinds, slot.kind) == kinds.end()) {
        return nullptr;
    }
    return &slot;
}

bool Connection::IsPin(Handle handle) {
    std::lock_guard lock(mutex_);
    return Lookup(handle, {Kind::Pin}) != nullptr;
}

PFILE_OBJECT Connection::PinFile(Handle handle) {
    std::lock_guard lock(mutex_);
    const Slot* slot = Lookup(handle, {Kind::Pin});
    return slot ? slot->file : nullptr;
}

int Connection::OpenHandles() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::ranges::count_if(slots_, [](const Slot& s) { return s.kind != Kind::Free; }));
}

int Connection::Outstanding() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(outstanding_.size());
}

NTSTATUS Connection::AddSlot(Kind kind, PFILE_OBJECT file, Handle parent, DevInst devInst, Handle* handle) {
    std::lock_guard lock(mutex_);
    // The first free slot is reused before the table grows. Its generation is left alone here
    // because closing has already advanced it.
    auto free = std::ranges::find_if(slots_, [](const Slot& s) { return s.kind == Kind::Free; });
    if (free == slots_.end()) {
        free = slots_.insert(slots_.end(), Slot{});
    }
    free->kind = kind;
    free->file = file;
    free->parent = parent;
    free->devInst = devInst;
    // Records the order of opening, which the slot index no longer shows once slots are reused.
    // Closing sorts by it.
    free->serial = nextSerial_++;
    *handle = static_cast<Handle>((free - slots_.begin()) << 8 | free->generation);
    return STATUS_SUCCESS;
}

NTSTATUS Connection::Open(std::string_view link, Handle* filter) {
    *filter = 0;
    if (server_.TakeFault(&FaultPlan::failNextOpen)) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto target = server_.directory_.Resolve(link);
    // A link that resolves to a device but carries no reference string names no filter, so it is
    // answered as not found.
    if (!target || target->reference.empty()) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (OpenHandles() >= server_.limits_.handles) {
        return STATUS_QUOTA_EXCEEDED;
    }
    PFILE_OBJECT file = nullptr;
    const NTSTATUS s =
        kernel::IoOpen(target->device, target->reference, nullptr, nullptr, 0, UserMode, &file);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    return AddSlot(Kind::Filter, file, 0, target->devInst, filter);
}

NTSTATUS Connection::CreatePin(Handle filter, std::span<const std::uint8_t> connect, Handle* pin) {
    *pin = 0;
    PFILE_OBJECT filterFile;
    DevInst devInst;
    {
        std::lock_guard lock(mutex_);
        const Slot* slot = Lookup(filter, {Kind::Filter});
        if (!slot) {
            return STATUS_INVALID_HANDLE;
        }
        filterFile = slot->file;
        devInst = slot->devInst;
    }
    // The first test protects the two after it: with fewer bytes the subtraction would wrap round
    // and the read of PinToHandle would pass the end. What follows the fixed part is the format,
    // and its length is limited.
    if (connect.size() < sizeof(KSPIN_CONNECT) || connect.size() - sizeof(KSPIN_CONNECT) > kPinFormatLimit ||
        ReadWord(connect.data() + offsetof(KSPIN_CONNECT, PinToHandle)) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if (OpenHandles() >= server_.limits_.handles) {
        return STATUS_QUOTA_EXCEEDED;
    }
    PoolBuffer copy(connect.size());
    if (copy.Failed(connect.size())) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The driver gets this copy, so it sees the same bytes for the whole open whatever happens to
    // the caller's buffer. It is freed on return.
    std::memcpy(copy.Data(), connect.data(), connect.size());
    PFILE_OBJECT file = nullptr;
    const NTSTATUS s = kernel::IoOpen(filterFile->DeviceObject, L"", filterFile, copy.Data(), copy.Length(),
                                      UserMode, &file);
    if (!NT_SUCCESS(s)) {
        return s;
    }
    // The filter's handle is stored as the parent, by which Close finds the pins that must go with
    // their filter.
    return AddSlot(Kind::Pin, file, filter, devInst, pin);
}

// A list of what is allowed: a code not named here is refused before it reaches the driver. The
// sizes are tested here too, before Ioctl allocates its buffers.
NTSTATUS Connection::CheckIoctl(Kind kind, ULONG code, std::span<const std::uint8_t> in,
                                ULONG outLength) const {
    switch (code) {
        case IOCTL_KS_PROPERTY: {
            if (in.size() < sizeof(KSPROPERTY) || outLength > kPropertyOutputLimit) {
                return STATUS_INVALID_PARAMETER;
            }
            // The topology bit only qualifies a request and is masked out first. Exactly one verb
            // must remain: get with topology passes, while get and set together, or no verb, are
            // refused.
            const ULONG verbs = ReadWord(in.data() + offsetof(KSPROPERTY, Flags)) & ~KSPROPERTY_TYPE_TOPOLOGY;
            return std::has_single_bit(verbs) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
        }
        case IOCTL_KS_RESET_STATE:
            return kind == Kind::Pin ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
        case IOCTL_HAL_COMMAND:
            if (kind != Kind::Filter) {
                return STATUS_INVALID_DEVICE_REQUEST;
            }
            return outLength > kHalOutputLimit ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
        default:
            return STATUS_INVALID_DEVICE_REQUEST;
    }
}

// Checks, copies, records and sends, in that order. When a step before the recording refuses, its
// status is returned, reply is not called and id stays 0. Later the outcome reaches the client
// through reply, and id can be given to Cancel.
NTSTATUS Connection::Ioctl(Handle handle, ULONG code, std::span<const std::uint8_t> in,
                           std::span<const std::uint8_t> callerOutput, ReplyFn reply, RequestId* id) {
    *id = 0;
    auto request = std::make_shared<Request>();
    PFILE_OBJECT file;
    {
        std::lock_guard lock(mutex_);
        const Slot* slot = Lookup(handle, {Kind::Filter, Kind::Pin});
        if (!slot) {
            return STATUS_INVALID_HANDLE;
        }
        if (NTSTATUS s = CheckIoctl(slot->kind, code, in, static_cast<ULONG>(callerOutput.size()));
            !NT_SUCCESS(s)) {
            return s;
        }
        file = slot->file;
        request->devInst = slot->devInst;
    }
    if (server_.TakeIoctlFault(code)) {
        return STATUS_UNSUCCESSFUL;
    }
    {
        std::lock_guard serverLock(server_.mutex_);
        std::lock_guard lock(mutex_);
        // The two limits count differently. Cancelling takes a request out of outstanding_ at
        // once, but it stays in the device's pending count until the driver completes it, so
        // cancelling and resending cannot pile up requests without bound.
        if (static_cast<int>(outstanding_.size()) >= server_.limits_.outstandingRequests ||
            server_.counts_[request->devInst].pending >= server_.limits_.pendingPerDevice) {
            return STATUS_QUOTA_EXCEEDED;
        }
    }
    request->code = code;
    request->in = std::make_unique<PoolBuffer>(in.size());
    request->out = std::make_unique<PoolBuffer>(callerOutput.size());
    if (request->in->Failed(in.size()) || request->out->Failed(callerOutput.size())) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!in.empty()) {
        std::memcpy(request->in->Data(), in.data(), in.size());
    }
    if (!callerOutput.empty()) {
        if (RequestServer::TakesCallerOutput(code, in)) {
            std::memcpy(request->out->Data(), callerOutput.data(), callerOutput.size());
        } else {
            // Fresh pool memory holds old contents. Zeroing keeps them from the client if the
            // driver reports more bytes than it wrote.
            std::memset(request->out->Data(), 0, callerOutput.size());
        }
    }
    const ULONG outLength = request->out->Length();
    if (wire::IsMasterClockSet(code, in, outLength)) {
        // RewriteMasterClock looks up a slot, which needs mutex_. It changes the host's copy, so
        // the client's own buffer is untouched.
        std::lock_guard lock(mutex_);
        if (NTSTATUS s = RewriteMasterClock(request->devInst, request->out->Data()); !NT_SUCCESS(s)) {
            return s;
        }
    }
    // A chip command from a client: only the two that user mode sends pass; the rest are answered as the
    // driver's own allow list answers them, from the host's copy, so the client cannot swap the code later.
    if (code == IOCTL_HAL_COMMAND && outLength >= 16) {
        std::uint8_t* block = request->out->Data();
        const ULONG command = ReadWord(block + 4);
        if (command != kHalCommandI2c && command != kHalCommandGpio) {
            // Answered on the spot: reply runs before Ioctl returns, and the request enters
            // neither outstanding_ nor the counts. Its id stays 0, as there is nothing to cancel.
            std::memcpy(block + 12, &kHalStatusUnsupported, sizeof kHalStatusUnsupported);
            reply({STATUS_SUCCESS, outLength - 2}, {block, outLength});
            return STATUS_SUCCESS;
        }
    }
    request->id = server_.nextRequest_++;
    request->reply = std::move(reply);
    request->owner = this;
    {
        std::lock_guard serverLock(server_.mutex_);
        std::lock_guard lock(mutex_);
        // Recorded before sending, because the driver may complete the request inside
        // SendDeviceControl and the callback then takes it out of the map and the count.
        outstanding_.emplace(request->id, request);
        server_.counts_[request->devInst].pending++;
    }
    *id = request->id;
    // The callback captures the server and not this, since the connection may be destroyed before
    // the driver completes. The server must therefore outlive every request it has sent.
    RequestServer* server = &server_;
    return kernel::SendDeviceControl(
        file, code, request->in->Data(), request->in->Length(), request->out->Data(), outLength, UserMode,
        server_.privilege_, [server, request](const IO_STATUS_BLOCK& result) {
            ReplyFn done;
            {
                std::lock_guard serverLock(server->mutex_);
                RequestServer::Counts& counts = server->counts_[request->devInst];
                counts.pending--;
                // Cancel, AbandonRequests and the destructor clear owner under the server's mutex,
                // held here too, so the connection cannot go away between this test and its use.
                // For an orphan the reply has been given or dropped already, and only the counts
                // change.
                if (Connection* owner = request->owner) {
                    std::lock_guard lock(owner->mutex_);
                    owner->outstanding_.erase(request->id);
                    done = std::move(request->reply);
                } else {
                    counts.orphans--;
                }
                request->owner = nullptr;
            }
            // An orphan leaves done empty, so no second answer is sent.
            if (!done) {
                return;
            }
            // A failed request leaves the caller's buffer untouched.
            std::span<const std::uint8_t> bytes;
            if (!IsError(result.Status)) {
                const ULONG length = request->out->Length();
                // A direct transfer returns the whole buffer, because the driver writes to it
                // without Information having to cover that. Otherwise Information sets the length,
                // capped by the buffer: a driver that reports 64 for a 16-byte buffer yields 16
                // bytes, while the reply still carries 64.
                const ULONG count = IsDirect(request->code)
                                        ? length
                                        : static_cast<ULONG>(std::min<ULONG_PTR>(result.Information, length));
                bytes = {request->out->Data(), count};
            }
            // Called with no lock held, so the reply may use the connection again. The bytes point
            // into the request's buffer and last only for the call.
            done({result.Status, result.Information}, bytes);
        });
}

// Reads the client's layout and writes the framework's layout over it in the same buffer. The
// caller holds mutex_ for the pin lookup.
NTSTATUS Connection::RewriteMasterClock(DevInst device, std::uint8_t* data) {
    wire::MasterClockData wireData;
    std::memcpy(&wireData, data, sizeof wireData);
    ks::MasterClockRequest request{wireData.kind, 0, 0};
    switch (wireData.kind) {
        case wire::kMasterClockPin: {
            // Only a clock pin of this connection on the same device; a client never names the framework's
            // own clock handles.
            const Slot* source = Lookup(wireData.pin, {Kind::Pin});
            if (!source || source->devInst != device) {
                return STATUS_INVALID_PARAMETER;
            }
            std::unique_ptr<ks::PinClock> clock;
            if (NTSTATUS s = ks::PinClock::Open(source->file, &clock); !NT_SUCCESS(s)) {
                return STATUS_INVALID_PARAMETER;
            }
            request.clock = clock->Handle();
            break;
        }
        // With an offset of 500 and an origin of 1000 the framework gets 1500. Counter 20 is then
        // shared time 1020, and both 1020 + 500 and 20 + 1500 give 1520.
        case wire::kMasterClockCorrelation:
            // time = shared + offset, and shared = counter + origin.
            request.offset = wireData.offset + base::SharedTimeOf(0);
            break;
        default:
            break;  // none, or a kind the framework refuses
    }
    std::memcpy(data, &request, sizeof request);
    return STATUS_SUCCESS;
}

NTSTATUS Connection::Clock(Handle pin, std::uint32_t query, std::int64_t* first, std::int64_t* second) {
    *first = *second = 0;
    // Refused before the pin is looked up, so past this point a query that is not the resolution
    // must be the correlated time.
    if (query != wire::kClockCorrelatedTime && query != wire::kClockResolution) {
        return STATUS_INVALID_PARAMETER;
    }
    std::unique_ptr<ks::PinClock> clock;
    {
        // Opened under the lock: a close on another thread frees the slot first, so the pin is still there.
        std::lock_guard lock(mutex_);
        const Slot* slot = Lookup(pin, {Kind::Pin});
        if (!slot) {
            return STATUS_INVALID_HANDLE;
        }
        if (NTSTATUS s = ks::PinClock::Open(slot->file, &clock); !NT_SUCCESS(s)) {
            return s;
        }
    }
    if (query == wire::kClockResolution) {
        KSRESOLUTION resolution{};
        const NTSTATUS s = clock->Resolution(&resolution);
        *first = resolution.Granularity;
        *second = resolution.Error;
        return s;
    }
    // The clock reports its time together with a system time. The latter is converted to shared
    // time so that the client can set it against the shared clock; on failure both results stay 0.
    ks::PinClock::Correlation correlation{};
    const NTSTATUS s = clock->CorrelatedTime(&correlation);
    if (NT_SUCCESS(s)) {
        *first = correlation.time;
        *second = base::SharedTimeOf(correlation.systemTime);
    }
    return s;
}

// The caller holds both mutexes, as this changes the server's counts and outstanding_. The reply
// is moved out for the caller to run after unlocking. pending is left alone, since the driver
// still has the request.
Connection::ReplyFn Connection::OrphanLocked(std::map<RequestId, std::shared_ptr<Request>>::iterator it) {
    Request& request = *it->second;
    request.owner = nullptr;
    ReplyFn reply = std::move(request.reply);
    server_.counts_[request.devInst].orphans++;
    outstanding_.erase(it);
    return reply;
}

// Answers the client at once without telling the driver. Completion removes the request under the
// same locks, so only one of the two finds it and replies; an id that is unknown or already
// completed gives STATUS_INVALID_PARAMETER.
NTSTATUS Connection::Cancel(RequestId id) {
    ReplyFn done;
    {
        std::lock_guard serverLock(server_.mutex_);
        std::lock_guard lock(mutex_);
        auto it = outstanding_.find(id);
        if (it == outstanding_.end()) {
            return STATUS_INVALID_PARAMETER;
        }
        done = OrphanLocked(it);
    }
    done({STATUS_CANCELLED, 0}, {});
    return STATUS_SUCCESS;
}

void Connection::AbandonRequests(DevInst devInst) {
    std::vector<ReplyFn> answers;
    {
        std::lock_guard serverLock(server_.mutex_);
        std::lock_guard lock(mutex_);
        for (auto it = outstanding_.begin(); it != outstanding_.end();) {
            if (it->second->devInst != devInst) {
                ++it;
                continue;
            }
            // The iterator moves on before OrphanLocked erases its entry. Erasing from a map
            // invalidates only the erased position, so the loop can go on.
            answers.push_back(OrphanLocked(it++));
        }
    }
    for (ReplyFn& answer : answers) {
        answer({STATUS_DEVICE_REMOVED, 0}, {});
    }
}

NTSTATUS Connection::Close(Handle handle) {
    // Slots are copied and freed under the lock and closed after it is released. From then on
    // other threads find the handles invalid, and the wait for the driver blocks nobody on mutex_.
    std::vector<Slot> closing;
    {
        std::lock_guard lock(mutex_);
        Slot* slot = Lookup(handle, {Kind::Filter, Kind::Pin});
        if (!slot) {
            return STATUS_INVALID_HANDLE;
        }
        // A filter's pins go with it.
        for (Slot& s : slots_) {
            if (s.kind == Kind::Pin && s.parent == handle && slot->kind == Kind::Filter) {
                closing.push_back(s);
                s.kind = Kind::Free;
                // The generation wraps from 255 to 1 and skips 0, so a reused slot 0 never
                // produces handle 0, which stands for no handle.
                s.generation = static_cast<std::uint8_t>(s.generation == 255 ? 1 : s.generation + 1);
            }
        }
        closing.push_back(*slot);
        slot->kind = Kind::Free;
        slot->generation = static_cast<std::uint8_t>(slot->generation == 255 ? 1 : slot->generation + 1);
    }
    // Newest first. A pin is opened after its filter and has the higher serial, so the filter is
    // closed last.
    std::ranges::sort(closing, [](const Slot& a, const Slot& b) { return a.serial > b.serial; });
    for (Slot& s : closing) {
        CloseSlot(s);
    }
    return STATUS_SUCCESS;
}

// A device closes only its own objects; nullopt, as the destructor passes, closes all of them.
void Connection::CloseObjects(std::optional<DevInst> devInst) {
    std::vector<Slot> closing;
    {
        std::lock_guard lock(mutex_);
        for (Slot& s : slots_) {
            if (s.kind != Kind::Free && (!devInst || s.devInst == *devInst)) {
                closing.push_back(s);
                s.kind = Kind::Free;
                s.generation = static_cast<std::uint8_t>(s.generation == 255 ? 1 : s.generation + 1);
            }
        }
    }
    // Pins first, newest first, then the filters.
    std::ranges::sort(closing, [](const Slot& a, const Slot& b) {
        // Serials alone would mix filters among pins. With filter A (1), its pin (2), filter B (3)
        // and its pin (4), the order becomes pin 4, pin 2, B, A.
        if (a.kind != b.kind) {
            return a.kind == Kind::Pin;
        }
        return a.serial > b.serial;
    });
    for (Slot& s : closing) {
        CloseSlot(s);
    }
}

// Called without mutex_, because stepping a pin down waits for the driver. The pin is closed
// whatever state it reached; a filter has no state to step.
void Connection::CloseSlot(Slot& slot) {
    if (slot.kind == Kind::Pin) {
        StepToStop(slot.file);
    }
    kernel::IoClose(slot.file);
}

// Replaces the earlier notice, and an empty function turns it off. DeviceGoing copies the notice
// under this mutex and calls it afterwards, so a notice replaced during a removal may still run.
void Connection::SetRemovalNotice(std::function<void(DevInst)> notice) {
    std::lock_guard lock(mutex_);
    removalNotice_ = std::move(notice);
}

}  // namespace devhost
