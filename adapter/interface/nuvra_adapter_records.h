#pragma once
// Records of the TV-adapter library that cross module boundaries, and the client's callback object.

#include <cstddef>
#include <cstdint>

#include "platform/base/status.h"

// Command 201: the adapter's description, twelve integers.
struct NuvraAdapterInfo {
    std::int32_t values[12];
};
static_assert(sizeof(NuvraAdapterInfo) == 48);
// Bit 0 of the last integer: commands 1805 and 1807 exist.
inline constexpr std::size_t kNuvraAdapterInfoFeatureOffset = 44;

// Command 1001 for channels 2, 3 and 4: the hardware encoder's settings, 27 integers in the client's profile
// order.
struct NuvraEncParams {
    std::int32_t iVid_VideoStandard;  // standard index
    std::int32_t iVid_NoiseFilter;    // 0..3
    std::int32_t bVid_3DCombFilter;
    std::int32_t bVid_TBC;
    std::int32_t iVid_StreamType;  // 0..3: 1 and 3 variable rate, 2 and 3 carry an MPEG-4 profile
    std::int32_t dwVid_Width;
    std::int32_t dwVid_Height;
    std::int32_t dwVid_Bitrate;
    std::int32_t dwVid_MaxBitrate;
    std::int32_t iVid_FrameRateCode;  // 0..13
    std::int32_t dwVid_GOP_M;         // 0..3
    std::int32_t dwVid_GOP_N;         // 0..5
    std::int32_t iVid_GOPType;
    std::int32_t iVid_AspectRatio;
    std::int32_t iVid_MPEG4Profile;
    std::int32_t bVid_TopFieldFirst;
    std::int32_t bVid_NoInverseTelecine;
    std::int32_t iVid_PSStandard;
    std::int32_t bVid_ConstMuxRate;
    std::int32_t bVid_LocalTimestamp;
    std::int32_t dwVid_InitTS;
    std::int32_t dwVid_PackSize;
    std::int32_t iAud_StreamType;  // 0..6
    std::int32_t dwAud_Bitrate;
    std::int32_t iAud_SamplingRate;  // 0 32000, 1 44100, 2 48000 Hz
    std::int32_t iAud_Channels;
    std::int32_t bAud_NoCRC;
};
static_assert(sizeof(NuvraEncParams) == 27 * 4);
static_assert(offsetof(NuvraEncParams, dwVid_Bitrate) == 28 &&
              offsetof(NuvraEncParams, iAud_StreamType) == 88);

// The detail of one event; it lives on the reporting thread's stack for the call only.
struct NuvraEventData {
    std::int32_t state;  // negative: unknown
    void* detail;
};
static_assert(offsetof(NuvraEventData, state) == 0);
static_assert(offsetof(NuvraEventData, detail) == 8);  // a native pointer in process (4 in the 32-bit image)

// Supplied by the client: a plain object, no reference counting, alive while it is registered.
class INuvraCallback {
  public:
    // The result is ignored.
    virtual HRESULT OnEvent(int deviceKey, int code, NuvraEventData* data) = 0;

  protected:
    ~INuvraCallback() = default;
};

// Command 816 (and the sizes of 511 and 512): one display mode. The caller puts the id in before 816.
struct NuvraVideoSize {
    std::int32_t id;
    std::int32_t family;  // 0 unknown, 1 "480i/p", 2 "576i/p", 3 "720p", 4 "1080ip", 5 "VESA"
    std::int32_t width;
    std::int32_t height;
    char sizeName[20];
    char familyName[52];
};
static_assert(sizeof(NuvraVideoSize) == 88);
static_assert(offsetof(NuvraVideoSize, sizeName) == 16 && offsetof(NuvraVideoSize, familyName) == 36);

// Command 1304 (and the detail of the status event): what is being recorded, played and remultiplexed.
struct NuvraRecordStatus {
    std::int32_t recording;  // a branch of type 2, 3 or 64 enabled
    std::int32_t reserved0;
    std::int64_t recordedAmount;  // 1105
    std::int64_t recordedTime;    // 1106, ms
    std::int32_t playing;         // a branch of type 128 enabled
    std::int32_t reserved1;
    std::int64_t playPosition;  // ms
    std::int64_t playDuration;  // ms
    std::int32_t remultiplexing;
    std::int32_t reserved2;
    std::int64_t remuxPosition;  // ms
    std::int64_t remuxDuration;  // ms
};
static_assert(sizeof(NuvraRecordStatus) == 72);
static_assert(offsetof(NuvraRecordStatus, recordedAmount) == 8 &&
              offsetof(NuvraRecordStatus, playing) == 24 && offsetof(NuvraRecordStatus, playPosition) == 32 &&
              offsetof(NuvraRecordStatus, remultiplexing) == 48 &&
              offsetof(NuvraRecordStatus, remuxDuration) == 64);

// Command 1305: seek kinds 0 start, 1 end, 2 back and 3 forward by the amount in ms, 4 to the amount in
// ten-thousandths of the length.
struct NuvraSeekRequest {
    std::int32_t type;
    std::int32_t reserved;
    std::int64_t amount;
};
static_assert(sizeof(NuvraSeekRequest) == 16 && offsetof(NuvraSeekRequest, amount) == 8);

// Commands 1603 and 1604: recording into a growing file for a second program to read.
struct NuvraOutputOption {
    std::int32_t enabled;
    char file[260];
};
static_assert(sizeof(NuvraOutputOption) == 264 && offsetof(NuvraOutputOption, file) == 4);
