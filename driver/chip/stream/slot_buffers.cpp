/*
 * Decides which buffer sets a stream slot holds and moves them between the slot and the host
 * pools. A plan is first computed from the stream kind and flags alone, as a list of steps; the
 * attach then runs the steps against the slot. The same plan is used to judge whether sets left in
 * a free slot can serve a new stream without an attach. Release offers sets back to the pools,
 * while the final free bypasses the pools and frees the buffers themselves.
 */
#include "driver/chip/stream/slot_buffers.h"

#include "driver/chip/stream/host_pools.h"
#include "driver/chip/stream/stream_flags.h"
#include "platform/base/debug_log.h"

namespace chip {
namespace {

// Collects steps in call order. Add does not check for room, so a plan may have at most
// kSlotSetCount steps; both plans below name each of the six sets once.
class PlanBuilder {
  public:
    void Take(SlotSetId set, ULONG pool, ULONG count, ULONG minimumBytes) {
        Add({set, SetAction::Take, pool, count, minimumBytes});
    }
    void Clear(SlotSetId set) { Add({set, SetAction::Clear, 0, 0, 0}); }
    void TakeIf(bool take, SlotSetId set, ULONG pool, ULONG count, ULONG minimumBytes) {
        if (take) {
            Take(set, pool, count, minimumBytes);
        } else {
            Clear(set);
        }
    }
    SlotBufferPlan Done() const { return plan_; }

  private:
    void Add(const SlotSetStep& step) { plan_.steps[plan_.stepCount++] = step; }
    SlotBufferPlan plan_;
};

// Raw input buffers hold whole groups of four lines of the output buffer size at the raw stride.
std::optional<ULONG> RawInputBytes(ULONG bufferBytes, ULONG rawWidth) {
    // Width 0 needs its own test, because its stride is 256 and the division below would still
    // fail.
    const ULONG stride = RawInputStride(rawWidth);
    if (rawWidth == 0 || stride == 0) {
        return std::nullopt;
    }
    // For 0x10000 bytes at width 720: 65536 / 720 = 91 lines, rounded down to 88, times stride
    // 1024 gives 90112 bytes. Fewer than four lines give 0 and are refused, and the 64-bit product
    // lets an oversized result be seen before it is narrowed.
    const ULONGLONG bytes = ULONGLONG((bufferBytes / rawWidth) & ~3u) * stride;
    if (bytes == 0 || bytes > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<ULONG>(bytes);
}

std::optional<SlotBufferPlan> RoutedPlan(ULONG flags, ULONG bufferBytes, ULONG rawWidth) {
    PlanBuilder b;
    if (flags & route_flags::kVideo) {
        ULONG inputBytes = kVideoBufferBytes;
        // The raw flag matters only together with kVideo. It changes the input size alone; the
        // output keeps kVideoBufferBytes.
        if (flags & route_flags::kRawVideoInput) {
            const auto raw = RawInputBytes(bufferBytes, rawWidth);
            if (!raw) {
                return std::nullopt;
            }
            inputBytes = *raw;
        }
        b.Take(SlotSetId::Input0, 4, 4, inputBytes);
        b.Take(SlotSetId::Output0, 4, 4, kVideoBufferBytes);
    } else {
        // Unused sets are cleared rather than skipped, because a slot may still hold sets from its
        // last stream that found their pool full.
        b.Clear(SlotSetId::Input0);
        b.Clear(SlotSetId::Output0);
    }
    const bool audio = flags & route_flags::kAudio;
    b.TakeIf(audio && (flags & route_flags::kAudioInput), SlotSetId::Input1, 8, 4, kSmallBufferBytes);
    b.TakeIf(audio && (flags & route_flags::kAudioElementary), SlotSetId::Output1, 8, 4, kSmallBufferBytes);
    b.Clear(SlotSetId::Output2);
    b.Clear(SlotSetId::Output3);
    return b.Done();
}

// Either kind C flag switches the whole layout: output 1 then comes from pool 3 and depends on
// kAudioKindC, and kAudioElementary no longer has a say. With kMainKindC alone, output 0 takes six
// buffers from pool 2 and output 1 is cleared.
SlotBufferPlan EncoderPlan(ULONG flags) {
    using namespace create_flags;
    PlanBuilder b;
    ULONG secondPool = 6;
    ULONG outputOneBit = kAudioElementary;
    if (flags & (kMainKindC | kAudioKindC)) {
        b.TakeIf(flags & kMainKindC, SlotSetId::Output0, 2, 6, kKindCBufferBytes);
        secondPool = 3;
        outputOneBit = kAudioKindC;
    } else {
        b.TakeIf(flags & (kVideoMultiplexed | kVideoKindB | kVideoElementary), SlotSetId::Output0, 0, 4,
                 kVideoBufferBytes);
    }
    b.TakeIf(flags & outputOneBit, SlotSetId::Output1, secondPool, 4, kSmallBufferBytes);
    b.TakeIf(flags & kVbiOutput, SlotSetId::Output2, 7, 4, kSmallBufferBytes);
    b.Clear(SlotSetId::Output3);
    b.Clear(SlotSetId::Input0);
    b.Clear(SlotSetId::Input1);
    return b.Done();
}

// Where each set goes back when its slot is freed; output channel 3 is not given back.
struct ReleaseRoute {
    SlotSetId set;
    ULONG pool;
    ULONG kindCPool;  // pool when the channel carries content 3
};
// The output pools match those EncoderPlan takes from, and the input pools those of RoutedPlan; a
// change of pool there needs the same change here.
constexpr std::array<ReleaseRoute, 5> kReleaseRoutes{{
    {SlotSetId::Input0, 4, 4},
    {SlotSetId::Input1, 8, 8},
    {SlotSetId::Output0, 0, 2},
    {SlotSetId::Output1, 6, 3},
    {SlotSetId::Output2, 7, 7},
}};

// Reads the channels' own flags, not createFlags, so the release has to run while those flags
// still describe the stream that is ending.
bool CarriesKindC(const StreamSlot* slot, SlotSetId set) {
    const ULONG content3 = channel_flags::Content(3);
    switch (set) {
        case SlotSetId::Output0:
            return slot->outputChannels[kOutputVideo].flags & content3;
        case SlotSetId::Output1:
            return slot->outputChannels[kOutputAudio].flags & content3;
        default:
            return false;
    }
}

}  // namespace

BufferSet& SlotSet(StreamSlot* slot, SlotSetId id) {
    switch (id) {
        case SlotSetId::Input0:
            return slot->inputPorts[kInputVideo].buffers;
        case SlotSetId::Input1:
            return slot->inputPorts[kInputAudio].buffers;
        case SlotSetId::Output0:
            return slot->outputChannels[kOutputVideo].buffers;
        case SlotSetId::Output1:
            return slot->outputChannels[kOutputAudio].buffers;
        case SlotSetId::Output2:
            return slot->outputChannels[kOutputVbi].buffers;
        case SlotSetId::Output3:
            // Output3 shares the return after the switch, which gives every path a set to return.
            break;
    }
    return slot->outputChannels[kOutputAux].buffers;
}

const BufferSet& SlotSet(const StreamSlot* slot, SlotSetId id) {
    // Dropping const is only to reuse the lookup, which picks a member and writes nothing; the
    // caller gets a const reference again.
    return SlotSet(const_cast<StreamSlot*>(slot), id);
}

std::optional<SlotBufferPlan> SlotBufferPlanFor(ULONG streamKind, ULONG flags, ULONG bufferBytes,
                                                ULONG rawWidth) {
    switch (streamKind) {
        case kStreamKindCreateA:
            // An empty plan is a success with no steps: attach leaves all sets as they are.
            return SlotBufferPlan{};
        case kStreamKindRouted:
            return RoutedPlan(flags, bufferBytes, rawWidth);
        case kStreamKindCreate:
            return EncoderPlan(flags);
        default:
            return std::nullopt;
    }
}

LONG SlotBuffersAttach(ChipContext* c, StreamSlot* slot, ULONG streamKind) {
    // The plan is complete before any set is touched, so an unknown kind or unusable raw size
    // returns 1 with the slot unchanged.
    const auto plan = SlotBufferPlanFor(streamKind, slot->createFlags, slot->bufferSize, slot->rawWidth);
    if (!plan) {
        return 1;
    }
    if (streamKind == kStreamKindCreate) {
        // Output channel 3 is never announced to the firmware.
        slot->createFlags &= ~create_flags::kAuxOutput;
    }
    for (ULONG i = 0; i < plan->stepCount; ++i) {
        const SlotSetStep& step = plan->steps[i];
        BufferSet& set = SlotSet(slot, step.set);
        switch (step.action) {
            case SetAction::Keep:
                break;
            case SetAction::Clear:
                BufferSetFree(c, &set);
                break;
            case SetAction::Take:
                // HostPoolTake first frees what the set still holds, so no separate clear is
                // needed. A failure stops the plan here, with later sets not yet visited.
                if (HostPoolTake(c, &set, step.count, step.pool, step.minimumBytes) != 0) {
                    VEMBA_DEBUG("chip", "slot %u: no buffer set of %u x 0x%x bytes (pool %u)", slot->index,
                                step.count, step.minimumBytes, step.pool);
                    return 1;
                }
                break;
        }
    }
    return 0;
}

void SlotBuffersRelease(ChipContext* c, StreamSlot* slot) {
    for (const auto& route : kReleaseRoutes) {
        BufferSet& set = SlotSet(slot, route.set);
        if (!set.Empty()) {
            // The result can be ignored: on false the set has not moved, and SlotKeptSetsServe may
            // find it usable for the next stream.
            HostPoolGive(c, &set, CarriesKindC(slot, route.set) ? route.kindCPool : route.pool);
        }
    }
}

bool SlotKeptSetsServe(const StreamSlot* slot, ULONG createFlags, ULONG outputBufferSize) {
    if (slot->createFlags != createFlags) {
        return false;
    }
    // Output 0 must match exactly, not just be large enough: kept buffers of 0x20000 do not serve
    // a request for 0x10000. Kind C skips this and is held only to the plan's minimum.
    if (!(createFlags & create_flags::kMainKindC) &&
        SlotSet(slot, SlotSetId::Output0).size != outputBufferSize) {
        return false;
    }
    // A set given back to its pool at the last free leaves a gap the stream could not run with.
    const auto plan = SlotBufferPlanFor(kStreamKindCreate, createFlags, outputBufferSize, 0);
    // The plan can be read without a test because kStreamKindCreate always yields one, and that
    // kind ignores the raw width passed as 0. A kept video set of 0x8000 that matches the
    // requested size still fails here, below the 0x10000 floor.
    for (ULONG i = 0; i < plan->stepCount; ++i) {
        const SlotSetStep& step = plan->steps[i];
        const BufferSet& set = SlotSet(slot, step.set);
        if (step.action == SetAction::Take && (set.Empty() || set.size < step.minimumBytes)) {
            return false;
        }
    }
    return true;
}

// Unlike SlotBuffersRelease, this includes output 3 and returns nothing to a pool.
void SlotCommonBuffersFree(ChipContext* c, StreamSlot* slot) {
    constexpr SlotSetId kOrder[] = {SlotSetId::Input1,  SlotSetId::Output1, SlotSetId::Input0,
                                    SlotSetId::Output0, SlotSetId::Output2, SlotSetId::Output3};
    for (SlotSetId id : kOrder) {
        BufferSet& set = SlotSet(slot, id);
        BufferSetFree(c, &set);
    }
}

}  // namespace chip
