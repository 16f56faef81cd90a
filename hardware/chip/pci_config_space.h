#pragma once
// The card's PCI configuration space (256 bytes, type 0 header): identity, the command register, the BARs of
// the card's windows and its interrupt line. Reached by the driver through the bus's configuration requests
// (kernel::PhysicalDevice). Writable: command bits (I/O, memory, bus master, interrupt disable), latency
// timer and interrupt line; everything else ignores writes. Accesses past the space move no bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/kernel/device.h"

namespace hardware {

struct PciIdentity {
    std::uint16_t vendor = 0;
    std::uint16_t device = 0;
    std::uint16_t subsystemVendor = 0;
    std::uint16_t subsystem = 0;
    std::uint8_t revision = 0;
};

namespace pci {
inline constexpr ULONG kVendorId = 0x00;
inline constexpr ULONG kDeviceId = 0x02;
inline constexpr ULONG kCommand = 0x04;
inline constexpr ULONG kRevision = 0x08;
inline constexpr ULONG kClassCode = 0x09;  // 3 bytes: programming interface, subclass, class
inline constexpr ULONG kLatencyTimer = 0x0D;
inline constexpr ULONG kHeaderType = 0x0E;
inline constexpr ULONG kBar0 = 0x10;
inline constexpr ULONG kSubsystemVendorId = 0x2C;  // 44
inline constexpr ULONG kSubsystemId = 0x2E;
inline constexpr ULONG kInterruptLine = 0x3C;
inline constexpr ULONG kInterruptPin = 0x3D;
inline constexpr ULONG kSpaceBytes = 256;
}  // namespace pci

class PciConfigSpace final : public PciConfigHandler {
  public:
    explicit PciConfigSpace(const PciIdentity& identity);

    // Model side: a BAR's value as the bus assigned it (bit 0 set for an I/O BAR).
    void SetBar(int index, std::uint32_t value);
    void SetInterruptLine(std::uint8_t line);
    std::uint16_t Command() const;

    ULONG ReadConfig(ULONG offset, void* buffer, ULONG length) override;
    ULONG WriteConfig(ULONG offset, const void* buffer, ULONG length) override;

  private:
    void Put(ULONG offset, std::uint32_t value, int bytes);

    mutable std::mutex mutex_;
    std::array<std::uint8_t, pci::kSpaceBytes> bytes_{};
    std::array<std::uint8_t, pci::kSpaceBytes> writable_{};  // per byte: the bits a write may change
};

}  // namespace hardware
