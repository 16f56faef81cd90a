#pragma once
// Per-card state of host pools and stream slots, kept inside the ChipContext: 16 stream slots with their
// input ports, output channels, descriptors and queue nodes, the free and active lists, and the host pools of
// ready buffer sets. Everything is a fixed record: the data path allocates nothing.

#include <array>

#include "driver/chip/core/hal_command_block.h"
#include "driver/chip/core/slot_list.h"
#include "platform/kernel/wdm.h"

namespace chip {

struct MipsMessage;
struct DmaRequest;
struct StreamSlot;
struct InputPort;
struct OutputChannel;
struct SlotResourceHooks;

inline constexpr ULONG kSlotCount = 16;
inline constexpr ULONG kInputPortCount = 2;
inline constexpr ULONG kOutputChannelCount = 4;
inline constexpr ULONG kBufferSetMax = 16;
inline constexpr ULONG kParamRecordWords = 35;
inline constexpr ULONG kDescriptorsPerChannel = 32;
// Words 0x00..0xA4 of an output-done event, as a descriptor keeps them.
inline constexpr ULONG kOutputDonePayloadWords = 0xA8 / 4;
// Queue nodes of one slot, shared by its ports and channels.
inline constexpr ULONG kSlotNodeCount = 64;
// "STRM" read as a multi-character constant; the bytes "MRTS" in memory.
inline constexpr ULONG kSlotSignature = 0x5354524D;
inline constexpr LONG kNoIndexRing = -1;

// Host common buffers shared with the firmware. A set is empty when its count or its size is 0.
struct BufferSet {
    ULONG kind = 0;
    ULONG count = 0;
    ULONG size = 0;
    std::array<ULONG, kBufferSetMax> bus{};
    std::array<PVOID, kBufferSetMax> host{};

    bool Empty() const { return count == 0 || size == 0; }
};

// Host pools by number; 1 and 5 do not exist.
inline constexpr ULONG kHostPoolCount = 9;
inline constexpr ULONG kHostPoolRecordsMax = 8;
inline constexpr std::array<ULONG, kHostPoolCount> kHostPoolRecords{8, 0, 4, 4, 8, 0, 8, 8, 8};

struct HostPool {
    std::array<BufferSet, kHostPoolRecordsMax> records{};
};

// The queue node of one write or read block while it is queued on a port or a channel.
struct SlotNode {
    ListLink<SlotNode> link;
    PMDL callerMapping = nullptr;  // null for kernel callers
    ULONG spare = 0;
    HalCommandBlock* block = nullptr;
    StreamSlot* slot = nullptr;
    InputPort* port = nullptr;         // writes
    OutputChannel* channel = nullptr;  // reads
    ULONG dataAddress = 0;
    ULONG length = 0;
    ULONG isWrite = 0;
    bool inUse = false;
};
using SlotNodeList = IntrusiveList<SlotNode, &SlotNode::link>;

// One filled output buffer announced by the firmware, waiting to be read.
struct OutputDescriptor {
    ListLink<OutputDescriptor> link;  // on the channel's free chain or its ready list
    ULONG bufferIndex = 0;
    ULONG length = 0;
    ULONG endOfStream = 0;
    ULONG firstPart = 0;
    LONG byteBalance = 0;
    std::array<ULONG, kOutputDonePayloadWords> payload{};
};
using OutputDescriptorList = IntrusiveList<OutputDescriptor, &OutputDescriptor::link>;

// Bits of InputPort::flags.
namespace port_flags {
inline constexpr ULONG kRecordValid = 1u << 4;
inline constexpr ULONG kRecordChanged = 1u << 5;
inline constexpr ULONG kChained = 1u << 8;
}  // namespace port_flags

// Bits of OutputChannel::flags; the content bits are the content numbers of the create.
namespace channel_flags {
constexpr ULONG Content(ULONG number) {
    return 1u << number;
}
inline constexpr ULONG kRecordValid = 1u << 5;
inline constexpr ULONG kRecordChanged = 1u << 6;
inline constexpr ULONG kChained = 1u << 8;
inline constexpr ULONG kEnded = 1u << 31;
}  // namespace channel_flags

struct InputPort {
    ULONG pumpBusy = 0;
    ULONG flags = 0;
    StreamSlot* slot = nullptr;
    SlotNodeList pending;
    DmaRequest* dmaRequest = nullptr;
    DmaRequest* dmaRequest2 = nullptr;
    MipsMessage* message = nullptr;  // 40-byte payload
    std::array<ULONG, kParamRecordWords> record{};
    LONG indexRing = kNoIndexRing;
    StreamSlot* chainedSlot = nullptr;
    ULONG linkCount = 0;
    BufferSet buffers;
    ULONG writeIndex = 0;
    ULONG readIndex = 0;
    SlotNode* inFlight = nullptr;
    ULONG optionWord = 0;
    ULONG optionFlags = 0;
};

struct OutputChannel {
    ULONG pumpBusy = 0;
    ULONG flags = 0;
    StreamSlot* slot = nullptr;
    SlotNodeList pending;
    DmaRequest* dmaRequest = nullptr;
    DmaRequest* dmaRequest2 = nullptr;
    MipsMessage* message = nullptr;  // 28-byte payload
    std::array<ULONG, kParamRecordWords> record{};
    LONG indexRing = kNoIndexRing;
    StreamSlot* chainedSlot = nullptr;
    ULONG linkCount = 0;
    InputPort* linkedPort = nullptr;
    OutputDescriptorList ready;
    OutputDescriptorList freeChain;
    LONG byteBalance = 0;
    ULONG lastBufferIndex = 0;
    ULONG lastLength = 0;
    std::array<OutputDescriptor, kDescriptorsPerChannel> descriptors{};
    BufferSet buffers;
    std::array<ULONG, kBufferSetMax> consumed{};
    LONG bufferIndex = -1;
    ULONG rawOptions = 0;
    ULONG rawPitch = 0;
    ULONG rawLines = 0;
    ULONG rawFillBytes = 0;
};

// Input ports and output channels by number.
enum : ULONG { kInputVideo = 0, kInputAudio = 1 };
enum : ULONG { kOutputVideo = 0, kOutputAudio = 1, kOutputVbi = 2, kOutputAux = 3 };

struct StreamSlot {
    // Identity, kept across the table's set-up so a handle of an earlier life is always refused.
    ULONG index = 0;
    ULONG generation = 0;

    StreamSlot* nextFree = nullptr;
    ListLink<StreamSlot> activeLink;
    ULONG signature = 0;
    ULONG createFlags = 0;
    ULONG state = 0;
    ULONG resources = 0;
    ULONG firmwareHandle = 0;
    ULONG rawLineIndex = 0;
    ULONG rawWidth = 0;
    ULONG rawHeight = 0;
    ULONG rawInLength = 0;
    ULONG rawConsumed = 0;
    ULONG rawProduced = 0;
    ULONG rawPixelOrder = 0;
    ULONG bufferSize = 0;
    KSPIN_LOCK lock;
    ULONG lockReady = 0;
    std::array<InputPort, kInputPortCount> inputPorts{};
    std::array<OutputChannel, kOutputChannelCount> outputChannels{};
    ULONG pendingUpdates = 0;
    ULONG refCount = 0;
    HalCommandBlock* closeBlock = nullptr;
    MipsMessage* createMessage = nullptr;
    ULONG endOfStreamSeen = 0;
    ULONG needsBuffers = 0;
    HalCommandBlock* createBlock = nullptr;
    std::array<SlotNode, kSlotNodeCount> nodes{};
};
using ActiveSlotList = IntrusiveList<StreamSlot, &StreamSlot::activeLink>;

struct SlotTableState {
    std::array<StreamSlot, kSlotCount> table{};
    ActiveSlotList active;
    StreamSlot* freeHead = nullptr;
    KSPIN_LOCK tableLock;
    ULONG locksReady = 0;
    // 1 while a watchdog pass works through the active slots.
    ULONG pollBusy = 0;

    std::array<HostPool, kHostPoolCount> pools{};
    KSPIN_LOCK poolLock;

    // Where the slots take their per-port resources; null: the engines themselves.
    const SlotResourceHooks* resourceHooks = nullptr;
};

}  // namespace chip
