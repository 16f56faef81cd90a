// Stream update (code 18): parameter changes of a running slot, sent to the firmware in an update message.
#include "driver/chip/core/hal_dispatch.h"
#include "driver/chip/stream/slot_control.h"
#include "driver/chip/stream/slot_payload.h"
#include "driver/chip/stream/stream_flags.h"

namespace chip {
namespace {

namespace um = update_mask;

// The shift is defined for n from 0 to 31 only.
constexpr ULONG Bit(ULONG n) {
    return 1u << n;
}

// Rate records (six words) of the input ports: first word -1 clears the record.
void TakeRateRecord(InputPort& port, const RateRecord& record) {
    // Clearing drops only the valid flag. The old words stay in the record and no change is
    // marked.
    if (record[0] == 0xFFFFFFFF) {
        port.flags &= ~port_flags::kRecordValid;
        return;
    }
    // The port's record is longer than the six words copied in, so it is zeroed first; otherwise
    // the tail of an earlier full record would survive behind them.
    port.record.fill(0);
    std::copy(record.begin(), record.end(), port.record.begin());
    port.flags |= port_flags::kRecordValid | port_flags::kRecordChanged;
}

// Records of an output channel (update masks 0x4000 and 0x8000). `kindB` is create flag 6 (video) or 14
// (audio). A record that is not kept as the channel's own goes into the channel's record too: the second
// engine's 60-byte parameter block cannot hold a 140-byte record.
void TakeChannelRecord(OutputChannel& ch, const ParamRecord& record, bool kindB, bool audio) {
    // A first word of -1 means "no record". The words are still copied, except for audio without
    // kindB, and the valid flag goes only without kindB. With kindB the flag is never touched
    // here, and a real record replaces the words only if the flag is already set.
    const bool none = record[0] == 0xFFFFFFFF;
    if (none) {
        if (!audio || kindB) {
            std::copy(record.begin(), record.end(), ch.record.begin());
        }
        if (!kindB) {
            ch.flags &= ~channel_flags::kRecordValid;
        }
    } else if (kindB) {
        if (ch.flags & channel_flags::kRecordValid) {
            std::copy(record.begin(), record.end(), ch.record.begin());
        }
    } else {
        std::copy(record.begin(), record.end(), ch.record.begin());
        ch.flags |= channel_flags::kRecordValid;
    }
    ch.flags |= channel_flags::kRecordChanged;
}

}  // namespace

// Checks and stores the changes under the slot lock, then builds and posts the message without it.
// Until the post succeeds, each exit frees the message here; afterwards SlotUpdateDone owns both
// message and block. StrmCmdUpdate's Report turns every failure status set here into
// HAL_STATUS_FAILED.
LONG SlotUpdate(ChipContext* c, HalCommandBlock* block, ULONG) {
    auto* b = StreamBlockOf<StreamUpdateBlock>(block);
    MipsMessage* m = MipsMessageAlloc(c, kUpdatePayloadBytes);
    if (!m) {
        block->status = HAL_STATUS_NO_MEMORY;
        return kHalFailed;
    }
    KIRQL saved;
    StreamSlot* slot = SlotLockIfValid(c, b->handle, &saved);
    if (!slot) {
        MipsMessageFree(c, m);
        block->status = HAL_STATUS_BAD_STREAM;
        return kHalFailed;
    }
    const ULONG mask = b->changeMask;
    // Usable only while the slot lock is held, since it releases it with the saved level.
    const auto refuse = [&](LONG status) {
        SlotUnlock(c, slot, saved);
        MipsMessageFree(c, m);
        block->status = status;
        return kHalFailed;
    };
    if (mask & um::kOutputBufferSize) {
        if (b->outputBufferSize < 512) {
            return refuse(HAL_STATUS_BUFFER_TOO_SMALL);
        }
        // Rounds down to a multiple of 16: 1000 becomes 992, and the minimum of 512 stays 512.
        slot->bufferSize = b->outputBufferSize & ~15u;
    }
    // The length later sizes the span taken from userData, and the payload has 128 bytes between
    // the data at 0x260 and the length word at 0x2E0.
    if ((mask & um::kOptionsAndUserData) && b->userDataLength > kUserDataMax) {
        return refuse(HAL_STATUS_BAD_PARAM);
    }
    InputPort& in0 = slot->inputPorts[kInputVideo];
    InputPort& in1 = slot->inputPorts[kInputAudio];
    OutputChannel& ch0 = slot->outputChannels[kOutputVideo];
    OutputChannel& ch1 = slot->outputChannels[kOutputAudio];
    if (mask & um::kVideoRateRecord) {
        TakeRateRecord(in0, b->videoRateRecord);
    }
    if (mask & um::kAudioRateRecord) {
        TakeRateRecord(in1, b->audioRateRecord);
    }
    // This runs after the rate record because both write in0.record: when both mask bits are set,
    // the full parameters win.
    if ((mask & um::kVideoParams) && (slot->state & slot_state::kInput0)) {
        std::copy(b->videoParams.begin(), b->videoParams.end(), in0.record.begin());
        in0.flags = (b->videoParams[0] != 0xFFFFFFFF) ? in0.flags | port_flags::kRecordValid
                                                      : in0.flags & ~port_flags::kRecordValid;
        in0.flags |= port_flags::kRecordChanged;
    }
    if ((mask & um::kAudioParams) && (slot->state & slot_state::kInput1)) {
        std::copy(b->audioParams.begin(), b->audioParams.end(), in1.record.begin());
        in1.flags = (b->audioParams[0] != 0xFFFFFFFF) ? in1.flags | port_flags::kRecordValid
                                                      : in1.flags & ~port_flags::kRecordValid;
        in1.flags |= port_flags::kRecordChanged;
    }
    if ((mask & um::kVideoParams2) && (slot->state & slot_state::kOutput0)) {
        TakeChannelRecord(ch0, b->videoParams2, (slot->createFlags & Bit(6)) != 0, false);
    }
    if ((mask & um::kAudioParams2) && (slot->state & slot_state::kOutput1)) {
        TakeChannelRecord(ch1, b->audioParams2, (slot->createFlags & Bit(14)) != 0, true);
    }
    if (!(mask & kUpdateSentChanges)) {
        // Only the slot changed; nothing for the firmware.
        SlotUnlock(c, slot, saved);
        MipsMessageFree(c, m);
        block->status = HAL_STATUS_DONE;
        return kHalFinished;
    }
    // Counted before the post, since the answer may arrive at once and SlotUpdateDone takes the
    // count down again.
    ++slot->pendingUpdates;
    const ULONG firmwareHandle = slot->firmwareHandle;
    // Copied under the lock so that the payload, built after the unlock, cannot mix in words of a
    // concurrent update. The order matches the payload offsets 0x024, 0x0B0, 0x13C and 0x1C8, each
    // 140 bytes apart.
    const auto records = std::array{ch0.record, ch1.record, in0.record, in1.record};
    SlotUnlock(c, slot, saved);

    PayloadWriter p(m);
    ULONG changes = 0;
    // The message numbers its change bits differently from the block's mask, so both are passed:
    // kAudioBitrate is 0x20 in the mask but 0x10 in the message.
    const auto value = [&](ULONG maskBit, ULONG offset, ULONG v, ULONG change) {
        if (mask & maskBit) {
            p.Word(offset, v);
            changes |= change;
        }
    };
    p.Word(0x000, firmwareHandle);
    value(um::kVideoBitrate, 0x008, b->videoBitrate, 0x1);
    value(um::kFrameRate, 0x00C, b->frameRate, 0x2);
    value(um::kWidth, 0x010, b->width, 0x4);
    value(um::kHeight, 0x014, b->height, 0x8);
    value(um::kAudioBitrate, 0x018, b->audioBitrate, 0x10);
    value(um::kAudioSampleRate, 0x01C, b->audioSampleRate, 0x20);
    value(um::kAudioChannels, 0x020, b->audioChannels, 0x40);
    if (mask & um::kVideoParams2) {
        p.Words(0x024, records[0]);
        changes |= 0x80;
    }
    if (mask & um::kAudioParams2) {
        p.Words(0x0B0, records[1]);
        changes |= 0x100;
    }
    if (mask & um::kVideoParams) {
        p.Words(0x13C, records[2]);
        changes |= 0x200;
    }
    if (mask & um::kAudioParams) {
        p.Words(0x1C8, records[3]);
        changes |= 0x400;
    }
    value(um::kPeakBitrate, 0x254, b->peakBitrate, 0x800);
    value(um::kMuxRate, 0x258, b->muxRate, 0x1000);
    if (mask & um::kOptionsAndUserData) {
        p.Word(0x25C, OptionChoice(b->optionBits));
        p.Bytes(0x260, std::span(b->userData).first(b->userDataLength));
        p.Word(0x2E0, b->userDataLength);
        changes |= 0x2000;
    }
    if (mask & um::kTranscodeOption) {
        p.Word(0x2E4, FirstOf(b->transcodeOption, {Bit(1), Bit(0)}) |
                          FirstOf(b->transcodeOption, {Bit(3), Bit(4), Bit(5)}));
        changes |= 0x4000;
    }
    // The update StrmStop prepares, with only kStop set and stopFlags 1, puts 1 here and change
    // bit 0x8000.
    value(um::kStop, 0x2E8, b->stopFlags & 1, 0x8000);
    // These two words go out with every message and have no change bit of their own.
    p.Word(0x2EC, b->aspectRatio);
    p.Word(0x2F0, b->noiseFilter);
    if (mask & um::kVideoOptionGroup) {
        const ULONG sub = b->videoSubMask;
        // The sub mask is renumbered and result bit 0x4 is never set: 0x14 becomes 0x28, and its
        // 0x10 also sends the bitrate mode at 0x300.
        ULONG v = (sub & 0x1) ? 0x1 : 0;
        v |= (sub & 0x2) ? 0x2 : 0;
        v |= (sub & 0x4) ? 0x8 : 0;
        v |= (sub & 0x8) ? 0x10 : 0;
        v |= (sub & 0x10) ? 0x20 : 0;
        p.Word(0x2F4, v);
        if (sub & 0x10) {
            p.Word(0x300, RateControlCode(b->bitrateMode));
        }
        changes |= 0x10000;
    }
    if (mask & um::kExtra948) {
        p.Word(0x2F8, b->extra948[0]);
        p.Word(0x2FC, b->extra948[1]);
        changes |= 0x80000;
    }
    value(um::kExtra960, 0x308, b->extra960, 0x100000);
    p.Word(0x30C, b->dataServiceKind);
    if (mask & (um::kDataService1 | um::kDataService2 | um::kDataService3)) {
        // The lowest-numbered service wins when several bits are set: kDataService2 with
        // kDataService3 gives 1.
        p.Word(0x318, (mask & um::kDataService1) ? 0 : (mask & um::kDataService2) ? 1 : 2);
        changes |= 0x20000;
    }
    if (mask & um::kDataServiceOff) {
        changes |= 0x40000;
    }
    value(um::kAudioInputRate, 0x31C, b->audioInputRate, 0x2000000);
    // Written last because the bits are collected along the way.
    p.Word(0x004, changes);

    m->kind = MIPS_MSG_STREAM_UPDATE;
    m->callback = SlotUpdateDone;
    m->context = slot;
    m->owner = block;
    // A payload that is not Ok is never posted. No callback is counted on after a failure, so the
    // pending count and the message are given back here.
    if (!p.Ok() || MipsPost(c, m) != 0) {
        {
            SlotLockHold hold(c, slot);
            --slot->pendingUpdates;
        }
        MipsMessageFree(c, m);
        block->status = HAL_STATUS_FAILED;
        return kHalFailed;
    }
    // The callback may already have completed the block, so it must not be touched after a
    // successful post.
    return kHalPending;
}

// Uses SlotLock on the bare pointer, because SlotLockIfValid with its default check would refuse a
// slot that is closing.
void SlotUpdateDone(ChipContext* c, MipsMessage* m, ULONG, ULONG) {
    auto* slot = static_cast<StreamSlot*>(m->context);
    HalCommandBlock* block = m->owner;
    const LONG status = m->status == kMipsStatusAnswered ? HAL_STATUS_DONE : HAL_STATUS_FAILED;
    // Owner and status were read above because the message is gone after this.
    MipsMessageFree(c, m);
    KIRQL saved;
    SlotLock(c, slot, &saved);
    if (slot->pendingUpdates > 0) {
        --slot->pendingUpdates;
    }
    // A close that the firmware confirmed while this update was out waits for it: finish it now.
    if (slot->state & slot_state::kClosed) {
        // The saved level is handed over with the held lock, so this path does not unlock here.
        SlotCloseFinish(c, slot, saved);
    } else {
        SlotUnlock(c, slot, saved);
    }
    // Completed only after the lock is dropped. Report passed the pending answer through
    // unchanged, so this status is the final one.
    HalCompleteWithStatus(c, block, status);
}

}  // namespace chip
