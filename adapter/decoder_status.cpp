#include "adapter/decoder_status.h"

namespace nuvra {
namespace {

constexpr std::int32_t kHorizontalLockBit = 1 << 21;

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
    std::uint8_t format = 0;
    const HRESULT hr = access_ ? access_->GetDecoderFormat(&format) : E_FAIL;
    if (SUCCEEDED(hr)) {
        *standard = StandardOfFormat(format);
    }
    return hr;
}

HRESULT CDecoderStatus::ReadStatus(std::uint8_t* fourBytes) {
    std::int32_t word = 0;
    const HRESULT hr = access_ ? access_->ReadDecoderStatus(&word) : E_FAIL;
    if (SUCCEEDED(hr)) {
        for (int i = 0; i < 3; ++i) {
            fourBytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
        }
        fourBytes[3] = 0;
    }
    return hr;
}

HRESULT CDecoderStatus::GetLockState(int* locked) {
    std::int32_t word = 0;
    const HRESULT hr = access_ ? access_->ReadDecoderStatus(&word) : E_FAIL;
    if (SUCCEEDED(hr) && locked != nullptr) {
        *locked = (word & kHorizontalLockBit) != 0 ? 1 : 0;
    }
    return hr;
}

}  // namespace nuvra
