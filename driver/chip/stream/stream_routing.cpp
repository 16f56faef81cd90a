// The routed form of a stream: a StreamRouting applied to a stopped stream object, and the routed create
// block built from it at stream start.
#include <algorithm>
#include <cstring>

#include "driver/chip/core/hal_commands.h"
#include "driver/chip/stream/stream_object.h"

namespace chip {

namespace {

constexpr ULONG kMediaVideo = 1;
constexpr ULONG kMediaAudio = 2;
constexpr ULONG kTimestampGiven = 2;

// Default shape of a routed stream's inputs.
constexpr ULONG kInFrameRate = 30;
constexpr ULONG kInWidth = 720;
constexpr ULONG kInHeight = 480;
constexpr ULONG kInAudioRate = 48000;
constexpr ULONG kInAudioBitrate = 224000;
constexpr ULONG kInAudioChannels = 2;

// What a valid routing gives, before anything is written.
struct RoutingWords {
    ULONG routeFlags = 0;
    const StreamRoutingEntry* video = nullptr;
    const StreamRoutingEntry* audio = nullptr;
    ULONG videoInFlags = 0;
    bool timestampGiven = false;
    ULONGLONG initialTimestamp = 0;
};

// Checks the routing and collects its words; false for any value outside the accepted set.
bool CollectRouting(const StreamRouting& routing, RoutingWords* out) {
    RoutingWords w;
    // State and mode count from 1 and index the bit tables below, so 0 is refused before the
    // subtraction can wrap.
    if (routing.state < 1 || routing.state > route_flags::kStateBits.size() || routing.mode < 1 ||
        routing.mode > route_flags::kModeBits.size()) {
        return false;
    }
    w.routeFlags = route_flags::kStateBits[routing.state - 1] | route_flags::kModeBits[routing.mode - 1];
    // A count above the size of the entry array is cut to that size, not refused.
    const ULONG entries = std::min<ULONG>(routing.entryCount, routing.entries.size());
    for (ULONG i = 0; i < entries; ++i) {
        const StreamRoutingEntry& e = routing.entries[i];
        if (e.kind == 0) {
            continue;
        }
        if (e.kind != 1 && e.kind != 2) {
            return false;
        }
        if (e.media == kMediaVideo) {
            // One entry per medium: a second video entry refuses the whole routing, even if one is
            // of kind 1 and the other of kind 2.
            if (w.video) {
                return false;
            }
            w.video = &e;
            w.routeFlags |= route_flags::kVideo;
            if (e.kind == 1 && (e.entryFlags & 1)) {
                w.videoInFlags = 4;
            }
        } else if (e.media == kMediaAudio) {
            if (w.audio) {
                return false;
            }
            w.audio = &e;
            w.routeFlags |= route_flags::kAudio;
        } else {
            return false;
        }
        // There is one timestamp for the whole stream, so if both a video and an audio entry of
        // kind 1 give one, the later entry in the array wins.
        if (e.kind == 1 && e.timestampMode == kTimestampGiven) {
            w.routeFlags |= route_flags::kTimestampValid;
            w.timestampGiven = true;
            w.initialTimestamp = e.initialTimestamp.Get();
        }
    }
    if (!w.video && !w.audio) {
        return false;
    }
    // The state and mode bits were taken from the tables without regard to the media present;
    // those that belong to an absent medium are dropped here.
    if (!w.video) {
        w.routeFlags &= ~route_flags::kVideoOnlyBits;
    }
    if (!w.audio) {
        w.routeFlags &= ~route_flags::kAudioOnlyBits;
    }
    w.routeFlags |= route_flags::kStarted;
    *out = w;
    return true;
}

}  // namespace

// Checks the routing in full before looking up the object, so a bad one changes nothing. The
// stream must have no handle yet, since the routed block is only used when the stream is created.
NTSTATUS StrmSetRouting(ChipContext* c, const StreamRouting* routing, ULONG key) {
    RoutingWords w;
    if (!routing || !CollectRouting(*routing, &w)) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamObjectRef ref = StreamLookupOrCreate(c, key);
    if (!ref) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamObject* o = ref.Get();
    StreamControlGuard control(o);
    if (o->closed || StreamHandleOf(o) != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    StreamRoutedCreateBlock& rb = o->routed;
    // Clears everything from routeFlags to the end, so no value of an earlier routing survives for
    // a medium this one leaves out. The fields in front of routeFlags stay; the header is
    // rewritten by StreamRoutedBlockBuild.
    std::memset(reinterpret_cast<UCHAR*>(&rb) + offsetof(StreamRoutedCreateBlock, routeFlags), 0,
                sizeof rb - offsetof(StreamRoutedCreateBlock, routeFlags));
    rb.routeFlags = w.routeFlags;
    o->routingVideoOutMode = 0;
    o->routingAudioOutFormat = 0;
    // The source references go into the plain create block because StreamRoutedBlockBuild copies
    // them from there; an absent medium keeps 0.
    o->create.videoSourceRef = 0;
    o->create.audioSourceRef = 0;
    if (w.video) {
        rb.videoInFormat = w.video->inFormat;
        rb.videoInRef = w.video->inRef;
        rb.videoOutMode = w.video->outMode;
        o->routingVideoOutMode = w.video->outMode;
        o->create.videoSourceRef = w.video->sourceRef;
        // Input format 6 gives variant 2 and format 7 gives variant 1; the order is reversed.
        // Other formats give 0.
        rb.videoInVariant = rb.videoInFormat == 6 ? 2 : rb.videoInFormat == 7 ? 1 : 0;
        rb.videoInFlags = w.videoInFlags;
    }
    if (w.audio) {
        rb.audioInFormat = w.audio->inFormat;
        rb.audioInRef = w.audio->inRef;
        rb.audioOutFormat = w.audio->outMode;
        o->routingAudioOutFormat = w.audio->outMode;
        o->create.audioSourceRef = w.audio->sourceRef;
    }
    rb.psFormat = routing->psFormatOverride;
    o->routingPsFormat = routing->psFormatOverride;
    rb.inFrameRate = kInFrameRate;
    rb.inWidth = kInWidth;
    rb.inHeight = kInHeight;
    rb.inAudioRate = kInAudioRate;
    rb.inAudioBitrate = kInAudioBitrate;
    rb.inAudioChannels = kInAudioChannels;
    if (w.timestampGiven) {
        rb.initialTimestamp.Set(w.initialTimestamp);
    }
    o->routedFlag = 1;
    return STATUS_SUCCESS;
}

// Fills the output side of the routed block from the staged create block, leaving the input side
// as StrmSetRouting wrote it. Setters called after the routing therefore still take effect.
void StreamRoutedBlockBuild(StreamObject* o) {
    const StreamCreateBlock& s = o->create;
    StreamRoutedCreateBlock& rb = o->routed;
    rb.header = s.header;
    // The routing's mode wins unless it is kRoutingKeepStaged, which selects the staged one. The
    // test reads the object's own copy because this line overwrites the field in rb, and a second
    // build could no longer find the marker there. The audio format and psFormat below work the
    // same way.
    rb.videoOutMode = o->routingVideoOutMode == kRoutingKeepStaged ? s.bitrateMode : o->routingVideoOutMode;
    rb.videoBitrate = s.videoBitrate;
    rb.frameRate = s.frameRate;
    rb.width = s.width;
    rb.height = s.height;
    rb.audioOutFormat =
        o->routingAudioOutFormat == kRoutingKeepStaged ? s.audioFormat : o->routingAudioOutFormat;
    rb.audioBitrate = s.audioBitrate;
    rb.audioSampleRate = s.audioSampleRate;
    rb.audioChannels = s.audioChannels;
    rb.outputBufferSize = s.outputBufferSize;
    // A timestamp given by the routing stays in the block; otherwise the staged one is taken at
    // each build.
    if (!(rb.routeFlags & route_flags::kTimestampValid)) {
        rb.initialTimestamp = s.initialTimestamp;
    }
    rb.params1[0] = s.videoParams[0];
    rb.params2[0] = s.videoParams[0];
    rb.params3[0] = s.videoParams[0];
    rb.params4[0] = s.audioParams[0];
    rb.auxPair = s.auxPair;
    rb.videoSourceRef = s.videoSourceRef;
    rb.audioSourceRef = s.audioSourceRef;
    rb.muxRate = s.muxRate;
    rb.peakBitrate = s.peakBitrate;
    rb.audioOptions = s.audioOptions;
    rb.psFormat = o->routingPsFormat == kRoutingKeepStaged ? s.psFormat : o->routingPsFormat;
    rb.extra980 = s.extra652;
    rb.extra984 = s.extra656;
    // The header copied above carries the command and size of the plain create block, so these
    // fields must be set after that copy.
    rb.header.command = HAL_CMD_STREAM_CREATE_ROUTED;
    rb.header.size = sizeof rb;
    rb.header.timeoutMs = 0xFFFFFFFF;
    rb.header.status = HAL_STATUS_PENDING;
    rb.header.completion = 0;
    rb.handle = 0;
}

}  // namespace chip
