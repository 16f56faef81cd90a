/*
 * Puts the chip model on a simulated bus. Construction reserves a port range and two physical
 * ranges, attaches the chip's handlers to them, and publishes the same bases in the PCI BARs. The
 * resource list handed to a driver is later built from those stored bases, so both views of the
 * card agree.
 */
#include "hardware/chip/card.h"

namespace hardware {

namespace {

// Resource descriptor values as the plug-and-play manager fills them.
constexpr UCHAR kShareDeviceExclusive = 1;
// The interrupt is the one resource reported as shared; the port and memory ranges are exclusive.
constexpr UCHAR kShareShared = 3;
constexpr USHORT kPortIo = 0x0001;
constexpr USHORT kInterruptLevelSensitive = 0x0000;
constexpr USHORT kMemoryReadWrite = 0x0000;
// BAR type bits.
constexpr std::uint32_t kBarMemory64 = 0x4;
constexpr std::uint32_t kBarIo = 0x1;

PHYSICAL_ADDRESS Physical(ULONGLONG address) {
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = static_cast<LONGLONG>(address);
    return pa;
}

}  // namespace

// Fields not set here keep their defaults. The revision goes to both the PCI identity and the
// chip, so the two report the same one.
CardConfig CardConfig::ForBoard(BoardKind kind) {
    const BoardDescription& board = DescribeBoard(kind);
    CardConfig config;
    config.board = kind;
    config.pci = board.pci;
    config.chip.chipId = board.chipId;
    config.chip.revision = board.pci.revision;
    config.chip.dramBytes = board.dramBytes;
    return config;
}

// The frame buffer range is sized by asking chip_, so chip_ has to be declared, and thus
// constructed, before frameBufferBase_.
Card::Card(const CardConfig& config)
    : config_(config),
      line_(config.interruptVector),
      pci_(config.pci),
      chip_(config.chip),
      physicalDevice_(pci_),
      portBase_(kernel::AllocatePortRange(config.chip.portBytes)),
      frameBufferBase_(kernel::AllocatePhysicalRange(chip_.FrameBuffer().Length())),
      registerBase_(kernel::AllocatePhysicalRange(reg::kWindowBytes)) {
    registerAttachment_ =
        kernel::AttachMemoryRange(registerBase_, reg::kWindowBytes, chip_.RegisterWindowHandler());
    frameBufferAttachment_ =
        kernel::AttachMemoryRange(frameBufferBase_, chip_.FrameBuffer().Length(), chip_.FrameBuffer());
    portAttachment_ = kernel::AttachPortRange(portBase_, config.chip.portBytes, chip_.Ports());

    // A 64-bit memory BAR takes two slots, the low half with the type bits and then the high half.
    // A base of 0x123400000 gives 0x23400004 in BAR 0 and 1 in BAR 1. The base's low bits must be
    // zero, or they would mix with the type bits.
    pci_.SetBar(0, static_cast<std::uint32_t>(registerBase_) | kBarMemory64);
    pci_.SetBar(1, static_cast<std::uint32_t>(registerBase_ >> 32));
    pci_.SetBar(2, static_cast<std::uint32_t>(frameBufferBase_) | kBarMemory64);
    pci_.SetBar(3, static_cast<std::uint32_t>(frameBufferBase_ >> 32));
    // An I/O BAR is 32 bits wide and needs a single slot.
    pci_.SetBar(4, portBase_ | kBarIo);
    pci_.SetInterruptLine(static_cast<std::uint8_t>(config.interruptVector));

    chip_.Interrupts().ConnectLine(&line_);
}

Card::~Card() = default;

ULONG Card::FrameBufferLength() const {
    return chip_.FrameBuffer().Length();
}

// Entries come in the order port, interrupt, registers, frame buffer. The two memory entries have
// the same type, so a reader must tell them apart by order or length.
CM_PARTIAL_RESOURCE_LIST Card::TranslatedResources() const {
    CM_PARTIAL_RESOURCE_LIST list;
    list.Count = 4;

    auto& port = list.PartialDescriptors[0];
    port.Type = CmResourceTypePort;
    port.ShareDisposition = kShareDeviceExclusive;
    port.Flags = kPortIo;
    port.u.Port.Start = Physical(portBase_);
    port.u.Port.Length = config_.chip.portBytes;

    auto& interrupt = list.PartialDescriptors[1];
    interrupt.Type = CmResourceTypeInterrupt;
    interrupt.ShareDisposition = kShareShared;
    interrupt.Flags = kInterruptLevelSensitive;
    interrupt.u.Interrupt.Level = config_.interruptLevel;
    interrupt.u.Interrupt.Vector = config_.interruptVector;
    // A processor mask: bit 0 alone means the first processor.
    interrupt.u.Interrupt.Affinity = 1;

    auto& registers = list.PartialDescriptors[2];
    registers.Type = CmResourceTypeMemory;
    registers.ShareDisposition = kShareDeviceExclusive;
    registers.Flags = kMemoryReadWrite;
    registers.u.Memory.Start = Physical(registerBase_);
    registers.u.Memory.Length = reg::kWindowBytes;

    auto& frameBuffer = list.PartialDescriptors[3];
    frameBuffer.Type = CmResourceTypeMemory;
    frameBuffer.ShareDisposition = kShareDeviceExclusive;
    frameBuffer.Flags = kMemoryReadWrite;
    frameBuffer.u.Memory.Start = Physical(frameBufferBase_);
    frameBuffer.u.Memory.Length = FrameBufferLength();
    return list;
}

}  // namespace hardware
