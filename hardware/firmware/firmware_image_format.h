#pragma once
// The synthetic MIPS firmware images of the simulated chip. The real firmware is the chip maker's; the
// project builds stand-ins of the same sizes and shape so the driver's download, patching and start can run
// against the firmware model:
//  - image bytes 256 and 260: two identification words per image;
//  - bytes 0x000..0x11F: a header that is zero apart from the identification words and, in the
//    second-generation images, the patch table count at 0x110 (chip memory at 0x20..0x83 is the boot block,
//    which a first-generation image loaded at offset 0 lies under);
//  - second-generation images: a patch table of 16-byte entries {target, word 1, word 2, word 3} from 0x120
//  on;
//    the target is an offset in the first 1 MB of chip memory;
//  - every other byte comes from a generator seeded per image, so a byte copied to the wrong place shows.
// The build tool fwgen writes the three images, each followed by its length as a 64-bit little-endian count,
// into a source file of the driver. The firmware model rebuilds the same bytes to check what was downloaded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace hardware::fw_image {

enum class ImageKind : std::uint8_t { Gen1, Gen2, Gen2Small };

struct ImageSpec {
    ImageKind kind;
    std::string_view name;
    std::uint32_t length;
    std::uint32_t word256;  // identification words
    std::uint32_t word260;
    std::uint32_t patchCount;  // second generation only
    std::uint32_t seed;
};

inline constexpr std::uint32_t kIdentOffset0 = 256;
inline constexpr std::uint32_t kIdentOffset1 = 260;
inline constexpr std::uint32_t kHeaderBytes = 0x120;
inline constexpr std::uint32_t kPatchCountOffset = 0x110;
inline constexpr std::uint32_t kPatchTableOffset = 0x120;
inline constexpr std::uint32_t kPatchEntryBytes = 16;
// Patch targets: page-0 offsets below the firmware's free region, clear of the boot block.
inline constexpr std::uint32_t kPatchTargetBase = 0x1000;
inline constexpr std::uint32_t kPatchTargetStride = 0x40;
inline constexpr std::uint32_t kLengthTrailerBytes = 8;

// Order of the images in the driver's embedded data.
inline constexpr std::array<ImageSpec, 3> kImages = {{
    {ImageKind::Gen1, "FirmwareImageGen1", 930'976, 0x31424D56, 0x00010407, 0, 0x6A09E667},
    {ImageKind::Gen2, "FirmwareImageGen2", 914'000, 0x32424D56, 0x00020311, 12, 0xBB67AE85},
    {ImageKind::Gen2Small, "FirmwareImageGen2Small", 525'152, 0x33424D56, 0x00020311, 8, 0x3C6EF372},
}};

constexpr const ImageSpec& SpecOf(ImageKind kind) {
    return kImages[static_cast<std::size_t>(kind)];
}

struct PatchEntry {
    std::uint32_t target;
    std::uint32_t word1;
    std::uint32_t word2;
    std::uint32_t word3;
};

constexpr PatchEntry PatchOf(const ImageSpec& spec, std::uint32_t i) {
    const std::uint32_t base = spec.seed ^ (i * 0x9E3779B9u);
    return {kPatchTargetBase + kPatchTargetStride * i, base | 1u, ~base, base * 2654435761u + 17u};
}

// Every patch table ends inside the image header's page and every target inside page 0.
static_assert(kPatchTableOffset + kPatchEntryBytes * 16 < kImages[2].length);
static_assert(kPatchTargetBase + kPatchTargetStride * 16 < 0x8000);

inline void StoreWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The bytes of one image.
inline std::vector<std::uint8_t> BuildImage(ImageKind kind) {
    const ImageSpec& spec = SpecOf(kind);
    std::vector<std::uint8_t> bytes(spec.length, 0);
    std::uint32_t x = spec.seed;
    for (std::size_t i = kHeaderBytes; i < bytes.size(); ++i) {
        x ^= x << 13;  // xorshift32
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<std::uint8_t>(x);
    }
    StoreWord(bytes, kIdentOffset0, spec.word256);
    StoreWord(bytes, kIdentOffset1, spec.word260);
    if (spec.patchCount != 0) {
        StoreWord(bytes, kPatchCountOffset, spec.patchCount);
        for (std::uint32_t i = 0; i < spec.patchCount; ++i) {
            const PatchEntry p = PatchOf(spec, i);
            const std::size_t at = kPatchTableOffset + kPatchEntryBytes * i;
            StoreWord(bytes, at, p.target);
            StoreWord(bytes, at + 4, p.word1);
            StoreWord(bytes, at + 8, p.word2);
            StoreWord(bytes, at + 12, p.word3);
        }
    }
    return bytes;
}

// The driver's embedded data: each image followed by its length (64-bit little-endian).
inline std::vector<std::uint8_t> BuildEmbeddedData() {
    std::vector<std::uint8_t> out;
    for (const ImageSpec& spec : kImages) {
        const std::vector<std::uint8_t> image = BuildImage(spec.kind);
        out.insert(out.end(), image.begin(), image.end());
        const std::uint64_t length = image.size();
        for (std::uint32_t i = 0; i < kLengthTrailerBytes; ++i) {
            out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        }
    }
    return out;
}

}  // namespace hardware::fw_image
