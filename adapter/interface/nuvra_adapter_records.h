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
