/*
 * Turns register and port accesses into calls on the handler that a simulated device attached for
 * an address range. Mapping memory fills a free slot and returns an address that encodes the slot
 * number, so a register access finds its handler without the mutex. Port accesses have no mapping
 * step and look up their range under the mutex each time. Both kinds count themselves while the
 * handler runs, and a detach closes the device's mappings and waits for those counts to drain.
 */
#include "platform/kernel/io_space.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/irql.h"
#include "platform/kernel/lock_rank.h"

// Words sit 4 bytes apart, so three words from offset 0x10 become reads at 0x10, 0x14 and 0x18. A
// device that streams data through one fixed offset has to override this.
void IoRangeHandler::ReadBlock(ULONGLONG offset, ULONG* out, SIZE_T count) {
    for (SIZE_T i = 0; i < count; ++i) {
        out[i] = Read(offset + 4 * i, 4);
    }
}

void IoRangeHandler::WriteBlock(ULONGLONG offset, const ULONG* in, SIZE_T count) {
    for (SIZE_T i = 0; i < count; ++i) {
        Write(offset + 4 * i, 4, in[i]);
    }
}

namespace {

// An attached device range. `inFlight` counts port accesses under way; a detach waits for them.
struct Range {
    ULONGLONG base;
    ULONGLONG length;
    IoRangeHandler* handler;
    bool isPort;
    int inFlight = 0;
    bool detaching = false;
};

// One MmMapIoSpace mapping. Register accesses resolve it without the table's lock: an access counts itself in
// `users` and then checks that the slot is open; an unmap closes the slot and then waits for `users` to drop
// to zero. Whichever comes second sees the other, so no access reaches a handler after its unmap returns.
struct Mapping {
    enum State : int { kFree, kOpen, kClosing };
    std::atomic<int> state{kFree};
    std::atomic<int> users{0};
    // Written only while the slot is not open and has no users.
    IoRangeHandler* handler = nullptr;
    ULONGLONG rangeOffset = 0;  // offset of the mapping's start inside the handler's range
    ULONGLONG length = 0;
};

// Mapped kernel addresses: base + (slot << 32) + offset, in the non-canonical upper half so that a stray
// dereference faults instead of touching process memory.
constexpr std::uintptr_t kMapBase = 0xFFFF'A000'0000'0000ull;
// Each slot spans 4 GiB of addresses: the low 32 bits are the offset and the bits above them the
// slot, so 0xFFFFA00300000010 is slot 3, offset 0x10.
constexpr int kMapSlots = 1024;

kernel::RankedMutex gMutex(kernel::lock_rank::kIoSpace, "I/O space");
std::condition_variable_any gPortsIdle;
// Port accesses keep a pointer to their range after releasing the mutex, which works because map
// nodes stay put while other ranges come and go.
std::map<std::uint64_t, Range> gRanges;
std::uint64_t gNextRangeId = 1;
std::array<Mapping, kMapSlots> gMappings;
constexpr ULONGLONG kFirstPhysical = 0xE000'0000ull;
constexpr ULONG kFirstPort = 0xD000;
ULONGLONG gNextPhysical = kFirstPhysical;
ULONG gNextPort = kFirstPort;

// The caller holds gMutex. The whole access must fit: with base 0xD000 and length 0x20, four bytes
// at 0xD01C match and four at 0xD01E do not. Where ranges overlap, the one attached first wins.
Range* FindRange(ULONGLONG address, ULONGLONG length, bool isPort) {
    for (auto& [id, r] : gRanges) {
        if (r.isPort == isPort && !r.detaching && address >= r.base &&
            address + length <= r.base + r.length) {
            return &r;
        }
    }
    return nullptr;
}

// Closes an open slot and waits until no access uses it; the caller holds no lock.
void CloseSlot(Mapping& m) {
    // The caller has already moved the slot to kClosing, so new accesses back out and the count
    // drains. A handler must not unmap the mapping it is being called through, because its own
    // access would keep the count above zero.
    while (m.users.load() != 0) {
        std::this_thread::yield();
    }
    m.handler = nullptr;
    m.rangeOffset = 0;
    m.length = 0;
    // This store comes last because MmMapIoSpace may claim the slot as soon as it reads kFree;
    // clearing the fields afterwards would wipe the new mapping.
    m.state.store(Mapping::kFree);
}

// A register access in progress: holds its mapping's slot so an unmap waits for it.
class RegisterAccess {
  public:
    RegisterAccess(volatile const void* reg, int width) {
        auto addr = reinterpret_cast<std::uintptr_t>(reg);
        if (addr < kMapBase || (addr - kMapBase) >> 32 >= kMapSlots) {
            kernel::BugCheck("register access outside any I/O mapping");
        }
        mapping_ = &gMappings[(addr - kMapBase) >> 32];
        offset_ = (addr - kMapBase) & 0xFFFF'FFFFull;
        // Count first, check second. The other way round, an unmap could read zero users between
        // the two steps and free the slot while this access went on to the handler.
        mapping_->users.fetch_add(1);
        if (mapping_->state.load() != Mapping::kOpen) {
            mapping_->users.fetch_sub(1);
            kernel::BugCheck("register access outside any I/O mapping");
        }
        if (offset_ + static_cast<ULONGLONG>(width) > mapping_->length) {
            mapping_->users.fetch_sub(1);
            kernel::BugCheck("register access outside its I/O mapping at offset " + std::to_string(offset_));
        }
    }
    ~RegisterAccess() { mapping_->users.fetch_sub(1); }
    RegisterAccess(const RegisterAccess&) = delete;
    RegisterAccess& operator=(const RegisterAccess&) = delete;

    IoRangeHandler& Handler() const { return *mapping_->handler; }
    ULONGLONG Offset() const { return mapping_->rangeOffset + offset_; }

  private:
    Mapping* mapping_ = nullptr;
    ULONGLONG offset_ = 0;
};

// A port access in progress: holds its range so a detach waits for it.
class PortAccess {
  public:
    PortAccess(ULONG port, int width) {
        // The mutex covers the lookup and the count but not the handler call, so a handler may
        // make port accesses of its own.
        std::lock_guard lock(gMutex);
        range_ = FindRange(port, width, true);
        if (!range_) {
            kernel::BugCheck("port access outside any device's port range");
        }
        ++range_->inFlight;
        offset_ = port - range_->base;
    }
    ~PortAccess() {
        {
            // range_ must not be touched after this block: once the count is zero and the mutex is
            // free, a waiting detach may erase the range.
            std::lock_guard lock(gMutex);
            --range_->inFlight;
        }
        gPortsIdle.notify_all();
    }
    PortAccess(const PortAccess&) = delete;
    PortAccess& operator=(const PortAccess&) = delete;

    IoRangeHandler& Handler() const { return *range_->handler; }
    ULONGLONG Offset() const { return offset_; }

  private:
    Range* range_ = nullptr;
    ULONGLONG offset_ = 0;
};

}  // namespace

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        kernel::BugCheck("IRQL_NOT_LESS_OR_EQUAL: MmMapIoSpace above DISPATCH_LEVEL");
    }
    std::lock_guard lock(gMutex);
    auto phys = static_cast<ULONGLONG>(physicalAddress.QuadPart);
    const Range* r = FindRange(phys, numberOfBytes, false);
    // A mapped address has 32 bits for the offset, so a longer mapping would run into the next
    // slot.
    if (!r || numberOfBytes == 0 || numberOfBytes > 0xFFFF'FFFFull) {
        return nullptr;
    }
    for (int slot = 0; slot < kMapSlots; ++slot) {
        Mapping& m = gMappings[slot];
        // A free slot can briefly have a user, when an access through a stale address has counted
        // itself but not yet backed out; such a slot is passed over.
        if (m.state.load() == Mapping::kFree && m.users.load() == 0) {
            m.handler = r->handler;
            m.rangeOffset = phys - r->base;
            m.length = numberOfBytes;
            m.state.store(Mapping::kOpen);
            return reinterpret_cast<PVOID>(kMapBase + (static_cast<std::uintptr_t>(slot) << 32));
        }
    }
    return nullptr;
}

// The size is ignored and so are the low 32 bits of the address, so an address anywhere inside the
// mapping unmaps all of it.
void MmUnmapIoSpace(PVOID baseAddress, SIZE_T) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        kernel::BugCheck("IRQL_NOT_LESS_OR_EQUAL: MmUnmapIoSpace above DISPATCH_LEVEL");
    }
    auto addr = reinterpret_cast<std::uintptr_t>(baseAddress);
    Mapping* m = nullptr;
    {
        std::lock_guard lock(gMutex);
        std::uintptr_t slot = (addr - kMapBase) >> 32;
        int open = Mapping::kOpen;
        if (addr < kMapBase || slot >= kMapSlots ||
            !gMappings[slot].state.compare_exchange_strong(open, Mapping::kClosing)) {
            kernel::BugCheck("MmUnmapIoSpace of an address that is not mapped");
        }
        m = &gMappings[slot];
    }
    // The wait happens without the mutex, since a handler still running may need it for a port
    // access before it can return.
    CloseSlot(*m);
}

// The access object lives until the handler has returned, which is what makes an unmap wait for
// the whole call.
UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg) {
    RegisterAccess r(reg, 1);
    return static_cast<UCHAR>(r.Handler().Read(r.Offset(), 1));
}
USHORT READ_REGISTER_USHORT(volatile USHORT* reg) {
    RegisterAccess r(reg, 2);
    return static_cast<USHORT>(r.Handler().Read(r.Offset(), 2));
}
ULONG READ_REGISTER_ULONG(volatile ULONG* reg) {
    RegisterAccess r(reg, 4);
    return r.Handler().Read(r.Offset(), 4);
}
void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value) {
    RegisterAccess r(reg, 1);
    r.Handler().Write(r.Offset(), 1, value);
}
void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value) {
    RegisterAccess r(reg, 2);
    r.Handler().Write(r.Offset(), 2, value);
}
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value) {
    RegisterAccess r(reg, 4);
    r.Handler().Write(r.Offset(), 4, value);
}
void READ_REGISTER_BUFFER_ULONG(volatile ULONG* reg, ULONG* buffer, ULONG count) {
    if (count == 0) {
        return;
    }
    // Checks the far end before the handler sees any of the block: three words from offset 8 end
    // at 8 + 8 + 4 = 20, which must not exceed the mapping's length. A count of zero would wrap in
    // count - 1, hence the early return.
    RegisterAccess last(reg + (count - 1), 4);
    RegisterAccess r(reg, 4);
    r.Handler().ReadBlock(r.Offset(), buffer, count);
}
void WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* reg, const ULONG* buffer, ULONG count) {
    if (count == 0) {
        return;
    }
    RegisterAccess last(reg + (count - 1), 4);
    RegisterAccess r(reg, 4);
    r.Handler().WriteBlock(r.Offset(), buffer, count);
}

namespace {
// The pointer argument of a port accessor carries the port number itself and is never
// dereferenced.
ULONG PortNumber(const void* p) {
    return static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(p));
}
}  // namespace

UCHAR READ_PORT_UCHAR(PUCHAR port) {
    PortAccess r(PortNumber(port), 1);
    return static_cast<UCHAR>(r.Handler().Read(r.Offset(), 1));
}
USHORT READ_PORT_USHORT(USHORT* port) {
    PortAccess r(PortNumber(port), 2);
    return static_cast<USHORT>(r.Handler().Read(r.Offset(), 2));
}
ULONG READ_PORT_ULONG(ULONG* port) {
    PortAccess r(PortNumber(port), 4);
    return r.Handler().Read(r.Offset(), 4);
}
void WRITE_PORT_UCHAR(PUCHAR port, UCHAR value) {
    PortAccess r(PortNumber(port), 1);
    r.Handler().Write(r.Offset(), 1, value);
}
void WRITE_PORT_USHORT(USHORT* port, USHORT value) {
    PortAccess r(PortNumber(port), 2);
    r.Handler().Write(r.Offset(), 2, value);
}
void WRITE_PORT_ULONG(ULONG* port, ULONG value) {
    PortAccess r(PortNumber(port), 4);
    r.Handler().Write(r.Offset(), 4, value);
}

namespace kernel {

// Detaches the range held so far, which can block, before taking over the other id. Zeroing that
// id leaves a single owner to detach it.
IoAttachment& IoAttachment::operator=(IoAttachment&& other) noexcept {
    if (this != &other) {
        this->~IoAttachment();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

// Mappings of a detached device stop resolving, and no access reaches its handler once this returns.
IoAttachment::~IoAttachment() {
    if (id_ == 0) {
        return;
    }
    std::vector<Mapping*> closing;
    {
        std::unique_lock lock(gMutex);
        auto it = gRanges.find(id_);
        if (it == gRanges.end()) {
            return;
        }
        Range& range = it->second;
        for (auto& m : gMappings) {
            int open = Mapping::kOpen;
            if (m.handler == range.handler && m.state.compare_exchange_strong(open, Mapping::kClosing)) {
                closing.push_back(&m);
            }
        }
        // Set before the wait lets go of the mutex; otherwise new mappings and port accesses could
        // still find the range.
        range.detaching = true;
        // Waiting releases the mutex, which port accesses need in order to count themselves out.
        gPortsIdle.wait(lock, [&] { return range.inFlight == 0; });
        gRanges.erase(it);
    }
    for (Mapping* m : closing) {
        CloseSlot(*m);
    }
}

bool RestartIoSpace() {
    std::lock_guard lock(gMutex);
    if (!gRanges.empty()) {
        return false;
    }
    gNextPhysical = kFirstPhysical;
    gNextPort = kFirstPort;
    return true;
}

ULONGLONG AllocatePhysicalRange(ULONGLONG length) {
    std::lock_guard lock(gMutex);
    // The alignment is the smallest power of two that covers the length, at least 0x1000. From
    // 0xE0001800, a length of 0x1800 aligns to 0x2000, gives base 0xE0002000 and leaves 0xE0003800
    // as the next free address.
    ULONGLONG align = 0x1000;
    while (align < length) {
        align <<= 1;
    }
    ULONGLONG base = (gNextPhysical + align - 1) & ~(align - 1);
    gNextPhysical = base + length;
    return base;
}

ULONG AllocatePortRange(ULONG length) {
    std::lock_guard lock(gMutex);
    // Bases are rounded up to a multiple of 0x100: after 0x20 ports at 0xD000 the next range
    // starts at 0xD100.
    ULONG base = (gNextPort + 0xFF) & ~0xFFu;
    gNextPort = base + length;
    return base;
}

// Stores a pointer to the handler, which must therefore outlive the returned attachment.
IoAttachment AttachMemoryRange(ULONGLONG physicalBase, ULONGLONG length, IoRangeHandler& handler) {
    std::lock_guard lock(gMutex);
    std::uint64_t id = gNextRangeId++;
    gRanges.emplace(id, Range{physicalBase, length, &handler, false});
    return IoAttachment(id);
}

IoAttachment AttachPortRange(ULONG portBase, ULONG length, IoRangeHandler& handler) {
    std::lock_guard lock(gMutex);
    std::uint64_t id = gNextRangeId++;
    gRanges.emplace(id, Range{portBase, length, &handler, true});
    return IoAttachment(id);
}

int LiveIoMappings() {
    std::lock_guard lock(gMutex);
    int n = 0;
    for (auto& m : gMappings) {
        // A slot that is still closing is not counted.
        n += m.state.load() == Mapping::kOpen;
    }
    return n;
}

}  // namespace kernel
