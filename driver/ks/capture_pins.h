#pragma once
// Completion routines of the streaming pins (the chip layer calls them once per buffer) and the values of
// the capture pins' frame finishing.

#include "driver/chip/stream/stream_queue.h"
#include "platform/ks/ksmedia.h"

namespace zq2avs {

void PreviewBufferDone(chip::StrmBufferCompletion* record);
void PcmBufferDone(chip::StrmBufferCompletion* record);
void VbiBufferDone(chip::StrmBufferCompletion* record);
void MpegBufferDone(chip::StrmBufferCompletion* record);
void TcInputDone(chip::StrmBufferCompletion* record);
void TcOutputDone(chip::StrmBufferCompletion* record);

// The extended header of a preview frame. The two surface handles are 32-bit words in its image.
struct KS_FRAME_INFO {
    ULONG ExtendedHeaderSize;
    ULONG dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    ULONG hDirectDraw;
    ULONG hSurfaceHandle;
    KS_RECT DirectDrawRect;
    LONG lSurfacePitch;
    ULONG Reserved2;
    ULONGLONG FrameCompletionNumber;
};
static_assert(sizeof(KS_FRAME_INFO) == 64 && offsetof(KS_FRAME_INFO, PictureNumber) == 8 &&
              offsetof(KS_FRAME_INFO, DirectDrawRect) == 32);

// The VBI frame the format fixes, and the block that board code 16's firmware places behind it: the
// completion moves it only when the frame holds the target.
inline constexpr ULONG kVbiFrameBytes = 17280;
inline constexpr ULONG kVbiBlockChipId = 16;
inline constexpr ULONG kVbiBlockSource = 7924;
inline constexpr ULONG kVbiBlockTarget = 20596;
inline constexpr ULONG kVbiBlockBytes = 1584;

}  // namespace zq2avs
