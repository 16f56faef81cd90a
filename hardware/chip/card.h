#pragma once
// One simulated card on the simulated PCI bus: its chip (chip_model.h lists what the chip guarantees), PCI
// configuration space, port range, register and frame-buffer windows at bus-assigned physical addresses, its
// interrupt line and the bus's physical device object. Several cards live side by side, independent.
//
// A test (or the device host) creates the card and hands the driver what the plug-and-play manager would:
//   hardware::Card card(hardware::CardConfig::ForBoard(hardware::BoardKind::DualCx2584x));
//   CM_PARTIAL_RESOURCE_LIST resources = card.TranslatedResources();
//   ChipContextCreate(functionalDevice, &resources, adapter, &context);   // attached over
//   card.PhysicalDevice()
// The driver then reaches the card only through the kernel: MmMapIoSpace on the memory descriptors,
// READ/WRITE_REGISTER_*, READ/WRITE_PORT_*, IoConnectInterrupt on the interrupt descriptor and configuration
// requests to the physical device object.
//
// Destroy the card after the driver has let go of it; its windows stop resolving when it goes.

#include <cstdint>

#include "hardware/chip/board_kinds.h"
#include "hardware/chip/chip_model.h"
#include "hardware/chip/pci_config_space.h"
#include "platform/kernel/device.h"
#include "platform/kernel/interrupt.h"
#include "platform/kernel/io_space.h"
#include "platform/kernel/irql.h"

namespace hardware {

inline constexpr ULONG kDefaultInterruptVector = 0x30;

struct CardConfig {
    // The board's identity and chip, with the defaults of that board.
    static CardConfig ForBoard(BoardKind kind);

    BoardKind board = BoardKind::FirstGeneration;
    PciIdentity pci;
    ChipConfig chip;
    // Cards on one vector share the line (level-sensitive, so each ISR must check its own chip).
    ULONG interruptVector = kDefaultInterruptVector;
    KIRQL interruptLevel = DIRQL_BASE;
};

class Card {
  public:
    explicit Card(const CardConfig& config);
    explicit Card(BoardKind kind) : Card(CardConfig::ForBoard(kind)) {}
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    const CardConfig& Config() const { return config_; }
    ChipModel& Chip() { return chip_; }
    PciConfigSpace& Pci() { return pci_; }
    PDEVICE_OBJECT PhysicalDeviceObject() { return physicalDevice_.Object(); }

    // What a started device gets: port, interrupt, register window (64 KB), frame-buffer window.
    CM_PARTIAL_RESOURCE_LIST TranslatedResources() const;

    ULONG PortBase() const { return portBase_; }
    ULONGLONG RegisterWindowAddress() const { return registerBase_; }
    ULONGLONG FrameBufferAddress() const { return frameBufferBase_; }
    ULONG FrameBufferLength() const;
    ULONG InterruptVector() const { return config_.interruptVector; }
    // The card's own contribution to its (possibly shared) line.
    bool InterruptAsserted() const { return chip_.Interrupts().LineAsserted(); }

  private:
    CardConfig config_;
    kernel::InterruptSource line_;
    PciConfigSpace pci_;
    ChipModel chip_;
    kernel::PhysicalDevice physicalDevice_;
    ULONG portBase_;
    ULONGLONG frameBufferBase_;  // allocated before the register window: its alignment would leave a hole
    ULONGLONG registerBase_;
    // Last: detached first, so no access reaches a half-destroyed card.
    kernel::IoAttachment registerAttachment_;
    kernel::IoAttachment frameBufferAttachment_;
    kernel::IoAttachment portAttachment_;
};

}  // namespace hardware
