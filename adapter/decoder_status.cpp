#include "adapter/decoder_status.h"

#include <algorithm>
#include <iterator>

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
    struct FormatStandard {
        int nibble;
        int standard;
    };
    static constexpr FormatStandard kStandards[] = {
        {1, 0},    // NTSC M
        {2, 1},    // NTSC M Japan
        {3, 2},    // NTSC 4.43
        {4, 3},    // PAL B
        {5, 8},    // PAL M
        {6, 9},    // PAL N
        {7, 19},   // PAL N combination
        {8, 10},   // PAL 60
        {12, 11},  // SECAM B
    };
    const auto* hit = std::ranges::find(kStandards, nibble, &FormatStandard::nibble);
    return hit != std::end(kStandards) ? hit->standard : kUnknownStandard;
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
