#pragma once
// The writer's memory ring: the newest bytes of the recording, read by other threads without a lock. The
// write offset is published with release ordering after the bytes it covers, so a reader that sees an
// offset also sees every byte before it; a reader keeps the guard away from the offset, where bytes change.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/win32/windows.h"

namespace outside {

class MemoryRing {
  public:
    explicit MemoryRing(DWORD size);

    DWORD Size() const { return size_; }
    DWORD Guard() const { return guard_; }
    // Copies bytes in at the write offset, wrapping at the end; one writer thread at a time. A write longer
    // than the ring is the caller's error (it is refused before).
    void Write(const BYTE* data, size_t length);

    struct View {
        BYTE* base;
        DWORD size;
        DWORD writeOffset;
        DWORD guard;
    };
    View Peek() const;

  private:
    std::unique_ptr<BYTE[]> bytes_;
    DWORD size_;
    DWORD guard_;
    std::atomic<std::uint64_t> total_{0};
};

}  // namespace outside
