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
