// Device contexts: creation, selection, state, clipping.

#include "platform/ui/gdi/dc.h"

#include <algorithm>
#include <cstdarg>
#include <utility>

#include "platform/ui/winuser.h"

namespace ui::gdi {

// Keeps device contexts in a handle table and opens them for drawing. A handle is resolved to a
// shared Dc, whose state is changed under its mutex; a scope built on it finds the pixels, locks
// the surface or bitmap, works out the visible region and maps coordinates until it is destroyed.
// Three coordinate systems meet here: the logical ones of callers, the DC's own device
// coordinates, in which the clip is stored, and those of the target, which differ from the DC's by
// the scope's origin. A failed lookup sets the last error and gives null.
std::shared_ptr<Dc> FindDc(HDC hdc) {
    auto dc = Table::Instance().Get<Dc>(hdc, Kind::Dc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return dc;
}

// Drops the oldest line first, so the log never holds more than 256. The log has no lock of its
// own; Draw calls this with the Dc's mutex held.
void LogCall(Dc& dc, std::string line) {
    constexpr std::size_t kKept = 256;
    if (dc.log.size() >= kKept) {
        dc.log.erase(dc.log.begin());
    }
    dc.log.push_back(std::move(line));
}

std::shared_ptr<Bitmap> DefaultBitmap() {
    // Built once, on first use, and shared by the memory DCs that have no bitmap of their own
    // selected. It is in the table so that its handle can be handed out and selected again, and
    // its stock flag exempts it from the one-DC rule in SelectObject.
    static const auto bitmap = [] {
        auto bm = std::make_shared<Bitmap>();
        bm->width = 1;
        bm->height = 1;
        bm->bpp = 1;
        bm->palette = {0, 0xFFFFFF};
        bm->pixels = {0};
        bm->stock = true;
        Table::Instance().Add(bm);
        return bm;
    }();
    return bitmap;
}

// Each early return leaves ok_ false, and canvas() must not be used then. The pixels stay locked
// for as long as the scope lives, so one thread must not open a second scope on the same surface
// or bitmap meanwhile.
DrawScope::DrawScope(Dc& dc) : dc_(dc) {
    QRegion visible;
    PixelView view;
    switch (dc.target) {
        case Dc::Target::Screen:
            return;
        case Dc::Target::Window: {
            WindowTarget t;
            if (!ResolveWindowTarget(dc.hwnd, dc.wholeWindow, dc.flags, t)) {
                return;
            }
            surface_ = std::move(t.surface);
            origin_ = t.origin;
            visible = t.visible;
            // paintArea is in client coordinates, so it is moved by the origin to meet the visible
            // region, which is in surface coordinates.
            if (dc.paintArea) {
                visible &= dc.paintArea->translated(origin_);
            }
            // Size and pixels are read only under the lock, and a buffer shorter than width times
            // height is refused, as drawing would run past its end.
            surfaceLock_ = std::unique_lock(surface_->mutex);
            if (surface_->pixels.size() <
                static_cast<std::size_t>(surface_->width) * static_cast<std::size_t>(surface_->height)) {
                return;
            }
            view = PixelView{surface_->pixels.data(), surface_->width, surface_->width, surface_->height};
            break;
        }
        case Dc::Target::Memory: {
            // An empty slot stands for the 1x1 mono default bitmap. The shared pointer keeps the
            // bitmap alive for the scope, whatever happens to its handle meanwhile.
            bitmap_ = dc.state.bitmap.shared() ? std::static_pointer_cast<Bitmap>(dc.state.bitmap.shared())
                                               : DefaultBitmap();
            bitmapLock_ = std::unique_lock(bitmap_->mutex);
            view = bitmap_->Open();
            visible = QRegion(0, 0, view.width, view.height);
            break;
        }
    }
    if (!view.Valid()) {
        return;
    }
    // The clip is kept relative to the DC, so it follows the window when the origin moves; it can
    // narrow the visible region but not widen it.
    if (dc.state.clip) {
        visible &= dc.state.clip->translated(origin_);
    }
    canvas_.emplace(view, visible);
    ok_ = true;
}

// The body runs before the members go, so Commit still happens under bitmapLock_. The lock is
// declared after the pointer and therefore let go first, before the bitmap and its mutex can be
// freed.
DrawScope::~DrawScope() {
    if (bitmap_ && ok_) {
        bitmap_->Commit();
    }
}

// Units are pixels on both sides, so the mapping is a sum of offsets: x = 10 with windowOrg 4,
// viewportOrg 2 and an origin of 100 gives 10 - 4 + 2 + 100 = 108.
QPoint DrawScope::ToDevice(int x, int y) const {
    const DcState& s = dc_.state;
    return QPoint(x - s.windowOrg.x + s.viewportOrg.x + origin_.x(),
                  y - s.windowOrg.y + s.viewportOrg.y + origin_.y());
}

// Turns exclusive right and bottom edges into QRect's inclusive ones: {0, 0, 10, 5} without
// offsets covers columns 0 to 9 and rows 0 to 4. Empty or inverted rectangles become a null QRect.
QRect DrawScope::ToDevice(const RECT& r) const {
    QPoint a = ToDevice(r.left, r.top);
    QPoint b = ToDevice(r.right, r.bottom);
    if (b.x() <= a.x() || b.y() <= a.y()) {
        return QRect();
    }
    return QRect(a, QPoint(b.x() - 1, b.y() - 1));
}

QPoint DrawScope::FromDevice(const QPoint& p) const {
    const DcState& s = dc_.state;
    return QPoint(p.x() - origin_.x() - s.viewportOrg.x + s.windowOrg.x,
                  p.y() - origin_.y() - s.viewportOrg.y + s.windowOrg.y);
}

Paint DrawScope::BrushPaint(const Brush* brush) const {
    const DcState& s = dc_.state;
    Paint p;
    p.brush = brush;
    if (brush) {
        p.color = Quantize(ToPixel(brush->dcBrush ? s.dcBrushColor : brush->color));
        // A mono pattern is painted in the DC's text colour instead of the brush's own, with the
        // DC's background colour, set below, as its counterpart.
        if (brush->style == BS_PATTERN && brush->pattern && brush->pattern->Mono()) {
            p.color = Quantize(ToPixel(s.textColor));
        }
    }
    p.background = Quantize(ToPixel(s.bkColor));
    p.opaque = s.bkMode == OPAQUE;
    p.origin = POINT{s.brushOrg.x + origin_.x(), s.brushOrg.y + origin_.y()};
    return p;
}

Paint DrawScope::BrushPaint() const {
    return BrushPaint(dc_.state.brush.as<Brush>());
}

const Pen* DrawScope::pen() const {
    return dc_.state.pen.as<Pen>();
}

std::uint32_t DrawScope::PenColor() const {
    const Pen* p = pen();
    if (!p) {
        return 0;
    }
    return Quantize(ToPixel(p->dcPen ? dc_.state.dcPenColor : p->color));
}

const Font* DrawScope::font() const {
    return dc_.state.font.as<Font>();
}

std::uint32_t DrawScope::Quantize(std::uint32_t px) const {
    return bitmap_ ? bitmap_->Quantize(px) : (px & 0xFFFFFF);
}

namespace {

// Selects stock objects from the start, so SelectObject has an old handle to return on the first
// call. The bitmap slot stays empty, which a memory DC reads as the default bitmap.
std::shared_ptr<Dc> NewDc(Dc::Target target) {
    auto dc = std::make_shared<Dc>();
    dc->target = target;
    dc->state.pen = Selected(Stock(BLACK_PEN));
    dc->state.brush = Selected(Stock(WHITE_BRUSH));
    dc->state.font = Selected(Stock(SYSTEM_FONT));
    return dc;
}

HDC AddDc(std::shared_ptr<Dc> dc) {
    return static_cast<HDC>(Table::Instance().Add(std::move(dc)));
}

// Runs `fn` on the DC's state under its lock; `fail` when the handle is not a DC.
template <typename Fn, typename R>
R WithState(HDC hdc, R fail, Fn fn) {
    auto dc = FindDc(hdc);
    if (!dc) {
        return fail;
    }
    // The mutex isn't recursive, so fn must not call back into anything that locks the same DC.
    std::lock_guard lock(dc->mutex);
    return fn(*dc, dc->state);
}

int RegionKind(const QRegion& r) {
    if (r.isEmpty()) {
        return NULLREGION;
    }
    return r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// The area a DC can draw on, in its own device coordinates (what clipping starts from).
QRegion DeviceArea(Dc& dc) {
    // The scope's clip already has the DC's own clip worked in, and taking off the origin brings
    // it from target to DC coordinates.
    DrawScope scope(dc);
    if (!scope.ok()) {
        return QRegion();
    }
    return scope.canvas().clip().translated(-scope.origin());
}

}  // namespace

HDC MakeWindowDc(HWND hwnd, bool wholeWindow, DWORD flags, std::optional<QRect> paintArea) {
    auto dc = NewDc(Dc::Target::Window);
    dc->hwnd = hwnd;
    dc->wholeWindow = wholeWindow;
    dc->flags = flags;
    dc->paintArea = paintArea;
    return AddDc(std::move(dc));
}

bool FreeWindowDc(HDC hdc) {
    auto dc = FindDc(hdc);
    if (!dc || dc->target != Dc::Target::Window) {
        return false;
    }
    Table::Instance().Delete(hdc);
    return true;
}

}  // namespace ui::gdi

using namespace ui::gdi;

extern "C" {

HDC GetDC(HWND hwnd) {
    if (!hwnd) {
        return AddDc(NewDc(Dc::Target::Screen));
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return MakeWindowDc(hwnd, false, 0, std::nullopt);
}

HDC GetWindowDC(HWND hwnd) {
    if (!hwnd) {
        return GetDC(nullptr);
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return MakeWindowDc(hwnd, true, 0, std::nullopt);
}

HDC GetDCEx(HWND hwnd, HRGN clip, DWORD flags) {
    HDC hdc = (flags & DCX_WINDOW) ? GetWindowDC(hwnd) : GetDC(hwnd);
    if (hdc && clip) {
        SelectClipRgn(hdc, clip);
    }
    return hdc;
}

int ReleaseDC(HWND, HDC hdc) {
    auto dc = FindDc(hdc);
    // Memory DCs go through DeleteDC instead; for them this returns 0 and leaves the handle valid.
    if (!dc || dc->target == Dc::Target::Memory) {
        return 0;
    }
    Table::Instance().Delete(hdc);
    return 1;
}

HWND WindowFromDC(HDC hdc) {
    auto dc = FindDc(hdc);
    return dc ? dc->hwnd : nullptr;
}

// The given DC is only checked for being one; nothing is taken over from it. The result draws on
// the 1x1 default bitmap until another is selected.
HDC CreateCompatibleDC(HDC hdc) {
    if (hdc && !FindDc(hdc)) {
        return nullptr;
    }
    return AddDc(NewDc(Dc::Target::Memory));
}

BOOL DeleteDC(HDC hdc) {
    auto dc = FindDc(hdc);
    if (!dc) {
        return FALSE;
    }
    Table::Instance().Delete(hdc);
    return TRUE;
}

// The returned depth is the number RestoreDC takes: the first save gives 1.
int SaveDC(HDC hdc) {
    return WithState(hdc, 0, [](Dc& dc, DcState& s) {
        dc.saved.push_back(s);
        return static_cast<int>(dc.saved.size());
    });
}

BOOL RestoreDC(HDC hdc, int saved) {
    return WithState(hdc, FALSE, [saved](Dc& dc, DcState& s) -> BOOL {
        int depth = static_cast<int>(dc.saved.size());
        // Positive numbers count from 1 at the oldest state, negative ones back from the newest.
        // With three saved states, both 3 and -1 give index 2, while 0 gives -1, which is refused.
        int index = saved < 0 ? depth + saved : saved - 1;
        if (index < 0 || index >= depth) {
            return FALSE;
        }
        s = dc.saved[static_cast<std::size_t>(index)];
        // The restored state and those saved after it are dropped: restoring 2 of 3 leaves one.
        dc.saved.resize(static_cast<std::size_t>(index));
        return TRUE;
    });
}

int GetDeviceCaps(HDC hdc, int index) {
    auto dc = FindDc(hdc);
    if (!dc) {
        return 0;
    }
    auto profile = uiext::GetDesktopProfile();
    switch (index) {
        case HORZRES:
            return profile.width;
        case VERTRES:
            return profile.height;
        case BITSPIXEL: {
            if (dc->target == Dc::Target::Memory) {
                std::lock_guard lock(dc->mutex);
                auto* bm = dc->state.bitmap.as<Bitmap>();
                return bm ? bm->bpp : 1;
            }
            return 32;
        }
        case PLANES:
            return 1;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return profile.dpi;
        case TECHNOLOGY:
            return DT_RASDISPLAY;
        case RASTERCAPS:
            return 0x0001 | 0x0008 | 0x0800;  // bitblt, bitmap64, stretchblt
        default:
            return 0;
    }
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    auto dc = FindDc(hdc);
    auto found = Table::Instance().Get(object);
    if (!dc || !found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::lock_guard lock(dc->mutex);
    DcState& s = dc->state;
    auto swap = [&](Selected& slot) -> HGDIOBJ {
        HGDIOBJ old = slot.get() ? slot.get()->handle : nullptr;
        slot = Selected(found);
        return old;
    };
    switch (found->kind) {
        case Kind::Pen:
            return swap(s.pen);
        case Kind::Brush:
            return swap(s.brush);
        case Kind::Font:
            return swap(s.font);
        case Kind::Bitmap: {
            if (dc->target != Dc::Target::Memory) {
                return nullptr;
            }
            auto* bm = static_cast<Bitmap*>(found.get());
            if (!bm->stock && bm->selections > 0 && s.bitmap.get() != bm) {
                return nullptr;  // a bitmap is selected into one DC at a time
            }
            // An empty slot reports the default bitmap's handle, so the usual select, draw, select
            // back works on a fresh memory DC.
            HGDIOBJ old = s.bitmap.get() ? s.bitmap.get()->handle : DefaultBitmap()->handle;
            s.bitmap = Selected(found);
            return old;
        }
        case Kind::Region: {
            // The region is copied, and no old handle comes back: the return value is the region's
            // complexity cast to a handle, as GDI has it.
            s.clip = static_cast<Region*>(found.get())->area;
            return reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(RegionKind(*s.clip)));
        }
        case Kind::Dc:
        case Kind::Icon:
            break;
    }
    return nullptr;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    return WithState(hdc, static_cast<HGDIOBJ>(nullptr), [type](Dc&, DcState& s) -> HGDIOBJ {
        const Selected* slot = nullptr;
        switch (type) {
            case OBJ_PEN:
                slot = &s.pen;
                break;
            case OBJ_BRUSH:
                slot = &s.brush;
                break;
            case OBJ_FONT:
                slot = &s.font;
                break;
            case OBJ_BITMAP:
                if (!s.bitmap.get()) {
                    return DefaultBitmap()->handle;
                }
                slot = &s.bitmap;
                break;
            default:
                return nullptr;
        }
        return slot->get() ? slot->get()->handle : nullptr;
    });
}

#define VEMBA_DC_SETTER(Name, Getter, Type, field, fail)                                         \
    Type Name(HDC hdc, Type value) {                                                             \
        return WithState(hdc, static_cast<Type>(fail), [value](Dc&, DcState& s) {                \
            Type old = s.field;                                                                  \
            s.field = value;                                                                     \
            return old;                                                                          \
        });                                                                                      \
    }                                                                                            \
    Type Getter(HDC hdc) {                                                                       \
        return WithState(hdc, static_cast<Type>(fail), [](Dc&, DcState& s) { return s.field; }); \
    }

// Colours fail with CLR_INVALID because 0 is black, and the alignment with GDI_ERROR because 0 is
// TA_LEFT | TA_TOP.
VEMBA_DC_SETTER(SetTextColor, GetTextColor, COLORREF, textColor, CLR_INVALID)
VEMBA_DC_SETTER(SetBkColor, GetBkColor, COLORREF, bkColor, CLR_INVALID)
VEMBA_DC_SETTER(SetROP2, GetROP2, int, rop2, 0)
VEMBA_DC_SETTER(SetStretchBltMode, GetStretchBltMode, int, stretchMode, 0)
VEMBA_DC_SETTER(SetTextAlign, GetTextAlign, UINT, textAlign, GDI_ERROR)
#undef VEMBA_DC_SETTER

int SetBkMode(HDC hdc, int mode) {
    if (mode != OPAQUE && mode != TRANSPARENT) {
        return 0;
    }
    return WithState(hdc, 0, [mode](Dc&, DcState& s) { return std::exchange(s.bkMode, mode); });
}

int GetBkMode(HDC hdc) {
    return WithState(hdc, 0, [](Dc&, DcState& s) { return s.bkMode; });
}

COLORREF SetDCBrushColor(HDC hdc, COLORREF color) {
    return WithState(hdc, CLR_INVALID,
                     [color](Dc&, DcState& s) { return std::exchange(s.dcBrushColor, color); });
}

COLORREF SetDCPenColor(HDC hdc, COLORREF color) {
    return WithState(hdc, CLR_INVALID,
                     [color](Dc&, DcState& s) { return std::exchange(s.dcPenColor, color); });
}

int SetMapMode(HDC hdc, int mode) {
    // MM_TEXT is the only mode, so the previous one to return is MM_TEXT as well; any other
    // request gives 0, the failure value.
    return FindDc(hdc) && mode == MM_TEXT ? MM_TEXT : 0;
}

#define VEMBA_DC_POINT(SetName, GetName, field)             \
    BOOL SetName(HDC hdc, int x, int y, LPPOINT old) {      \
        return WithState(hdc, FALSE, [&](Dc&, DcState& s) { \
            if (old) {                                      \
                *old = s.field;                             \
            }                                               \
            s.field = POINT{x, y};                          \
            return TRUE;                                    \
        });                                                 \
    }                                                       \
    BOOL GetName(HDC hdc, LPPOINT out) {                    \
        return WithState(hdc, FALSE, [&](Dc&, DcState& s) { \
            if (out) {                                      \
                *out = s.field;                             \
            }                                               \
            return TRUE;                                    \
        });                                                 \
    }

VEMBA_DC_POINT(SetWindowOrgEx, GetWindowOrgEx, windowOrg)
VEMBA_DC_POINT(SetViewportOrgEx, GetViewportOrgEx, viewportOrg)
VEMBA_DC_POINT(MoveToEx, GetCurrentPositionEx, current)
#undef VEMBA_DC_POINT

BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT old) {
    return WithState(hdc, FALSE, [&](Dc&, DcState& s) {
        if (old) {
            *old = s.viewportOrg;
        }
        s.viewportOrg.x += dx;
        s.viewportOrg.y += dy;
        return TRUE;
    });
}

BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT old) {
    return WithState(hdc, FALSE, [&](Dc&, DcState& s) {
        if (old) {
            *old = s.brushOrg;
        }
        // Taken in device pixels of the DC: BrushPaint adds the target's origin to it, but neither
        // the window nor the viewport origin.
        s.brushOrg = POINT{x, y};
        return TRUE;
    });
}

BOOL DPtoLP(HDC hdc, LPPOINT points, int count) {
    return WithState(hdc, FALSE, [&](Dc&, DcState& s) {
        for (int i = 0; points && i < count; ++i) {
            // Device coordinates here are the DC's own, so the target's origin plays no part,
            // unlike in FromDevice. With windowOrg 4 and viewportOrg 2, device 10 becomes logical
            // 12.
            points[i].x += s.windowOrg.x - s.viewportOrg.x;
            points[i].y += s.windowOrg.y - s.viewportOrg.y;
        }
        return TRUE;
    });
}

BOOL LPtoDP(HDC hdc, LPPOINT points, int count) {
    return WithState(hdc, FALSE, [&](Dc&, DcState& s) {
        // A null array or a count of 0 or less changes nothing and still succeeds.
        for (int i = 0; points && i < count; ++i) {
            points[i].x -= s.windowOrg.x - s.viewportOrg.x;
            points[i].y -= s.windowOrg.y - s.viewportOrg.y;
        }
        return TRUE;
    });
}

int ExtSelectClipRgn(HDC hdc, HRGN region, int mode) {
    auto dc = FindDc(hdc);
    if (!dc) {
        return ERROR;
    }
    std::shared_ptr<Region> rgn;
    // A null region removes the clip, which makes sense just for RGN_COPY; the other modes need a
    // region to combine with.
    if (region) {
        rgn = Table::Instance().Get<Region>(region, Kind::Region);
        if (!rgn) {
            SetLastError(ERROR_INVALID_HANDLE);
            return ERROR;
        }
    } else if (mode != RGN_COPY) {
        return ERROR;
    }
    std::lock_guard lock(dc->mutex);
    DcState& s = dc->state;
    if (!rgn) {
        s.clip.reset();
    } else {
        // With no clip set, a region reaching 0x8000000 pixels each way stands in for everywhere,
        // so that RGN_DIFF cuts a hole and RGN_AND gives the region itself. Its edges, at about
        // 134 million, leave room for later translations within an int.
        QRegion current = s.clip ? *s.clip : QRegion(-0x8000000, -0x8000000, 0x10000000, 0x10000000);
        switch (mode) {
            case RGN_COPY:
                s.clip = rgn->area;
                break;
            case RGN_AND:
                s.clip = current & rgn->area;
                break;
            case RGN_OR:
                s.clip = current | rgn->area;
                break;
            case RGN_XOR:
                s.clip = current ^ rgn->area;
                break;
            case RGN_DIFF:
                s.clip = current - rgn->area;
                break;
            default:
                return ERROR;
        }
    }
    return s.clip ? RegionKind(*s.clip) : SIMPLEREGION;
}

int SelectClipRgn(HDC hdc, HRGN region) {
    return ExtSelectClipRgn(hdc, region, RGN_COPY);
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = FindDc(hdc);
    if (!dc) {
        return ERROR;
    }
    // Starting point for a DC without a clip; an existing clip is used as it is.
    QRegion area = DeviceArea(*dc);
    std::lock_guard lock(dc->mutex);
    DcState& s = dc->state;
    // The arguments are logical and the clip is in DC coordinates, hence the shift. With
    // viewportOrg.x = 5 and windowOrg.x = 0, a left of 10 lands at 15.
    QPoint shift(s.viewportOrg.x - s.windowOrg.x, s.viewportOrg.y - s.windowOrg.y);
    QRegion rect = right > left && bottom > top
                       ? QRegion(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).translated(shift))
                       : QRegion();
    // An empty or inverted rectangle leaves an empty clip, which blocks all drawing; that isn't
    // the same as no clip.
    s.clip = (s.clip ? *s.clip : area) & rect;
    return RegionKind(*s.clip);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = FindDc(hdc);
    if (!dc) {
        return ERROR;
    }
    QRegion area = DeviceArea(*dc);
    std::lock_guard lock(dc->mutex);
    DcState& s = dc->state;
    QPoint shift(s.viewportOrg.x - s.windowOrg.x, s.viewportOrg.y - s.windowOrg.y);
    QRegion rect = right > left && bottom > top
                       ? QRegion(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).translated(shift))
                       : QRegion();
    // Here an empty rectangle takes nothing away.
    s.clip = (s.clip ? *s.clip : area) - rect;
    return RegionKind(*s.clip);
}

int GetClipBox(HDC hdc, LPRECT rect) {
    auto dc = FindDc(hdc);
    if (!dc || !rect) {
        return ERROR;
    }
    std::lock_guard lock(dc->mutex);
    DrawScope scope(*dc);
    // The scope's clip is in target coordinates: the origin is taken off first, then dx and dy
    // turn DC coordinates into logical ones.
    QRegion area = scope.ok() ? scope.canvas().clip().translated(-scope.origin()) : QRegion();
    QRect box = area.boundingRect();
    const DcState& s = dc->state;
    int dx = s.windowOrg.x - s.viewportOrg.x;
    int dy = s.windowOrg.y - s.viewportOrg.y;
    if (area.isEmpty()) {
        *rect = RECT{};
        return NULLREGION;
    }
    *rect = RECT{box.left() + dx, box.top() + dy, box.right() + 1 + dx, box.bottom() + 1 + dy};
    return RegionKind(area);
}

int GetClipRgn(HDC hdc, HRGN region) {
    auto dc = FindDc(hdc);
    auto rgn = Table::Instance().Get<Region>(region, Kind::Region);
    if (!dc || !rgn) {
        return -1;
    }
    std::lock_guard lock(dc->mutex);
    // Having no clip is 0 rather than an error, and the caller's region stays as it was.
    if (!dc->state.clip) {
        return 0;
    }
    rgn->area = *dc->state.clip;
    return 1;
}

BOOL PtVisible(HDC hdc, int x, int y) {
    auto dc = FindDc(hdc);
    if (!dc) {
        return FALSE;
    }
    std::lock_guard lock(dc->mutex);
    DrawScope scope(*dc);
    // Point and clip are compared in target coordinates, so neither needs the origin removed.
    return scope.ok() && scope.canvas().Visible(scope.ToDevice(x, y).x(), scope.ToDevice(x, y).y());
}

BOOL RectVisible(HDC hdc, const RECT* rect) {
    auto dc = FindDc(hdc);
    if (!dc || !rect) {
        return FALSE;
    }
    std::lock_guard lock(dc->mutex);
    DrawScope scope(*dc);
    return scope.ok() && scope.canvas().clip().intersects(scope.ToDevice(*rect));
}

}  // extern "C"
