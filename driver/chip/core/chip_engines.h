#pragma once
// The contract between the chip layer's core (context, dispatcher, boot, interrupt routine, timers) and its
// engines. Each engine implements its part in its own files.

#include "driver/chip/core/hal_command_block.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

namespace chip {

struct ChipContext;
struct HalMappingTable;

// Command handlers: 1 finished, -1 finished with a failure status set, 2 pending.
using HalCommandHandler = LONG (*)(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                                   HalCommandBlock* block);

// DPC reasons.
inline constexpr ULONG kDpcReasonInterrupt = 2;
inline constexpr ULONG kDpcReasonTimer = 3;

// Chip boot: 0 on success; -1 or the failing engine's result on failure.
LONG BootChip(ChipContext* context);
// Puts the chip back into reset; 0.
LONG ChipHalt(ChipContext* context);
// Result of a boot that could not start because work stayed in flight.
inline constexpr LONG kBootBusy = -2;
// Result of a boot refused because the card's resources hold no frame-buffer window.
inline constexpr LONG kBootNoFrameBuffer = -3;
// Codes 57 and 59 reboot only at PASSIVE_LEVEL: a boot's delays last seconds, which must not be spent
// spinning at a raised level (the IOCTL road runs commands under HalLock). Above it they answer status 3.
bool RebootAllowedHere();
// Code 57: reload the settings and boot again; 0 on success.
LONG HalReboot(ChipContext* context);
// Code 59: set (parameter 1 = 0) or read (1) the clock mode.
LONG HalClockModeCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                         HalCommandBlock* block);

// Bring-up script of the chip's identifier and clock mode: 0, or -1 when the member failed.
LONG BootScriptRun(ChipContext* context);

// Firmware and message ring.
LONG FirmwareStart(ChipContext* context, const char* codePath, const char* cfgPath, ULONG codeOffset,
                   ULONG startKind, ULONG fromFile);
void MipsEventHandlersClear(ChipContext* context);
// The identification words (bytes 256 and 260) of the image the last firmware start chose; false when none.
bool FirmwareImageIdentification(const ChipContext* context, ULONG* word256, ULONG* word260);
// The firmware words every settings load resets.
void FirmwareSettingsReset(ChipContext* context);
void MipsInterruptService(ChipContext* context);
void MipsMsgDoneDpc(ChipContext* context, ULONG reason);
void MipsEventDpc(ChipContext* context);

// DMA descriptor engines.
LONG DmaSelfTest(ChipContext* context);
LONG DmaEngineInit(ChipContext* context);
void DmaBounceFree(ChipContext* context);
void DmaInterruptService(ChipContext* context);
void DmaDoneDpc(ChipContext* context, ULONG reason);
void Dma2DoneDpc(ChipContext* context, ULONG reason);
LONG HalDmaCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);

// DMA channels and index rings.
void DmaChannelsInit(ChipContext* context);
void DmaChannelWatchdog(ChipContext* context);
void IndexRingIsr(ChipContext* context);
void IndexRingDpc(ChipContext* context);
void DmaChannelDoneIsr(ChipContext* context);
void DmaChannelDoneDpc(ChipContext* context);
LONG HalDmaChannelAlloc(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG HalDmaChannelFree(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG HalDmaChannelConfig(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                         HalCommandBlock* block);
LONG HalDmaChannelQueue(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);

// On-chip I2C masters and GPIO.
LONG I2cMasterInit(ChipContext* context);
void I2cMasterPollIrq(ChipContext* context);
void I2cMasterComplete(ChipContext* context, ULONG bus, ULONG mode);
LONG HalI2cCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG GpioInit(ChipContext* context);
void GpioInterruptService(ChipContext* context);
void GpioDpc(ChipContext* context);
LONG HalGpioCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);

// Serial byte port and card reader.
LONG SerialInit(ChipContext* context);
LONG HalSerialCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
void CardInterruptService(ChipContext* context);
void CardDpc(ChipContext* context, ULONG slot, ULONG reason);

// Memory, port and identification commands.
LONG HalChipAccessCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                          HalCommandBlock* block);
LONG HalLoadFirmwareCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                            HalCommandBlock* block);
LONG HalAllocHostMemoryCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                               HalCommandBlock* block);
LONG HalFreeHostMemoryCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                              HalCommandBlock* block);
LONG HalMapFrameBufferCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                              HalCommandBlock* block);
LONG HalMapRegistersCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                            HalCommandBlock* block);
LONG HalPortIoCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG HalChipInfoCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG HalBootOptionsCommand(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                           HalCommandBlock* block);
// Forgets the firmware boot options of code 260; every settings reload calls it.
void BootOptionsClear(ChipContext* context);

// Host pools and stream slots.
struct HostPoolSpec;
// Creates the host pools from the five pool descriptions ChipInit may be given (the second unused); 0 or
// STATUS_UNSUCCESSFUL at the first failure.
NTSTATUS HostPoolsCreateFromSpecs(ChipContext* context, const HostPoolSpec* specs);
void SlotTableInit(ChipContext* context);
void SlotTableCommonBuffersFree(ChipContext* context);
void HostPoolsFree(ChipContext* context);

// Stream objects.
void StreamRegistryInit(ChipContext* context);
// Frees every stream object; each buffer still queued is handed back to its caller as failed first.
void StreamFreeAll(ChipContext* context);
void StreamPoll(ChipContext* context, ULONG period);
// Waits for the watchdog's stream pass if one runs and keeps it from running again until the next boot.
void StreamPollStop(ChipContext* context);
LONG StrmCmdGetCaps(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG StrmCmdCreateA(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG StrmCmdCreateRouted(ChipContext* context, ULONG reserved, HalMappingTable* owner,
                         HalCommandBlock* block);
LONG StrmCmdClose(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG StrmCmdUpdate(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG StrmCmdWrite(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG StrmCmdRead(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);
LONG StrmCmdCreate(ChipContext* context, ULONG reserved, HalMappingTable* owner, HalCommandBlock* block);

}  // namespace chip
