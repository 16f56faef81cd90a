#pragma once
// The still-picture request of command 1402: the file to write, and the picture's size and depth written
// back on success.

#include <cstddef>
#include <cstdint>

struct NuvraSnapshotRequest {
    char file[260];  // NUL-terminated; written as a bitmap whatever its extension
    std::int32_t width;
    std::int32_t height;
    std::int32_t bitCount;
};
static_assert(sizeof(NuvraSnapshotRequest) == 272 && offsetof(NuvraSnapshotRequest, width) == 260 &&
              offsetof(NuvraSnapshotRequest, bitCount) == 268);
