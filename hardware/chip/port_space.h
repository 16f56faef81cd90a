#pragma once
// The card's I/O port range: byte storage, little-endian, 1-, 2- and 4-byte accesses. An engine model that
// gives ports behaviour installs a read hook (the value read) and write hooks, as for registers.

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "hardware/chip/chip_lock.h"
#include "platform/kernel/io_space.h"

namespace hardware {

// (offset, width, stored value) -> the value read.
using PortReadHook = std::function<ULONG(ULONG offset, int width, ULONG stored)>;
// (offset, width, value) after the value is stored.
using PortWriteHook = std::function<void(ULONG offset, int width, ULONG value)>;

class PortSpace final : public IoRangeHandler {
  public:
    PortSpace(ChipLock& lock, ULONG length);

    ULONG Length() const { return static_cast<ULONG>(bytes_.size()); }

    ULONG Read(ULONGLONG offset, int width) override;
    void Write(ULONGLONG offset, int width, ULONG value) override;

    void SetReadHook(PortReadHook hook);
    void AddWriteHook(PortWriteHook hook);

    // Stored bytes, as the model sees them.
    ULONG Peek(ULONG offset, int width) const;
    void Poke(ULONG offset, int width, ULONG value);

  private:
    void Check(ULONGLONG offset, int width) const;
    ULONG Load(ULONG offset, int width) const;
    void Store(ULONG offset, int width, ULONG value);

    ChipLock& lock_;
    std::vector<std::uint8_t> bytes_;
    PortReadHook readHook_;
    std::deque<PortWriteHook> writeHooks_;  // a hook may add hooks while it runs
};

}  // namespace hardware
