// The edit control: single-line and small multi-line text with a caret (steady, no blinking), a selection,
// a length limit and the number and read-only styles. WM_CHAR brings text one UTF-8 byte at a time; a
// character is inserted once its sequence is complete. Lines of a multi-line edit break like DrawText's.

#include <algorithm>
#include <string>
#include <utility>

#include "platform/ui/controls/control_state.h"
#include "platform/ui/gdi/text.h"

namespace ui::controls {

// Keeps an edit control's text in the window itself, read and written through DefWindowProcA,
// while a per-window Edit record holds byte offsets and flags for the selection, scroll and limit.
// EditProc hands messages to EditMessage, which sends typed bytes to Typed, keys to Key and mouse
// points through OffsetAt to MoveCaret. Typing, deletion and EM_REPLACESEL all end in Replace,
// which edits the range between anchor and caret. Changes invalidate the window, and Paint then
// redraws everything and brings the scroll position up to date.
bool HandleFontMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
HFONT ControlFont(HWND hwnd);

namespace {

constexpr UINT kCtlColorEdit = 0x0133;
constexpr UINT kCtlColorStatic = 0x0138;
// Pixels between the client edge and the text. Lines, OffsetAt and Paint must use the same value,
// or clicks and wrapping would drift from what is drawn.
constexpr int kMargin = 2;

struct Edit {
    // Anchor stays put while a selection is extended and caret moves, so anchor may be the larger
    // one. Equal values mean no selection. Code that needs a range takes the min and max first.
    std::size_t anchor = 0;  // selection: anchor and caret, byte offsets on character boundaries
    std::size_t caret = 0;
    // Counted in bytes, not characters, and enforced in Replace only: WM_SETTEXT may store a
    // longer text.
    std::size_t limit = 30000;
    bool modified = false;
    bool focused = false;
    bool selecting = false;
    int scroll = 0;       // first pixel shown (single line)
    std::string pending;  // an incomplete UTF-8 sequence from WM_CHAR
};

StateTable<Edit>& States() {
    static StateTable<Edit> table;
    return table;
}

DWORD StyleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

// Asks DefWindowProcA directly, which avoids going back through this control's own procedure. The
// buffer has one byte more for the terminator, which WM_GETTEXT writes but does not count: "abc"
// needs 4 bytes and returns 3, and the resize drops the spare byte.
std::string TextOf(HWND hwnd) {
    int length = static_cast<int>(DefWindowProcA(hwnd, WM_GETTEXTLENGTH, 0, 0));
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    int n = static_cast<int>(
        DefWindowProcA(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data())));
    text.resize(static_cast<std::size_t>(std::max(0, n)));
    return text;
}

// SendMessageA is synchronous, so the parent's handler runs before this returns and may query or
// change the control. Callers therefore update their state first and notify last.
void Command(HWND hwnd, WORD code) {
    HWND parent = GetParent(hwnd);
    if (parent) {
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                     reinterpret_cast<LPARAM>(hwnd));
    }
}

// UTF-8 continuation bytes have the form 10xxxxxx, so masking the top two bits tells them from
// ASCII and lead bytes.
bool Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Steps back one byte, then over continuation bytes to the start of the character. In "aé" (61 C3
// A9), Prev from 3 passes A9 and stops at 1. At 0 it stays at 0.
std::size_t Prev(const std::string& s, std::size_t at) {
    if (at == 0) {
        return 0;
    }
    --at;
    while (at > 0 && Continuation(s[at])) {
        --at;
    }
    return at;
}

// Mirror of Prev: from 1 in "aé" it skips A9 and gives 3. It never passes the end, so a loop over
// it must stop at the end by itself.
std::size_t Next(const std::string& s, std::size_t at) {
    if (at >= s.size()) {
        return s.size();
    }
    ++at;
    while (at < s.size() && Continuation(s[at])) {
        ++at;
    }
    return at;
}

// Measures with the control's font.
struct Measure {
    explicit Measure(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {
        old_ = SelectObject(dc_, ControlFont(hwnd));
    }
    // The old font goes back before the DC is released, so the control's font is no longer
    // selected in it and can be deleted later.
    ~Measure() {
        SelectObject(dc_, old_);
        ReleaseDC(hwnd_, dc_);
    }
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;
    int Width(std::string_view s) const {
        SIZE size{};
        GetTextExtentPoint32A(dc_, s.data(), static_cast<int>(s.size()), &size);
        return size.cx;
    }
    int Height() const {
        TEXTMETRICA tm{};
        GetTextMetricsA(dc_, &tm);
        return tm.tmHeight;
    }

  private:
    HWND hwnd_;
    HDC dc_;
    HGDIOBJ old_;
};

// A single-line edit is one line over the whole text, even if the text contains line breaks. A
// multi-line edit wraps at the client width less both margins, so 200 pixels leave 196, unless
// ES_AUTOHSCROLL is set. The max keeps the width positive in a tiny window.
std::vector<ui::gdi::TextLine> Lines(HWND hwnd, const std::string& text, const Measure& m) {
    if (!(StyleOf(hwnd) & ES_MULTILINE)) {
        return {{0, text.size()}};
    }
    RECT c;
    GetClientRect(hwnd, &c);
    int wrap = (StyleOf(hwnd) & ES_AUTOHSCROLL) ? -1 : std::max(1, static_cast<int>(c.right) - 2 * kMargin);
    return ui::gdi::BreakLines(text, false, wrap, [&](std::string_view s) { return m.Width(s); });
}

// Swaps the selected bytes for the insert and leaves the caret after it; with no selection it is a
// plain insertion, and with an empty insert a deletion. It does not check ES_READONLY, so callers
// must do that first. EM_REPLACESEL passes notify as false to keep the parent from being told.
void Replace(HWND hwnd, Edit& e, const std::string& insert, bool notify) {
    std::string text = TextOf(hwnd);
    // Both ends are clamped to the current length, so an offset beyond the text cannot make the
    // replace below throw.
    std::size_t from = std::min({e.anchor, e.caret, text.size()});
    std::size_t to = std::min(std::max(e.anchor, e.caret), text.size());
    std::string piece = insert;
    // The selected bytes are going away, so they don't count. With 8 bytes of text, 2 selected and
    // a limit of 10, room is 4: "abcé" is 5 bytes and is cut to "abc", because é would end at 5.
    if (text.size() - (to - from) + piece.size() > e.limit) {
        // Keep what fits, on a character boundary, and tell the parent the rest did not.
        std::size_t room = e.limit > text.size() - (to - from) ? e.limit - (text.size() - (to - from)) : 0;
        std::size_t cut = 0;
        while (cut < piece.size() && Next(piece, cut) <= room) {
            cut = Next(piece, cut);
        }
        piece.resize(cut);
        if (notify) {
            Command(hwnd, EN_MAXTEXT);
        }
        // Nothing fits and nothing is selected, so the text stays as it is. With a selection the
        // code goes on, and the selection is still deleted.
        if (piece.empty() && from == to) {
            return;
        }
    }
    text.replace(from, to - from, piece);
    // Sent to DefWindowProcA, not to the window: the WM_SETTEXT case in EditMessage would put the
    // caret at 0, clear the modified flag and send its own EN_CHANGE.
    DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    e.anchor = e.caret = from + piece.size();
    e.modified = true;
    InvalidateRect(hwnd, nullptr, TRUE);
    if (notify) {
        Command(hwnd, EN_UPDATE);
        Command(hwnd, EN_CHANGE);
    }
}

bool Accepts(HWND hwnd, const std::string& character) {
    DWORD style = StyleOf(hwnd);
    if (style & ES_READONLY) {
        return false;
    }
    // A multi-byte character fails the size test, so ES_NUMBER lets only the ASCII digits through.
    if ((style & ES_NUMBER) && !(character.size() == 1 && character[0] >= '0' && character[0] <= '9')) {
        return false;
    }
    return true;
}

// Called once per WM_CHAR byte. Backspace and line breaks act at once, other control bytes except
// tab are dropped, and bytes from 0x80 up gather in pending until the character is whole.
void Typed(HWND hwnd, Edit& e, unsigned char byte) {
    if (byte == VK_BACK) {
        e.pending.clear();
        if (StyleOf(hwnd) & ES_READONLY) {
            return;
        }
        // Without a selection, the previous character is selected so that Replace deletes it
        // whole, however many bytes it has.
        if (e.anchor == e.caret) {
            e.anchor = Prev(TextOf(hwnd), e.caret);
        }
        Replace(hwnd, e, "", true);
        return;
    }
    // Either byte stores the pair CR LF. This path skips Accepts, so the read-only style is tested
    // here.
    if (byte == '\r' || byte == '\n') {
        if ((StyleOf(hwnd) & ES_MULTILINE) && !(StyleOf(hwnd) & ES_READONLY)) {
            Replace(hwnd, e, "\r\n", true);
        }
        return;
    }
    if (byte < 0x20 && byte != '\t') {
        return;
    }
    // An ASCII byte ends any unfinished sequence, which is thrown away. A new lead byte likewise
    // starts over.
    if (byte < 0x80) {
        e.pending.clear();
    } else if (!Continuation(static_cast<char>(byte))) {
        e.pending.assign(1, static_cast<char>(byte));
        return;
    } else {
        if (e.pending.empty()) {
            return;  // a stray continuation byte
        }
        e.pending += static_cast<char>(byte);
        // The lead byte gives the length. For the euro sign E2 82 AC, E2 means 3: after 82 there
        // are 2 bytes and it waits, and AC completes it.
        auto lead = static_cast<unsigned char>(e.pending[0]);
        std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (e.pending.size() < need) {
            return;
        }
    }
    // The exchange empties pending as it takes the character, ready for the next sequence. An
    // empty pending here means that the byte is ASCII.
    std::string character =
        e.pending.empty() ? std::string(1, static_cast<char>(byte)) : std::exchange(e.pending, {});
    // Only a to z change, as 'a' 97 becomes 'A' 65. Bytes of multi-byte characters fall outside
    // that range and stay intact.
    if (StyleOf(hwnd) & ES_UPPERCASE) {
        std::transform(character.begin(), character.end(), character.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    }
    if (Accepts(hwnd, character)) {
        Replace(hwnd, e, character, true);
    }
}

void MoveCaret(HWND hwnd, Edit& e, std::size_t to, bool extend) {
    e.caret = to;
    if (!extend) {
        e.anchor = to;
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

LRESULT Key(HWND hwnd, Edit& e, WPARAM key) {
    std::string text = TextOf(hwnd);
    bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    // Without shift, an arrow key first collapses a selection to its edge: with anchor 2 and caret
    // 6, left goes to 2 and right to 6. Home and End go to the ends of the whole text, not of the
    // line.
    switch (key) {
        case VK_LEFT:
            MoveCaret(hwnd, e,
                      shift || e.anchor == e.caret ? Prev(text, e.caret) : std::min(e.anchor, e.caret),
                      shift);
            return 0;
        case VK_RIGHT:
            MoveCaret(hwnd, e,
                      shift || e.anchor == e.caret ? Next(text, e.caret) : std::max(e.anchor, e.caret),
                      shift);
            return 0;
        case 0x24 /* VK_HOME */:
            MoveCaret(hwnd, e, 0, shift);
            return 0;
        case 0x23 /* VK_END */:
            MoveCaret(hwnd, e, text.size(), shift);
            return 0;
        case 0x2E /* VK_DELETE */:
            if (StyleOf(hwnd) & ES_READONLY) {
                return 0;
            }
            // As with backspace, the character to delete is selected first, here by moving the
            // caret forward.
            if (e.anchor == e.caret) {
                e.caret = Next(text, e.caret);
            }
            Replace(hwnd, e, "", true);
            return 0;
        default:
            return 0;
    }
}

// The byte offset nearest to a client point.
std::size_t OffsetAt(HWND hwnd, const Edit& e, POINT p) {
    std::string text = TextOf(hwnd);
    Measure m(hwnd);
    auto lines = Lines(hwnd, text, m);
    // Points above or below the text count as the first or last line, which lets a drag leave the
    // control. The clamp needs at least one line.
    int row = std::clamp((p.y - kMargin) / std::max(1, m.Height()), 0, static_cast<int>(lines.size()) - 1);
    const auto& line = lines[static_cast<std::size_t>(row)];
    int x = p.x - kMargin + ((StyleOf(hwnd) & ES_MULTILINE) ? 0 : e.scroll);
    std::size_t best = line.begin;
    for (std::size_t at = line.begin; at <= line.end; at = Next(text, at)) {
        int w = m.Width(std::string_view(text).substr(line.begin, at - line.begin));
        // The first boundary right of the point is compared with the one before it. With
        // boundaries at 10 and 18, x 13 gives the left one (3 < 5), while x 14 is a tie and gives
        // the right one.
        if (w > x) {
            int before = m.Width(std::string_view(text).substr(line.begin, best - line.begin));
            return (x - before) < (w - x) ? best : at;
        }
        best = at;
        // At the end of the text Next returns the same offset, so without this break the loop
        // would never finish.
        if (at == line.end) {
            break;
        }
    }
    return best;
}

void Paint(HWND hwnd, Edit& e, HDC hdc) {
    RECT client;
    GetClientRect(hwnd, &client);
    DWORD style = StyleOf(hwnd);
    bool plain = (style & ES_READONLY) || !IsWindowEnabled(hwnd);
    // Colours are set before the parent is asked, so that its handler can override them on the
    // same DC. The brush it returns fills the background, with a system brush if it gives none.
    SetTextColor(hdc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    SetBkColor(hdc, GetSysColor(plain ? COLOR_BTNFACE : COLOR_WINDOW));
    HWND parent = GetParent(hwnd);
    auto brush = parent ? reinterpret_cast<HBRUSH>(
                              SendMessageA(parent, plain ? kCtlColorStatic : kCtlColorEdit,
                                           reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(hwnd)))
                        : nullptr;
    FillRect(hdc, &client, brush ? brush : GetSysColorBrush(plain ? COLOR_BTNFACE : COLOR_WINDOW));
    HGDIOBJ oldFont = SelectObject(hdc, ControlFont(hwnd));
    std::string text = TextOf(hwnd);
    // One asterisk per character: counting the bytes that are not continuation bytes counts
    // characters.
    if (style & ES_PASSWORD) {
        text.assign(static_cast<std::size_t>(
                        std::count_if(text.begin(), text.end(), [](char c) { return !Continuation(c); })),
                    '*');
    }
    Measure m(hwnd);
    int height = m.Height();
    auto lines = Lines(hwnd, text, m);
    std::size_t from = std::min(e.anchor, e.caret), to = std::max(e.anchor, e.caret);
    bool showSelection = e.focused || (style & ES_NOHIDESEL);
    // Keep the caret in view on a single line.
    if (!(style & ES_MULTILINE)) {
        int caretX = m.Width(std::string_view(text).substr(0, std::min(e.caret, text.size())));
        int width = std::max(1, static_cast<int>(client.right) - 2 * kMargin);
        // Scrolls only as far as needed. With a width of 100 and the caret at 130, scroll becomes
        // 30; if the caret then moves to 20, scroll becomes 20.
        if (caretX - e.scroll > width) {
            e.scroll = caretX - width;
        } else if (caretX < e.scroll) {
            e.scroll = caretX;
        }
    }
    int shift = (style & ES_MULTILINE) ? 0 : e.scroll;
    SetBkMode(hdc, TRANSPARENT);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        int y = kMargin + static_cast<int>(i) * height;
        std::string_view shown = std::string_view(text).substr(line.begin, line.end - line.begin);
        int lineWidth = m.Width(shown);
        int x = kMargin - shift;
        if (style & ES_CENTER) {
            x = (client.right - lineWidth) / 2;
        } else if (style & ES_RIGHT) {
            x = client.right - kMargin - lineWidth;
        }
        TextOutA(hdc, x, y, shown.data(), static_cast<int>(shown.size()));
        // Cuts the selection down to this line: 3 to 12 on a line from 5 to 9 gives 5 to 9. A line
        // outside the selection gets a equal to b and no highlight.
        std::size_t a = std::clamp(from, line.begin, line.end), b = std::clamp(to, line.begin, line.end);
        if (showSelection && a < b) {
            int left = x + m.Width(std::string_view(text).substr(line.begin, a - line.begin));
            int right = x + m.Width(std::string_view(text).substr(line.begin, b - line.begin));
            RECT r{left, y, right, y + height};
            InvertRect(hdc, &r);
        }
        if (e.focused && e.anchor == e.caret && e.caret >= line.begin && e.caret <= line.end &&
            (e.caret < line.end || i + 1 == lines.size() || lines[i + 1].begin > e.caret)) {
            int cx = x + m.Width(std::string_view(text).substr(line.begin, e.caret - line.begin));
            RECT caret{cx, y, cx + 1, y + height};
            InvertRect(hdc, &caret);
        }
    }
    // The DC belongs to the caller, so its own font is put back.
    SelectObject(hdc, oldFont);
}

LRESULT EditMessage(HWND hwnd, Edit& e, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT font; HandleFontMessage(hwnd, msg, wParam, lParam, font)) {
        return font;
    }
    switch (msg) {
        case WM_GETDLGCODE:
            // DLGC_WANTALLKEYS makes a dialog pass Enter and Tab to a multi-line edit instead of
            // handling them itself.
            return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS |
                   ((StyleOf(hwnd) & ES_MULTILINE) ? DLGC_WANTALLKEYS : 0);
        case WM_SETTEXT: {
            LRESULT ok = DefWindowProcA(hwnd, msg, wParam, lParam);
            e.anchor = e.caret = 0;
            e.scroll = 0;
            e.modified = false;
            InvalidateRect(hwnd, nullptr, TRUE);
            Command(hwnd, EN_CHANGE);
            return ok;
        }
        case WM_CHAR:
            Typed(hwnd, e, static_cast<unsigned char>(wParam & 0xFF));
            return 0;
        case WM_KEYDOWN:
            return Key(hwnd, e, wParam);
        case EM_GETSEL: {
            auto from = static_cast<DWORD>(std::min(e.anchor, e.caret));
            auto to = static_cast<DWORD>(std::max(e.anchor, e.caret));
            if (wParam) {
                *reinterpret_cast<DWORD*>(wParam) = from;
            }
            if (lParam) {
                *reinterpret_cast<DWORD*>(lParam) = to;
            }
            // The packed result holds 16 bits per offset, so 70000 comes back as 4464. The
            // pointers receive the full values.
            return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(from), static_cast<WORD>(to)));
        }
        case EM_SETSEL: {
            std::string text = TextOf(hwnd);
            auto clampTo = [&](long v) {
                // A negative offset means the end of the text, so 0 and -1 select everything. An
                // offset inside a character moves back to its start, which keeps both ends on
                // boundaries.
                std::size_t at = v < 0 ? text.size() : std::min(static_cast<std::size_t>(v), text.size());
                while (at > 0 && at < text.size() && Continuation(text[at])) {
                    --at;
                }
                return at;
            };
            // Going through int restores the sign when -1 arrives as 0xFFFFFFFF in a 64-bit
            // parameter.
            long start = static_cast<long>(static_cast<int>(wParam));
            long end = static_cast<long>(static_cast<int>(lParam));
            if (start == -1) {
                e.anchor = e.caret;  // -1 removes the selection
            } else {
                e.anchor = clampTo(start);
                e.caret = clampTo(end);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        case EM_REPLACESEL:
            if (lParam && !(StyleOf(hwnd) & ES_READONLY)) {
                Replace(hwnd, e, reinterpret_cast<LPCSTR>(lParam), false);
            }
            return 0;
        case EM_LIMITTEXT:
            e.limit = wParam ? static_cast<std::size_t>(wParam) : 0x7FFFFFFE;
            return 0;
        case EM_GETLIMITTEXT:
            return static_cast<LRESULT>(e.limit);
        case EM_GETMODIFY:
            return e.modified ? TRUE : FALSE;
        case EM_SETMODIFY:
            e.modified = wParam != 0;
            return 0;
        case EM_SETREADONLY: {
            LONG style = GetWindowLongA(hwnd, GWL_STYLE);
            // Read-only lives in the window style alone, so Typed, Key and Paint see the change
            // the next time they read it.
            SetWindowLongA(hwnd, GWL_STYLE,
                           wParam ? (style | static_cast<LONG>(ES_READONLY))
                                  : (style & ~static_cast<LONG>(ES_READONLY)));
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case EM_GETLINECOUNT: {
            Measure m(hwnd);
            return static_cast<LRESULT>(Lines(hwnd, TextOf(hwnd), m).size());
        }
        case EM_SCROLLCARET:
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case WM_SETFOCUS:
            e.focused = true;
            InvalidateRect(hwnd, nullptr, TRUE);
            Command(hwnd, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            e.focused = false;
            e.selecting = false;
            InvalidateRect(hwnd, nullptr, TRUE);
            Command(hwnd, EN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN: {
            SetFocus(hwnd);
            std::size_t at = OffsetAt(hwnd, e, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            MoveCaret(hwnd, e, at, (wParam & 0x0004) != 0 /* MK_SHIFT */);
            e.selecting = true;
            // Capture keeps mouse moves coming while the pointer is outside the window, so a drag
            // can go on there until the button is released.
            SetCapture(hwnd);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (e.selecting) {
                MoveCaret(hwnd, e, OffsetAt(hwnd, e, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}),
                          true);
            }
            return 0;
        case WM_LBUTTONUP:
            if (e.selecting) {
                e.selecting = false;
                ReleaseCapture();
            }
            return 0;
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            // Paint fills the whole client area itself, so erasing first would only add flicker.
            return 1;
        case WM_PAINT:
            PaintWith(hwnd, wParam, [&](HDC hdc) { Paint(hwnd, e, hdc); });
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The control's own font goes with its window.
    const auto dropFont = [&] {
        LRESULT ignored;
        HandleFontMessage(hwnd, msg, wParam, lParam, ignored);
    };
    return ControlProc(States(), hwnd, msg, wParam, lParam, EditMessage, NoControlStep{}, dropFont);
}

}  // namespace ui::controls
