#pragma once
// Where a seek of 1305 lands, in ms. A plain seek works on a file of known duration. A time-shift seek works
// on a ring file of `ring` ms that has taken `written` ms in all, played at `position` on the unwrapped
// timeline (cycle k, offset o at k x ring + o); the window it may land in keeps `startMargin` behind the
// oldest point still in the ring and `endMargin` before the write head. All in 64 bits: a recording passes
// 2^32 ms in 50 days.

#include <cstdint>

#include "platform/base/status.h"

namespace nuvra {

enum SeekType : int { kSeekStart = 0, kSeekEnd = 1, kSeekBack = 2, kSeekForward = 3, kSeekFraction = 4 };

// S_OK with the target; E_INVALIDARG for an unknown type.
HRESULT PlainSeekTarget(int type, std::int64_t amount, std::int64_t position, std::int64_t duration,
                        std::int64_t* target);

struct TimeShiftFigures {
    std::int64_t written;
    std::int64_t ring;
    std::int64_t position;
    std::int64_t startMargin;
    std::int64_t endMargin;  // the whole margin, the fixed part included
};

// S_OK with the target; S_FALSE when the recording is too short to seek in (nothing to do); E_INVALIDARG
// for an unknown type.
HRESULT TimeShiftSeekTarget(const TimeShiftFigures& figures, int type, std::int64_t amount,
                            std::int64_t* target);

}  // namespace nuvra
