#pragma once
// The data ranges the driver's pins offer. Each is a published range record whose size is pinned: these
// bytes are what a graph builder in user mode reads.

#include "platform/ks/ksmedia.h"

namespace zq2avs {

// The audio ranges: the published 84-byte audio range and four zero bytes, 88 in all.
using AudioRange = KSDATARANGE_AUDIO;

extern const KS_DATARANGE_ANALOGVIDEO AnalogVideoRange;
extern const KSDATARANGE AnalogAudioRange;
extern const KS_DATARANGE_VIDEO BridgeUyvyRange;
extern const KS_DATARANGE_VIDEO2 BridgeUyvy2Range;
extern const AudioRange BridgePcmRange;
extern const KS_DATARANGE_VIDEO PreviewYuy2Range;
extern const KS_DATARANGE_VIDEO PreviewUyvyRange;
extern const KS_DATARANGE_VIDEO2 PreviewUyvy2Range;
extern const KS_DATARANGE_VIDEO2 PreviewNativeRange;
extern const AudioRange PcmOutRange;
extern const KS_DATARANGE_VIDEO_VBI VbiRange;
extern const KS_DATARANGE_MPEG2_VIDEO MpegPsRange;
extern const KS_DATARANGE_MPEG2_VIDEO MpegTsRange;
extern const KS_DATARANGE_MPEG2_VIDEO MpegVideoEsRange;
extern const AudioRange MpegAudioEsRange;
extern const KS_DATARANGE_VIDEO TcUyvyInRange;
extern const KS_DATARANGE_VIDEO TcYuy2InRange;
extern const AudioRange TcPcmInRange;
// The encoder's own copies.
extern const KS_DATARANGE_VIDEO EncoderUyvyRange;
extern const KS_DATARANGE_VIDEO2 EncoderUyvy2Range;
extern const AudioRange EncoderPcmRange;
extern const KS_DATARANGE_MPEG2_VIDEO EncoderMpegPsRange;

// The chip's own packed picture layout, as a bitmap compression code.
inline constexpr ULONG kFourCcKelm = 0x4D4C454B;  // "KELM"
inline constexpr ULONG kFourCcUyvy = 0x59565955;
inline constexpr ULONG kFourCcYuy2 = 0x32595559;

}  // namespace zq2avs
