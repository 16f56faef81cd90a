/*
 * Maps the system's integer names to fixed-width types, so LONG and ULONG stay 32 bits wide even
 * where the native long has 64.
 */
#pragma once
// Fixed-width names the system's own code was written with.

#include <cstddef>
#include <cstdint>

using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using ULONGLONG = std::uint64_t;
using LONGLONG = std::int64_t;
using BOOLEAN = std::uint8_t;
using PVOID = void*;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;

inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

// Two views of the same eight bytes; on a little-endian machine a QuadPart of 0x100000002 shows as
// HighPart 1 and LowPart 2.
union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

using PHYSICAL_ADDRESS = LARGE_INTEGER;
using PLARGE_INTEGER = LARGE_INTEGER*;
using PUCHAR = UCHAR*;
using PULONG = ULONG*;
using PUSHORT = USHORT*;
