#include "adapter/seek_targets.h"

#include <algorithm>
#include <tuple>

namespace nuvra {
namespace {

// A point on the ring: cycle and offset, compared cycle first.
struct RingPoint {
    std::int64_t cycle;
    std::int64_t offset;
    bool operator<(const RingPoint& other) const {
        return std::tie(cycle, offset) < std::tie(other.cycle, other.offset);
    }
};

// Kinds 4 take ten-thousandths: beyond 0..10000 the target is clamped to the window (or the file) anyway,
// and keeping the amount there keeps the product in range.
std::int64_t Fraction(std::int64_t length, std::int64_t amount) {
    return length * std::clamp<std::int64_t>(amount, 0, 10000) / 10000;
}

// An offset moved out of 0..ring goes into the cycles before or after.
RingPoint Normalised(std::int64_t cycle, std::int64_t offset, std::int64_t ring) {
    std::int64_t carry = offset / ring;
    std::int64_t rest = offset % ring;
    if (rest < 0) {
        rest += ring;
        --carry;
    }
    return {cycle + carry, rest};
}

}  // namespace

HRESULT PlainSeekTarget(int type, std::int64_t amount, std::int64_t position, std::int64_t duration,
                        std::int64_t* target) {
    // Milliseconds beyond the file land at its ends; kind 4's ten-thousandths are clamped on their own.
    const std::int64_t ms = std::clamp<std::int64_t>(amount, -duration - 1, duration + 1);
    switch (type) {
        case kSeekStart:
            *target = 0;
            return S_OK;
        case kSeekEnd:
            *target = duration;
            return S_OK;
        case kSeekBack:
            *target = std::max<std::int64_t>(position - ms, 0);
            return S_OK;
        case kSeekForward:
            *target = std::min(position + ms, duration);
            return S_OK;
        case kSeekFraction:
            *target = Fraction(duration, amount);
            return S_OK;
        default:
            return E_INVALIDARG;
    }
}

HRESULT TimeShiftSeekTarget(const TimeShiftFigures& f, int type, std::int64_t amount, std::int64_t* target) {
    if (type < kSeekStart || type > kSeekFraction) {
        return E_INVALIDARG;
    }
    const std::int64_t margins = f.startMargin + f.endMargin;
    const std::int64_t ring = f.ring;
    if (ring <= margins) {
        return S_FALSE;
    }
    const std::int64_t q = f.written / ring;
    const std::int64_t h = f.written % ring;
    RingPoint start{};
    RingPoint end{};
    if (q == 0) {
        if (f.written <= margins) {
            return S_FALSE;
        }
        start = {0, f.startMargin};
        end = {0, f.written - f.endMargin};
    } else {
        start = h + f.startMargin > ring ? RingPoint{q, h + f.startMargin - ring}
                                         : RingPoint{q - 1, h + f.startMargin};
        end = h - f.endMargin < 0 ? RingPoint{q - 1, h - f.endMargin + ring} : RingPoint{q, h - f.endMargin};
    }
    const std::int64_t o = f.position % ring;
    const RingPoint current{o <= h ? q : q - 1, o};
    // Amounts beyond the whole recording land at the window's ends.
    const std::int64_t reach = f.written + 2 * ring;
    const std::int64_t step = std::clamp(amount, -reach, reach);

    RingPoint point{};
    switch (type) {
        case kSeekStart:
            point = start;
            break;
        case kSeekEnd:
            point = end;
            break;
        case kSeekBack:
            point = Normalised(current.cycle, current.offset - step, ring);
            break;
        case kSeekForward:
            point = Normalised(current.cycle, current.offset + step, ring);
            break;
        default:
            if (q == 0) {
                point = {0, Fraction(f.written, amount)};
            } else {
                const std::int64_t offset = h + Fraction(ring, amount);
                point = offset > ring ? RingPoint{q, offset - ring} : RingPoint{q - 1, offset};
            }
            break;
    }
    if (point < start) {
        point = start;
    } else if (end < point) {
        point = end;
    }
    *target = point.cycle * ring + point.offset;
    return S_OK;
}

}  // namespace nuvra
