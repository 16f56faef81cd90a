#pragma once
// Kernel objects alive right now; after a clean teardown every count is back to zero.

#include <cstdint>
#include <ostream>

namespace kernel {

struct LiveCounts {
    std::int64_t irps = 0;
    std::int64_t mdls = 0;
    std::int64_t workItems = 0;
    std::int64_t files = 0;
    std::int64_t keys = 0;
    std::int64_t adapters = 0;

    bool AllZero() const {
        return irps == 0 && mdls == 0 && workItems == 0 && files == 0 && keys == 0 && adapters == 0;
    }
    friend bool operator==(const LiveCounts&, const LiveCounts&) = default;
};

LiveCounts CurrentLiveCounts();

inline std::ostream& operator<<(std::ostream& out, const LiveCounts& c) {
    return out << "irps " << c.irps << ", mdls " << c.mdls << ", work items " << c.workItems << ", files "
               << c.files << ", keys " << c.keys << ", adapters " << c.adapters;
}

}  // namespace kernel
