#include "adapter/decoder_status.h"

namespace nuvra {
namespace {

constexpr std::int32_t kHorizontalLockBit = 1 << 21;

// Reads a value through the card's access and hands it to `use` when the read succeeds.
template <typename Value, typename Use>
HRESULT ReadThen(CIICLock* access, HRESULT (CIICLock::*read)(Value*), Use use) {
    Value value{};
    const HRESULT hr = access ? (access->*read)(&value) : E_FAIL;
    if (SUCCEEDED(hr)) {
        use(value);
    }
    return hr;
}

}  // namespace

int CDecoderStatus::StandardOfFormat(int nibble) {
    switch (nibble) {
        case 1:
            return 0;  // NTSC M
        case 2:
            return 1;  // NTSC M Japan
        case 3:
            return 2;  // NTSC 4.43
        case 4:
            return 3;  // PAL B
        case 5:
            return 8;  // PAL M
        case 6:
            return 9;  // PAL N
        case 7:
            return 19;  // PAL N combination
        case 8:
            return 10;  // PAL 60
        case 12:
            return 11;  // SECAM B
        default:
            return kUnknownStandard;
    }
}

HRESULT CDecoderStatus::GetDetectedStandard(int* standard) {
    return ReadThen(access_, &CIICLock::GetDecoderFormat,
                    [&](std::uint8_t format) { *standard = StandardOfFormat(format); });
}

HRESULT CDecoderStatus::ReadStatus(std::uint8_t* fourBytes) {
    return ReadThen(access_, &CIICLock::ReadDecoderStatus, [&](std::int32_t word) {
        for (int i = 0; i < 3; ++i) {
            fourBytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
        }
        fourBytes[3] = 0;
    });
}

HRESULT CDecoderStatus::GetLockState(int* locked) {
    return ReadThen(access_, &CIICLock::ReadDecoderStatus, [&](std::int32_t word) {
        if (locked != nullptr) {
            *locked = (word & kHorizontalLockBit) != 0 ? 1 : 0;
        }
    });
}

}  // namespace nuvra
