// The handle table, stock objects, pens, brushes and fonts.

#include "platform/ui/gdi/objects.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/ui/gdi/dc.h"
#include "platform/ui/winuser.h"

namespace ui::gdi {

// Keeps the drawing objects in one table from handle to shared object, makes the pens, brushes,
// fonts and stock objects that go into it, and turns a bitmap's storage into 32-bit pixels and
// back. A Selected counts in the object's selections while it holds it. Deleting a selected object
// only marks it: Get stops finding it at once, and the last Selected to let go erases it from the
// table. Bitmaps are used in the order lock, Open, write through the view, Commit.
Selected::Selected(std::shared_ptr<Object> object) : object_(std::move(object)) {
    if (object_) {
        ++object_->selections;
    }
}

// Moves the count from the old object to the new one. The new pointer is copied before Release,
// since letting go of the old object could destroy whatever holds other. Without the self test, a
// count of 1 would drop to 0 and erase an object that is pending deletion.
Selected& Selected::operator=(const Selected& other) {
    if (this != &other) {
        auto keep = other.object_;
        Release();
        object_ = std::move(keep);
        if (object_) {
            ++object_->selections;
        }
    }
    return *this;
}

Selected::~Selected() {
    Release();
}

void Selected::Release() {
    // Only the last holder of a deleted object erases it. object_ still refers to the object
    // during Erase, so its destructor cannot run before the reset below.
    if (object_ && --object_->selections == 0 && object_->deletePending) {
        Table::Instance().Erase(object_->handle);
    }
    object_.reset();
}

Table& Table::Instance() {
    static Table* table = new Table;  // outlives every static DC holder
    return *table;
}

// Handles are counter values, not addresses, and are not reused until the counter wraps, so a
// stale handle finds nothing instead of a newer object. The handle is stored in the object before
// the table can give it out.
HGDIOBJ Table::Add(std::shared_ptr<Object> object) {
    std::lock_guard lock(mutex_);
    auto key = next_++;
    object->handle = reinterpret_cast<HGDIOBJ>(key);
    objects_.emplace(key, std::move(object));
    return reinterpret_cast<HGDIOBJ>(key);
}

// An object pending deletion counts as gone here, though it stays in the table for those that have
// it selected. The result shares ownership, so it outlives a later Delete.
std::shared_ptr<Object> Table::Get(HGDIOBJ handle) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects_.end() || it->second->deletePending) {
        return nullptr;
    }
    return it->second;
}

// False means the handle is unknown or already deleted. A stock object reports success and stays,
// and a selected one is only marked, to be erased by Selected::Release. Anything else leaves the
// table at once.
bool Table::Delete(HGDIOBJ handle) {
    std::shared_ptr<Object> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == objects_.end() || it->second->deletePending) {
            return false;
        }
        if (it->second->stock) {
            return true;
        }
        if (it->second->selections > 0) {
            it->second->deletePending = true;
            return true;
        }
        gone = std::move(it->second);
        objects_.erase(it);
    }
    return true;  // `gone` dies outside the lock (a DC frees its selections)
}

void Table::Erase(HGDIOBJ handle) {
    // Declared before the lock, so it is destroyed after the lock is let go. Unlike Delete, this
    // function does not look at the stock flag: callers settle that first, and a selected object
    // is left in place.
    std::shared_ptr<Object> gone;
    std::lock_guard lock(mutex_);
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it != objects_.end() && it->second->selections == 0) {
        gone = std::move(it->second);
        objects_.erase(it);
    }
    // `gone` holds nothing selected (it is not a DC), so destroying it under the lock is safe.
}

namespace {

// A width of 0 or less becomes 1. Only the style bits under PS_STYLE_MASK are kept, and the top
// byte of the colour is dropped.
std::shared_ptr<Object> MakePen(int style, int width, COLORREF color) {
    auto pen = std::make_shared<Pen>();
    pen->style = style & PS_STYLE_MASK;
    pen->width = std::max(1, width);
    pen->color = color & 0xFFFFFF;
    return pen;
}

std::shared_ptr<Object> MakeBrush(UINT style, COLORREF color, int hatch = 0) {
    auto brush = std::make_shared<Brush>();
    brush->style = style;
    brush->color = color & 0xFFFFFF;
    brush->hatch = hatch;
    return brush;
}

std::shared_ptr<Object> MakeFont(LONG height, LONG weight, const char* face) {
    auto font = std::make_shared<Font>();
    font->log.lfHeight = height;
    font->log.lfWeight = weight;
    font->log.lfCharSet = DEFAULT_CHARSET;
    std::strncpy(font->log.lfFaceName, face, LF_FACESIZE - 1);
    return font;
}

std::shared_ptr<Object> MakeStock(int index) {
    switch (index) {
        case WHITE_BRUSH:
            return MakeBrush(BS_SOLID, RGB(255, 255, 255));
        case LTGRAY_BRUSH:
            return MakeBrush(BS_SOLID, RGB(192, 192, 192));
        case GRAY_BRUSH:
            return MakeBrush(BS_SOLID, RGB(128, 128, 128));
        case DKGRAY_BRUSH:
            return MakeBrush(BS_SOLID, RGB(64, 64, 64));
        case BLACK_BRUSH:
            return MakeBrush(BS_SOLID, 0);
        case NULL_BRUSH:
            return MakeBrush(BS_NULL, 0);
        case WHITE_PEN:
            return MakePen(PS_SOLID, 1, RGB(255, 255, 255));
        case BLACK_PEN:
            return MakePen(PS_SOLID, 1, 0);
        case NULL_PEN:
            return MakePen(PS_NULL, 1, 0);
        case OEM_FIXED_FONT:
        case ANSI_FIXED_FONT:
        case SYSTEM_FIXED_FONT:
            return MakeFont(16, FW_NORMAL, "Courier New");
        case ANSI_VAR_FONT:
        case DEFAULT_GUI_FONT:
            // By the LOGFONT convention a negative height is that of the characters, 11 pixels,
            // while the positive 16 of the other fonts is that of the whole cell.
            return MakeFont(-11, FW_NORMAL, "MS Shell Dlg");
        case SYSTEM_FONT:
        case DEVICE_DEFAULT_FONT:
            return MakeFont(16, FW_BOLD, "System");
        case DC_BRUSH: {
            // Only flagged, with no colour of its own: the colour of DC_BRUSH and DC_PEN belongs
            // to the device context that draws with them.
            auto brush = std::make_shared<Brush>();
            brush->dcBrush = true;
            return brush;
        }
        case DC_PEN: {
            auto pen = std::make_shared<Pen>();
            pen->dcPen = true;
            return pen;
        }
        default:
            // An index without an object, such as DEFAULT_PALETTE, becomes an empty slot in Stock.
            return nullptr;
    }
}

}  // namespace

std::shared_ptr<Object> Stock(int index) {
    // The first call makes all the stock objects, and the static's initialisation lets only one
    // thread do it. The stock flag is set before Add, so no handle is in the table that Delete
    // could still remove.
    static const auto objects = [] {
        std::array<std::shared_ptr<Object>, DC_PEN + 1> all{};
        for (int i = 0; i <= DC_PEN; ++i) {
            if (auto o = MakeStock(i)) {
                o->stock = true;
                Table::Instance().Add(o);
                all[static_cast<std::size_t>(i)] = o;
            }
        }
        return all;
    }();
    if (index < 0 || index > DC_PEN) {
        return nullptr;
    }
    return objects[static_cast<std::size_t>(index)];
}

std::shared_ptr<Brush> BrushFrom(HBRUSH brush) {
    auto value = reinterpret_cast<std::uintptr_t>(brush);
    // Win32 lets a brush handle be a system colour index plus one, so 6 stands for index 5. Table
    // handles must lie above this range, or a real brush would be taken for a colour.
    if (value >= 1 && value <= COLOR_INFOBK + 1) {
        return std::static_pointer_cast<Brush>(
            Table::Instance().Get(GetSysColorBrush(static_cast<int>(value - 1))));
    }
    return Table::Instance().Get<Brush>(brush, Kind::Brush);
}

// A 32-bit DIB is viewed in place, so writes reach its bits directly. Other DIBs are unpacked into
// pixels, and a bitmap that is no DIB shows the pixels it has. The view points into the bitmap and
// is good only while its storage stays put. Opening a DIB of lower depth again unpacks it anew and
// loses writes that were not committed.
PixelView Bitmap::Open() {
    if (width <= 0 || height <= 0) {
        return {};
    }
    if (dib && bpp == 32) {
        auto* first = reinterpret_cast<std::uint32_t*>(bits.data());
        std::ptrdiff_t stride = width;
        if (bottomUp) {
            // Starts at the last stored row and steps backwards, so that row 0 of the view is the
            // top. With width 10 and height 3 the rows begin at 20, 10 and 0.
            first += static_cast<std::ptrdiff_t>(height - 1) * width;
            stride = -stride;
        }
        return PixelView{first, stride, width, height};
    }
    if (dib) {
        pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* src = bits.data() + static_cast<std::size_t>(bottomUp ? height - 1 - y : y) *
                                                        static_cast<std::size_t>(rowBytes);
            std::uint32_t* dst =
                pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            for (int x = 0; x < width; ++x) {
                std::uint32_t px = 0;
                // The palette must have an entry for each index the bits can hold: 2, 16 or 256.
                // At 1 bit, x = 10 reads byte 1 shifted by 5; at 4 bits an even x is the high half
                // of its byte.
                switch (bpp) {
                    case 1:
                        px = palette[(src[x >> 3] >> (7 - (x & 7))) & 1u];
                        break;
                    case 4:
                        px = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu];
                        break;
                    case 8:
                        px = palette[src[x]];
                        break;
                    case 16: {
                        unsigned v = src[2 * x] | (src[2 * x + 1] << 8);
                        unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                        // The green mask alone tells 5-6-5 from 5-5-5. Widening repeats the top
                        // bits at the bottom so that the full range is reached: 31 becomes 248 | 7
                        // = 255, and 16 becomes 128 | 4 = 132.
                        if (masks[1] == 0x07E0) {
                            r = (v >> 11) & 31;
                            g = (v >> 5) & 63;
                            px = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
                        } else {
                            px = ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
                        }
                        break;
                    }
                    case 24:
                        px = static_cast<std::uint32_t>(src[3 * x]) | (src[3 * x + 1] << 8) |
                             (src[3 * x + 2] << 16);
                        break;
                    default:
                        break;
                }
                dst[x] = px;
            }
        }
    }
    if (pixels.empty()) {
        return {};
    }
    return PixelView{pixels.data(), width, width, height};
}

// Does the reverse of Open for DIBs below 32 bits, packing pixels back into bits. A 32-bit DIB was
// written in place and needs no packing. For a mono bitmap that is no DIB, each pixel is snapped
// to one of its two colours. Open must have run first, or pixels may not match the bits.
void Bitmap::Commit() {
    if (!dib || bpp == 32) {
        if (Mono()) {
            for (auto& px : pixels) {
                px = Quantize(px);
            }
        }
        return;
    }
    for (int y = 0; y < height; ++y) {
        std::uint8_t* dst = bits.data() + static_cast<std::size_t>(bottomUp ? height - 1 - y : y) *
                                              static_cast<std::size_t>(rowBytes);
        const std::uint32_t* src =
            pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        // Finds the palette entry with the smallest squared distance in red, green and blue. The
        // first of equal entries wins, and an exact match ends the search. With black and white,
        // 0x808080 is 3 * 128 * 128 = 49152 from black and 3 * 127 * 127 = 48387 from white, so it
        // gives index 1. An empty palette gives 0.
        auto index = [&](std::uint32_t px) {
            px &= 0xFFFFFF;
            std::size_t best = 0;
            long bestDistance = -1;
            for (std::size_t i = 0; i < palette.size(); ++i) {
                long dr = static_cast<long>((px >> 16) & 0xFF) - static_cast<long>((palette[i] >> 16) & 0xFF);
                long dg = static_cast<long>((px >> 8) & 0xFF) - static_cast<long>((palette[i] >> 8) & 0xFF);
                long db = static_cast<long>(px & 0xFF) - static_cast<long>(palette[i] & 0xFF);
                long d = dr * dr + dg * dg + db * db;
                if (bestDistance < 0 || d < bestDistance) {
                    bestDistance = d;
                    best = i;
                    if (d == 0) {
                        break;
                    }
                }
            }
            return static_cast<std::uint8_t>(best);
        };
        if (bpp <= 8) {
            // The 1 and 4 bit cases OR their pixels into shared bytes, so the old bits must be
            // cleared first. This clears the row's padding too.
            std::memset(dst, 0, static_cast<std::size_t>(rowBytes));
        }
        for (int x = 0; x < width; ++x) {
            std::uint32_t px = src[x];
            switch (bpp) {
                case 1:
                    dst[x >> 3] |= static_cast<std::uint8_t>((index(px) & 1u) << (7 - (x & 7)));
                    break;
                case 4:
                    dst[x >> 1] |= static_cast<std::uint8_t>((index(px) & 0xFu) << ((x & 1) ? 0 : 4));
                    break;
                case 8:
                    dst[x] = index(px);
                    break;
                case 16: {
                    unsigned r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
                    // Drops the low bits that Open filled in, so an untouched pixel survives the
                    // round trip: 132 >> 3 is 16 again.
                    unsigned v = masks[1] == 0x07E0 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                                                    : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                    dst[2 * x] = static_cast<std::uint8_t>(v);
                    dst[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                    break;
                }
                case 24:
                    dst[3 * x] = static_cast<std::uint8_t>(px);
                    dst[3 * x + 1] = static_cast<std::uint8_t>(px >> 8);
                    dst[3 * x + 2] = static_cast<std::uint8_t>(px >> 16);
                    break;
                default:
                    break;
            }
        }
    }
}

// Without a mono bitmap this only drops the top byte. Otherwise the nearer colour wins and a tie
// goes to the dark one; missing palette entries count as black and white. Pure red, 65025 from
// black and 130050 from white, turns black.
std::uint32_t Bitmap::Quantize(std::uint32_t px) const {
    px &= 0xFFFFFF;
    if (!Mono()) {
        return px;
    }
    // The nearer of the two colours a mono bitmap holds.
    std::uint32_t dark = palette.size() > 0 ? palette[0] : 0;
    std::uint32_t light = palette.size() > 1 ? palette[1] : 0xFFFFFF;
    auto distance = [](std::uint32_t a, std::uint32_t b) {
        long dr = static_cast<long>((a >> 16) & 0xFF) - static_cast<long>((b >> 16) & 0xFF);
        long dg = static_cast<long>((a >> 8) & 0xFF) - static_cast<long>((b >> 8) & 0xFF);
        long db = static_cast<long>(a & 0xFF) - static_cast<long>(b & 0xFF);
        return dr * dr + dg * dg + db * db;
    };
    return distance(px, light) < distance(px, dark) ? light : dark;
}

}  // namespace ui::gdi

using namespace ui::gdi;

extern "C" {

HGDIOBJ GetStockObject(int index) {
    auto object = Stock(index);
    return object ? object->handle : nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
    auto found = Table::Instance().Get(object);
    // Device contexts and icons share the table but are not deleted through this call. Delete
    // checks the handle again under its lock, since another thread may have removed the object
    // after this lookup.
    if (!found || found->kind == Kind::Dc || found->kind == Kind::Icon) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return Table::Instance().Delete(object) ? TRUE : FALSE;
}

DWORD GetObjectType(HGDIOBJ object) {
    auto found = Table::Instance().Get(object);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    switch (found->kind) {
        case Kind::Pen:
            return OBJ_PEN;
        case Kind::Brush:
            return OBJ_BRUSH;
        case Kind::Font:
            return OBJ_FONT;
        case Kind::Bitmap:
            return OBJ_BITMAP;
        case Kind::Region:
            return OBJ_REGION;
        case Kind::Dc:
            return static_cast<Dc*>(found.get())->target == Dc::Target::Memory ? OBJ_MEMDC : OBJ_DC;
        case Kind::Icon:
            break;  // not a drawing object to its callers
    }
    return 0;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
    auto found = Table::Instance().Get(object);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Without a buffer the answer is the size needed, whatever size says. Otherwise the data is
    // cut to the caller's size, and the return value is the number of bytes written, 0 for a size
    // of 0 or less.
    auto give = [&](const void* data, int bytes) {
        if (!out) {
            return bytes;
        }
        int n = std::min(size, bytes);
        if (n <= 0) {
            return 0;
        }
        std::memcpy(out, data, static_cast<std::size_t>(n));
        return n;
    };
    switch (found->kind) {
        case Kind::Pen: {
            auto* pen = static_cast<Pen*>(found.get());
            LOGPEN lp{static_cast<UINT>(pen->style), POINT{pen->width, 0}, pen->color};
            return give(&lp, sizeof lp);
        }
        case Kind::Brush: {
            auto* brush = static_cast<Brush*>(found.get());
            LOGBRUSH lb{brush->style, brush->color, static_cast<ULONG_PTR>(brush->hatch)};
            return give(&lb, sizeof lb);
        }
        case Kind::Font:
            return give(&static_cast<Font*>(found.get())->log, sizeof(LOGFONTA));
        case Kind::Bitmap: {
            auto* bm = static_cast<Bitmap*>(found.get());
            DIBSECTION ds{};
            ds.dsBm.bmWidth = bm->width;
            ds.dsBm.bmHeight = bm->height;
            ds.dsBm.bmPlanes = 1;
            ds.dsBm.bmBitsPixel = static_cast<WORD>(bm->bpp);
            // Rows of a bitmap that is no DIB are counted in 16-bit units: 17 pixels at 1 bit give
            // (17 + 15) / 16 = 2 units, 4 bytes.
            ds.dsBm.bmWidthBytes = bm->dib ? bm->rowBytes : ((bm->width * bm->bpp + 15) / 16) * 2;
            ds.dsBm.bmBits = bm->dib ? bm->bits.data() : nullptr;
            // The full DIBSECTION goes only to a caller whose size has room for it. Otherwise,
            // also when a DIB is asked for its size with 0, the answer is the BITMAP at its start.
            if (bm->dib && size >= static_cast<int>(sizeof(DIBSECTION))) {
                ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
                ds.dsBmih.biWidth = bm->width;
                // Positive means bottom-up and negative top-down, as in the header a DIB is made
                // from.
                ds.dsBmih.biHeight = bm->bottomUp ? bm->height : -bm->height;
                ds.dsBmih.biPlanes = 1;
                ds.dsBmih.biBitCount = static_cast<WORD>(bm->bpp);
                ds.dsBmih.biSizeImage = static_cast<DWORD>(bm->bits.size());
                ds.dsBmih.biClrUsed = static_cast<DWORD>(bm->palette.size());
                std::memcpy(ds.dsBitfields, bm->masks, sizeof ds.dsBitfields);
                return give(&ds, sizeof ds);
            }
            return give(&ds.dsBm, sizeof(BITMAP));
        }
        case Kind::Region:
        case Kind::Dc:
        case Kind::Icon:
            break;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

HPEN CreatePen(int style, int width, COLORREF color) {
    return static_cast<HPEN>(Table::Instance().Add(MakePen(style, width, color)));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
    if (!pen) {
        return nullptr;
    }
    // The width of a LOGPEN is in the x of its point; y is ignored.
    return CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    return static_cast<HBRUSH>(Table::Instance().Add(MakeBrush(BS_SOLID, color)));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return static_cast<HBRUSH>(Table::Instance().Add(MakeBrush(BS_HATCHED, color, hatch)));
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
    auto bm = Table::Instance().Get<Bitmap>(bitmap, Kind::Bitmap);
    if (!bm) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto brush = std::make_shared<Brush>();
    brush->style = BS_PATTERN;
    // The brush keeps its own copy: the caller may delete the bitmap.
    auto copy = std::make_shared<Bitmap>();
    {
        std::lock_guard lock(bm->mutex);
        // Copying row by row through the view gives packed top-down pixels, however the source
        // stores its rows. The lock must last until the copy is done, because the view points into
        // the source.
        PixelView v = bm->Open();
        copy->width = v.width;
        copy->height = v.height;
        copy->bpp = bm->bpp;
        copy->palette = bm->palette;
        for (int y = 0; y < v.height; ++y) {
            copy->pixels.insert(copy->pixels.end(), v.Row(y), v.Row(y) + v.width);
        }
    }
    brush->pattern = std::move(copy);
    return static_cast<HBRUSH>(Table::Instance().Add(brush));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
    if (!brush) {
        return nullptr;
    }
    // The style decides what lbHatch holds: a hatch number, or a bitmap handle for BS_PATTERN.
    // BS_NULL gives the shared stock brush, which DeleteObject leaves in place.
    switch (brush->lbStyle) {
        case BS_SOLID:
            return CreateSolidBrush(brush->lbColor);
        case BS_NULL:
            return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
        case BS_HATCHED:
            return CreateHatchBrush(static_cast<int>(brush->lbHatch), brush->lbColor);
        case BS_PATTERN:
            return CreatePatternBrush(reinterpret_cast<HBITMAP>(brush->lbHatch));
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

HBRUSH GetSysColorBrush(int index) {
    static std::mutex mutex;
    static std::array<std::pair<COLORREF, HBRUSH>, COLOR_INFOBK + 1> brushes{};
    if (index < 0 || index > COLOR_INFOBK) {
        return nullptr;
    }
    COLORREF color = GetSysColor(index);
    std::lock_guard lock(mutex);
    auto& slot = brushes[static_cast<std::size_t>(index)];
    // One brush is kept for each index and replaced only when the system colour has changed. The
    // earlier brush stays in the table, so handles already given out go on working. The stock flag
    // makes a caller's DeleteObject succeed without removing the brush.
    if (!slot.second || slot.first != color) {
        auto brush = MakeBrush(BS_SOLID, color);
        brush->stock = true;
        slot = {color, static_cast<HBRUSH>(Table::Instance().Add(brush))};
    }
    return slot.second;
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto made = std::make_shared<Font>();
    made->log = *font;
    // The caller's name may fill the whole array, so the last byte is forced to end it.
    made->log.lfFaceName[LF_FACESIZE - 1] = '\0';
    return static_cast<HFONT>(Table::Instance().Add(made));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR face) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    // Compared with 0 before narrowing, since a plain cast to BYTE would turn a value such as
    // 0x100 into 0.
    lf.lfItalic = static_cast<BYTE>(italic != 0);
    lf.lfUnderline = static_cast<BYTE>(underline != 0);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut != 0);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    if (face) {
        // The array starts zeroed and at most LF_FACESIZE - 1 characters are copied, so a longer
        // name is cut and still ends in a null. Without a face the name stays empty.
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    }
    return CreateFontIndirectA(&lf);
}

}  // extern "C"
