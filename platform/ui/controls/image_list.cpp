// Image lists: equal-sized images cut from bitmaps, with masks made from a mask bitmap or a colour key.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/gdi/dc.h"

namespace ui::controls {
namespace {

// Keeps image lists as plain pixel arrays in memory and draws them pixel by pixel. A handle is a
// number that serves as key into the map lists; Find turns it into a shared pointer, so a list
// destroyed during a draw lives until that draw ends. ReadBitmap fetches a bitmap's pixels and
// AddImages cuts them into images, recording for each pixel whether it is shown, which
// ImageList_Draw later combines with the background colour. The vectors pixels and shown run in
// parallel and must grow and shrink together.
struct ImageList {
    int width = 16;
    int height = 16;
    bool masked = false;
    COLORREF background = CLR_NONE;
    // Each image: width x height pixels, and whether each pixel is shown.
    std::vector<std::vector<std::uint32_t>> pixels;
    // Same image index and same pixel order as pixels, with (x, y) at y * width + x.
    std::vector<std::vector<bool>> shown;
};

// Guards the map and nextList; it is released as soon as Find has copied the pointer.
std::mutex listsMutex;
std::map<std::uintptr_t, std::shared_ptr<ImageList>> lists;
// Handles count upwards and are not reused after a destroy, so a stale one finds nothing instead
// of some other list.
std::uintptr_t nextList = 0x1000;

// An unknown handle, null included, gives a null pointer, which every caller checks.
std::shared_ptr<ImageList> Find(HIMAGELIST handle) {
    std::lock_guard lock(listsMutex);
    auto it = lists.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == lists.end() ? nullptr : it->second;
}

// The pixels of a bitmap (copied out through a memory DC, so any bitmap kind works).
bool ReadBitmap(HBITMAP bitmap, int& width, int& height, std::vector<std::uint32_t>& out) {
    BITMAP info{};
    if (!bitmap || !GetObjectA(bitmap, sizeof info, &info)) {
        return false;
    }
    width = info.bmWidth;
    height = info.bmHeight;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    if (!old) {
        DeleteDC(dc);
        return false;
    }
    out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    BITMAPINFO bi{};
    // The negative height asks for rows from top to bottom, which puts pixel (x, y) at y * width +
    // x, as AddImages expects.
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    SelectObject(dc, old);
    DeleteDC(dc);
    return GetDIBits(nullptr, bitmap, 0, static_cast<UINT>(height), out.data(), &bi, DIB_RGB_COLORS) ==
           height;
}

// Cuts the bitmap from left to right into whole images and drops a narrower remainder: 50 pixels
// at 16 per image start at 0, 16 and 32, so 3 images. Returns the index of the first one added, or
// -1 when the bitmap is narrower than one image. shown is called with coordinates in the bitmap,
// not in the image, so a mask laid out like the bitmap can be read directly.
int AddImages(ImageList& list, const std::vector<std::uint32_t>& px, int width, int height,
              const std::function<bool(int, int, std::uint32_t)>& shown) {
    int first = static_cast<int>(list.pixels.size());
    for (int left = 0; left + list.width <= width; left += list.width) {
        std::vector<std::uint32_t> image(static_cast<std::size_t>(list.width) *
                                         static_cast<std::size_t>(list.height));
        std::vector<bool> visible(image.size(), true);
        // Rows beyond the image height are ignored. If the bitmap is shorter, the rows left over
        // keep their initial values, pixel 0 and shown.
        for (int y = 0; y < std::min(height, list.height); ++y) {
            for (int x = 0; x < list.width; ++x) {
                // The top byte carries no colour in a 32-bit BI_RGB pixel, and would upset the
                // comparison with a key colour.
                std::uint32_t v = px[static_cast<std::size_t>(y * width + left + x)] & 0xFFFFFF;
                std::size_t at = static_cast<std::size_t>(y * list.width + x);
                image[at] = v;
                visible[at] = shown(left + x, y, v);
            }
        }
        list.pixels.push_back(std::move(image));
        list.shown.push_back(std::move(visible));
    }
    return static_cast<int>(list.pixels.size()) > first ? first : -1;
}

}  // namespace
}  // namespace ui::controls

using namespace ui::controls;
using namespace ui::gdi;

extern "C" {

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
    // The limits keep an image's width * height well within int: at most 4096 * 4096 = 16,777,216.
    // The two unnamed arguments are ignored, as the vectors grow when needed.
    if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) {
        return nullptr;
    }
    auto list = std::make_shared<ImageList>();
    list->width = cx;
    list->height = cy;
    list->masked = (flags & ILC_MASK) != 0;
    std::lock_guard lock(listsMutex);
    auto key = nextList++;
    lists.emplace(key, std::move(list));
    return reinterpret_cast<HIMAGELIST>(key);
}

BOOL ImageList_Destroy(HIMAGELIST handle) {
    std::lock_guard lock(listsMutex);
    return lists.erase(reinterpret_cast<std::uintptr_t>(handle)) ? TRUE : FALSE;
}

int ImageList_Add(HIMAGELIST handle, HBITMAP image, HBITMAP mask) {
    auto list = Find(handle);
    int w = 0, h = 0, mw = 0, mh = 0;
    std::vector<std::uint32_t> px, maskPx;
    if (!list || !ReadBitmap(image, w, h, px)) {
        return -1;
    }
    // The mask counts only for a list made with ILC_MASK and only if it can be read. Otherwise
    // each pixel is shown, as are pixels outside a mask smaller than the image.
    bool useMask = list->masked && mask && ReadBitmap(mask, mw, mh, maskPx);
    return AddImages(*list, px, w, h, [&](int x, int y, std::uint32_t) {
        // White mask pixels are transparent.
        return !useMask || x >= mw || y >= mh ||
               (maskPx[static_cast<std::size_t>(y * mw + x)] & 0xFFFFFF) == 0;
    });
}

int ImageList_AddMasked(HIMAGELIST handle, HBITMAP image, COLORREF key) {
    auto list = Find(handle);
    int w = 0, h = 0;
    std::vector<std::uint32_t> px;
    if (!list || !ReadBitmap(image, w, h, px)) {
        return -1;
    }
    std::uint32_t keyPixel = ToPixel(key);
    bool masked = list->masked;
    return AddImages(*list, px, w, h, [&](int, int, std::uint32_t v) { return !masked || v != keyPixel; });
}

BOOL ImageList_Remove(HIMAGELIST handle, int index) {
    auto list = Find(handle);
    if (!list || index < -1 || index >= static_cast<int>(list->pixels.size())) {
        return FALSE;
    }
    // Index -1 empties the list. Removing a single image moves the later ones down, so after
    // removing 2 the old 3 is the new 2.
    if (index == -1) {
        list->pixels.clear();
        list->shown.clear();
    } else {
        list->pixels.erase(list->pixels.begin() + index);
        list->shown.erase(list->shown.begin() + index);
    }
    return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST handle) {
    auto list = Find(handle);
    return list ? static_cast<int>(list->pixels.size()) : 0;
}

// On failure the outputs are left as they were, so the header and list view start theirs at 0.
BOOL ImageList_GetIconSize(HIMAGELIST handle, int* cx, int* cy) {
    auto list = Find(handle);
    if (!list || !cx || !cy) {
        return FALSE;
    }
    *cx = list->width;
    *cy = list->height;
    return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST handle, COLORREF color) {
    auto list = Find(handle);
    return list ? std::exchange(list->background, color) : CLR_NONE;
}

BOOL ImageList_Draw(HIMAGELIST handle, int index, HDC hdc, int x, int y, UINT style) {
    auto list = Find(handle);
    if (!list || index < 0 || index >= static_cast<int>(list->pixels.size())) {
        return FALSE;
    }
    const auto& image = list->pixels[static_cast<std::size_t>(index)];
    const auto& shown = list->shown[static_cast<std::size_t>(index)];
    bool blend = (style & (ILD_BLEND50 | ILD_BLEND25)) != 0;
    std::uint32_t highlight = ToPixel(GetSysColor(COLOR_HIGHLIGHT));
    // Hidden pixels are painted only if a background colour is set and the caller has not asked
    // for ILD_TRANSPARENT.
    bool fillBack = list->background != CLR_NONE && !(style & ILD_TRANSPARENT);
    std::uint32_t back = ToPixel(list->background);
    return Draw(hdc, "ImageList_Draw(" + std::to_string(index) + ")", [&](DrawScope& s) {
        // Only the origin is converted; the pixel offsets are added in device units afterwards, so
        // a mapping mode does not scale the image.
        QPoint at = s.ToDevice(x, y);
        for (int py = 0; py < list->height; ++py) {
            for (int px = 0; px < list->width; ++px) {
                std::size_t i = static_cast<std::size_t>(py * list->width + px);
                bool visible = shown[i] || !list->masked;
                if (!visible && !fillBack) {
                    continue;
                }
                std::uint32_t v = visible ? image[i] : back;
                // The shift halves three channels at once, and the mask removes bits that slid
                // into the channel below: 0xFF0000 with highlight 0x000080 gives 0x7F0000 +
                // 0x000040 = 0x7F0040. ILD_BLEND25 gets the same mix, and ILD_SELECTED, which the
                // list view passes, is the same bit as ILD_BLEND50.
                if (blend && visible) {
                    // Half the image, half the highlight colour, per channel.
                    v = ((v >> 1) & 0x7F7F7F) + ((highlight >> 1) & 0x7F7F7F);
                }
                s.canvas().Plot(at.x() + px, at.y() + py, s.Quantize(v));
            }
        }
        return true;
    });
}

}  // extern "C"
