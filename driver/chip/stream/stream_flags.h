#pragma once
// The bit sets carried in the stream command blocks, the buffer kind of each host queue and the final status
// of each stream code.

#include <array>
#include <optional>

#include "driver/chip/core/hal_command_block.h"

namespace chip {

// createFlags of codes 58 and 15 (word 124).
namespace create_flags {
inline constexpr ULONG kVideo = 1u << 0;
inline constexpr ULONG kVideoAlt = 1u << 1;
inline constexpr ULONG kVbiOutput = 1u << 2;
inline constexpr ULONG kAuxOutput = 1u << 3;
inline constexpr ULONG kVideoElementary = 1u << 4;
inline constexpr ULONG kVideoKindB = 1u << 6;
inline constexpr ULONG kMainKindC = 1u << 7;
inline constexpr ULONG kAudio = 1u << 8;
inline constexpr ULONG kAudioAlt = 1u << 9;
inline constexpr ULONG kAudioElementary = 1u << 12;
inline constexpr ULONG kAudioKindB = 1u << 14;
inline constexpr ULONG kAudioKindC = 1u << 15;
inline constexpr ULONG kVideoInputChained = 1u << 16;
inline constexpr ULONG kVideoOutputChained = 1u << 17;
inline constexpr ULONG kAudioOutputChained = 1u << 19;
inline constexpr ULONG kTimestampValid = 1u << 20;
inline constexpr ULONG kStarted = 1u << 21;
inline constexpr ULONG kTopFieldFirst = 1u << 26;
inline constexpr ULONG kNoInverseTelecine = 1u << 28;
inline constexpr ULONG kVideoMultiplexed = 1u << 30;
inline constexpr ULONG kAudioMultiplexed = 1u << 31;
// A create needs one of these (status 4 otherwise).
inline constexpr ULONG kAnySide = kVideo | kVideoAlt | kAudio | kAudioAlt;
static_assert(kAnySide == 0x303);
}  // namespace create_flags

// routeFlags of code 16 (word 124).
namespace route_flags {
inline constexpr ULONG kVideo = 1u << 0;
inline constexpr ULONG kVideoElementary = 1u << 4;
inline constexpr ULONG kVideoKindB = 1u << 6;
inline constexpr ULONG kAudio = 1u << 8;
inline constexpr ULONG kAudioInput = 1u << 10;
inline constexpr ULONG kAudioElementary = 1u << 12;
inline constexpr ULONG kAudioKindB = 1u << 14;
inline constexpr ULONG kVideoInputChained = 1u << 16;
inline constexpr ULONG kVideoOutputChained = 1u << 17;
inline constexpr ULONG kAudioInputChained = 1u << 18;
inline constexpr ULONG kAudioOutputChained = 1u << 19;
inline constexpr ULONG kTimestampValid = 1u << 20;
inline constexpr ULONG kStarted = 1u << 21;
inline constexpr ULONG kInput24 = 1u << 24;
inline constexpr ULONG kRawVideoInput = 1u << 25;
inline constexpr ULONG kInput27 = 1u << 27;
inline constexpr ULONG kVideoMultiplexed = 1u << 30;
inline constexpr ULONG kAudioMultiplexed = 1u << 31;

// Input-state bits (routing state 1..4) and output-mode bits (routing mode 1..3).
inline constexpr std::array<ULONG, 4> kStateBits{0, 0x1000000, 0x8000000, 0x2100400};
inline constexpr std::array<ULONG, 3> kModeBits{0x1010, 0xC0000000, 0x4040};
// Removed when the routing has no video entry / no audio entry.
inline constexpr ULONG kVideoOnlyBits = 0x2000000 | 0x40000000 | 0x40 | 0x10;
inline constexpr ULONG kAudioOnlyBits = 0x400 | 0x80000000 | 0x4000 | 0x1000;
}  // namespace route_flags

// changeMask of code 18.
namespace update_mask {
inline constexpr ULONG kVideoBitrate = 0x1;
inline constexpr ULONG kFrameRate = 0x2;
inline constexpr ULONG kWidth = 0x4;
inline constexpr ULONG kHeight = 0x8;
inline constexpr ULONG kAudioBitrate = 0x20;
inline constexpr ULONG kAudioSampleRate = 0x40;
inline constexpr ULONG kAudioChannels = 0x80;
inline constexpr ULONG kOutputBufferSize = 0x200;
inline constexpr ULONG kVideoRateRecord = 0x400;
inline constexpr ULONG kAudioRateRecord = 0x800;
inline constexpr ULONG kVideoParams = 0x1000;
inline constexpr ULONG kAudioParams = 0x2000;
inline constexpr ULONG kVideoParams2 = 0x4000;
inline constexpr ULONG kAudioParams2 = 0x8000;
inline constexpr ULONG kPeakBitrate = 0x10000;
inline constexpr ULONG kMuxRate = 0x20000;
inline constexpr ULONG kOptionsAndUserData = 0x40000;
inline constexpr ULONG kTranscodeOption = 0x80000;
inline constexpr ULONG kStop = 0x100000;
inline constexpr ULONG kVideoOptionGroup = 0x200000;
inline constexpr ULONG kDataService1 = 0x400000;
inline constexpr ULONG kDataServiceOff = 0x800000;
inline constexpr ULONG kExtra948 = 0x1000000;
inline constexpr ULONG kExtra960 = 0x2000000;
inline constexpr ULONG kDataService2 = 0x10000000;
inline constexpr ULONG kDataService3 = 0x20000000;
inline constexpr ULONG kAudioInputRate = 0x40000000;
// Changes sent to the firmware; the others change only the slot.
inline constexpr ULONG kSentChanges = 0x7FFF000F;
}  // namespace update_mask

// videoSubMask of code 18 (with changeMask 0x200000).
namespace video_sub_mask {
inline constexpr ULONG kNoiseFilter = 0x1;
inline constexpr ULONG kAspectRatio = 0x2;
inline constexpr ULONG kCombFilterOn = 0x4;
inline constexpr ULONG kCombFilterOff = 0x8;
inline constexpr ULONG kBitrateMode = 0x10;
}  // namespace video_sub_mask

// bufferFlags of codes 19 and 20.
namespace buffer_flags {
inline constexpr ULONG kVideo = 0x1;
inline constexpr ULONG kAudio = 0x2;
inline constexpr ULONG kTimestamp = 0x10;
inline constexpr ULONG kTimestamp2 = 0x20;
inline constexpr ULONG kKind200 = 0x200;
inline constexpr ULONG kVbi = 0x800;
inline constexpr ULONG kKind2000 = 0x2000;
inline constexpr ULONG kRawVideo = 0x4000;
inline constexpr ULONG kAudio8000 = 0x8000;
inline constexpr ULONG kAux = 0x10000;
inline constexpr ULONG kEndOfStream = 0x400000;
// A write needs one of these bits, a read one of those (status 4 otherwise).
inline constexpr ULONG kWriteKinds = 0xE203;
inline constexpr ULONG kReadKinds = 0x16A03;
static_assert(kWriteKinds == (kVideo | kAudio | kKind200 | kKind2000 | kRawVideo | kAudio8000));
static_assert(kReadKinds == (kVideo | kAudio | kKind200 | kVbi | kKind2000 | kRawVideo | kAux));
}  // namespace buffer_flags

// resultFlags and infoFlags of a read block.
namespace read_flags {
inline constexpr ULONG kDiscontinuity = 0x20000;  // resultFlags
inline constexpr ULONG kPtsValid = 0x10;          // infoFlags
inline constexpr ULONG kSecondTimestampValid = 0x20;
inline constexpr ULONG kEndOfStream = 0x1000;
}  // namespace read_flags

// The six queues of a host stream object.
enum class StreamQueue : UCHAR { MainOutput, AudioOutput, VbiOutput, AuxOutput, Input1, Input2 };

// Buffer kind of a queue: the first rule whose flag bit is set, else the fallback. A queue without a row
// (the VBI and auxiliary outputs of a routed stream, the inputs of one that is not) keeps its kind.
struct BufferKindRule {
    ULONG flag;
    ULONG kind;
};
struct BufferKindRow {
    StreamQueue queue;
    bool routed;
    std::array<BufferKindRule, 3> rules;
    ULONG ruleCount;
    ULONG fallback;
};

inline constexpr std::array<BufferKindRow, 8> kBufferKinds{{
    {StreamQueue::MainOutput, false, {{{1u << 4, 0x1}, {1u << 7, 0x4001}}}, 2, 0x201},
    {StreamQueue::AudioOutput, false, {}, 0, 0x2},
    {StreamQueue::VbiOutput, false, {}, 0, 0x800},
    {StreamQueue::AuxOutput, false, {}, 0, 0x10000},
    {StreamQueue::MainOutput, true, {{{1u << 4, 0x1}, {1u << 6, 0x2001}}}, 2, 0x201},
    {StreamQueue::AudioOutput, true, {{{1u << 12, 0x2}, {1u << 14, 0x2002}}}, 2, 0x202},
    {StreamQueue::Input1, true, {{{1u << 24, 0x200}, {1u << 27, 0x2000}, {1u << 25, 0x4000}}}, 3, 0x1},
    {StreamQueue::Input2, true, {{{1u << 10, 0x8000}}}, 1, 0x2},
}};

// The kind stream start gives a queue, from the createFlags (not routed) or the routeFlags (routed);
// nullopt: the queue keeps the kind it had.
constexpr std::optional<ULONG> StreamBufferKind(StreamQueue queue, bool routed, ULONG flags) {
    for (const auto& row : kBufferKinds) {
        if (row.queue != queue || row.routed != routed) {
            continue;
        }
        for (ULONG i = 0; i < row.ruleCount; ++i) {
            if (flags & row.rules[i].flag) {
                return row.rules[i].kind;
            }
        }
        return row.fallback;
    }
    return std::nullopt;
}

// How a stream code's final status is set from its handler's outcome.
enum class FailurePolicy : UCHAR {
    KeepHandlerStatus,    // 58, 15: the handler's status (2 when no slot was free)
    AlwaysFailed,         // 16, 17, 18: 2 whatever the handler set
    KeepShortDataElse2,   // 19: 38 kept, every other failure 2
    KeepFinalElseFailed,  // 20: the handler's status, else 2
    NeverFails,           // 14
};

struct StreamStatusRow {
    ULONG code;
    FailurePolicy failure;
    // Success leaves a final status the handler already set (code 20), else 1.
    bool successKeepsFinal;
};

inline constexpr std::array<StreamStatusRow, 8> kStreamFinalStatus{{
    {14, FailurePolicy::NeverFails, false},
    {15, FailurePolicy::KeepHandlerStatus, false},
    {16, FailurePolicy::AlwaysFailed, false},
    {17, FailurePolicy::AlwaysFailed, false},
    {18, FailurePolicy::AlwaysFailed, false},
    {19, FailurePolicy::KeepShortDataElse2, false},
    {20, FailurePolicy::KeepFinalElseFailed, true},
    {58, FailurePolicy::KeepHandlerStatus, false},
}};

constexpr bool IsFinalStatus(LONG status) {
    return status != HAL_STATUS_PENDING;
}

// The status a stream block ends with: `succeeded` is the handler's outcome, `handlerStatus` what it left in
// the status word (-1 when it set none).
constexpr LONG StreamFinalStatus(ULONG code, bool succeeded, LONG handlerStatus) {
    for (const auto& row : kStreamFinalStatus) {
        if (row.code != code) {
            continue;
        }
        if (succeeded || row.failure == FailurePolicy::NeverFails) {
            return row.successKeepsFinal && IsFinalStatus(handlerStatus) ? handlerStatus : HAL_STATUS_DONE;
        }
        switch (row.failure) {
            case FailurePolicy::KeepHandlerStatus:
            case FailurePolicy::KeepFinalElseFailed:
                return IsFinalStatus(handlerStatus) && handlerStatus != HAL_STATUS_DONE ? handlerStatus
                                                                                        : HAL_STATUS_FAILED;
            case FailurePolicy::AlwaysFailed:
                return HAL_STATUS_FAILED;
            case FailurePolicy::KeepShortDataElse2:
                return handlerStatus == HAL_STATUS_SHORT_DATA ? HAL_STATUS_SHORT_DATA : HAL_STATUS_FAILED;
            case FailurePolicy::NeverFails:
                break;
        }
        return HAL_STATUS_FAILED;
    }
    return HAL_STATUS_UNSUPPORTED;
}

}  // namespace chip
