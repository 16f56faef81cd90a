#pragma once
// CDecoderStatus: the video decoder's status word over the card's I2C access: the three status bytes, the
// horizontal-lock bit and the format the decoder detected, as a video-standard index.

#include <cstdint>

#include "adapter/command_owners.h"
#include "adapter/iic_lock.h"

namespace nuvra {

// The standard index for a format the decoder cannot name.
inline constexpr int kUnknownStandard = 256;

class CDecoderStatus final : public DecoderStatusCommands {
  public:
    // Null access: every read fails.
    explicit CDecoderStatus(CIICLock* access) : access_(access) {}

    HRESULT GetDetectedStandard(int* standard) override;
    // The three bytes and a fourth 0.
    HRESULT ReadStatus(std::uint8_t* fourBytes) override;
    // Written only when `locked` is not null.
    HRESULT GetLockState(int* locked) override;

    // The standard index of the decoder's format nibble.
    static int StandardOfFormat(int nibble);

  private:
    CIICLock* access_;
};

}  // namespace nuvra
