#pragma once
// The stream messages and events between the driver and the firmware, as the firmware reads and writes them:
// byte offsets into message payloads and event payloads (32-bit little-endian words).

#include <cstdint>

namespace hardware::stream_wire {

// Message kinds and event indices.
inline constexpr std::uint32_t kMsgCreate = 8;
inline constexpr std::uint32_t kMsgClose = 9;
inline constexpr std::uint32_t kMsgUpdate = 10;
inline constexpr std::uint32_t kMsgInputBuffer = 11;
inline constexpr std::uint32_t kMsgOutputBuffer = 13;
inline constexpr std::uint32_t kEvtOutputDone = 12;
inline constexpr std::uint32_t kEvtStreamStatus = 14;
inline constexpr std::uint32_t kEvtInputDone = 15;

// Results the firmware answers with.
inline constexpr std::uint32_t kResultOk = 1;
inline constexpr std::uint32_t kResultRefused = 2;

// Stream create.
namespace create {
inline constexpr std::uint32_t kForm = 0x000;
inline constexpr std::uint32_t kInputFlags = 0x004;
inline constexpr std::uint32_t kOutputFlags = 0x008;
inline constexpr std::uint32_t kOptionFlags = 0x00C;
inline constexpr std::uint32_t kVideoInputKind = 0x018;
inline constexpr std::uint32_t kInFrameRate = 0x020;
inline constexpr std::uint32_t kInWidth = 0x024;
inline constexpr std::uint32_t kInHeight = 0x028;
inline constexpr std::uint32_t kVideoSource = 0x02C;  // encoder: the chip input (capture channel)
inline constexpr std::uint32_t kRateControl = 0x038;
inline constexpr std::uint32_t kVideoBitrate = 0x03C;
inline constexpr std::uint32_t kFrameRate = 0x040;
inline constexpr std::uint32_t kWidth = 0x044;
inline constexpr std::uint32_t kHeight = 0x048;
inline constexpr std::uint32_t kAudioInputKind = 0x04C;
inline constexpr std::uint32_t kAudioInputRate = 0x054;
inline constexpr std::uint32_t kInAudioChannels = 0x058;
inline constexpr std::uint32_t kAudioSource = 0x05C;
inline constexpr std::uint32_t kAudioFormat = 0x068;
inline constexpr std::uint32_t kAudioBitrate = 0x06C;
inline constexpr std::uint32_t kAudioSampleRate = 0x070;
inline constexpr std::uint32_t kAudioChannels = 0x074;
inline constexpr std::uint32_t kHandle = 0x080;  // in: the host's handle; out: the firmware's
inline constexpr std::uint32_t kGopWord = 0x1B8;
inline constexpr std::uint32_t kVideoStandard = 0x1BC;
inline constexpr std::uint32_t kPeakBitrate = 0x440;
inline constexpr std::uint32_t kMuxRate = 0x444;
// Buffer sets: count, size, then `count` bus addresses.
inline constexpr std::uint32_t kSetOutput0 = 0x2D8;
inline constexpr std::uint32_t kSetOutput1 = 0x320;
inline constexpr std::uint32_t kSetInput0 = 0x368;
inline constexpr std::uint32_t kSetInput1 = 0x3B0;
inline constexpr std::uint32_t kSetOutput2 = 0x3F8;
inline constexpr std::uint32_t kSetOutput3 = 0x4F4;
inline constexpr std::uint32_t kSetMaxBuffers = 16;
inline constexpr std::uint32_t kPayloadBytes = 1356;

inline constexpr std::uint32_t kFormIndexRing = 1;
inline constexpr std::uint32_t kFormRouted = 2;
inline constexpr std::uint32_t kFormRoutedLarge = 3;
inline constexpr std::uint32_t kFormEncoder = 4;

// Output flags.
inline constexpr std::uint32_t kOutTimestamp = 0x1;
inline constexpr std::uint32_t kOut0Chained = 0x22;
inline constexpr std::uint32_t kOut0KindB = 0x20;
inline constexpr std::uint32_t kOut0Raw = 0x80;
inline constexpr std::uint32_t kOut0Mux = 0x200;
inline constexpr std::uint32_t kOut0Elementary = 0x800;
inline constexpr std::uint32_t kOut0KindB2 = 0x2000;
inline constexpr std::uint32_t kOut0Default = 0x8000;
inline constexpr std::uint32_t kOut0Raw2 = 0x40000;
inline constexpr std::uint32_t kOut1Chained = 0x44;
inline constexpr std::uint32_t kOut1KindB = 0x40;
inline constexpr std::uint32_t kOut1Raw = 0x100;
inline constexpr std::uint32_t kOut1Mux = 0x400;
inline constexpr std::uint32_t kOut1Elementary = 0x1000;
inline constexpr std::uint32_t kOut1KindB2 = 0x4000;
inline constexpr std::uint32_t kOut1Default = 0x10000;
inline constexpr std::uint32_t kOut2InUse = 0x20000;
// Option flags.
inline constexpr std::uint32_t kOptFieldSequential = 0x20000000;
// Input flags.
inline constexpr std::uint32_t kInRaw = 0x100;
}  // namespace create

// Stream update: firmware handle, change bits, values.
namespace update {
inline constexpr std::uint32_t kHandle = 0x000;
inline constexpr std::uint32_t kChanges = 0x004;
inline constexpr std::uint32_t kVideoBitrate = 0x008;   // change 0x1
inline constexpr std::uint32_t kFrameRate = 0x00C;      // 0x2
inline constexpr std::uint32_t kWidth = 0x010;          // 0x4
inline constexpr std::uint32_t kHeight = 0x014;         // 0x8
inline constexpr std::uint32_t kAudioBitrate = 0x018;   // 0x10
inline constexpr std::uint32_t kSampleRate = 0x01C;     // 0x20
inline constexpr std::uint32_t kAudioChannels = 0x020;  // 0x40
inline constexpr std::uint32_t kPeakBitrate = 0x254;    // 0x800
inline constexpr std::uint32_t kMuxRate = 0x258;        // 0x1000
inline constexpr std::uint32_t kStop = 0x2E8;           // 0x8000
inline constexpr std::uint32_t kChangeVideoBitrate = 0x1;
inline constexpr std::uint32_t kChangeFrameRate = 0x2;
inline constexpr std::uint32_t kChangeWidth = 0x4;
inline constexpr std::uint32_t kChangeHeight = 0x8;
inline constexpr std::uint32_t kChangeAudioBitrate = 0x10;
inline constexpr std::uint32_t kChangeSampleRate = 0x20;
inline constexpr std::uint32_t kChangeAudioChannels = 0x40;
inline constexpr std::uint32_t kChangePeak = 0x800;
inline constexpr std::uint32_t kChangeMux = 0x1000;
inline constexpr std::uint32_t kChangeStop = 0x8000;
}  // namespace update

// Input buffer message.
namespace input {
inline constexpr std::uint32_t kHandle = 0x00;
inline constexpr std::uint32_t kCode = 0x04;  // with 1 and 2 for the time stamps
inline constexpr std::uint32_t kEndOfStream = 0x1C;
inline constexpr std::uint32_t kBufferIndex = 0x20;
inline constexpr std::uint32_t kBytes = 0x24;
}  // namespace input

// Output buffer message.
namespace output {
inline constexpr std::uint32_t kHandle = 0x00;
inline constexpr std::uint32_t kCode = 0x04;
inline constexpr std::uint32_t kBufferIndex = 0x10;
inline constexpr std::uint32_t kLength = 0x14;
}  // namespace output

// Output-done event payload.
namespace output_done {
inline constexpr std::uint32_t kHandle = 0x00;
inline constexpr std::uint32_t kCode = 0x04;
inline constexpr std::uint32_t kResultFlags = 0x08;
inline constexpr std::uint32_t kLength = 0x1C;
inline constexpr std::uint32_t kWord24 = 0x24;
inline constexpr std::uint32_t kPtsLow = 0x30;
inline constexpr std::uint32_t kPtsHigh = 0x34;
inline constexpr std::uint32_t kSecondLow = 0x38;
inline constexpr std::uint32_t kSecondHigh = 0x3C;
inline constexpr std::uint32_t kEndOfStream = 0x44;
inline constexpr std::uint32_t kBufferIndex = 0x68;
inline constexpr std::uint32_t kUnitFlags = 0x6C;  // bit 0 first part of a unit
inline constexpr std::uint32_t kByteBalance = 0x70;
inline constexpr std::uint32_t kByteCount = 0x74;
inline constexpr std::uint32_t kSideInfoPresent = 0x78;
inline constexpr std::uint32_t kPictureLow = 0x98;
inline constexpr std::uint32_t kPictureHigh = 0x9C;
inline constexpr std::uint32_t kDropLow = 0xA0;
inline constexpr std::uint32_t kDropHigh = 0xA4;
inline constexpr std::uint32_t kWords = 0xA8 / 4;
}  // namespace output_done

// Output codes (event word 0x04, output-buffer message word 0x04).
inline constexpr std::uint32_t kCodeVideo = 0x4;
inline constexpr std::uint32_t kCodeAudio = 0x8;
inline constexpr std::uint32_t kCodeMux = 0x10;
inline constexpr std::uint32_t kCodeKindB = 0x20;
inline constexpr std::uint32_t kCodeVbi = 0x40;
inline constexpr std::uint32_t kCodeRaw = 0x80;
inline constexpr std::uint32_t kCodeAux = 0x200;
// Input codes (input-buffer message word 0x04 without its time-stamp bits).
inline constexpr std::uint32_t kInCodeVideo = 0x4;
inline constexpr std::uint32_t kInCodeAudio = 0x8;
inline constexpr std::uint32_t kInCodeRaw = 0x80;
inline constexpr std::uint32_t kInCodePcm = 0x100;

// Stream status event: word 0x04 = 6 reports an aborted stream.
inline constexpr std::uint32_t kStatusAborted = 6;

}  // namespace hardware::stream_wire
