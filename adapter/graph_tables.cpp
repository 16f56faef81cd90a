// The display-mode and video-standard tables of CGraphHelper.

#include <cstdio>

#include "adapter/graph_helper.h"

namespace nuvra {
namespace {

// The family indexes kFamilyNames without a check, so an entry must keep it within 0 to 5.
struct DisplayMode {
    int width;
    int height;
    int family;
};

// By id; the size name is "<width>x<height>" except for id 0.
constexpr DisplayMode kDisplayModes[] = {
    {720, 480, 1},   {160, 120, 1},   {176, 120, 1},   {320, 240, 1},   {352, 240, 1},   {352, 288, 2},
    {352, 480, 1},   {480, 480, 1},   {480, 576, 2},   {528, 480, 1},   {544, 480, 1},   {544, 576, 2},
    {640, 240, 1},   {640, 400, 5},   {640, 480, 1},   {704, 480, 1},   {704, 576, 2},   {720, 240, 1},
    {720, 288, 2},   {720, 480, 1},   {720, 512, 1},   {720, 576, 2},   {720, 608, 2},   {768, 576, 2},
    {800, 600, 5},   {854, 480, 5},   {864, 480, 1},   {960, 480, 1},   {960, 576, 2},   {1024, 576, 2},
    {1024, 768, 5},  {1024, 1024, 5}, {1280, 720, 3},  {1280, 768, 5},  {1280, 1024, 5}, {1280, 1080, 4},
    {1366, 768, 5},  {1440, 1080, 4}, {1440, 1088, 4}, {1600, 1024, 5}, {1600, 1200, 5}, {1920, 1080, 4},
    {1920, 1088, 4}, {1920, 1200, 5},
};
// An id is a position in the table, so inserting an entry shifts the ids after it. This check
// catches a changed count but not two swapped entries.
static_assert(std::size(kDisplayModes) == 44);

constexpr const char* kFamilyNames[] = {"Unknown", "480i/p", "576i/p", "720p", "1080ip", "VESA"};

// Standard index 0..19 to its AnalogVideoStandard bit: NTSC M, NTSC M Japan, NTSC 4.43, then PAL B
// (0x10) up to PAL N combination (0x100000). 0x8 has no index.
constexpr int kStandards = 20;
// The index must already be within 0 to 19, since a negative shift is undefined. Index 2 gives
// 0x4, index 3 skips 0x8 and gives 0x10, and index 19 gives 0x10 << 16 = 0x100000.
constexpr LONG BitOf(int index) {
    return index < 3 ? LONG{1} << index : LONG{0x10} << (index - 3);
}

}  // namespace

HRESULT CGraphHelper::GetVideoSize(int id, NuvraVideoSize* size) {
    *size = NuvraVideoSize{};
    size->id = id;
    // An id outside the table still succeeds, with zero width, height and family, so S_OK alone
    // does not prove a valid mode.
    if (id < 0 || id >= static_cast<int>(std::size(kDisplayModes))) {
        std::snprintf(size->sizeName, sizeof size->sizeName, "0x0");
        std::snprintf(size->familyName, sizeof size->familyName, "%s", kFamilyNames[0]);
        return S_OK;
    }
    const DisplayMode& mode = kDisplayModes[id];
    size->family = mode.family;
    size->width = mode.width;
    size->height = mode.height;
    // Id 0 has the same 720 by 480 as id 19 and differs only in its name.
    if (id == 0) {
        std::snprintf(size->sizeName, sizeof size->sizeName, "Auto");
    } else {
        std::snprintf(size->sizeName, sizeof size->sizeName, "%dx%d", mode.width, mode.height);
    }
    std::snprintf(size->familyName, sizeof size->familyName, "%s", kFamilyNames[mode.family]);
    return S_OK;
}

HRESULT CGraphHelper::GetSizeInfo(void* videoSize) {
    auto* size = static_cast<NuvraVideoSize*>(videoSize);
    // The id is passed by value, so it survives the clearing of the record it came from.
    return GetVideoSize(size->id, size);
}

HRESULT CGraphHelper::StandardToBit(int index, LONG* bit) {
    if (index < 0 || index >= kStandards) {
        *bit = 0;
        return E_FAIL;
    }
    *bit = BitOf(index);
    return S_OK;
}

// Only a single exact bit matches: 0x8, zero or a mask of several standards gives E_FAIL and
// leaves the index untouched.
HRESULT CGraphHelper::BitToStandard(LONG bit, int* index) {
    for (int i = 0; i < kStandards; ++i) {
        if (BitOf(i) == bit) {
            *index = i;
            return S_OK;
        }
    }
    return E_FAIL;
}

}  // namespace nuvra
