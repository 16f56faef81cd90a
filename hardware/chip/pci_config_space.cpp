/*
 * Keeps the configuration header as raw bytes beside an equal array of masks that says which bits
 * a configuration write may change. The constructor fills both; afterwards the model sets BARs and
 * the interrupt line directly, past the masks, while ReadConfig and WriteConfig serve requests and
 * clip them at the end of the space. One mutex guards the bytes once the object is built.
 */
#include "hardware/chip/pci_config_space.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace hardware {

namespace {
// Multimedia controller, video: what a capture and encoder card reports.
constexpr std::uint32_t kClassMultimediaVideo = 0x040000;
constexpr std::uint8_t kInterruptPinA = 1;
}  // namespace

// Takes no lock because no other thread can reach the object yet. Bytes given no mask here, the
// BARs among them, keep mask 0.
PciConfigSpace::PciConfigSpace(const PciIdentity& identity) {
    Put(pci::kVendorId, identity.vendor, 2);
    Put(pci::kDeviceId, identity.device, 2);
    Put(pci::kRevision, identity.revision, 1);
    Put(pci::kClassCode, kClassMultimediaVideo, 3);
    Put(pci::kHeaderType, 0, 1);
    Put(pci::kSubsystemVendorId, identity.subsystemVendor, 2);
    Put(pci::kSubsystemId, identity.subsystem, 2);
    Put(pci::kInterruptPin, kInterruptPinA, 1);
    writable_[pci::kCommand] = 0x07;      // I/O space, memory space, bus master
    writable_[pci::kCommand + 1] = 0x04;  // interrupt disable
    writable_[pci::kLatencyTimer] = 0xFF;
    writable_[pci::kInterruptLine] = 0xFF;
}

// Stores the low byte first: 0x040000 over 3 bytes at 0x09 leaves 00, 00, 04. It neither locks nor
// checks bounds, so callers see to both.
void PciConfigSpace::Put(ULONG offset, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) {
        bytes_[offset + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
}

void PciConfigSpace::SetBar(int index, std::uint32_t value) {
    if (index < 0 || index > 5) {
        throw std::out_of_range("PCI BAR index");
    }
    std::lock_guard lock(mutex_);
    Put(pci::kBar0 + 4 * static_cast<ULONG>(index), value, 4);
}

void PciConfigSpace::SetInterruptLine(std::uint8_t line) {
    std::lock_guard lock(mutex_);
    bytes_[pci::kInterruptLine] = line;
}

std::uint16_t PciConfigSpace::Command() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint16_t>(bytes_[pci::kCommand] | bytes_[pci::kCommand + 1] << 8);
}

ULONG PciConfigSpace::ReadConfig(ULONG offset, void* buffer, ULONG length) {
    std::lock_guard lock(mutex_);
    if (offset >= pci::kSpaceBytes || buffer == nullptr) {
        return 0;
    }
    // The offset is below 256 here, so the subtraction cannot wrap; 8 bytes asked for at 0xFC
    // become 4.
    const ULONG n = std::min(length, pci::kSpaceBytes - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
}

ULONG PciConfigSpace::WriteConfig(ULONG offset, const void* buffer, ULONG length) {
    std::lock_guard lock(mutex_);
    if (offset >= pci::kSpaceBytes || buffer == nullptr) {
        return 0;
    }
    const ULONG n = std::min(length, pci::kSpaceBytes - offset);
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    for (ULONG k = 0; k < n; ++k) {
        // Merges bit by bit: with mask 0x07, writing 0xFF over 0x00 stores 0x07.
        const std::uint8_t mask = writable_[offset + k];
        bytes_[offset + k] = static_cast<std::uint8_t>((bytes_[offset + k] & ~mask) | (in[k] & mask));
    }
    // Counts the bytes covered, including those whose mask kept the old value.
    return n;
}

}  // namespace hardware
