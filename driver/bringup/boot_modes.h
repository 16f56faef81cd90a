#pragma once
// Clock modes as the scripts see them, and the set of modes a row answers to.

#include <initializer_list>

#include "platform/base/types.h"

namespace bringup {

// Developer clock modes (only through the settings file or the clock-mode command).
inline constexpr ULONG kDeveloperModeA = 0xFFFF0001;
inline constexpr ULONG kDeveloperModeB2 = 0xFFFF0002;
inline constexpr ULONG kDeveloperModeB3 = 0xFFFF0003;

// The modes listed in a row's Modes cell; an empty set marks the script's default row, taken by every mode
// that no other row lists.
class ModeSet {
  public:
    constexpr ModeSet() = default;
    constexpr ModeSet(std::initializer_list<ULONG> modes) {
        for (ULONG m : modes) {
            mask_ |= 1u << m;  // table modes are all below 32
        }
    }
    constexpr bool IsDefault() const { return mask_ == 0; }
    constexpr bool Lists(ULONG mode) const { return mode < 32 && ((mask_ >> mode) & 1u) != 0; }
    constexpr ULONG Mask() const { return mask_; }

  private:
    ULONG mask_ = 0;
};

inline constexpr ModeSet kOtherModes{};

}  // namespace bringup
