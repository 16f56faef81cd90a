/*
 * Tests the fixed signatures at offset 0 first and only then scans for an MPEG pack start code, so
 * a RIFF or ASF file that happens to hold such bytes is not taken for a program stream.
 */
#include "platform/dshow/filters/stream_sniffer.h"

#include <cstring>

namespace dshow::filters {
namespace {

constexpr BYTE kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

}  // namespace

GUID SniffSubtype(std::span<const BYTE> head) {
    if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
        std::memcmp(head.data() + 8, "AVI ", 4) == 0) {
        return MEDIASUBTYPE_Avi;
    }
    if (head.size() >= sizeof(kAsfHeader) && std::memcmp(head.data(), kAsfHeader, sizeof(kAsfHeader)) == 0) {
        return MEDIASUBTYPE_Asf;
    }
    const size_t limit = std::min(head.size(), kSniffBudget);
    // A match needs five bytes, as the fifth tells the two kinds apart: 0x21 gives MPEG-1, 0x44
    // gives MPEG-2.
    for (size_t at = 0; at + 4 < limit; ++at) {
        if (head[at] == 0 && head[at + 1] == 0 && head[at + 2] == 1 && head[at + 3] == 0xBA) {
            return (head[at + 4] & 0xF0) == 0x20 ? MEDIASUBTYPE_MPEG1System : MEDIASUBTYPE_MPEG2_PROGRAM;
        }
    }
    return GUID_NULL;
}

}  // namespace dshow::filters
