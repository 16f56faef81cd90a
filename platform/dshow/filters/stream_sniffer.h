#pragma once
// The subtype of a byte stream from its first bytes: an MPEG pack header (MPEG-1 system when the byte after
// the start code has 0x20 in its top nibble, else MPEG-2 program), a RIFF AVI header, an ASF header; else
// GUID_NULL. Every read is checked against the bytes given; a pack start code is looked for within a budget.

#include <span>

#include "platform/dshow/dshow.h"

namespace dshow::filters {

inline constexpr size_t kSniffBudget = 4096;

GUID SniffSubtype(std::span<const BYTE> head);

}  // namespace dshow::filters
