#pragma once
// The MIPS firmware images carried in the driver: three images, each followed by its length as a 64-bit
// little-endian count, the next image right after it. The data is generated at build time.

#include <cstddef>
#include <optional>
#include <span>

#include "platform/base/types.h"

namespace chip {

extern const unsigned char kEmbeddedFirmwareData[];
extern const std::size_t kEmbeddedFirmwareBytes;

enum class FirmwareImageId : UCHAR { Gen1, Gen2, Gen2Small };

struct FirmwareImageInfo {
    FirmwareImageId id;
    const char* name;
    ULONG length;
};

// In the order they are embedded.
inline constexpr FirmwareImageInfo kFirmwareImages[] = {
    {FirmwareImageId::Gen1, "FirmwareImageGen1", 930'976},
    {FirmwareImageId::Gen2, "FirmwareImageGen2", 914'000},
    {FirmwareImageId::Gen2Small, "FirmwareImageGen2Small", 525'152},
};

// DRAM size that takes the small second-generation image.
inline constexpr ULONG kFirmwareSmallDramBytes = 0x1000000;

// The image for a chip: identifier below 64 the first-generation image, else by the DRAM size.
FirmwareImageId FirmwareImageFor(ULONG chipId, ULONG dramSize);

// The bytes of an image in `data` (laid out as the embedded data); nullopt when the data does not hold the
// three images with the lengths above.
std::optional<std::span<const UCHAR>> FirmwareImageFind(std::span<const UCHAR> data, FirmwareImageId id);
// The same in the driver's embedded data.
std::optional<std::span<const UCHAR>> FirmwareImageEmbedded(FirmwareImageId id);

}  // namespace chip
