#pragma once
// One ChipContext per card: the chip layer's whole state. It is one zero-initialised allocation of fixed
// layout, so nothing in the interrupt routine, the timers or the DPCs allocates.

#include <array>
#include <atomic>

#include "driver/chip/core/access_state.h"
#include "driver/chip/core/card_state.h"
#include "driver/chip/core/chip_settings.h"
#include "driver/chip/core/dma_channel_state.h"
#include "driver/chip/core/dma_engine_state.h"
#include "driver/chip/core/firmware_state.h"
#include "driver/chip/core/gpio_state.h"
#include "driver/chip/core/hal_command_block.h"
#include "driver/chip/core/i2c_state.h"
#include "driver/chip/core/page_map.h"
#include "driver/chip/core/serial_state.h"
#include "driver/chip/core/slot_state.h"
#include "driver/chip/core/stream_state.h"
#include "platform/kernel/wdm.h"

namespace chip {

inline constexpr ULONG kTagKelm = PoolTag("KELM");

// The DPC objects of a card, in a fixed order.
enum DpcId : ULONG {
    kDpcWatchdog,
    kDpcHousekeeping,
    kDpcDmaDone,
    kDpcDmaTimeout,
    kDpcDma2Done,
    kDpcDma2Timeout,
    kDpcMipsMsgDone,
    kDpcMipsEvent,
    kDpcMipsMsgTimeout,
    kDpcI2cTimeout0,
    kDpcI2cTimeout1,
    kDpcI2cDone,
    kDpcCardDone,
    kDpcCardSlot0,
    kDpcIndexRing = kDpcCardSlot0 + 8,
    kDpcDmaChannelDone,
    kDpcGpio,
    kDpcCount
};
static_assert(kDpcCount == 24);

enum TimerId : ULONG {
    kTimerWatchdog,
    kTimerHousekeeping,
    kTimerDma1,
    kTimerDma2,
    kTimerMipsMsg,
    kTimerI2c0,
    kTimerI2c1,
    kTimerCardSlot0,
    kTimerCount = kTimerCardSlot0 + 8
};
static_assert(kTimerCount == 15);

// Operations in flight per engine; boot, power changes and clock-mode changes wait for or refuse on them.
enum InFlightIndex : ULONG {
    kInFlightSlots = 0,
    kInFlightDma = 1,
    kInFlightI2c = 2,
    kInFlightMips = 3,
    kInFlightMips2 = 4,
    kInFlightUnused = 5,
    kInFlightChannels = 6,
    kInFlightCount = 7
};

// Interrupt-side pending counters: raised by an interrupt step, lowered by its DPC.
enum PendingIndex : ULONG { kPendingDma = 0, kPendingGpio = 1, kPendingOther = 2, kPendingCount = 3 };

struct HalRequestTable {
    std::array<HalCommandBlock*, kRequestTableSlots> slots{};
    ULONG highWater = 0;
    ULONG watchdogEnabled = 0;
    ULONG housekeepingEnabled = 0;
    ULONG watchdogActive = 0;
    ULONG housekeepingActive = 0;
    ULONG tickCount = 0;
    std::array<LONG, kInFlightCount> inFlight{};
    // Owners known to this card, by handle - 1.
    std::array<struct HalMappingTable*, 64> owners{};
    // Untracked blocks whose waiter gave up while their engine still holds them; each leaves at its completion.
    std::array<const HalCommandBlock*, 16> givenUp{};
};

struct PciIds {
    USHORT vendor = 0;
    USHORT device = 0;
    USHORT subsystemVendor = 0;
    USHORT subsystem = 0;
    UCHAR revision = 0;
};

struct ChipPeriodicCallback;
using ChipPeriodicRoutine = void (*)(struct ChipContext* context, ChipPeriodicCallback* node);

struct ChipPeriodicCallback {
    ChipPeriodicRoutine callback = nullptr;
    ULONG_PTR ownerContext = 0;
    ChipPeriodicCallback* previous = nullptr;
    ChipPeriodicCallback* next = nullptr;
};

// Power states of the device (1 working).
inline constexpr ULONG kPowerD0 = 1;
inline constexpr ULONG kPowerD3 = 4;

struct ChipContext {
    ULONG tag = kTagKelm;
    PDEVICE_OBJECT functionalDevice = nullptr;
    PDEVICE_OBJECT physicalDevice = nullptr;
    PDMA_ADAPTER dmaAdapter = nullptr;

    // Resources of the started device.
    ULONG portStart = 0;
    ULONG portLength = 0;
    ULONG interruptVector = 0;
    KIRQL interruptLevel = 0;
    KAFFINITY interruptAffinity = 0;
    ULONG interruptGiven = 0;  // the resource list held an interrupt
    PKINTERRUPT interruptObject = nullptr;
    volatile ULONG* registers = nullptr;
    ULONGLONG registersPhysical = 0;
    ULONG registersLength = 0;
    volatile ULONG* frameBuffer = nullptr;
    ULONGLONG frameBufferPhysical = 0;
    ULONG frameBufferLength = 0;
    // Frame-buffer page shown in the window of a second-generation chip (bits 8-14 of 0x43C).
    ULONG frameBufferPage = 0;

    // Power.
    ULONG powerState = kPowerD0;
    ULONG lowPower = 0;
    KEVENT powerGate;

    // Boot state. The two flags are read without a lock by the housekeeping DPC, the I2C and DMA paths and
    // the HAL dispatch while a boot, a power change or the teardown writes them.
    std::atomic<ULONG> booted = 0;
    ULONG engineRunning = 0;
    std::atomic<ULONG> booting = 0;
    ULONG initialisedOnce = 0;
    ULONG bootRetries = 0;
    ULONG bootRetryLimit = 100;
    ULONG firmwareRetries = 0;
    ULONG firmwareRetryLimit = 10;
    ULONG bootState = 0;
    ULONG activeClockMode = 0;
    ULONG chipId = 0;
    PciIds pciIds;
    ULONG boardFlag = 0;
    ULONG coreClockKhz = 0;
    ULONG dramSize = 0;
    // Stops this card's watchdog while the context is torn down or a power change is under way.
    ULONG driverStopping = 0;

    ChipSettings settings;
    HalRequestTable requests;
    std::array<LONG, kPendingCount> interruptPending{};

    // Engines.
    MipsState mips;
    DmaEngineState dma;
    DmaChannelState channels;
    I2cState i2c;
    GpioState gpio;
    SerialState serial;
    CardReaderState card;
    SlotTableState slots;
    StreamRegistryState streams;
    AccessState access;
    PageMap pageMap;

    // 64-bit chip clock built from the 32-bit counter at 0x6130.
    ULONG clockLast = 0;
    ULONG clockWraps = 0;

    ChipPeriodicCallback* periodicHead = nullptr;
    ChipPeriodicCallback* periodicTail = nullptr;
    // The GPIO block's node on the periodic list: ends waiters the watchdog timed out or a cancel marked.
    ChipPeriodicCallback gpioSweep;

    // Locks.
    KSPIN_LOCK requestLock;
    KSPIN_LOCK halLock;
    LONG halLockSavedIrql = 0;
    // Bus routing of the board modules under HalLock: the GPIO levels a route saved and restores, and whether
    // a route holds HalLock now (its release runs once).
    ULONG boardRouteLevels = 0;
    ULONG boardRouteHeld = 0;
    KSPIN_LOCK i2cBusLock;
    LONG i2cBusSavedIrql = 0;
    std::array<ULONG, 2> i2cBusClock{68, 68};
    KMUTEX dmaTransferMutex;
    KMUTEX i2cMutex;
    KMUTEX gpioMutex;
    KMUTEX streamMutex;
    KMUTEX streamUpdateMutex;
    KSPIN_LOCK dmaLock;
    KSPIN_LOCK mipsLock;
    KSPIN_LOCK channelLock;
    KSPIN_LOCK streamListLock;
    KSPIN_LOCK periodicLock;
    KSPIN_LOCK serialLock;

    std::array<KDPC, kDpcCount> dpcs;
    std::array<KTIMER, kTimerCount> timers;
};

// Boots and firmware restarts of any card under way; the watchdog leaves the frame buffer alone while it is
// non-zero.
extern std::atomic<int> gBootsInProgress;

// Counts one boot or firmware restart in progress for as long as it lives.
class BootInProgressMark {
  public:
    BootInProgressMark() { ++gBootsInProgress; }
    ~BootInProgressMark() { --gBootsInProgress; }
    BootInProgressMark(const BootInProgressMark&) = delete;
    BootInProgressMark& operator=(const BootInProgressMark&) = delete;
};

// Lifecycle.
NTSTATUS ChipContextCreate(PDEVICE_OBJECT functionalDevice, const CM_PARTIAL_RESOURCE_LIST* resources,
                           PDMA_ADAPTER dmaAdapter, ChipContext** out);
void ChipContextDestroy(ChipContext* context);

// Developer settings over their defaults, and the boot words every load resets.
void ChipSettingsLoad(ChipContext* context);

struct HostPoolSpec;
NTSTATUS ChipInit(ChipContext* context, ULONG clockMode, const HostPoolSpec* poolSpecs);
NTSTATUS ChipStop(ChipContext* context);

// Interrupt connection and routine.
NTSTATUS ChipConnectInterrupt(ChipContext* context, PKSERVICE_ROUTINE serviceRoutine, PVOID serviceContext);
void ChipDisconnectInterrupt(ChipContext* context);
PKINTERRUPT ChipInterruptObject(ChipContext* context);
BOOLEAN ChipInterruptService(ChipContext* context);
void ChipInterruptsOff(ChipContext* context);

// Power.
enum SystemPowerState : ULONG {
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2
};
NTSTATUS ChipQueryPower(ChipContext* context, ULONG deviceTo, ULONG deviceFrom, ULONG systemTo,
                        ULONG systemFrom);
NTSTATUS ChipQueryRemove(ChipContext* context);
NTSTATUS ChipSetPowerState(ChipContext* context, ULONG deviceTo, ULONG deviceFrom, ULONG clockMode);
bool ChipAnyInFlight(const ChipContext* context);

// Timers and the periodic list.
void HalTimersStart(ChipContext* context);
void HalTimersStop(ChipContext* context);
LONG ChipPeriodicAdd(ChipContext* context, ChipPeriodicCallback* node);
LONG ChipPeriodicRemove(ChipContext* context, ChipPeriodicCallback* node);

// The HAL lock: outermost lock of the IOCTL road and the board modules.
LONG HalLock(ChipContext* context, ULONG* token);
void HalUnlock(ChipContext* context, ULONG* token);

// Chip clock. The update runs under the request-table lock (the watchdog holds it); the reading takes it, so
// a caller must not hold it.
void ChipClockUpdate(ChipContext* context);
ULONGLONG ChipClockRead64(ChipContext* context);

}  // namespace chip
