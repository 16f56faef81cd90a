#pragma once
// DeviceState: the KS layer's record of one card. It ties the KS device to the ChipContext, the board modules
// and the parameter stores, and keeps the per-channel words that filters, pins and modules share. The KS
// device's context pointer holds it from a successful DeviceStart to DeviceRemove.

#include "driver/chip/core/chip_context.h"
#include "driver/ks/capture_automation.h"
#include "platform/ks/ks.h"

namespace zq2avs {

struct DecoderModule;
struct TunerModule;
struct FilterSlot;
struct EncoderStore;
struct EncoderParams;
struct TranscoderParams;
struct PidTables;
struct PinContext;

inline constexpr ULONG kTagDeviceState = 0x504E50;  // "PNP" in memory

inline constexpr ULONG kChannels = 8;
inline constexpr ULONG kStandardSlots = 9;

// Video route kinds (first of an inputKinds pair) and audio route kinds (second).
inline constexpr ULONG kVideoKindSVideo = 1;
inline constexpr ULONG kVideoKindComposite = 2;
inline constexpr ULONG kVideoKindTuner = 3;
inline constexpr ULONG kAudioKindTuner = 5;
inline constexpr ULONG kAudioKindLine = 6;

struct InputKinds {
    ULONG video;
    ULONG audio;
};

// The stream words of one channel (filter index) that the streaming pins share.
struct ChannelStreamWords {
    ULONG previewState;  // 0 idle, 1 acquired, 5 paused, 3 running, 8 stopping
    ULONG encoderState;  // a copy of the encoder or transcoder output pin's flags; 16 after a failed start
    ULONG vbiState;
    LONG submitted;  // buffers handed to the chip and completed, preview, encoder or transcoder
    LONG completed;
    LONG vbiSubmitted;
    LONG vbiCompleted;
    LONG outputTotal;  // transcoder: output and input buffers submitted while the stream runs
    LONG inputTotal;
    // Buffers with the chip right now (never reset: a late completion takes back its own count), for the
    // preview and PCM pins, the encoder or transcoder pins, and the VBI pin. A stop waits on these.
    LONG previewInFlight;
    LONG encoderInFlight;
    LONG vbiInFlight;
};

inline constexpr ULONG kFlagChipStarted = 0x1;
inline constexpr ULONG kFlagChipContext = 0x2;

struct DeviceState {
    PKSDEVICE device;
    PDMA_ADAPTER dmaAdapter;
    ULONG mapRegisters;
    chip::ChipContext* chip;
    DecoderModule* decoder;
    TunerModule* tuner;
    FilterSlot* filterSlots;
    EncoderStore* encoderStore;
    EncoderParams* encoderParams;
    TranscoderParams* transcoderParams;
    PidTables* pidTables;
    InputKinds inputKinds[kChannels];
    ChannelStreamWords streams[kChannels];
    ULONG dataService[kChannels];
    ULONG reapplyRouting[kChannels];
    ULONG videoStandard[kStandardSlots];
    PKINTERRUPT interruptObject;
    ULONG flags;
    HANDLE softwareKey;
    // Inputs the transcoder path submitted since its stream last started (per card).
    LONG transcoderInputCount;
    // Set while the card is below D0, or back at D0 with a reboot that failed: stream starts are refused.
    ULONG powerDown;
    // Set (interlocked) once a removal of the card has begun, cleared if it is cancelled: nothing waits for
    // the card to come back to D0 any more.
    LONG removing;
    // User blocks of the device-control road still pending (device_control.h).
    KSPIN_LOCK halRequestLock;
    struct HalRequest* halRequests;
    // One mutex per channel: every path that changes a channel's shared words (decoder channel state, tuner
    // record, route kinds, standard, parameter block) holds it.
    KMUTEX channelLock[kChannels];
    // This card's copy of the capture filters' automation table: its decoder start fills the proc-amp ranges.
    CaptureAutomation captureAutomation;
};

// Lock order of the driver, ranked: the KS framework's mutexes, then a channel lock, HalLock, the I2C bus
// lock and, innermost, the chip layer's request-table lock.
inline constexpr int kChannelLockRank = 50;
inline constexpr int kHalLockRank = 60;
inline constexpr int kI2cBusLockRank = 70;
inline constexpr int kRequestTableLockRank = 90;
// The list of pending user blocks: a leaf.
inline constexpr int kHalRequestListRank = 95;

// Holds a channel lock for a scope.
class ChannelLockHold {
  public:
    ChannelLockHold(DeviceState* state, ULONG channel);
    ~ChannelLockHold();
    ChannelLockHold(const ChannelLockHold&) = delete;
    ChannelLockHold& operator=(const ChannelLockHold&) = delete;

  private:
    PKMUTEX mutex_;
};

// ---- Device start and teardown

NTSTATUS DeviceStart(PKSDEVICE device, PCM_RESOURCE_LIST translatedResources);
// Frees whatever exists of the state (accepts null); the device's context pointer is cleared.
void DeviceStateFree(DeviceState* state);
BOOLEAN OnChipInterruptNotify(PKINTERRUPT interrupt, PVOID state);
NTSTATUS DeviceCreateHostPools(chip::ChipContext* chip);

NTSTATUS CreateDecoderModule(DeviceState* state, bool create);
NTSTATUS CreateTunerModule(DeviceState* state, bool create);
void FreeDecoderModule(DeviceState* state);
void FreeTunerModule(DeviceState* state);

// ---- Lookups

ULONG ChipStreamId(DeviceState* state, ULONG channel);
ULONG DecoderChannelFromIndex(DeviceState* state, ULONG index);
// The filter index of a filter by its reference GUID; -1 for a filter without one.
LONG FilterIndexFromReference(PKSFILTER filter);
UCHAR FilterKindFromReference(PKSFILTER filter);
LONG FilterIndexOfPin(PinContext* pin);
DeviceState* DeviceStateFromDevice(PKSDEVICE device);
DeviceState* DeviceStateFromIrp(PIRP irp);
chip::ChipContext* ChipContextFromIrp(PIRP irp);
void SetDataServiceCached(DeviceState* state, ULONG key, ULONG value);

// 0 unknown board, 1 the 7-pin crossbar, 2 the 10-pin crossbar, for crossbar channel 0 or 1.
ULONG BoardTypeFromPci(chip::ChipContext* chip, PDEVICE_OBJECT device, ULONG crossbarChannel);
// The selectable-crossbar board maker's PCI subsystem vendor.
inline constexpr USHORT kSelectableCrossbarVendor = 0x1C5F;

}  // namespace zq2avs
