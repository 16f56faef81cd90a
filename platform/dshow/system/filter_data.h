#pragma once
// The FilterData value of a registered filter, in this platform's own byte format (little-endian):
//   u32 version (2), u32 merit, u32 pin count, then per pin:
//   u32 flags (REG_PINFLAG_B_*), u32 instances, u32 type count, u32 medium count, 16-byte pin category,
//   type count x (16-byte major type, 16-byte subtype), medium count x (16-byte medium, u32, u32).
// Parsing checks every count against the bytes left: a value another program wrote cannot over-read.

#include <optional>
#include <vector>

#include "platform/dshow/dshow.h"

inline constexpr DWORD REG_PINFLAG_B_ZERO = 0x1;
inline constexpr DWORD REG_PINFLAG_B_RENDERER = 0x2;
inline constexpr DWORD REG_PINFLAG_B_MANY = 0x4;
inline constexpr DWORD REG_PINFLAG_B_OUTPUT = 0x8;

namespace dshow::detail {

struct RegisteredPin {
    DWORD flags = 0;
    DWORD instances = 0;
    GUID category{};
    std::vector<std::pair<GUID, GUID>> types;  // major, subtype
    std::vector<REGPINMEDIUM> mediums;

    bool IsOutput() const { return (flags & REG_PINFLAG_B_OUTPUT) != 0; }
    bool IsRendered() const { return (flags & REG_PINFLAG_B_RENDERER) != 0; }
};

struct RegisteredFilter {
    DWORD merit = 0;
    std::vector<RegisteredPin> pins;
};

inline constexpr DWORD kFilterDataVersion = 2;
inline constexpr size_t kMaxFilterDataBytes = 64 * 1024;

// The record of a mapper registration (version 1 or 2); nullopt for an unknown version.
std::optional<RegisteredFilter> FromRegFilter2(const REGFILTER2& data);
std::vector<BYTE> EncodeFilterData(const RegisteredFilter& filter);
// nullopt for a value that is short, too long, of another version, or whose counts run past its end.
std::optional<RegisteredFilter> DecodeFilterData(const std::vector<BYTE>& bytes);

}  // namespace dshow::detail
