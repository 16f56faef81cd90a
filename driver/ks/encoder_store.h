#pragma once
// The per-card parameter blocks of the encoder and transcoder streams: EncoderStore (eight EncoderParams and
// eight TranscoderParams, by filter index) and PidTables, the transcoder filter's record. EncoderParams and
// TranscoderParams are also the all-settings images exchanged with user mode, so their layouts are fixed.

#include <cstddef>

#include "platform/base/guid.h"
#include "platform/kernel/wdm.h"

namespace chip {
struct ChipContext;
}
struct KSFILTER;
struct IRP;

namespace zq2avs {

struct DeviceState;
struct PinContext;

inline constexpr ULONG kTagEncoderStore = PoolTag("ZQ2E");
inline constexpr ULONG kTagPidTables = PoolTag("ZQFT");

inline constexpr ULONG kChangeListRoom = 32;
inline constexpr ULONG kChangeListMax = 31;

struct EncoderParams {
    ULONG filterTag;                   // 0
    ULONG reserved4[3];                // 4
    ULONG checkValue;                  // 16
    ULONG reserved20;                  // 20
    UCHAR changeCount;                 // 24
    UCHAR reserved25[3];               // 25
    GUID changeList[kChangeListRoom];  // 28
    ULONG streamKey;                   // 540
    ULONG bitrateMode;                 // 544
    ULONG bitrate;                     // 548
    ULONG peakBitrate;                 // 552
    ULONG frameRateCode;               // 556
    ULONG width;                       // 560
    ULONG height;                      // 564
    ULONG gopN;                        // 568
    ULONG gopM;                        // 572
    ULONG mpeg4Profile;                // 576
    ULONG aspectRatio;                 // 580
    ULONG noiseFilter;                 // 584
    ULONG noiseFilterExplicit;         // 588
    ULONG tbc;                         // 592
    ULONG combFilter3D;                // 596
    ULONG combFilterExplicit;          // 600
    ULONG noInverseTelecine;           // 604
    ULONG topFieldFirst;               // 608
    ULONG encoderOptionA;              // 612
    ULONG encoderOptionB;              // 616
    ULONG psStandard;                  // 620
    ULONG reserved624[2];              // 624
};
static_assert(sizeof(EncoderParams) == 632);
static_assert(offsetof(EncoderParams, filterTag) == 0 && offsetof(EncoderParams, reserved4) == 4);
static_assert(offsetof(EncoderParams, checkValue) == 16 && offsetof(EncoderParams, reserved20) == 20);
static_assert(offsetof(EncoderParams, changeCount) == 24 && offsetof(EncoderParams, reserved25) == 25);
static_assert(offsetof(EncoderParams, changeList) == 28 && offsetof(EncoderParams, streamKey) == 540);
static_assert(offsetof(EncoderParams, bitrateMode) == 544 && offsetof(EncoderParams, bitrate) == 548);
static_assert(offsetof(EncoderParams, peakBitrate) == 552 && offsetof(EncoderParams, frameRateCode) == 556);
static_assert(offsetof(EncoderParams, width) == 560 && offsetof(EncoderParams, height) == 564);
static_assert(offsetof(EncoderParams, gopN) == 568 && offsetof(EncoderParams, gopM) == 572);
static_assert(offsetof(EncoderParams, mpeg4Profile) == 576 && offsetof(EncoderParams, aspectRatio) == 580);
static_assert(offsetof(EncoderParams, noiseFilter) == 584 &&
              offsetof(EncoderParams, noiseFilterExplicit) == 588);
static_assert(offsetof(EncoderParams, tbc) == 592 && offsetof(EncoderParams, combFilter3D) == 596);
static_assert(offsetof(EncoderParams, combFilterExplicit) == 600 &&
              offsetof(EncoderParams, noInverseTelecine) == 604);
static_assert(offsetof(EncoderParams, topFieldFirst) == 608 &&
              offsetof(EncoderParams, encoderOptionA) == 612);
static_assert(offsetof(EncoderParams, encoderOptionB) == 616 && offsetof(EncoderParams, psStandard) == 620);
static_assert(offsetof(EncoderParams, reserved624) == 624);

struct TranscoderParams {
    ULONG filterTag;                   // 0
    ULONG reserved4[3];                // 4
    ULONG checkValue;                  // 16
    UCHAR changeCount;                 // 20
    UCHAR reserved21[3];               // 21
    GUID changeList[kChangeListRoom];  // 24
    ULONG streamKey;                   // 536
    ULONG audioStreamType;             // 540
    ULONG audioAuxValue;               // 544
    ULONG audioBitrate;                // 548
    ULONG audioSampleRate;             // 552
    ULONG audioInputSampleRate;        // 556
    ULONG audioChannelMode;            // 560
    UCHAR transcodeOption;             // 564
    UCHAR reserved565[3];              // 565
};
static_assert(sizeof(TranscoderParams) == 568);
static_assert(offsetof(TranscoderParams, filterTag) == 0 && offsetof(TranscoderParams, reserved4) == 4);
static_assert(offsetof(TranscoderParams, checkValue) == 16 && offsetof(TranscoderParams, changeCount) == 20);
static_assert(offsetof(TranscoderParams, reserved21) == 21 && offsetof(TranscoderParams, changeList) == 24);
static_assert(offsetof(TranscoderParams, streamKey) == 536 &&
              offsetof(TranscoderParams, audioStreamType) == 540);
static_assert(offsetof(TranscoderParams, audioAuxValue) == 544 &&
              offsetof(TranscoderParams, audioBitrate) == 548);
static_assert(offsetof(TranscoderParams, audioSampleRate) == 552 &&
              offsetof(TranscoderParams, audioInputSampleRate) == 556);
static_assert(offsetof(TranscoderParams, audioChannelMode) == 560 &&
              offsetof(TranscoderParams, transcodeOption) == 564);
static_assert(offsetof(TranscoderParams, reserved565) == 565);

inline constexpr ULONG kParamBlocks = 8;
inline constexpr ULONG kEncoderImageBytes = sizeof(EncoderParams);
inline constexpr ULONG kTranscoderImageBytes = sizeof(TranscoderParams);

class StreamSetterPort;

// The encoder filter's context. Its second word is the channel index stream start reads. The references
// live here, never in the blocks, so an all-settings image carries none.
struct EncoderStore {
    ULONG filterTag;
    ULONG channelIndex;
    KSFILTER* filter;
    DeviceState* device;
    // The chip setters the handlers and staging call: the chip's own unless a test put a fake in place.
    StreamSetterPort* setters;
    EncoderParams encoderParams[kParamBlocks];
    TranscoderParams transcoderParams[kParamBlocks];
};
static_assert(offsetof(EncoderStore, channelIndex) == 4);

// The transcoder filter's context. Its second word is the channel index stream start reads.
struct PidTables {
    ULONG filterTag;
    ULONG channelIndex;
    KSFILTER* filter;
    DeviceState* device;
    EncoderParams* encoderParams;
    TranscoderParams* transcoderParams;
    ULONG videoPidIn[kParamBlocks][8];
    ULONG videoPidOut[kParamBlocks][8];
    ULONG audioPidIn[kParamBlocks][8];
    ULONG audioPidOut[kParamBlocks][8];
    ULONG inputSlot1[kParamBlocks];
    ULONG inputSlot2[kParamBlocks];
    ULONG outputSlot1[kParamBlocks];
    ULONG outputSlot2[kParamBlocks];
    ULONG timestampMode[kParamBlocks];
    ULONGLONG initialTimestamp[kParamBlocks];
    ULONG rawVideoFormat[kParamBlocks];
    // The open transcoder filter's claim record, held in that filter's bag.
    PVOID claimRecord;
};
static_assert(offsetof(PidTables, channelIndex) == 4);

inline constexpr ULONG kDefaultVideoPid = 0x810;
inline constexpr ULONG kDefaultAudioPid = 0x814;

// ---- Lifetime, called by device start and teardown.

NTSTATUS EncoderStoreCreate(DeviceState* device);
NTSTATUS PidTablesCreate(DeviceState* device);
NTSTATUS EncoderStoreFree(DeviceState* device);
NTSTATUS PidTablesFree(DeviceState* device);

// The setters of a card's stores (the chip's when the card has no store yet).
StreamSetterPort& SettersOf(DeviceState* device);

// ---- Block operations. Callers hold the channel lock of the block's filter index.

// Loads the defaults of the parameter fields (header, check value, change list, streamKey and the explicit
// flags stay) and appends every set of the block to its change list, in the published order. The encoder
// defaults also set the index's video standard to NTSC-M.
void EncoderParamsDefaults(DeviceState* device, ULONG index, EncoderParams* block);
void TranscoderParamsDefaults(DeviceState* device, ULONG index, TranscoderParams* block);
// Never true for an EncoderParams: the video standard is compared as chip code 0, which no standard maps to.
bool EncoderParamsAtDefaults(DeviceState* device, ULONG index, const EncoderParams& block);
bool TranscoderParamsAtDefaults(const TranscoderParams& block);

// The all-settings fields: the 18 encoder parameters, and the five audio parameters (not the aux value).
bool EncoderParamsEqual(const EncoderParams& block, const EncoderParams& image);
bool TranscoderParamsEqual(const TranscoderParams& block, const TranscoderParams& image);
// Copies the all-settings fields and appends their sets.
void EncoderParamsCopy(EncoderParams* block, const EncoderParams& image);
void TranscoderParamsCopy(TranscoderParams* block, const TranscoderParams& image);
// Whether every all-settings field of an image holds a value its chip setter takes (width and height within
// their declared ranges), so that no stored value fails a later start.
bool EncoderImageAcceptable(const EncoderParams& image);
bool TranscoderImageAcceptable(const TranscoderParams& image);

// Appends a set to the change list unless it is there already or the list holds 31 entries.
void AppendChangeList(EncoderParams* block, const GUID& set);
void AppendChangeList(TranscoderParams* block, const GUID& set);

// The check value of an all-settings image: a CRC-16/XMODEM register kept 32 bits wide (its low 16 bits are
// the CRC). "abc" gives 0x7C749DD6, zeros give 0.
ULONG ParamsCheckValue(const void* bytes, ULONG length);
// Stamps the check value into a block (computed with checkValue 0), as an all-settings Get does.
void EncoderParamsStamp(EncoderParams* block);
void TranscoderParamsStamp(TranscoderParams* block);
// True when the block's check value is not the one its bytes give; checkValue is 0 afterwards.
bool EncoderParamsCheckFails(EncoderParams* block);
bool TranscoderParamsCheckFails(TranscoderParams* block);

// The chip's bit-rate mode code of a stored bitrateMode: 0 (constant) gives 4, 1 and 2 (variable) give 2,
// and the chip codes 3, 4 and 5 that the video-stream-type set stores stay themselves.
ULONG BitrateModeToChip(ULONG stored);

// ---- Staging towards the chip.

// Calls the 17 encoder setters (or the six audio setters) in the chip's order with the block's values; the
// first refusal ends it and is answered.
NTSTATUS StageEncoderParams(StreamSetterPort& setters, chip::ChipContext* chip, ULONG key,
                            const EncoderParams& block);
NTSTATUS StageTranscoderParams(StreamSetterPort& setters, chip::ChipContext* chip, ULONG key,
                               const TranscoderParams& block);

// Stream staging, called by stream start for every pin stream it starts, in this order, under the channel
// lock of the key's index: the comb and noise filters take the decoder's values unless a Set made them
// explicit for this one start, the audio input rate follows the decoder, then every value goes to the chip.
// STATUS_UNSUCCESSFUL for a key whose low byte is 8 or more or a card without blocks.
NTSTATUS StageEncoderStream(PinContext* pin);
NTSTATUS StageTranscoderStream(PinContext* pin);

// ---- Lookups from a property request.

// The block of the request's filter (by its filter index); null when the request has no filter, the filter
// no card, the card no blocks or the index is 8 or more.
EncoderParams* EncoderParamsFromIrp(PIRP irp);
TranscoderParams* TranscoderParamsFromIrp(PIRP irp);
PidTables* PidTablesFromIrp(PIRP irp);
// The data length of the request (0 without a stack location).
ULONG PropertyOutputLength(PIRP irp);
// Whether the request's filter has an instance of its pin 0 whose state is not stop.
bool StreamIsRunning(PIRP irp);

}  // namespace zq2avs
