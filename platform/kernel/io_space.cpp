#include "platform/kernel/io_space.h"

#include <array>
#include <map>
#include <mutex>
#include <string>

#include "platform/kernel/irql.h"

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

struct Range {
    ULONGLONG base;
    ULONGLONG length;
    IoRangeHandler* handler;
    bool isPort;
};

struct Mapping {
    IoRangeHandler* handler = nullptr;
    ULONGLONG rangeOffset = 0;  // offset of the mapping's start inside the handler's range
    ULONGLONG length = 0;
};

// Mapped kernel addresses: base + (slot << 32) + offset, in the non-canonical upper half so that a stray
// dereference faults instead of touching process memory.
constexpr std::uintptr_t kMapBase = 0xFFFF'A000'0000'0000ull;
constexpr int kMapSlots = 1024;

std::mutex gMutex;
std::map<std::uint64_t, Range> gRanges;
std::uint64_t gNextRangeId = 1;
std::array<Mapping, kMapSlots> gMappings;
constexpr ULONGLONG kFirstPhysical = 0xE000'0000ull;
constexpr ULONG kFirstPort = 0xD000;
ULONGLONG gNextPhysical = kFirstPhysical;
ULONG gNextPort = kFirstPort;

const Range* FindRange(ULONGLONG address, ULONGLONG length, bool isPort) {
    for (auto& [id, r] : gRanges) {
        if (r.isPort == isPort && address >= r.base && address + length <= r.base + r.length) {
            return &r;
        }
    }
    return nullptr;
}

struct Resolved {
    IoRangeHandler* handler;
    ULONGLONG offset;
};

Resolved ResolveRegister(volatile const void* reg, int width) {
    auto addr = reinterpret_cast<std::uintptr_t>(reg);
    if (addr < kMapBase) {
        kernel::BugCheck("register access outside any I/O mapping");
    }
    std::uintptr_t slot = (addr - kMapBase) >> 32;
    ULONGLONG offset = (addr - kMapBase) & 0xFFFF'FFFFull;
    if (slot >= kMapSlots) {
        kernel::BugCheck("register access outside any I/O mapping");
    }
    const Mapping& m = gMappings[slot];
    if (!m.handler || offset + static_cast<ULONGLONG>(width) > m.length) {
        kernel::BugCheck("register access outside its I/O mapping at offset " + std::to_string(offset));
    }
    return {m.handler, m.rangeOffset + offset};
}

Resolved ResolvePort(ULONG port, int width) {
    std::lock_guard lock(gMutex);
    const Range* r = FindRange(port, width, true);
    if (!r) {
        kernel::BugCheck("port access outside any device's port range");
    }
    return {r->handler, port - r->base};
}

}  // namespace

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE) {
    std::lock_guard lock(gMutex);
    auto phys = static_cast<ULONGLONG>(physicalAddress.QuadPart);
    const Range* r = FindRange(phys, numberOfBytes, false);
    if (!r || numberOfBytes == 0 || numberOfBytes > 0xFFFF'FFFFull) {
        return nullptr;
    }
    for (int slot = 0; slot < kMapSlots; ++slot) {
        if (!gMappings[slot].handler) {
            gMappings[slot] = {r->handler, phys - r->base, numberOfBytes};
            return reinterpret_cast<PVOID>(kMapBase + (static_cast<std::uintptr_t>(slot) << 32));
        }
    }
    return nullptr;
}

void MmUnmapIoSpace(PVOID baseAddress, SIZE_T) {
    auto addr = reinterpret_cast<std::uintptr_t>(baseAddress);
    std::lock_guard lock(gMutex);
    std::uintptr_t slot = (addr - kMapBase) >> 32;
    if (addr < kMapBase || slot >= kMapSlots || !gMappings[slot].handler) {
        kernel::BugCheck("MmUnmapIoSpace of an address that is not mapped");
    }
    gMappings[slot] = {};
}

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg) {
    auto r = ResolveRegister(reg, 1);
    return static_cast<UCHAR>(r.handler->Read(r.offset, 1));
}
USHORT READ_REGISTER_USHORT(volatile USHORT* reg) {
    auto r = ResolveRegister(reg, 2);
    return static_cast<USHORT>(r.handler->Read(r.offset, 2));
}
ULONG READ_REGISTER_ULONG(volatile ULONG* reg) {
    auto r = ResolveRegister(reg, 4);
    return r.handler->Read(r.offset, 4);
}
void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value) {
    auto r = ResolveRegister(reg, 1);
    r.handler->Write(r.offset, 1, value);
}
void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value) {
    auto r = ResolveRegister(reg, 2);
    r.handler->Write(r.offset, 2, value);
}
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value) {
    auto r = ResolveRegister(reg, 4);
    r.handler->Write(r.offset, 4, value);
}
void READ_REGISTER_BUFFER_ULONG(volatile ULONG* reg, ULONG* buffer, ULONG count) {
    if (count == 0) {
        return;
    }
    ResolveRegister(reg + (count - 1), 4);
    auto r = ResolveRegister(reg, 4);
    r.handler->ReadBlock(r.offset, buffer, count);
}
void WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* reg, const ULONG* buffer, ULONG count) {
    if (count == 0) {
        return;
    }
    ResolveRegister(reg + (count - 1), 4);
    auto r = ResolveRegister(reg, 4);
    r.handler->WriteBlock(r.offset, buffer, count);
}

namespace {
ULONG PortNumber(const void* p) {
    return static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(p));
}
}  // namespace

UCHAR READ_PORT_UCHAR(PUCHAR port) {
    auto r = ResolvePort(PortNumber(port), 1);
    return static_cast<UCHAR>(r.handler->Read(r.offset, 1));
}
USHORT READ_PORT_USHORT(USHORT* port) {
    auto r = ResolvePort(PortNumber(port), 2);
    return static_cast<USHORT>(r.handler->Read(r.offset, 2));
}
ULONG READ_PORT_ULONG(ULONG* port) {
    auto r = ResolvePort(PortNumber(port), 4);
    return r.handler->Read(r.offset, 4);
}
void WRITE_PORT_UCHAR(PUCHAR port, UCHAR value) {
    auto r = ResolvePort(PortNumber(port), 1);
    r.handler->Write(r.offset, 1, value);
}
void WRITE_PORT_USHORT(USHORT* port, USHORT value) {
    auto r = ResolvePort(PortNumber(port), 2);
    r.handler->Write(r.offset, 2, value);
}
void WRITE_PORT_ULONG(ULONG* port, ULONG value) {
    auto r = ResolvePort(PortNumber(port), 4);
    r.handler->Write(r.offset, 4, value);
}

namespace kernel {

IoAttachment& IoAttachment::operator=(IoAttachment&& other) noexcept {
    if (this != &other) {
        this->~IoAttachment();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

IoAttachment::~IoAttachment() {
    if (id_ == 0) {
        return;
    }
    std::lock_guard lock(gMutex);
    auto it = gRanges.find(id_);
    if (it != gRanges.end()) {
        // Mappings of a detached device stop resolving.
        for (auto& m : gMappings) {
            if (m.handler == it->second.handler) {
                m = {};
            }
        }
        gRanges.erase(it);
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
    ULONG base = (gNextPort + 0xFF) & ~0xFFu;
    gNextPort = base + length;
    return base;
}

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
        n += m.handler != nullptr;
    }
    return n;
}

}  // namespace kernel
