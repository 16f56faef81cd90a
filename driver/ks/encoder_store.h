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
static_assert(offsetof(EncoderParams, checkValue) == 16 && offsetof(EncoderParams, changeCount) == 24);
static_assert(offsetof(EncoderParams, changeList) == 28 && offsetof(EncoderParams, streamKey) == 540);
static_assert(offsetof(EncoderParams, bitrateMode) == 544 && offsetof(EncoderParams, gopN) == 568);
static_assert(offsetof(EncoderParams, noiseFilterExplicit) == 588 && offsetof(EncoderParams, tbc) == 592);
static_assert(offsetof(EncoderParams, combFilterExplicit) == 600 &&
              offsetof(EncoderParams, psStandard) == 620);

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
static_assert(offsetof(TranscoderParams, changeCount) == 20 && offsetof(TranscoderParams, changeList) == 24);
static_assert(offsetof(TranscoderParams, streamKey) == 536 &&
              offsetof(TranscoderParams, audioStreamType) == 540);
static_assert(offsetof(TranscoderParams, audioChannelMode) == 560 &&
              offsetof(TranscoderParams, transcodeOption) == 564);

inline constexpr ULONG kParamBlocks = 8;

// The encoder filter's context. Its second word is the channel index stream start reads.
struct EncoderStore {
    ULONG filterTag;
    ULONG channelIndex;
    KSFILTER* filter;
    DeviceState* device;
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
};
static_assert(offsetof(PidTables, channelIndex) == 4);

inline constexpr ULONG kDefaultVideoPid = 0x810;
inline constexpr ULONG kDefaultAudioPid = 0x814;

// Lifetime, called by device start and teardown.
NTSTATUS EncoderStoreCreate(DeviceState* device);
NTSTATUS PidTablesCreate(DeviceState* device);
NTSTATUS EncoderStoreFree(DeviceState* device);
NTSTATUS PidTablesFree(DeviceState* device);

// Defaults of one block (parameter fields only), with the changed sets appended to its change list.
void EncoderParamsDefaults(DeviceState* device, ULONG index, EncoderParams* block);
void TranscoderParamsDefaults(DeviceState* device, ULONG index, TranscoderParams* block);

// Stream staging, called by stream start for every pin stream it starts, in this order.
NTSTATUS StageEncoderStream(PinContext* pin);
NTSTATUS StageTranscoderStream(PinContext* pin);

}  // namespace zq2avs
