/*
 * Converts GUIDs between text and their fields. Parsing first reduces the braced form to the bare
 * 36 characters, checks the four dashes, then decodes each hex run separately, so one bad digit
 * anywhere rejects the whole text.
 */
#include "platform/base/guid.h"

#include <cstdio>

namespace base {
namespace {

// Accepts either letter case. Callers pass at most eight digits, which just fill 32 bits; a ninth
// would push the first one out.
std::optional<std::uint32_t> HexValue(std::string_view digits) {
    std::uint32_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return v;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view text) {
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') {
            return std::nullopt;
        }
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return std::nullopt;
    }
    GUID g;
    auto d1 = HexValue(text.substr(0, 8));
    auto d2 = HexValue(text.substr(9, 4));
    auto d3 = HexValue(text.substr(14, 4));
    if (!d1 || !d2 || !d3) {
        return std::nullopt;
    }
    g.Data1 = *d1;
    g.Data2 = static_cast<std::uint16_t>(*d2);
    g.Data3 = static_cast<std::uint16_t>(*d3);
    // Text positions of the eight Data4 bytes; the step from 21 to 24 skips the dash at 23.
    constexpr int kByteOffsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        auto b = HexValue(text.substr(kByteOffsets[i], 2));
        if (!b) {
            return std::nullopt;
        }
        g.Data4[i] = static_cast<std::uint8_t>(*b);
    }
    return g;
}

std::string FormatGuid(const GUID& g) {
    // 38 characters plus the terminating zero.
    char out[39];
    std::snprintf(out, sizeof out, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return out;
}

}  // namespace base
