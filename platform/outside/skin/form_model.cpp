// A form on its host: layout, painting through GDI, hit-testing and the two events. A handler the events
// reach may call the engine or destroy the host; the model is held across every call out, and after one it
// touches nothing unless the host is still its own.

#include "platform/outside/skin/form_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/com/invoke.h"
#include "platform/outside/skin/skin_engine_object.h"
#include "platform/outside/skin/skin_objects.h"
#include "platform/ui/winuser_draw.h"
#include "platform/ui/winuser_input.h"

namespace skin {
namespace {

// Negative, so GDI matches it against character height rather than cell height. It applies
// wherever a height would otherwise be 0.
constexpr int kDefaultFontHeight = -12;
// Counted in UTF-8 bytes, not characters: 2048 two-byte characters just fit. SetText is where the
// limit is applied.
constexpr std::size_t kMaxTextBytes = 4096;

// What the registry keeps for one subclassed host. The procedure belongs to the window and stays
// for its lifetime, while the model is swapped each time another form is installed.
struct HostEntry {
    WNDPROC previous = nullptr;
    std::shared_ptr<FormModel> model;
};

// Guards the map and the fields of its entries. Hosts() does not lock by itself, so callers take
// this first.
std::mutex gHostsMutex;
std::map<HWND, HostEntry>& Hosts() {
    static std::map<HWND, HostEntry> hosts;
    return hosts;
}

// Runs in front of the host's earlier procedure. A size proposal is pinned before that procedure
// sees it, while a completed size change is followed only after it has had its turn.
LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC previous = nullptr;
    std::shared_ptr<FormModel> model;
    {
        std::lock_guard lock(gHostsMutex);
        auto it = Hosts().find(hwnd);
        if (it == Hosts().end()) {
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        }
        // Both are copied out so the calls below run without the lock. Those calls can send the
        // host further messages, which re-enter this procedure on the same thread, and std::mutex
        // cannot be locked twice by one thread. The shared_ptr copy also keeps the model alive if
        // its entry is replaced meanwhile.
        previous = it->second.previous;
        model = it->second.model;
    }
    if (msg == WM_WINDOWPOSCHANGING && model) {
        model->PinSize(reinterpret_cast<WINDOWPOS*>(lParam));
    }
    // The last message a window receives. The entry goes first, so lookups stop finding the model,
    // then the model forgets its handles, and the earlier procedure still gets the message through
    // the local copy.
    if (msg == WM_NCDESTROY) {
        {
            std::lock_guard lock(gHostsMutex);
            Hosts().erase(hwnd);
        }
        if (model) {
            model->Detach();
        }
        return CallWindowProcA(previous, hwnd, msg, wParam, lParam);
    }
    const LRESULT result = CallWindowProcA(previous, hwnd, msg, wParam, lParam);
    // The earlier procedure may have destroyed the host or installed another form. Either one
    // detaches this model, so Alive is asked again after the call.
    if (msg == WM_SIZE && model && model->Alive()) {
        model->FollowHost();
    }
    return result;
}

// Rgb keeps red in the high byte and COLORREF keeps it in the low byte, so the channels are
// swapped: 0xFF8000 becomes 0x0080FF.
COLORREF Colour(Rgb rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// A face colour moved toward white (amount > 0) or black (amount < 0).
Rgb Shade(Rgb rgb, int amount) {
    Rgb out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int c = static_cast<int>((rgb >> shift) & 0xFF);
        // Amount is a percentage of the distance left to white or black. For a channel of 192, 40
        // gives 192 + 63 * 40 / 100 = 217, and -35 gives 192 - 67 = 125.
        const int moved = amount > 0 ? c + (255 - c) * amount / 100 : c + c * amount / 100;
        out |= static_cast<Rgb>(std::clamp(moved, 0, 255)) << shift;
    }
    return out;
}

void Fill(HDC dc, const RECT& rect, Rgb rgb) {
    HBRUSH brush = CreateSolidBrush(Colour(rgb));
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

// The right and bottom edges are outside, so two objects that share an edge do not both claim the
// pixels on it.
bool Contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// An inverted rectangle counts as empty too.
bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Rows of pixels that are not the key, as one region.
HRGN RegionOutsideKey(const Bitmap& image, Rgb key) {
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y) {
        const std::uint32_t* row =
            image.pixels() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width());
        int x = 0;
        // Each pass skips key pixels and then measures one run of others, with x left one past its
        // end. A row of key, key, red, red, red, key yields the run 2 to 5. A row ending in key
        // pixels leaves x equal to start and adds nothing.
        while (x < image.width()) {
            while (x < image.width() && (row[x] & 0xFFFFFF) == key) {
                ++x;
            }
            const int start = x;
            while (x < image.width() && (row[x] & 0xFFFFFF) != key) {
                ++x;
            }
            if (x > start) {
                HRGN run = CreateRectRgn(start, y, x, y + 1);
                CombineRgn(region, region, run, RGN_OR);
                DeleteObject(run);
            }
        }
    }
    return region;
}

}  // namespace

std::shared_ptr<FormModel> ModelOfHost(HWND host) {
    std::lock_guard lock(gHostsMutex);
    auto it = Hosts().find(host);
    return it == Hosts().end() ? nullptr : it->second.model;
}

// The panel is looked up through its parent, so it must be a direct child of the host. The
// comparison turns away other children, as well as a panel whose model was detached or replaced.
std::shared_ptr<FormModel> ModelOfPanel(HWND panel) {
    std::shared_ptr<FormModel> model = ModelOfHost(GetParent(panel));
    return model && model->panel() == panel ? model : nullptr;
}

// The entry is added before the procedure is swapped, because HostProc finds the model through it.
// A host that already has an entry keeps its subclassing and only changes model, so HostProc is
// not stacked on itself.
bool InstallModel(const std::shared_ptr<FormModel>& model) {
    const HWND host = model->host();
    std::shared_ptr<FormModel> before;
    bool subclass = false;
    {
        std::lock_guard lock(gHostsMutex);
        auto [it, added] = Hosts().try_emplace(host);
        before = std::exchange(it->second.model, model);
        subclass = added;
    }
    // Detached outside the lock. If this was the last reference, the old model is also destroyed
    // after the lock is released.
    if (before) {
        before->Detach();
    }
    if (subclass) {
        const auto previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(host, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HostProc)));
        std::lock_guard lock(gHostsMutex);
        // A null result is taken as failure to subclass. The entry is removed, so a later call
        // starts again as for a new host.
        if (!previous) {
            Hosts().erase(host);
            return false;
        }
        Hosts()[host].previous = previous;
    }
    return true;
}

// The form is kept by reference and the object states will point into it, so it must outlive the
// model. Objects and panel wait for Attach, since weak_from_this gives nothing usable until a
// shared_ptr owns the model.
FormModel::FormModel(std::shared_ptr<const LoadedSkin> skin, const FormSpec& form, HWND host,
                     std::shared_ptr<EventSinkHolder> sink, const void* engine)
    : hold_(ModuleObjects()),
      skin_(std::move(skin)),
      form_(form),
      host_(host),
      sink_(std::move(sink)),
      engine_(engine) {}

// Call once, on a model already held by a shared_ptr. The size pin relied on below works only if
// InstallModel has already put this model in the registry, because HostProc looks it up there.
bool FormModel::Attach(HWND panel) {
    objects_.reserve(form_.objects.size());
    for (std::size_t i = 0; i < form_.objects.size(); ++i) {
        const ObjectSpec& spec = form_.objects[i];
        ObjectState state;
        state.spec = &spec;
        state.visible = !spec.hidden;
        state.disabled = spec.disabled;
        state.text = spec.text;
        if (spec.font) {
            // The skin's height becomes a negative LOGFONT height: 14 is stored as -14. A slider
            // without a font keeps 0, as it draws no text.
            state.fontHeight = -skin_->file.fonts[*spec.font].height;
        } else if (spec.kind != ObjectKind::kSlider) {
            state.fontHeight = kDefaultFontHeight;
        }
        // The item gets a weak reference and its index. A strong one would form a cycle, with the
        // model holding the item and the item holding the model.
        state.object = MakeObjectItem(weak_from_this(), i, spec.kind);
        objects_.push_back(std::move(state));
    }
    formObject_ = MakeFormItem(weak_from_this());
    if (!panel) {
        const SIZE size = ClientSize();
        // While this call sends the creation messages panel_ is still null, so ModelOfPanel does
        // not yet match the new window to this model.
        panel = CreateWindowExA(0, PanelClassName(), "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                size.cx, size.cy, host_, nullptr, nullptr, nullptr);
        if (!panel) {
            return false;
        }
        ownsPanel_ = true;
    }
    panel_ = panel;
    if (form_.fit == Fit::kFixed) {
        // The host's own WM_WINDOWPOSCHANGING pin gives the form's size whatever is asked here.
        SetWindowPos(host_, nullptr, 0, 0, form_.width, form_.height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Resizing sends messages to the host, and their handlers may destroy it or install another
    // form. The result reports whether the host is still this model's.
    if (Alive()) {
        FollowHost();
    }
    return Alive();
}

// Handles are forgotten, not destroyed. The null host makes Alive false, and clearing the hot and
// pressed indices leaves no mouse action to finish.
void FormModel::Detach() {
    host_ = nullptr;
    panel_ = nullptr;
    hot_.reset();
    pressed_.reset();
}

SIZE FormModel::ClientSize() const {
    RECT client{};
    GetClientRect(host_, &client);
    return {client.right - client.left, client.bottom - client.top};
}

void FormModel::PinSize(WINDOWPOS* pos) const {
    if (!Alive() || form_.fit != Fit::kFixed || !pos || (pos->flags & SWP_NOSIZE)) {
        return;
    }
    RECT window{}, client{};
    GetWindowRect(host_, &window);
    GetClientRect(host_, &client);
    // The frame's thickness is the window size less the client size, measured now. With a 416 by
    // 339 window around a 400 by 300 client, the frame takes 16 by 39, so a 300 by 200 form asks
    // for 316 by 239.
    pos->cx = form_.width + (window.right - window.left) - (client.right - client.left);
    pos->cy = form_.height + (window.bottom - window.top) - (client.bottom - client.top);
}

// The order matters: the panel takes the new size, objects are placed for it, the shape is drawn
// from those places, and then the whole panel is queued for repainting.
void FormModel::FollowHost() {
    if (!panel_) {
        return;
    }
    const SIZE size = ClientSize();
    // The visibility flag is restated each time, so a form hidden through Show stays hidden when
    // its host is resized.
    SetWindowPos(panel_, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE | (visible_ ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    if (!Alive()) {
        return;
    }
    Layout();
    UpdateShape();
    Invalidate(nullptr);
}

void FormModel::Layout() {
    // A fixed form is laid out at its declared size whatever the client area measures at the
    // moment. Other forms resolve their coordinates against the current client area.
    const SIZE size = form_.fit == Fit::kFixed ? SIZE{form_.width, form_.height} : ClientSize();
    for (ObjectState& object : objects_) {
        if (object.rectSet) {
            continue;
        }
        const ObjectSpec& spec = *object.spec;
        const int left = spec.x.Resolve(size.cx);
        const int top = spec.y.Resolve(size.cy);
        object.rect = {left, top, left + spec.width.Resolve(size.cx), top + spec.height.Resolve(size.cy)};
    }
}

// The form is painted into a bitmap with the same code that paints the panel, and every pixel that
// is not the key colour becomes part of the window. Without a key the host keeps the region it
// has.
void FormModel::UpdateShape() {
    if (!form_.shapeKey) {
        return;
    }
    const SIZE size = ClientSize();
    if (size.cx <= 0 || size.cy <= 0) {
        return;
    }
    Bitmap image(size.cx, size.cy);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, image.handle());
    Paint(dc, size.cx, size.cy);
    // GDI may batch its drawing. The pixels are about to be read directly from memory, so pending
    // work has to finish first.
    GdiFlush();
    SelectObject(dc, old);
    DeleteDC(dc);
    HRGN region = RegionOutsideKey(image, *form_.shapeKey);
    // The region is in window coordinates: the client area sits inside the frame.
    POINT origin{0, 0};
    ClientToScreen(host_, &origin);
    RECT window{};
    GetWindowRect(host_, &window);
    // If the window starts at x = 100 and its client area at x = 108, the region moves right by 8.
    OffsetRgn(region, origin.x - window.left, origin.y - window.top);
    // On success the system owns the region, so it must not be deleted or used after this call.
    SetWindowRgn(host_, region, TRUE);
}

void FormModel::Invalidate(const RECT* rect) {
    if (Alive() && panel_) {
        InvalidateRect(panel_, rect, FALSE);
    }
}

// Objects are drawn in index order, so a later one covers an earlier one. HitTest walks the other
// way to match.
void FormModel::Paint(HDC dc, int width, int height) const {
    Fill(dc, RECT{0, 0, width, height}, form_.back);
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        if (objects_[i].visible && !Empty(objects_[i].rect)) {
            PaintObject(dc, i);
        }
    }
}

// Picks the image cell or shade: 0 normal, 1 hot, 2 pressed, 3 disabled. Disabled wins over the
// mouse states. A held button looks pressed only while the pointer is over it, but a dragged
// slider stays pressed wherever the pointer goes.
int FormModel::CellOf(std::size_t index) const {
    const ObjectState& object = objects_[index];
    if (object.disabled) {
        return 3;
    }
    if (pressed_ == index && (hot_ == index || object.spec->kind == ObjectKind::kSlider)) {
        return 2;
    }
    return hot_ == index ? 1 : 0;
}

void FormModel::PaintObject(HDC dc, std::size_t index) const {
    const ObjectState& object = objects_[index];
    const ObjectSpec& spec = *object.spec;
    const int cell = CellOf(index);
    switch (spec.kind) {
        case ObjectKind::kButton:
            if (spec.image) {
                DrawCell(dc, *spec.image, cell, object.rect);
            } else {
                static constexpr int kShades[] = {0, 40, -35, 0};
                const Rgb face = spec.back.value_or(0xC0C0C0);
                Fill(dc, object.rect, cell == 3 ? 0x808080 : Shade(face, kShades[cell]));
            }
            PaintText(dc, object, object.rect, Colour(cell == 3 ? 0x404040 : spec.colour));
            break;
        case ObjectKind::kSlider: {
            if (spec.back) {
                Fill(dc, object.rect, *spec.back);
            }
            const RECT thumb = ThumbRect(index);
            if (spec.image) {
                DrawCell(dc, *spec.image, cell, thumb);
            } else {
                Fill(dc, thumb,
                     cell == 3 ? 0x808080
                               : Shade(spec.colour, cell == 2   ? -35
                                                    : cell == 1 ? 40
                                                                : 0));
            }
            break;
        }
        case ObjectKind::kText:
            if (spec.back) {
                Fill(dc, object.rect, *spec.back);
            }
            if (spec.image) {
                // Text takes no part in hit-testing and has no mouse states, so it uses the first
                // cell.
                DrawCell(dc, *spec.image, 0, object.rect);
            }
            PaintText(dc, object, object.rect, Colour(spec.colour));
            break;
    }
}

void FormModel::DrawCell(HDC dc, std::size_t image, int cell, const RECT& rect) const {
    const Bitmap& bitmap = skin_->images[image];
    // The cells lie side by side with equal widths. If each is 30 pixels wide, cell 2 is copied
    // from x = 60.
    const int cellWidth = bitmap.width() / kImageCells;
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, bitmap.handle());
    // This mode drops pixels instead of averaging them when shrinking. Averaging would blend
    // key-coloured pixels with their neighbours, and UpdateShape would no longer recognise them.
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, source,
               cell * cellWidth, 0, cellWidth, bitmap.height(), SRCCOPY);
    // A bitmap can be selected into one device context at a time, so it is released before the
    // context goes.
    SelectObject(source, old);
    DeleteDC(source);
}

void FormModel::PaintText(HDC dc, const ObjectState& object, const RECT& rect, COLORREF colour) const {
    if (object.text.empty()) {
        return;
    }
    LOGFONTA logFont{};
    logFont.lfHeight = object.fontHeight ? object.fontHeight : kDefaultFontHeight;
    if (object.spec->font) {
        const FontSpec& font = skin_->file.fonts[*object.spec->font];
        logFont.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
        // The structure was zeroed and one byte is held back, so a face name that is too long is
        // cut but still terminated.
        std::strncpy(logFont.lfFaceName, font.face.c_str(), sizeof logFont.lfFaceName - 1);
    }
    HFONT handle = CreateFontIndirectA(&logFont);
    HGDIOBJ old = SelectObject(dc, handle);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    static constexpr UINT kAlign[] = {DT_LEFT, DT_CENTER, DT_RIGHT};
    RECT box = rect;
    ::DrawTextA(dc, object.text.c_str(), static_cast<int>(object.text.size()), &box,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | kAlign[static_cast<int>(object.spec->align)]);
    SelectObject(dc, old);
    DeleteObject(handle);
}

// The thumb is as wide as the slider is high, or fills the slider if that is narrower. For a 200
// by 20 slider with range 10, travel is 180, and position 5 puts the thumb's left edge 90 pixels
// in. The product is taken in long long to avoid overflow.
RECT FormModel::ThumbRect(std::size_t index) const {
    const ObjectState& object = objects_[index];
    const RECT& r = object.rect;
    const int width = std::max(0, static_cast<int>(r.right - r.left));
    const int thumb = std::min(width, static_cast<int>(r.bottom - r.top));
    const int travel = width - thumb;
    const int left =
        r.left + static_cast<int>(static_cast<long long>(object.position) * travel / object.spec->range);
    return {left, r.top, left + thumb, r.bottom};
}

// The inverse of ThumbRect, with x as the wanted centre of the thumb. On that 200 by 20 slider, x
// = 100 from the left gives (100 - 10) * 10 / 180 = 5. Points beyond the ends clamp to 0 or the
// range.
int FormModel::PositionAt(std::size_t index, int x) const {
    const ObjectState& object = objects_[index];
    const RECT& r = object.rect;
    const int width = std::max(0, static_cast<int>(r.right - r.left));
    const int thumb = std::min(width, static_cast<int>(r.bottom - r.top));
    const int travel = width - thumb;
    // The thumb fills the slider, so there is nowhere to move and nothing to divide by.
    if (travel <= 0) {
        return 0;
    }
    const double along = static_cast<double>(x - r.left - thumb / 2);
    const long position = std::lround(along * object.spec->range / travel);
    return static_cast<int>(std::clamp<long>(position, 0, object.spec->range));
}

POINT FormModel::SliderPoint(std::size_t index, int position) const {
    const ObjectState& object = objects_[index];
    const RECT& r = object.rect;
    const int width = std::max(0, static_cast<int>(r.right - r.left));
    const int thumb = std::min(width, static_cast<int>(r.bottom - r.top));
    const int travel = width - thumb;
    const long offset = std::lround(static_cast<double>(position) * travel / object.spec->range);
    return {r.left + thumb / 2 + static_cast<LONG>(offset), (r.top + r.bottom) / 2};
}

// Returns the topmost visible button or slider. Disabled ones are returned as well, so they shield
// whatever lies beneath them, and the callers turn them away.
std::optional<std::size_t> FormModel::HitTest(POINT point) const {
    for (std::size_t i = objects_.size(); i-- > 0;) {
        const ObjectState& object = objects_[i];
        if (object.visible && object.spec->kind != ObjectKind::kText && Contains(object.rect, point)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<LRESULT> FormModel::PanelMessage(UINT msg, WPARAM, LPARAM lParam) {
    // The coordinates are signed. During capture the pointer can be left of or above the panel,
    // and 0xFFFB must read as -5, not 65531.
    const POINT point{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(panel_, &ps);
            RECT client{};
            GetClientRect(panel_, &client);
            if (client.right > 0 && client.bottom > 0) {
                // The frame is composed off screen and copied in one step, so the background is
                // not seen before the objects. Reporting the background as erased serves the same
                // end.
                Bitmap frame(client.right, client.bottom);
                HDC memory = CreateCompatibleDC(dc);
                HGDIOBJ old = SelectObject(memory, frame.handle());
                Paint(memory, client.right, client.bottom);
                BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
                SelectObject(memory, old);
                DeleteDC(memory);
            }
            EndPaint(panel_, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_MOUSEMOVE:
            OnMouseMove(point);
            return 0;
        case WM_LBUTTONDOWN:
            OnButtonDown(point);
            return 0;
        case WM_LBUTTONUP:
            OnButtonUp(point);
            return 0;
        case WM_MOUSELEAVE:
            // Leave tracking is used up by this message, so the next move has to request it again.
            tracking_ = false;
            if (hot_ && !pressed_) {
                Invalidate(&objects_[*hot_].rect);
                hot_.reset();
            }
            return 0;
        case WM_CAPTURECHANGED:
            // When another window takes the capture the press ends without a click. A change to
            // the panel itself is not a loss.
            if (reinterpret_cast<HWND>(lParam) != panel_) {
                EndPress();
            }
            return 0;
        default:
            return std::nullopt;
    }
}

void FormModel::OnMouseMove(POINT point) {
    // A drag ignores what lies under the pointer. The move may fire an event whose handler drops
    // the model, so nothing follows it.
    if (pressed_ && objects_[*pressed_].spec->kind == ObjectKind::kSlider) {
        MoveSlider(*pressed_, PositionAt(*pressed_, point.x - grabOffset_));
        return;
    }
    std::optional<std::size_t> hit = HitTest(point);
    // While a button is held no other object may light up, and disabled ones do not light up at
    // all.
    if (hit && (objects_[*hit].disabled || (pressed_ && hit != pressed_))) {
        hit.reset();
    }
    if (hit != hot_) {
        for (auto changed : {hot_, hit}) {
            if (changed) {
                Invalidate(&objects_[*changed].rect);
            }
        }
        hot_ = hit;
    }
    if (!tracking_) {
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, panel_, 0};
        tracking_ = TrackMouseEvent(&track) != FALSE;
    }
}

void FormModel::OnButtonDown(POINT point) {
    const std::optional<std::size_t> hit = HitTest(point);
    if (!hit || objects_[*hit].disabled) {
        return;
    }
    if (hot_ && hot_ != hit) {
        Invalidate(&objects_[*hot_].rect);
    }
    pressed_ = hit;
    hot_ = hit;
    grabOffset_ = 0;
    SetCapture(panel_);
    Invalidate(&objects_[*hit].rect);
    if (objects_[*hit].spec->kind == ObjectKind::kSlider) {
        const RECT thumb = ThumbRect(*hit);
        if (Contains(thumb, point)) {
            // Remembers where the thumb was gripped so it does not jump to the pointer. With its
            // centre at 100 and a press at 104 the offset is 4, and PositionAt still receives 100.
            // A press outside the thumb keeps offset 0 and brings the centre to the pointer.
            grabOffset_ = point.x - (thumb.left + (thumb.right - thumb.left) / 2);
        }
        MoveSlider(*hit, PositionAt(*hit, point.x - grabOffset_));
    }
}

void FormModel::OnButtonUp(POINT point) {
    if (!pressed_) {
        return;
    }
    const std::size_t index = *pressed_;
    // The press is over before the click fires, so a handler that opens a dialog does not find the
    // mouse still captured.
    EndPress();
    if (!Alive()) {
        return;
    }
    const ObjectState& object = objects_[index];
    // The release must land on the same button, with nothing above it. Visible and disabled are
    // read now, since they may have changed while the button was held.
    if (object.spec->kind == ObjectKind::kButton && HitTest(point) == index && object.visible &&
        !object.disabled) {
        Fire(kSkinEventClick, index);
    }
}

void FormModel::EndPress() {
    if (!pressed_) {
        return;
    }
    // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED straight back to the panel. The
    // nested EndPress then finds no press and returns.
    const std::size_t index = *std::exchange(pressed_, std::nullopt);
    grabOffset_ = 0;
    Invalidate(&objects_[index].rect);
    if (GetCapture() == panel_) {
        ReleaseCapture();
    }
}

void FormModel::MoveSlider(std::size_t index, int position) {
    ObjectState& object = objects_[index];
    if (position == object.position) {
        return;
    }
    // ThumbRect reads the position, so the old rectangle has to be taken before the change. Both
    // places are repainted, and the event comes last because its handler may end the model.
    RECT before = ThumbRect(index);
    Invalidate(&before);
    object.position = position;
    RECT after = ThumbRect(index);
    Invalidate(&after);
    Fire(kSkinEventSlider, index);
}

void FormModel::Fire(DISPID event, std::size_t index) {
    // Held for the call: the handler may drop the host, the form or the engine.
    const std::shared_ptr<FormModel> self = shared_from_this();
    const com::ComPtr<IUnknown> object = objects_[index].object;
    // A reference of its own, so the sink survives the call even if the handler makes the holder
    // drop or replace it.
    const com::ComPtr<IDispatch> sink = sink_->sink;
    if (!sink) {
        return;
    }
    if (event == kSkinEventClick) {
        com::Invoke(sink.get(), event, object.get());
    } else {
        com::Invoke(sink.get(), event, object.get(), static_cast<LONG>(objects_[index].position));
    }
}

// ---- The interfaces' operations ----

bool FormModel::Usable(std::size_t index, HRESULT* hr) const {
    *hr = index == kFormIndex || index < objects_.size() ? S_OK : E_UNEXPECTED;
    return SUCCEEDED(*hr);
}

HRESULT FormModel::FindObject(LPCOLESTR name, IUnknown** object) {
    if (!name || !object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (const auto index = IndexOf(ToUtf8(name))) {
        *object = objects_[*index].object.CopyOut();
        return S_OK;
    }
    // An unknown name is a success code with a null object, so callers must look at the pointer
    // and not just at SUCCEEDED.
    return S_FALSE;
}

// The comparison is exact, case included, and the first object wins if a name is repeated.
std::optional<std::size_t> FormModel::IndexOf(std::string_view name) const {
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        if (objects_[i].spec->name == name) {
            return i;
        }
    }
    return std::nullopt;
}

HRESULT FormModel::GetRect(std::size_t index, RECT* rect) {
    HRESULT hr;
    if (!rect) {
        return E_POINTER;
    }
    if (!Usable(index, &hr)) {
        return hr;
    }
    if (index == kFormIndex) {
        const SIZE size = form_.fit == Fit::kFixed ? SIZE{form_.width, form_.height} : ClientSize();
        *rect = {0, 0, size.cx, size.cy};
    } else {
        *rect = objects_[index].rect;
    }
    return S_OK;
}

HRESULT FormModel::SetRect(std::size_t index, const RECT* rect) {
    HRESULT hr;
    if (!rect) {
        return E_POINTER;
    }
    if (!Usable(index, &hr)) {
        return hr;
    }
    if (index == kFormIndex) {
        return E_NOTIMPL;  // the form's rectangle follows its host
    }
    const auto inBounds = [](LONG v) { return v >= -kMaxCoordinate && v <= kMaxCoordinate; };
    // The limits themselves are allowed, and so is a rectangle with no area, which Paint skips. An
    // inverted one is refused.
    if (!inBounds(rect->left) || !inBounds(rect->top) || !inBounds(rect->right) || !inBounds(rect->bottom) ||
        rect->right < rect->left || rect->bottom < rect->top) {
        return E_INVALIDARG;
    }
    ObjectState& object = objects_[index];
    Invalidate(&object.rect);
    object.rect = *rect;
    // From here on the rectangle no longer follows the host's size.
    object.rectSet = true;
    Invalidate(&object.rect);
    return S_OK;
}

HRESULT FormModel::Show(std::size_t index, BOOL show) {
    HRESULT hr;
    if (!Usable(index, &hr)) {
        return hr;
    }
    if (index == kFormIndex) {
        // Remembered as well as applied, because FollowHost shows or hides the panel by it on each
        // resize.
        visible_ = show != FALSE;
        if (panel_) {
            ShowWindow(panel_, visible_ ? SW_SHOWNA : SW_HIDE);
        }
        return S_OK;
    }
    ObjectState& object = objects_[index];
    object.visible = show != FALSE;
    if (!object.visible && hot_ == index) {
        hot_.reset();
    }
    // Hiding a held object ends its press and gives the capture back, with no click.
    if (!object.visible && pressed_ == index) {
        EndPress();
    }
    Invalidate(&object.rect);
    return S_OK;
}

HRESULT FormModel::Redraw(std::size_t index) {
    HRESULT hr;
    if (!Usable(index, &hr)) {
        return hr;
    }
    Invalidate(index == kFormIndex ? nullptr : &objects_[index].rect);
    // The invalid area is painted before this returns, instead of waiting for the message queue to
    // run dry.
    if (panel_) {
        UpdateWindow(panel_);
    }
    return S_OK;
}

HRESULT FormModel::SetFontHeight(std::size_t index, LONG height) {
    HRESULT hr;
    if (!Usable(index, &hr)) {
        return hr;
    }
    if (index == kFormIndex || objects_[index].spec->kind == ObjectKind::kSlider) {
        return E_NOTIMPL;
    }
    if (height < -kMaxFontHeightSet || height > kMaxFontHeightSet) {
        return E_INVALIDARG;
    }
    // Zero selects the default, and GetState then reports -12. Negative heights measure characters
    // and positive ones measure cells, as in LOGFONT.
    objects_[index].fontHeight = height ? height : kDefaultFontHeight;
    Invalidate(&objects_[index].rect);
    return S_OK;
}

HRESULT FormModel::GetName(std::size_t index, BSTR* name) {
    HRESULT hr;
    if (!name) {
        return E_POINTER;
    }
    *name = nullptr;
    if (!Usable(index, &hr)) {
        return hr;
    }
    const std::wstring wide = ToWide(index == kFormIndex ? form_.name : objects_[index].spec->name);
    *name = SysAllocString(wide.c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT FormModel::GetState(std::size_t index, SkinObjectState* state) {
    HRESULT hr;
    if (!state) {
        return E_POINTER;
    }
    *state = {};
    if (!Usable(index, &hr)) {
        return hr;
    }
    GetRect(index, &state->rect);
    if (index == kFormIndex) {
        state->visible = visible_;
        return S_OK;
    }
    const ObjectState& object = objects_[index];
    state->visible = object.visible;
    state->disabled = object.disabled;
    state->fontHeight = object.fontHeight;
    if (object.spec->kind != ObjectKind::kSlider) {
        const std::wstring wide = ToWide(object.text);
        // Allocated for the caller to free. For sliders and the form the field stays null from the
        // clearing above.
        state->text = SysAllocString(wide.c_str());
    }
    return S_OK;
}

HRESULT FormModel::SetDisabled(std::size_t index, BOOL disabled) {
    HRESULT hr;
    if (!Usable(index, &hr)) {
        return hr;
    }
    objects_[index].disabled = disabled != FALSE;
    // A hot object loses its highlight at once. A press in progress is left alone, and OnButtonUp
    // withholds the click while the object is disabled.
    if (objects_[index].disabled && hot_ == index) {
        hot_.reset();
    }
    Invalidate(&objects_[index].rect);
    return S_OK;
}

HRESULT FormModel::GetPosition(std::size_t index, LONG* position) {
    HRESULT hr;
    if (!position) {
        return E_POINTER;
    }
    if (!Usable(index, &hr)) {
        return hr;
    }
    *position = objects_[index].position;
    return S_OK;
}

HRESULT FormModel::SetPosition(std::size_t index, LONG position) {
    HRESULT hr;
    if (!Usable(index, &hr)) {
        return hr;
    }
    ObjectState& object = objects_[index];
    RECT before = ThumbRect(index);
    Invalidate(&before);
    // Out-of-range values are clamped, not refused: with range 10, 25 becomes 10. Unlike
    // MoveSlider this fires no event, so a handler can set a position without calling itself
    // again.
    object.position = std::clamp<LONG>(position, 0, object.spec->range);
    RECT after = ThumbRect(index);
    Invalidate(&after);
    return S_OK;
}

HRESULT FormModel::SetText(std::size_t index, LPCOLESTR text) {
    HRESULT hr;
    if (!text) {
        return E_POINTER;
    }
    if (!Usable(index, &hr)) {
        return hr;
    }
    std::string utf8 = ToUtf8(text);
    // Measured after conversion, so 4096 bytes pass and 4097 do not. A refused text leaves the old
    // one in place.
    if (utf8.size() > kMaxTextBytes) {
        return E_INVALIDARG;
    }
    objects_[index].text = std::move(utf8);
    Invalidate(&objects_[index].rect);
    return S_OK;
}

}  // namespace skin
