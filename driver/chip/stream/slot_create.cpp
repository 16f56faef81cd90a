// Stream creates: codes 58 (encoder), 15 (index-ring outputs) and 16 (routed), and their completions.
#include <algorithm>

#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/stream/raw_repack.h"
#include "driver/chip/stream/slot_buffers.h"
#include "driver/chip/stream/slot_control.h"
#include "driver/chip/stream/slot_links.h"
#include "driver/chip/stream/slot_payload.h"
#include "driver/chip/stream/stream_flags.h"
#include "platform/base/debug_log.h"

namespace chip {
namespace {

namespace cf = create_flags;
namespace rf = route_flags;
using channel_flags::Content;

constexpr ULONG Bit(ULONG n) {
    return 1u << n;
}

// Content number of channel 0 and channel 1 from the create flags.
ULONG Content0(ULONG flags, bool encoder) {
    // Order decides when several bits are set: bit 4 wins over all the others, and 1 is the answer
    // when none match. Bit 1 counts only together with bit 6, so flags 0x42 give 13 while 0x40
    // gives 2. Bit 26 is honoured for code 58 alone, because codes 15 and 16 pass `encoder` as
    // false.
    if (flags & Bit(4))
        return 0;
    if (flags & Bit(6))
        return (flags & Bit(1)) ? 13 : 2;
    if (flags & Bit(7))
        return 3;
    if (flags & Bit(30))
        return 11;
    if (encoder && (flags & Bit(26)))
        return 14;
    return 1;
}
ULONG Content1(ULONG flags) {
    // Reads the same choices as Content0 from bits eight places higher (12, 14 with 9, 15), except
    // that 11 comes from bit 31. There is no form for content 14 here. Flags 0x4200 give 13,
    // 0x4000 gives 2.
    if (flags & Bit(12))
        return 0;
    if (flags & Bit(14))
        return (flags & Bit(9)) ? 13 : 2;
    if (flags & Bit(15))
        return 3;
    if (flags & Bit(31))
        return 11;
    return 1;
}

// Copies a parameter record whose first word is its index: -1 none (copied, not valid), an allowed index
// (copied, valid and changed), anything else refused. `forceValid` marks it valid whatever the index.
bool TakeRecord(std::span<const ULONG> source, std::array<ULONG, kParamRecordWords>& record, ULONG& flags,
                ULONG validBit, ULONG changedBit, ULONG maxIndex, bool allowFive = false,
                bool forceValid = false) {
    // The index is judged as a signed number, so 0xFFFFFFFF is the "none" value and other words
    // with the top bit set are refused.
    const LONG index = static_cast<LONG>(source[0]);
    const bool none = index == -1;
    // `allowFive` adds 5 to the range without admitting 4: with maxIndex 3 the indexes 0 to 3 and
    // 5 pass, while 4, 6 and 7 are refused. A refusal returns before the record or the flags are
    // touched.
    const bool allowed = index >= 0 && (static_cast<ULONG>(index) <= maxIndex || (allowFive && index == 5));
    if (!none && !allowed) {
        return false;
    }
    // Clearing first leaves zeros behind a source shorter than the record. The copy itself has no
    // bound, so a source must not be longer than kParamRecordWords.
    record.fill(0);
    std::copy(source.begin(), source.end(), record.begin());
    // Index -1 still copies the words but leaves the flags alone, unless `forceValid` is set; then
    // the record counts as valid and changed in spite of it.
    if (allowed || forceValid) {
        flags |= validBit | changedBit;
    }
    return true;
}
bool TakeChannelRecord(const ParamRecord& source, OutputChannel& ch, bool forceValid = false) {
    return TakeRecord(source, ch.record, ch.flags, channel_flags::kRecordValid, channel_flags::kRecordChanged,
                      7, false, forceValid);
}
bool TakePortRecord(std::span<const ULONG> source, InputPort& port, bool sixWord = false) {
    // The six-word form takes indexes 0 to 3 and 5 and is used by code 15; the other form takes 0
    // to 7 and is used by code 16.
    return TakeRecord(source, port.record, port.flags, port_flags::kRecordValid, port_flags::kRecordChanged,
                      sixWord ? 3 : 7, sixWord);
}

// Output-flag bits of channel 0 and 1 by content (first match in this order), and the chained forms.
ULONG Channel0Flags(const OutputChannel& ch) {
    // A channel can hold two contents at once, because an audio content of 2 or 11 is also marked
    // on channel 0 by the side building. The order therefore matters: contents 1 and 2 together
    // give 0x20, not 0x8000. Chained outranks them all, and a valid record adds 0x08 on top, so
    // content 2 with a record gives 0x28.
    const ULONG f = ch.flags;
    ULONG v = 0;
    if (f & channel_flags::kChained)
        v = 0x22;
    else if (f & Content(2))
        v = 0x20;
    else if (f & Content(3))
        v = 0x80;
    else if (f & Content(11))
        v = 0x200;
    else if (f & Content(0))
        v = 0x800;
    else if (f & Content(13))
        v = 0x2000;
    else if (f & Content(1))
        v = 0x8000;
    else if (f & Content(14))
        v = 0x40000;
    return v | ((f & channel_flags::kRecordValid) ? 0x08 : 0);
}
ULONG Channel1Flags(const OutputChannel& ch) {
    // Each value is twice its channel 0 counterpart (0x22 and 0x44, 0x20 and 0x40, 0x08 and 0x10),
    // so the two results can be OR-ed into one word without clashing. Keep that pairing when
    // adding a content. Content 14 has no value here.
    const ULONG f = ch.flags;
    ULONG v = 0;
    if (f & channel_flags::kChained)
        v = 0x44;
    else if (f & Content(2))
        v = 0x40;
    else if (f & Content(3))
        v = 0x100;
    else if (f & Content(11))
        v = 0x400;
    else if (f & Content(0))
        v = 0x1000;
    else if (f & Content(13))
        v = 0x4000;
    else if (f & Content(1))
        v = 0x10000;
    return v | ((f & channel_flags::kRecordValid) ? 0x10 : 0);
}

// Decides whether the source reference words, 0x08C for channel 0 and 0x090 for channel 1, are
// written. Channel 0 can also qualify through the content 2 it receives from the audio side.
bool CarriesSourceRef(const OutputChannel& ch) {
    return (ch.flags & (channel_flags::kChained | Content(2) | Content(13))) != 0;
}

// Zero stands for "not chained", but it also comes out for a chained slot whose own create has not
// been answered yet, since firmwareHandle stays zero until CreateFinished stores it.
ULONG HandleOf(const StreamSlot* other) {
    return other ? other->firmwareHandle : 0;
}

// Clears what an earlier stream left in the endpoint records the create fills.
void ResetEndpoints(StreamSlot* slot) {
    // The parameter records and buffer sets are left as they were; cleared flags are what mark an
    // old record as not valid. Later steps rely on the defaults set here, for example a zero
    // rawPitch when the raw output needs no widening and kNoIndexRing for sides that get no ring.
    for (auto& port : slot->inputPorts) {
        port.flags = 0;
        port.chainedSlot = nullptr;
        port.linkCount = 0;
        port.pumpBusy = 0;
        port.pending = SlotNodeList{};
        port.inFlight = nullptr;
        port.indexRing = kNoIndexRing;
        port.slot = slot;
    }
    for (auto& ch : slot->outputChannels) {
        ch.flags = 0;
        ch.chainedSlot = nullptr;
        ch.linkCount = 0;
        ch.pumpBusy = 0;
        ch.pending = SlotNodeList{};
        ch.linkedPort = nullptr;
        ch.byteBalance = 0;
        ch.rawOptions = 0;
        ch.rawPitch = 0;
        ch.rawLines = 0;
        ch.rawFillBytes = 0;
        ch.indexRing = kNoIndexRing;
        ch.slot = slot;
    }
    slot->refCount = 0;
    slot->pendingUpdates = 0;
    slot->endOfStreamSeen = 0;
    slot->firmwareHandle = 0;
    slot->closeBlock = nullptr;
}

// Every failure after the slot was set up: links and resources back, the status set.
LONG FailCreate(ChipContext* c, StreamSlot* slot, HalCommandBlock* block, LONG status, MipsMessage* message) {
    // Serves failures at any stage: `message` is null until the create message was allocated, and
    // must be passed from then on so that it is released with the other resources. The slot itself
    // is not freed here, and clearing createMessage keeps the slot from pointing at a released
    // message.
    SlotLinksRelease(c, slot);
    SlotResourcesRelease(c, slot, message);
    slot->createMessage = nullptr;
    block->status = status;
    VEMBA_DEBUG("chip", "slot %u: create refused with status %d", slot->index, status);
    return kHalFailed;
}

// Takes the slot for a create and makes the checks every form starts with: 0, or the status to refuse with.
LONG StartCreate(StreamSlot* slot, HalCommandBlock* block, ULONG flags, ULONG madeBy,
                 ULONG outputBufferSize) {
    // This state is set before any check, because a refused check goes straight to FailCreate,
    // which must find no resource bits and no chained slots of an earlier stream. `state` is
    // assigned rather than OR-ed, so the side and output bits have to be added after this call.
    slot->createFlags = flags;
    slot->resources = 0;
    slot->createBlock = block;
    slot->state = madeBy;
    ResetEndpoints(slot);
    if (!(flags & cf::kAnySide)) {
        return HAL_STATUS_BAD_PARAM;
    }
    // The minimum applies to the size as the caller gave it. The creates later round it down to a
    // multiple of 16 for slot->bufferSize, so 1000 becomes 992, and an accepted size cannot fall
    // below 512.
    if (outputBufferSize < 512) {
        return HAL_STATUS_BUFFER_TOO_SMALL;
    }
    return 0;
}

// Posts a prepared create message; on a failed post the create fails as a whole.
LONG PostCreate(ChipContext* c, StreamSlot* slot, HalCommandBlock* block, MipsMessage* m,
                MipsMessageCallback done, StreamHandle* handleWord) {
    // Everything the completion needs travels in the message: the slot as context and the command
    // block as owner. These fields and the empty handle word are written before the post, since
    // the completion writes the real handle and a later store here could overwrite it.
    m->kind = MIPS_MSG_STREAM_CREATE;
    m->callback = done;
    m->context = slot;
    m->owner = block;
    *handleWord = kNoStreamHandle;
    if (MipsPost(c, m) != 0) {
        return FailCreate(c, slot, block, HAL_STATUS_FAILED, m);
    }
    return kHalPending;
}

// Payload words the three forms share, from the slot's endpoints.
void WriteEndpointWords(PayloadWriter& p, const StreamSlot* slot, ULONG createFlags, bool encoderExtras) {
    const OutputChannel& ch0 = slot->outputChannels[kOutputVideo];
    const OutputChannel& ch1 = slot->outputChannels[kOutputAudio];
    // Bits 0 and 8 of the create flags gate the two channels' output flags. A content marked on
    // channel 0 by the audio side is therefore not announced in this word when bit 0 is clear.
    ULONG out = (createFlags & Bit(20)) ? 0x01 : 0;
    if (createFlags & Bit(0)) {
        out |= Channel0Flags(ch0);
    }
    if (createFlags & Bit(8)) {
        out |= Channel1Flags(ch1);
    }
    if (encoderExtras && (slot->state & slot_state::kOutput2)) {
        out |= 0x20000;
    }
    p.Word(0x008, out);
    // The request carries the driver's own handle for the slot in this word. In the answer
    // CreateFinished reads the firmware's handle from the same offset.
    p.Word(0x080, SlotHandle(slot));
    p.Word(0x094, HandleOf(ch0.chainedSlot));
    p.Word(0x098, HandleOf(ch1.chainedSlot));
    p.Words(0x0A0, ch0.record);
    p.Words(0x12C, ch1.record);
    p.Set(0x2D8, ch0.buffers);
    p.Set(0x320, ch1.buffers);
    p.Set(0x368, slot->inputPorts[kInputVideo].buffers);
    p.Set(0x3B0, slot->inputPorts[kInputAudio].buffers);
    // The two extra channels exist for code 58 alone; the other creates pass false and leave these
    // sets unwritten.
    if (encoderExtras) {
        p.Set(0x3F8, slot->outputChannels[kOutputVbi].buffers);
        p.Set(0x4F4, slot->outputChannels[kOutputAux].buffers);
    }
}

// Payload words codes 58 and 15 write alike from the fields both blocks carry.
template <class CreateBlock>
void WriteEncoderWords(PayloadWriter& p, const StreamSlot* slot, ULONG flags, const CreateBlock& b) {
    // A template because the blocks of codes 58 and 15 are different types that share these field
    // names. A field used here must exist in both.
    if (flags & cf::kTimestampValid) {
        p.Word(0x010, b.initialTimestamp.low);
        p.Word(0x014, b.initialTimestamp.high);
    }
    p.Word(0x018, 0x80000002);
    const StreamSlot* videoFeed = slot->inputPorts[kInputVideo].chainedSlot;
    // With a chained video input the block's videoSource was a stream handle used to find the
    // feeding slot, so the firmware gets that slot's firmware handle instead. Without chaining the
    // caller's value is passed on unchanged.
    p.Word(0x02C, videoFeed ? videoFeed->firmwareHandle : b.videoSource);
    p.Word(0x038, RateControlCode(b.bitrateMode));
    p.Word(0x03C, b.videoBitrate);
    p.Word(0x040, b.frameRate);
    // Sizes above the limits are cut, not refused: 2048 by 1152 is sent as 1920 by 1088. For a raw
    // output of code 58 the width was already narrowed to at most 720 in the block before this
    // runs.
    p.Word(0x044, std::min<ULONG>(b.width, 1920));
    p.Word(0x048, std::min<ULONG>(b.height, 1088));
    p.Word(0x04C, 0);
    p.Word(0x054, b.audioInputRate);
    p.Word(0x068, b.audioFormat);
    p.Word(0x06C, b.audioBitrate);
    p.Word(0x070, b.audioSampleRate);
    p.Word(0x074, b.audioChannels);
    if (CarriesSourceRef(slot->outputChannels[kOutputVideo])) {
        p.Word(0x08C, b.videoSourceRef);
    }
    if (CarriesSourceRef(slot->outputChannels[kOutputAudio])) {
        p.Word(0x090, b.audioSourceRef);
    }
    p.Word(0x1BC, b.videoStandard);
    p.Word(0x440, b.peakBitrate);
    p.Word(0x444, b.muxRate);
    p.Word(0x448, OptionChoice(b.optionBits));
    // `first` requires the length to fit the array, so both callers must have refused lengths
    // above kUserDataMax before they get here.
    p.Bytes(0x44C, std::span(b.userData).first(b.userDataLength));
    p.Word(0x4CC, b.userDataLength);
    p.Word(0x4D0, b.audioOptions);
    p.Word(0x4D4, b.psFormat);
}

// Video and audio sides of codes 58 and 15: chained inputs and outputs, contents, state bits.
LONG BuildEncoderSides(ChipContext* c, StreamSlot* slot, ULONG flags, bool encoder, StreamHandle videoFeed,
                       StreamHandle audioFeed, bool audioFeedAllowed, StreamHandle chainedVideo,
                       StreamHandle chainedAudio) {
    // Returns 0 or the status to refuse with. Links made before a failure stay in place here; the
    // callers pass the status to FailCreate, which undoes them.
    InputPort& in0 = slot->inputPorts[kInputVideo];
    InputPort& in1 = slot->inputPorts[kInputAudio];
    OutputChannel& ch0 = slot->outputChannels[kOutputVideo];
    OutputChannel& ch1 = slot->outputChannels[kOutputAudio];
    if (flags & (cf::kVideo | cf::kVideoAlt)) {
        if (flags & cf::kVideoInputChained) {
            if (const LONG s = SlotLinkInput(c, slot, kInputVideo, videoFeed)) {
                return s;
            }
        }
        if (flags & cf::kVideoOutputChained) {
            // A chained output needs the matching kind flag, or the create is refused. In this
            // branch neither a content nor the kOutput0 bit is set here, unlike for an output of
            // the slot's own.
            if (!(flags & cf::kVideoKindB)) {
                return HAL_STATUS_BAD_PARAM;
            }
            if (const LONG s = SlotLinkOutput(c, slot, kOutputVideo, chainedVideo, cf::kVideoKindB)) {
                return s;
            }
        } else {
            slot->state |= slot_state::kOutput0;
            ch0.flags |= Content(Content0(flags, encoder));
        }
    }
    if (flags & (cf::kAudio | cf::kAudioAlt)) {
        // Code 58 passes false, so its bit 18 has no effect and its audio source goes to the
        // firmware as given. Code 15 links the feeding slot here.
        if (audioFeedAllowed && (flags & Bit(18))) {
            if (const LONG s = SlotLinkInput(c, slot, kInputAudio, audioFeed)) {
                return s;
            }
        }
        if (flags & cf::kAudioOutputChained) {
            if (!(flags & cf::kAudioKindB)) {
                return HAL_STATUS_BAD_PARAM;
            }
            if (const LONG s = SlotLinkOutput(c, slot, kOutputAudio, chainedAudio, cf::kAudioKindB)) {
                return s;
            }
        } else {
            const ULONG content = Content1(flags);
            slot->state |= slot_state::kOutput1;
            ch1.flags |= Content(content);
            // Content 2 on the audio side also marks channel 0. Because Channel0Flags tests
            // content 2 before 3, 11, 0, 13 and 1, this outranks the content the video side chose.
            if (content == 2) {
                ch0.flags |= Content(2);
            }
            // For code 58, audio content 11 also turns on output 0, even when no video side was
            // asked for.
            if (content == 11 && encoder) {
                ch0.flags |= Content(11);
                slot->state |= slot_state::kOutput0;
            }
        }
    }
    (void)in0;
    (void)in1;
    return 0;
}

}  // namespace

// --- Code 58
// ------------------------------------------------------------------------------------------------

LONG SlotCreate(ChipContext* c, StreamSlot* slot, HalCommandBlock* block, ULONG, HalMappingTable*) {
    auto* b = StreamBlockOf<StreamCreateBlock>(block);
    const ULONG flags = b->createFlags;
    if (const LONG s = StartCreate(slot, block, flags, slot_state::kMadeByCreate, b->outputBufferSize)) {
        return FailCreate(c, slot, block, s, nullptr);
    }
    // Unless bit 3 of miscFlags is set, a raw output must be at least 720 wide and 480 to 576
    // high: 720 by 576 passes, 704 by 480 is refused. Widths above 720 pass and are narrowed
    // further down.
    if ((flags & cf::kMainKindC) && !(b->miscFlags & Bit(3)) &&
        (b->width < 720 || b->height < 480 || b->height > 576)) {
        return FailCreate(c, slot, block, HAL_STATUS_BAD_PARAM, nullptr);
    }
    // The length must be checked before the payload is built, where it sizes a span over the fixed
    // userData array.
    if (b->userDataLength > kUserDataMax) {
        return FailCreate(c, slot, block, HAL_STATUS_BAD_PARAM, nullptr);
    }

    // Records: the video record feeds channel 0 and always the VBI and auxiliary channels.
    OutputChannel& ch0 = slot->outputChannels[kOutputVideo];
    OutputChannel& ch1 = slot->outputChannels[kOutputAudio];
    bool recordsOk = true;
    if ((flags & cf::kVideo) && !(flags & cf::kVideoOutputChained)) {
        recordsOk = TakeChannelRecord(b->videoParams, ch0);
    }
    // The VBI and auxiliary channels take the video record whether or not these outputs were
    // requested, and it counts as valid even with index -1. As a result an index above 7 in
    // videoParams refuses the create even when no video side is built.
    recordsOk = recordsOk && TakeChannelRecord(b->videoParams, slot->outputChannels[kOutputVbi], true);
    recordsOk = recordsOk && TakeChannelRecord(b->videoParams, slot->outputChannels[kOutputAux], true);
    if (recordsOk && (flags & cf::kAudio) && !(flags & cf::kAudioOutputChained)) {
        recordsOk = TakeChannelRecord(b->audioParams, ch1);
    }
    if (!recordsOk) {
        return FailCreate(c, slot, block, HAL_STATUS_BAD_PARAM, nullptr);
    }

    if (const LONG s = BuildEncoderSides(c, slot, flags, true, b->videoSource, 0, false,
                                         b->chainedVideoHandle, b->chainedAudioHandle)) {
        return FailCreate(c, slot, block, s, nullptr);
    }
    if (flags & cf::kVbiOutput) {
        slot->state |= slot_state::kOutput2;
        slot->outputChannels[kOutputVbi].flags |= Content(12);
    }
    if (flags & cf::kAuxOutput) {
        slot->state |= slot_state::kOutput3;
        slot->outputChannels[kOutputAux].flags |= Content(15);
    }
    if (flags & cf::kMainKindC) {
        // Raw output geometry: lines wider than the chip's 720 pixels are delivered at the reader's pitch.
        if (b->width > kRawWidth) {
            // The pitch is taken from the width before it is cut: a width of 768 gives a pitch of
            // 1536, and the block's width then becomes 720, which is also what the message sends.
            // At 720 or less the pitch keeps the zero from ResetEndpoints.
            ch0.rawPitch = 2 * b->width;
            b->width = kRawWidth;
        }
        ch0.rawLines = b->height;
        ch0.rawOptions = b->miscFlags;
    }

    if (!SlotLayout(c, slot)) {
        return FailCreate(c, slot, block, HAL_STATUS_NO_MEMORY, nullptr);
    }
    // From here on a failure has to hand `m` to FailCreate; the slot does not point at it until
    // createMessage is set after the attach.
    MipsMessage* m = MipsMessageAlloc(c, kCreatePayloadBytes);
    if (!m) {
        return FailCreate(c, slot, block, HAL_STATUS_NO_MEMORY, nullptr);
    }
    // The attach sizes raw input buffers from the slot's buffer size.
    slot->bufferSize = b->outputBufferSize & ~15u;
    if (slot->needsBuffers && SlotBuffersAttach(c, slot, kStreamKindCreate) != 0) {
        return FailCreate(c, slot, block, HAL_STATUS_NO_MEMORY, m);
    }
    slot->createMessage = m;

    const ULONG sentFlags = slot->createFlags;  // the attach cleared bit 3: channel 3 is not announced
    PayloadWriter p(m);
    p.Word(0x000, kStreamFormEncoder);
    p.Word(0x004, (slot->inputPorts[kInputVideo].flags & port_flags::kChained) ? 0x1 : 0);
    WriteEndpointWords(p, slot, sentFlags, true);
    // The option bits are gathered from three flag words of the block and written once, at 0x00C.
    ULONG options = (flags & Bit(21)) ? 0x20000 : 0;
    options |= (flags & Bit(28)) ? 0x100000 : 0;
    options |= (flags & Bit(29)) ? 0x200000 : 0;
    options |= (b->filterFlags & Bit(0)) ? 0x1 : 0;
    options |= (b->filterFlags & Bit(1)) ? 0x4 : 0;
    options |= (b->filterFlags & Bit(2)) ? 0x8 : 0;
    const ULONG misc = b->miscFlags;
    options |= (misc & Bit(0)) ? 0x2 : 0;
    options |= (misc & Bit(1)) ? 0x400000 : 0;
    options |= (misc & Bit(7)) ? 0x10000000 : 0;
    // Bit 8 is ignored when bit 3 is set: misc 0x100 gives 0x20000000, while 0x108 gives just
    // 0x1000000.
    options |= ((misc & Bit(8)) && !(misc & Bit(3))) ? 0x20000000 : 0;
    options |= (misc & Bit(3)) ? 0x1000000 : 0;
    // Bits 4, 5 and 6 exclude each other, the lowest one winning, so misc 0x70 sends 0x2000000
    // alone.
    if (misc & Bit(4)) {
        options |= 0x2000000;
    } else if (misc & Bit(5)) {
        options |= 0x4000000;
    } else if (misc & Bit(6)) {
        options |= 0x8000000;
    }
    p.Word(0x00C, options);
    WriteEncoderWords(p, slot, flags, *b);
    p.Word(0x05C, b->audioSource);
    // Code 15 sends its index ring numbers in these two words. Code 58 allocates no rings, so both
    // carry all ones.
    p.Word(0x078, 0xFFFFFFFF);
    p.Word(0x07C, 0xFFFFFFFF);
    p.Word(0x1B8, b->gopWord);
    p.Word(0x4D8, b->extra652 & 7);
    p.Word(0x4DC, b->extra656);
    p.Word(0x4E0, b->mpeg4Profile);
    p.Word(0x4E4, b->aspectRatio);
    p.Word(0x4E8, b->noiseFilter);
    if (b->filterFlags & Bit(1)) {
        p.Word(0x4EC, 0);
    }
    // Out-of-range values are folded, not refused: extra680 above 100 is sent as 0, either low bit
    // of extra684 becomes 3, and in extra688 bit 0 wins over bit 1, so 3 is sent as 1.
    p.Word(0x4F0, b->extra680 <= 100 ? b->extra680 : 0);
    p.Word(0x540, (b->extra684 & 3) ? 3 : 0);
    p.Word(0x544, (b->extra688 & 1) ? 1 : (b->extra688 & 2) ? 2 : 0);
    p.Word(0x548, b->extra692);
    // Asked once after the last write, so a payload that could not be filled is caught before
    // anything is posted.
    if (!p.Ok()) {
        return FailCreate(c, slot, block, HAL_STATUS_NO_MEMORY, m);
    }
    slot->firmwareHandle = 0;
    return PostCreate(c, slot, block, m, SlotCreateDone, &b->handle);
}

// --- Code 15
// ------------------------------------------------------------------------------------------------

LONG SlotCreateA(ChipContext* c, StreamSlot* slot, HalCommandBlock* block, ULONG, HalMappingTable*) {
    auto* b = StreamBlockOf<StreamCreateBlockA>(block);
    const ULONG flags = b->createFlags;
    if (const LONG s = StartCreate(slot, block, flags, slot_state::kMadeByCreateA, b->outputBufferSize)) {
        return FailCreate(c, slot, block, s, nullptr);
    }
    if (b->userDataLength > kUserDataMax) {
        return FailCreate(c, slot, block, HAL_STATUS_BAD_PARAM, nullptr);
    }
    const bool video = (flags & (cf::kVideo | cf::kVideoAlt)) != 0;
    const bool audio = (flags & (cf::kAudio | cf::kAudioAlt)) != 0;
    const bool videoFed = (flags & cf::kVideoInputChained) != 0;
    const bool audioFed = (flags & Bit(18)) != 0;
    bool recordsOk = true;
    // Records are taken just for endpoints the slot owns: a chained input or output is skipped,
    // and its index is not checked. `recordsOk` stops at the first refused record.
    if (video && !videoFed) {
        recordsOk = TakePortRecord(b->videoInputRecord, slot->inputPorts[kInputVideo], true);
    }
    if (recordsOk && audio && !audioFed) {
        recordsOk = TakePortRecord(b->audioInputRecord, slot->inputPorts[kInputAudio], true);
    }
    if (recordsOk && video && !(flags & cf::kVideoOutputChained)) {
        recordsOk = TakeChannelRecord(b->videoOutputRecord, slot->outputChannels[kOutputVideo]);
    }
    if (recordsOk && audio && !(flags & cf::kAudioOutputChained)) {
        recordsOk = TakeChannelRecord(b->audioOutputRecord, slot->outputChannels[kOutputAudio]);
    }
    if (!recordsOk) {
        return FailCreate(c, slot, block, HAL_STATUS_BAD_PARAM, nullptr);
    }
    if (const LONG s = BuildEncoderSides(c, slot, flags, false, b->videoSource, b->audioSource, true,
                                         b->chainedVideoHandle, b->chainedAudioHandle)) {
        return FailCreate(c, slot, block, s, nullptr);
    }
    if (!SlotLayout(c, slot)) {
        return FailCreate(c, slot, block, HAL_STATUS_NO_MEMORY, nullptr);
    }
    MipsMessage* m = MipsMessageAlloc(c, kCreatePayloadBytes);
    if (!m) {
        return FailCreate(c, slot, block, HAL_STATUS_NO_MEMORY, nullptr);
    }
    // Each built side whose input is its own reports through an index ring.
    const SlotResourceHooks& hooks = SlotResources(c);
    (void)hooks;
    // The side number doubles as the output channel index, 0 for video and 1 for audio. Sides that
    // are not built or are fed by another slot keep kNoIndexRing.
    for (ULONG side = 0; side < 2; ++side) {
        const bool built = side == 0 ? video : audio;
        const bool fed = side == 0 ? videoFed : audioFed;
        if (!built || fed) {
            continue;
        }
        const ULONG ring = IndexRingAlloc(c);
        // Ring numbers run from 0 to 15; anything higher means that none was free.
        if (ring >= 16) {
            return FailCreate(c, slot, block, HAL_STATUS_NONE_FREE, m);
        }
        // The ring is noted in the channel and in `resources` at once, so if the second side finds
        // none free, FailCreate already has the first side's ring on record.
        slot->outputChannels[side].indexRing = static_cast<LONG>(ring);
        slot->resources |= side == 0 ? kResourceIndexRing0 : kResourceIndexRing1;
    }
    slot->bufferSize = b->outputBufferSize & ~15u;
    if (slot->needsBuffers && SlotBuffersAttach(c, slot, kStreamKindCreateA) != 0) {
        return FailCreate(c, slot, block, HAL_STATUS_NO_MEMORY, m);
    }
    slot->createMessage = m;

    const OutputChannel& ch0 = slot->outputChannels[kOutputVideo];
    const OutputChannel& ch1 = slot->outputChannels[kOutputAudio];
    PayloadWriter p(m);
    p.Word(0x000, kStreamFormIndexRing);
    ULONG in = (slot->inputPorts[kInputVideo].flags & port_flags::kChained) ? 0x1 : 0;
    in |= (slot->inputPorts[kInputAudio].flags & port_flags::kChained) ? 0x2 : 0;
    p.Word(0x004, in);
    // Must run before the two Set calls below, which write offsets 0x2D8 and 0x320 again with an
    // explicit size. In the other order the sizes would be lost.
    WriteEndpointWords(p, slot, flags, false);
    // The buffer sizes of code 15 are the block's output buffer size.
    p.Set(0x2D8, ch0.buffers, b->outputBufferSize);
    p.Set(0x320, ch1.buffers, b->outputBufferSize);
    ULONG options = (flags & Bit(21)) ? 0x20000 : 0;
    options |= (b->extra728 & Bit(2)) ? 0x800000 : 0;
    p.Word(0x00C, options);
    WriteEncoderWords(p, slot, flags, *b);
    p.Word(0x030, b->videoSourceWord132);
    p.Word(0x034, b->videoSourceRef);
    const StreamSlot* audioFeed = slot->inputPorts[kInputAudio].chainedSlot;
    // Same choice as for the video source in WriteEncoderWords: the feeding slot's firmware handle
    // when chained, otherwise the caller's value.
    p.Word(0x05C, audioFeed ? audioFeed->firmwareHandle : b->audioSource);
    p.Word(0x060, b->audioSourceWord172);
    p.Word(0x064, b->audioSourceRef);
    // A side without a ring of its own sends kNoIndexRing here.
    p.Word(0x078, static_cast<ULONG>(ch0.indexRing));
    p.Word(0x07C, static_cast<ULONG>(ch1.indexRing));
    p.Word(0x4D8, b->extra716 & 7);
    p.Word(0x4DC, b->extra720);
    p.Word(0x53C, b->extra724);
    p.Word(0x548, b->extra732);
    if (!p.Ok()) {
        return FailCreate(c, slot, block, HAL_STATUS_NO_MEMORY, m);
    }
    slot->firmwareHandle = 0;
    return PostCreate(c, slot, block, m, SlotCreateDone, &b->handle);
}

// --- Code 16
// ------------------------------------------------------------------------------------------------

LONG SlotCreateRouted(ChipContext* c, StreamSlot* slot, HalCommandBlock* block, ULONG) {
    auto* b = StreamBlockOf<StreamRoutedCreateBlock>(block);
    const ULONG flags = b->routeFlags;
    // The raw conversion state is stored before StartCreate, which does not touch these fields,
    // and the running positions restart at zero for the new stream.
    slot->rawWidth = b->inWidth;
    slot->rawHeight = b->inHeight;
    slot->rawPixelOrder = b->videoInVariant;
    slot->rawLineIndex = slot->rawInLength = slot->rawConsumed = slot->rawProduced = 0;
    if (const LONG s = StartCreate(slot, block, flags, slot_state::kMadeByRouted, b->outputBufferSize)) {
        return FailCreate(c, slot, block, s, nullptr);
    }
    // extra968 is the length used for the userData span further down, so it is bounded here first.
    if (b->extra968 > kUserDataMax) {
        return FailCreate(c, slot, block, HAL_STATUS_BAD_PARAM, nullptr);
    }
    // The raw conversion knows lines of 720 pixels only; other widths would be converted wrongly.
    if ((flags & rf::kVideo) && (flags & rf::kRawVideoInput) && b->inWidth != kRawWidth) {
        return FailCreate(c, slot, block, HAL_STATUS_BAD_PARAM, nullptr);
    }
    // Allocated ahead of the links, unlike in the other two creates, so each failure from here on
    // has to pass `m` along.
    MipsMessage* m = MipsMessageAlloc(c, kCreatePayloadBytes);
    if (!m) {
        return FailCreate(c, slot, block, HAL_STATUS_NO_MEMORY, nullptr);
    }
    InputPort& in0 = slot->inputPorts[kInputVideo];
    InputPort& in1 = slot->inputPorts[kInputAudio];
    OutputChannel& ch0 = slot->outputChannels[kOutputVideo];
    OutputChannel& ch1 = slot->outputChannels[kOutputAudio];
    ULONG videoKind = 0;
    ULONG audioKind = 0;
    if (flags & rf::kVideo) {
        if (flags & rf::kVideoInputChained) {
            if (const LONG s = SlotLinkInput(c, slot, kInputVideo, b->videoInputHandle)) {
                return FailCreate(c, slot, block, s, m);
            }
            videoKind = 2;
        } else {
            // Format 1 is sent as kind 1; formats 2, 4, 6 and 7 are all sent as kind 2, the same
            // as a chained input. Other formats refuse the create. The kind stays 0 when the
            // stream has no video.
            switch (b->videoInFormat) {
                case 1:
                    videoKind = 1;
                    break;
                case 2:
                case 4:
                case 6:
                case 7:
                    videoKind = 2;
                    break;
                default:
                    return FailCreate(c, slot, block, HAL_STATUS_BAD_PARAM, m);
            }
            slot->state |= slot_state::kInput0;
        }
        if (flags & rf::kVideoOutputChained) {
            // Passes 0 where codes 58 and 15 pass a kind flag, and no kind flag is demanded from
            // the caller first.
            if (const LONG s = SlotLinkOutput(c, slot, kOutputVideo, b->chainedVideoHandle, 0)) {
                return FailCreate(c, slot, block, s, m);
            }
        } else {
            slot->state |= slot_state::kOutput0;
            ch0.flags |= Content(Content0(flags, false));
        }
    }
    if (flags & rf::kAudio) {
        if (flags & rf::kAudioInputChained) {
            if (const LONG s = SlotLinkInput(c, slot, kInputAudio, b->audioInputHandle)) {
                return FailCreate(c, slot, block, s, m);
            }
            audioKind = 2;
        } else {
            // Audio formats are sent as they are, so just 2, 4 and 5 get through; a chained input
            // counts as 2.
            if (b->audioInFormat != 2 && b->audioInFormat != 4 && b->audioInFormat != 5) {
                return FailCreate(c, slot, block, HAL_STATUS_BAD_PARAM, m);
            }
            audioKind = b->audioInFormat;
            slot->state |= slot_state::kInput1;
        }
        if (flags & rf::kAudioOutputChained) {
            if (const LONG s = SlotLinkOutput(c, slot, kOutputAudio, b->chainedAudioHandle, 0)) {
                return FailCreate(c, slot, block, s, m);
            }
        } else {
            const ULONG content = Content1(flags);
            slot->state |= slot_state::kOutput1;
            ch1.flags |= Content(content);
            // Content 2 spreads to channel 0 as in BuildEncoderSides, but content 11 does not:
            // that step belongs to code 58.
            if (content == 2) {
                ch0.flags |= Content(2);
            }
        }
    }
    if (!SlotLayout(c, slot)) {
        return FailCreate(c, slot, block, HAL_STATUS_NO_MEMORY, m);
    }
    bool recordsOk = true;
    // The state bits set above select which records are read, so a record for an absent side is
    // neither checked nor copied. These ports take indexes 0 to 7.
    if (slot->state & slot_state::kInput0) {
        recordsOk = TakePortRecord(b->params1, in0);
    }
    if (recordsOk && (slot->state & slot_state::kInput1)) {
        recordsOk = TakePortRecord(b->params2, in1);
    }
    if (recordsOk && (slot->state & slot_state::kOutput0)) {
        recordsOk = TakeChannelRecord(b->params3, ch0);
    }
    if (recordsOk && (slot->state & slot_state::kOutput1)) {
        recordsOk = TakeChannelRecord(b->params4, ch1);
    }
    if (!recordsOk) {
        return FailCreate(c, slot, block, HAL_STATUS_BAD_PARAM, m);
    }
    slot->bufferSize = b->outputBufferSize & ~15u;
    if (slot->needsBuffers && SlotBuffersAttach(c, slot, kStreamKindRouted) != 0) {
        return FailCreate(c, slot, block, HAL_STATUS_NO_MEMORY, m);
    }
    in0.indexRing = kNoIndexRing;
    in1.indexRing = kNoIndexRing;
    // Pairs each output with the input port it is made from. ResetEndpoints cleared these
    // pointers, and of the three creates this one alone sets them.
    ch0.linkedPort = &in0;
    ch1.linkedPort = &in1;
    slot->createMessage = m;

    PayloadWriter p(m);
    // Either dimension alone selects the large form: 720 by 576 is sent as form 2, 720 by 577 and
    // 1280 by 720 as form 3.
    p.Word(0x000, (b->inWidth <= 720 && b->inHeight <= 576) ? kStreamFormRouted : kStreamFormRoutedLarge);
    ULONG in = (in0.flags & port_flags::kChained) ? 0x1 : 0;
    in |= (in1.flags & port_flags::kChained) ? 0x2 : 0;
    in |= (in0.flags & port_flags::kRecordValid) ? 0x4 : 0;
    in |= (in1.flags & port_flags::kRecordValid) ? 0x8 : 0;
    // At most one of the three input form bits is sent, with kInput24 tested first and the raw
    // input last.
    if (flags & rf::kInput24) {
        in |= 0x40;
    } else if (flags & rf::kInput27) {
        in |= 0x80;
    } else if (flags & rf::kRawVideoInput) {
        in |= 0x100;
    }
    in |= (flags & rf::kAudioInput) ? 0x200 : 0;
    p.Word(0x004, in);
    WriteEndpointWords(p, slot, flags, false);
    ULONG options = (flags & Bit(21)) ? 0x20000 : 0;
    options |= (b->videoInFlags & Bit(2)) ? 0x800000 : 0;
    p.Word(0x00C, options);
    if (flags & rf::kTimestampValid) {
        p.Word(0x010, b->initialTimestamp.low);
        p.Word(0x014, b->initialTimestamp.high);
    }
    p.Word(0x018, videoKind);
    p.Word(0x01C, b->extra132);
    p.Word(0x020, b->inFrameRate);
    p.Word(0x024, b->inWidth);
    p.Word(0x028, b->inHeight);
    // An input of the slot's own gives 0 here; there is no fallback to a source field as in the
    // encoder creates.
    p.Word(0x02C, HandleOf(in0.chainedSlot));
    p.Word(0x030, b->videoInRef);
    p.Word(0x038, RateControlCode(b->videoOutMode));
    p.Word(0x03C, b->videoBitrate);
    p.Word(0x040, b->frameRate);
    p.Word(0x044, std::min<ULONG>(b->width, 1920));
    p.Word(0x048, std::min<ULONG>(b->height, 1088));
    p.Word(0x04C, audioKind);
    // With kAudioInput set, this word carries the sample rate capped at 0x1200 (4608), so 48000 is
    // sent as 4608, while the next word keeps the full rate. Otherwise it carries the input bit
    // rate.
    p.Word(0x050, (flags & rf::kAudioInput) ? std::min<ULONG>(b->inAudioRate, 0x1200) : b->inAudioBitrate);
    p.Word(0x054, b->inAudioRate);
    p.Word(0x058, b->inAudioChannels);
    p.Word(0x05C, HandleOf(in1.chainedSlot));
    p.Word(0x060, b->audioInRef);
    p.Word(0x068, b->audioOutFormat);
    p.Word(0x06C, b->audioBitrate);
    p.Word(0x070, b->audioSampleRate);
    p.Word(0x074, b->audioChannels);
    p.Word(0x078, 0xFFFFFFFF);
    p.Word(0x07C, 0xFFFFFFFF);
    if (CarriesSourceRef(ch0)) {
        p.Word(0x08C, b->videoSourceRef);
    }
    if (CarriesSourceRef(ch1)) {
        p.Word(0x090, b->audioSourceRef);
    }
    // Only a raw input exactly 576 lines high gives 8; a raw input of 480 lines, or any other
    // input form, gives 3.
    p.Word(0x1BC, ((flags & rf::kRawVideoInput) && b->inHeight == 576) ? 8 : 3);
    p.Words(0x1C0, in0.record);
    p.Words(0x24C, in1.record);
    p.Word(0x440, b->peakBitrate);
    p.Word(0x444, b->muxRate);
    p.Word(0x448, OptionChoice(b->extra836));
    p.Bytes(0x44C, std::span(b->userData).first(b->extra968));
    p.Word(0x4CC, b->extra968);
    p.Word(0x4D0, b->audioOptions);
    p.Word(0x4D4, b->psFormat);
    p.Word(0x4D8, b->extra980 & 7);
    p.Word(0x4DC, b->extra984);
    p.Word(0x548, b->extra996);
    if (!p.Ok()) {
        return FailCreate(c, slot, block, HAL_STATUS_NO_MEMORY, m);
    }
    slot->firmwareHandle = 0;
    return PostCreate(c, slot, block, m, SlotCreateRoutedDone, &b->handle);
}

// --- Completions
// --------------------------------------------------------------------------------------------

namespace {

// Finishes a posted create for all three codes. On success the slot and its message stay in place
// and the caller receives the handle. On refusal the slot is freed here, because the command was
// already answered as pending.
void CreateFinished(ChipContext* c, MipsMessage* m) {
    auto* slot = static_cast<StreamSlot*>(m->context);
    // Block and handle word are fetched first, since the refusal path gives the message to
    // SlotResourcesRelease and must not read it afterwards.
    HalCommandBlock* block = m->owner;
    StreamHandle* handleWord = &StreamBlockOf<StreamCloseBlock>(block)->handle;  // word 120 of every form
    LONG status = HAL_STATUS_FAILED;
    if (m->status == kMipsStatusAnswered) {
        ULONG firmwareHandle = 0;
        MipsPayloadRead(m, 0x080, &firmwareHandle);
        InterlockedIncrement(&c->requests.inFlight[kInFlightSlots]);
        {
            // The lock covers just the store of the firmware handle and is let go before
            // SlotActivate is called.
            SlotLockHold hold(c, slot);
            slot->firmwareHandle = firmwareHandle;
        }
        // Active before the caller can see the handle.
        SlotActivate(c, slot);
        *handleWord = SlotHandle(slot);
        status = HAL_STATUS_DONE;
    } else {
        VEMBA_DEBUG("chip", "slot %u: firmware refused the create (status %u)", slot->index, m->status);
        // Links and resources go back before SlotFree, because a freed slot may be taken by
        // another create, which would reset the very fields the release works from.
        SlotLinksRelease(c, slot);
        SlotResourcesRelease(c, slot, m);
        slot->createMessage = nullptr;
        SlotFree(c, slot);
        *handleWord = kNoStreamHandle;
    }
    // Comes last on both paths: the handle word must be final before the block is completed and
    // its caller can read it.
    HalCompleteWithStatus(c, block, status);
}

}  // namespace

void SlotCreateDone(ChipContext* c, MipsMessage* m, ULONG, ULONG) {
    CreateFinished(c, m);
}

void SlotCreateRoutedDone(ChipContext* c, MipsMessage* m, ULONG, ULONG) {
    CreateFinished(c, m);
}

}  // namespace chip
