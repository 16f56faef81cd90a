/*
 * Serves port accesses from a byte vector whose length is fixed at construction. Read and Write
 * check the range, take the chip lock, then load or store and run the hooks. Peek and Poke take
 * the same route without hooks, so a model can touch the bytes without setting off port behaviour.
 */
#include "hardware/chip/port_space.h"

#include <stdexcept>

#include "platform/kernel/irql.h"

namespace hardware {

PortSpace::PortSpace(ChipLock& lock, ULONG length) : lock_(lock), bytes_(length, 0) {
    if (length == 0) {
        throw std::invalid_argument("port range of 0 bytes");
    }
}

// Needs no lock because the size never changes. In an 8-byte range a 4-byte access at 4 passes and
// one at 5 stops with a bug check.
void PortSpace::Check(ULONGLONG offset, int width) const {
    if ((width != 1 && width != 2 && width != 4) || offset + static_cast<ULONGLONG>(width) > bytes_.size()) {
        kernel::BugCheck("port access outside the card's port range");
    }
}

ULONG PortSpace::Load(ULONG offset, int width) const {
    ULONG v = 0;
    for (int k = 0; k < width; ++k) {
        v |= static_cast<ULONG>(bytes_[offset + k]) << (8 * k);
    }
    return v;
}

void PortSpace::Store(ULONG offset, int width, ULONG value) {
    for (int k = 0; k < width; ++k) {
        bytes_[offset + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
}

ULONG PortSpace::Read(ULONGLONG offset, int width) {
    Check(offset, width);
    ChipLock::Scope scope(lock_);
    const auto at = static_cast<ULONG>(offset);
    const ULONG stored = Load(at, width);
    // The hook's answer goes to the caller only; it is not stored here.
    return readHook_ ? readHook_(at, width, stored) : stored;
}

void PortSpace::Write(ULONGLONG offset, int width, ULONG value) {
    Check(offset, width);
    ChipLock::Scope scope(lock_);
    const auto at = static_cast<ULONG>(offset);
    Store(at, width, value);
    // The size is read again on each pass, so a hook added by a running hook is also called for
    // this write.
    for (std::size_t k = 0; k < writeHooks_.size(); ++k) {
        writeHooks_[k](at, width, value);
    }
}

void PortSpace::SetReadHook(PortReadHook hook) {
    ChipLock::Scope scope(lock_);
    readHook_ = std::move(hook);
}

void PortSpace::AddWriteHook(PortWriteHook hook) {
    ChipLock::Scope scope(lock_);
    writeHooks_.push_back(std::move(hook));
}

ULONG PortSpace::Peek(ULONG offset, int width) const {
    Check(offset, width);
    ChipLock::Scope scope(lock_);
    return Load(offset, width);
}

void PortSpace::Poke(ULONG offset, int width, ULONG value) {
    Check(offset, width);
    ChipLock::Scope scope(lock_);
    Store(offset, width, value);
}

}  // namespace hardware
