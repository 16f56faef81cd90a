#include "driver/chip/boot/firmware_images.h"

#include <array>

namespace chip {

namespace {

constexpr std::size_t kTrailerBytes = 8;

ULONGLONG LoadLength(std::span<const UCHAR> data, std::size_t at) {
    ULONGLONG v = 0;
    for (std::size_t i = 0; i < kTrailerBytes; ++i) {
        v |= ULONGLONG(data[at + i]) << (8 * i);
    }
    return v;
}

}  // namespace

FirmwareImageId FirmwareImageFor(ULONG chipId, ULONG dramSize) {
    if (chipId < 64) {
        return FirmwareImageId::Gen1;
    }
    return dramSize == kFirmwareSmallDramBytes ? FirmwareImageId::Gen2Small : FirmwareImageId::Gen2;
}

std::optional<std::span<const UCHAR>> FirmwareImageFind(std::span<const UCHAR> data, FirmwareImageId id) {
    // Walk the images front to back; each one's trailer must give the length the image is known to have,
    // so a damaged table never sends the copy outside the data.
    std::size_t at = 0;
    for (const FirmwareImageInfo& info : kFirmwareImages) {
        if (data.size() - at < ULONGLONG(info.length) + kTrailerBytes ||
            LoadLength(data, at + info.length) != info.length) {
            return std::nullopt;
        }
        if (info.id == id) {
            return data.subspan(at, info.length);
        }
        at += info.length + kTrailerBytes;
    }
    return std::nullopt;
}

std::optional<std::span<const UCHAR>> FirmwareImageEmbedded(FirmwareImageId id) {
    return FirmwareImageFind(std::span<const UCHAR>(kEmbeddedFirmwareData, kEmbeddedFirmwareBytes), id);
}

}  // namespace chip
