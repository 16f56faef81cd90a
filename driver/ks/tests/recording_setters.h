#pragma once
// A StreamSetterPort that records every call. Like the chip, it refuses the setters that cannot change a
// running stream while its stream runs; a test may also make one call of its choice fail.

#include <algorithm>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include "driver/ks/stream_setter_port.h"

namespace zq2avs::testing {

struct SetterCall {
    StreamSetter setter;
    ULONG key;
    ULONG value;
    bool operator==(const SetterCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SetterCall& c) {
    return out << StreamSetterName(c.setter) << "(key " << std::hex << c.key << ", " << std::dec << c.value
               << ")";
}

// The setters the chip refuses while its stream runs.
inline bool ChipRefusesWhileRunning(StreamSetter s) {
    using S = StreamSetter;
    constexpr S kStoppedOnly[] = {
        S::kGopM,          S::kGopN,          S::kMpeg4Profile, S::kTbc,        S::kDisableInverseTelecine,
        S::kVideoStandard, S::kTopFieldFirst, S::kPsFormat,     S::kAudioFormat};
    return std::find(std::begin(kStoppedOnly), std::end(kStoppedOnly), s) != std::end(kStoppedOnly);
}

class RecordingSetters final : public StreamSetterPort {
  public:
    NTSTATUS Set(chip::ChipContext*, StreamSetter setter, ULONG key, ULONG value) override {
        std::lock_guard lock(mutex_);
        const std::size_t n = calls_.size();
        calls_.push_back({setter, key, value});
        if ((failAt && *failAt == n) || (chipRunning && ChipRefusesWhileRunning(setter))) {
            return STATUS_UNSUCCESSFUL;
        }
        return STATUS_SUCCESS;
    }
    std::vector<SetterCall> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    bool chipRunning = false;
    std::optional<std::size_t> failAt;

  private:
    mutable std::mutex mutex_;
    std::vector<SetterCall> calls_;
};

}  // namespace zq2avs::testing
