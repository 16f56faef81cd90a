/*
 * Turns wrapping 33-bit chip stamps into a 100 ns time that never runs backwards, kept in the
 * PinContext. TakeTimeBase must run before the first AdvanceStamp, which copies timeBase into
 * presentationTime.
 */
#include "driver/ks/stream_time.h"

namespace zq2avs {

void TakeTimeBase(PinContext* p) {
    if (p->timeBaseTaken) {
        return;
    }
    p->timeBaseTaken = 1;
    p->timeBase = p->clock ? p->clock->GetTime() : 0;
}

StampStep AdvanceStamp(PinContext* p, ULONGLONG stamp) {
    stamp &= kStampRange - 1;
    if (!p->stampSeen) {
        p->stampSeen = 1;
        p->firstStamp = p->lastStamp = stamp;
        p->stampTicks = 0;
        p->presentationTime = p->timeBase;
        return StampStep::First;
    }
    StampStep step = StampStep::Forward;
    ULONGLONG delta = 0;
    if (stamp >= p->lastStamp) {
        delta = stamp - p->lastStamp;
    } else if (p->lastStamp >= kStampHalf && stamp < kStampHalf) {
        // With lastStamp 2^33 - 100 and stamp 50, delta is 150 ticks.
        delta = stamp + kStampRange - p->lastStamp;
        step = StampStep::Wrapped;
    } else {
        // delta stays 0 but lastStamp still moves, so counting resumes from the new stamp.
        step = StampStep::Discontinuity;
    }
    p->lastStamp = stamp;
    p->stampTicks += delta;
    // From the whole count, so no rounding accumulates: 90 kHz ticks to 100 ns.
    p->presentationTime = p->timeBase + static_cast<LONGLONG>(p->stampTicks * 1000 / 9);
    return step;
}

}  // namespace zq2avs
