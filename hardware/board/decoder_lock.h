#pragma once
// When a video decoder holds lock: its selected input carries a picture (the tuner input a TV station, the
// other inputs always), and the lock time has passed since the last change of input or tuning. Faults: a
// longer lock time (late lock) or none at all.

#include <chrono>
#include <optional>

#include "hardware/board/tuner_link.h"
#include "platform/base/clock.h"

namespace hardware {

class DecoderLock {
  public:
    static constexpr base::Duration kDefaultLockTime = std::chrono::milliseconds(60);

    void SetTuner(const TunerLink* tuner) { tuner_ = tuner; }
    void InputChanged() { inputChanged_ = base::SystemClock().Now(); }
    void SetLockTime(base::Duration d) { lockTime_ = d; }
    void SetNeverLocks(bool never) { never_ = never; }

    TunerReception Reception() const { return tuner_ != nullptr ? tuner_->Reception() : TunerReception{}; }

    // The standard of the picture on `input`, or none without a picture.
    std::optional<std::uint32_t> PictureStandard(DecoderInput input) const {
        switch (input) {
            case DecoderInput::Tuner: {
                const TunerReception r = Reception();
                if (r.station && !r.fm) {
                    return r.station->standard;
                }
                return std::nullopt;
            }
            case DecoderInput::Input2:
            case DecoderInput::Input3:
                return standard::kNtscM;
            case DecoderInput::None:
                break;
        }
        return std::nullopt;
    }

    bool Locked(DecoderInput input) const {
        if (never_ || !PictureStandard(input)) {
            return false;
        }
        base::Duration since = inputChanged_;
        if (input == DecoderInput::Tuner) {
            since = std::max(since, Reception().changed);
        }
        return base::SystemClock().Now() >= since + lockTime_;
    }

  private:
    const TunerLink* tuner_ = nullptr;
    base::Duration inputChanged_{};
    base::Duration lockTime_ = kDefaultLockTime;
    bool never_ = false;
};

}  // namespace hardware
