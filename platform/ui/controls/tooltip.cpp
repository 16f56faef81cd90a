// The tooltip control: a topmost pop-up that never activates, showing one tool's text (and a title) after
// the initial delay while the mouse rests on the tool, or at the position a program tracks.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/controls/control_state.h"
#include "platform/ui/desktop_state.h"

namespace ui::controls {

// Keeps a list of tools and shows at most one tip, for the tool whose index is in shown. Relayed
// mouse messages reach Relay, which starts the show timer; OnTimer then calls Show, and Hide ends
// the tip on a timer, a click, or when the cursor leaves. A program can instead track a tool,
// which makes Relay ignore the mouse and Show start no timers. Show and Paint both lay out through
// Measure, so the window's size and the drawn text agree. The fields shown, waiting and tracked
// index the tool list, so removing a tool must correct them.
bool HandleFontMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
HFONT ControlFont(HWND hwnd);

namespace {

// Timer ids on the tooltip's own window. The show timer runs while a tool is waiting; Show starts
// the other two and Hide stops them.
constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kPopTimer = 2;
constexpr UINT_PTR kPollTimer = 3;  // hides the tip once the cursor has left its tool
constexpr UINT kPollMs = 100;
constexpr int kPadding = 2;  // inside the one-pixel frame
constexpr int kIconSize = 16;
constexpr int kTitleGap = 2;
constexpr int kCursorDrop = 20;  // a tip at the cursor shows below the cursor's shape
constexpr int kTextBuffer = 80;  // what a caller's buffer holds when its size is not given
constexpr const char* kRelayTip = "VembaTipRelay";
constexpr const char* kRelayProc = "VembaTipRelayProc";

struct Tool {
    UINT flags = 0;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    HINSTANCE instance = nullptr;
    std::string text;
    bool callback = false;
    LPARAM lParam = 0;

    // The window the mouse must be over for this tool: the id itself with TTF_IDISHWND, otherwise
    // the window that contains rect.
    HWND Window() const { return (flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(id) : hwnd; }
};

struct Tooltip {
    std::vector<Tool> tools;
    bool active = true;
    int initialMs = 0;
    int autopopMs = 0;
    int reshowMs = 0;
    // Below zero there is no limit and the text stays on one line; from zero up it wraps at this
    // width.
    int maxWidth = -1;
    RECT margin{};
    COLORREF back = 0;
    COLORREF text = 0;
    std::string title;
    WPARAM icon = TTI_NONE;
    int shown = -1;    // the tool whose tip is up
    int waiting = -1;  // the tool the mouse rests on, before the initial delay ends
    bool tracking = false;
    int tracked = -1;  // the tool activated for tracking, shown whenever it has a text
    POINT trackAt{};
    // The text as Show obtained it, kept so that Paint does not ask the tool's window again.
    std::string shownText;
    DWORD lastPop = 0;
    bool popped = false;  // a tip was up a moment ago: the next shows after the reshow delay
};

StateTable<Tooltip>& States() {
    static StateTable<Tooltip> table;
    return table;
}

// A double-click time of 500 gives 500 before the tip shows, 5000 until it goes away and 100 when
// moving between tools.
void DefaultDelays(Tooltip& t) {
    const int initial = static_cast<int>(GetDoubleClickTime());
    t.initialMs = initial;
    t.autopopMs = initial * 10;
    t.reshowMs = initial / 5;
}

bool SameTool(const Tool& tool, HWND hwnd, UINT_PTR id) {
    return tool.hwnd == hwnd && tool.id == id;
}

int FindTool(const Tooltip& t, const TTTOOLINFOA* info) {
    if (!info) {
        return -1;
    }
    for (std::size_t i = 0; i < t.tools.size(); ++i) {
        if (SameTool(t.tools[i], info->hwnd, info->uId)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The older, shorter structure is accepted too. It ends before lParam, which is why ToolFrom and
// FillInfo touch that field only for a larger cbSize.
bool ValidInfo(const TTTOOLINFOA* info) {
    return info && info->cbSize >= TTTOOLINFOA_V1_SIZE;
}

void SetToolText(Tool& tool, LPCSTR text) {
    // The callback marker and resource ids are not addresses of text, so they must be recognised
    // before a string is built from the pointer. Both leave the text empty, as does null.
    tool.callback = text == LPSTR_TEXTCALLBACKA;
    tool.text = (tool.callback || !text || IS_INTRESOURCE(text)) ? std::string() : std::string(text);
}

Tool ToolFrom(const TTTOOLINFOA& info) {
    Tool tool;
    tool.flags = info.uFlags;
    tool.hwnd = info.hwnd;
    tool.id = info.uId;
    tool.rect = info.rect;
    tool.instance = info.hinst;
    SetToolText(tool, info.lpszText);
    tool.lParam = info.cbSize > TTTOOLINFOA_V1_SIZE ? info.lParam : 0;
    return tool;
}

void FillInfo(const Tool& tool, TTTOOLINFOA* info) {
    info->uFlags = tool.flags;
    info->hwnd = tool.hwnd;
    info->uId = tool.id;
    info->rect = tool.rect;
    info->hinst = tool.instance;
    // A callback tool gives back the marker itself and leaves the caller's buffer alone. For the
    // others lpszText must point to a buffer of kTextBuffer bytes; null asks for no text.
    if (tool.callback) {
        info->lpszText = LPSTR_TEXTCALLBACKA;
    } else if (info->lpszText && !IS_INTRESOURCE(info->lpszText)) {
        ui::detail::CopyText(tool.text, info->lpszText, kTextBuffer);
    }
    if (info->cbSize > TTTOOLINFOA_V1_SIZE) {
        info->lParam = tool.lParam;
    }
}

// The tool's text: kept, or asked of the tool's window.
std::string TextOf(HWND tip, Tool& tool) {
    if (!tool.callback) {
        return tool.text;
    }
    // The owner answers either by setting lpszText or by writing into szText. As lpszText starts
    // out null, a null afterwards means that szText is to be read.
    NMTTDISPINFOA info{};
    info.hdr = NMHDR{tip, tool.id, TTN_GETDISPINFOA};
    info.hinst = tool.instance;
    info.uFlags = tool.flags;
    info.lParam = tool.lParam;
    SendMessageA(tool.hwnd, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&info));
    std::string text;
    if (info.lpszText && info.lpszText != LPSTR_TEXTCALLBACKA && !IS_INTRESOURCE(info.lpszText)) {
        text = info.lpszText;
    } else if (!info.lpszText) {
        // szText may be filled to its last byte without a terminator, so the length is bounded by
        // the array.
        text.assign(info.szText, strnlen(info.szText, sizeof(info.szText)));
    }
    // The owner wants its answer kept: the tool turns into one with a fixed text, and later calls
    // return that without asking.
    if (info.uFlags & TTF_DI_SETITEM) {
        tool.text = text;
        tool.callback = false;
    }
    return text;
}

// Each call makes a new font, which the caller must delete after selecting another font into the
// DC.
HFONT BoldOf(HFONT font) {
    LOGFONTA lf{};
    GetObjectA(font, sizeof(lf), &lf);
    lf.lfWeight = FW_BOLD;
    return CreateFontIndirectA(&lf);
}

UINT TextFormat(HWND hwnd, const Tooltip& t) {
    UINT format = DT_EXPANDTABS | DT_LEFT | DT_TOP;
    format |= t.maxWidth >= 0 ? DT_WORDBREAK : DT_SINGLELINE;
    if (GetWindowLongA(hwnd, GWL_STYLE) & TTS_NOPREFIX) {
        format |= DT_NOPREFIX;
    }
    return format;
}

struct Layout {
    SIZE window{};
    RECT title{};  // client coordinates
    RECT icon{};
    RECT text{};
};

// Works from the top down, title line and then text, with everything inset by the frame, the
// padding and the margin. A text of 100 by 13 without title or margins lies at 3, 3, 103, 16 and
// gives a window of 106 by 19.
Layout Measure(HWND hwnd, const Tooltip& t, const std::string& text) {
    Layout l;
    HDC hdc = GetDC(hwnd);
    HFONT font = ControlFont(hwnd);
    HGDIOBJ old = SelectObject(hdc, font);
    const int inset = 1 + kPadding;
    const int left = inset + t.margin.left;
    int top = inset + t.margin.top;
    int width = 0;
    if (!t.title.empty()) {
        HFONT bold = BoldOf(font);
        SelectObject(hdc, bold);
        RECT r{0, 0, 0, 0};
        DrawTextA(hdc, t.title.c_str(), -1, &r, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
        SelectObject(hdc, font);
        DeleteObject(bold);
        int x = left;
        int height = r.bottom;
        // The title line is as high as the taller of title and icon. Without margins, a title of
        // 60 by 13 beside an icon starts at x = 3 + 16 + 2 = 21, and the line is 16 high, so the
        // tip's text starts at y = 3 + 16 + 2 = 21.
        if (t.icon != TTI_NONE) {
            l.icon = RECT{x, top, x + kIconSize, top + kIconSize};
            x += kIconSize + kTitleGap;
            height = std::max(height, kIconSize);
        }
        l.title = RECT{x, top, x + r.right, top + height};
        width = l.title.right - left;
        top += height + kTitleGap;
    }
    // A text that fits on one line keeps its own width; a longer one wraps at the maximum width.
    RECT r{0, 0, 0, 0};
    // Measured on a single line first. With a limit of 200, a text 150 wide keeps its 150, while
    // one 350 wide is measured again in a column of 200; a line break also forces the second pass.
    DrawTextA(hdc, text.c_str(), -1, &r, (TextFormat(hwnd, t) & ~DT_WORDBREAK) | DT_SINGLELINE | DT_CALCRECT);
    if (t.maxWidth >= 0 && (r.right > t.maxWidth || text.find('\n') != std::string::npos)) {
        r = RECT{0, 0, t.maxWidth, 0};
        DrawTextA(hdc, text.c_str(), -1, &r, TextFormat(hwnd, t) | DT_CALCRECT);
    }
    l.text = RECT{left, top, left + r.right, top + r.bottom};
    width = std::max<int>(width, r.right);
    SelectObject(hdc, old);
    ReleaseDC(hwnd, hdc);
    l.window = SIZE{width + left + inset + t.margin.right, l.text.bottom + inset + t.margin.bottom};
    return l;
}

RECT ToolOnScreen(const Tool& tool) {
    RECT r{};
    if (tool.flags & TTF_IDISHWND) {
        GetWindowRect(tool.Window(), &r);
        return r;
    }
    r = tool.rect;
    MapWindowPoints(tool.hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

NMHDR Header(HWND tip, const Tool& tool, UINT code) {
    return NMHDR{tip, tool.id, code};
}

void Hide(HWND hwnd, Tooltip& t) {
    // With no tip up, a call only stops the timers and sends no TTN_POP.
    KillTimer(hwnd, kPopTimer);
    KillTimer(hwnd, kPollTimer);
    if (t.shown < 0) {
        return;
    }
    // A copy, taken while the index still points at the tool; the owner may change the tool list
    // while it handles TTN_POP.
    Tool tool = t.tools[static_cast<std::size_t>(t.shown)];
    // Cleared before the owner is told, so a message it sends back finds no tip up and TTN_POP
    // goes out once.
    t.shown = -1;
    t.popped = true;
    t.lastPop = GetTickCount();
    ShowWindow(hwnd, SW_HIDE);
    NMHDR header = Header(hwnd, tool, TTN_POP);
    SendMessageA(tool.hwnd, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&header));
}

POINT PlaceFor(const Tooltip& t, const Tool& tool, SIZE size) {
    POINT at;
    if (t.tracking) {
        at = t.trackAt;
        // An absolute position is used as given, even off the screen; a plain tracked one is still
        // moved onto it below.
        if (tool.flags & TTF_ABSOLUTE) {
            return at;
        }
    } else if (tool.flags & TTF_CENTERTIP) {
        RECT r = ToolOnScreen(tool);
        // Centred under the tool: a tool from 100 to 200 and a tip 60 wide give (300 - 60) / 2 =
        // 120, so the tip spans 120 to 180.
        at = POINT{(r.left + r.right - size.cx) / 2, r.bottom};
    } else {
        GetCursorPos(&at);
        at.y += kCursorDrop;
    }
    // Whole on the screen.
    const int cx = GetSystemMetrics(SM_CXSCREEN);
    const int cy = GetSystemMetrics(SM_CYSCREEN);
    // On a screen 1920 wide, a tip 200 wide asked for at 1800 moves to 1720. The inner maximum
    // keeps the upper bound from going below 0 when the tip is larger than the screen, which
    // std::clamp does not allow.
    at.x = std::clamp<LONG>(at.x, 0, std::max<LONG>(0, cx - size.cx));
    at.y = std::clamp<LONG>(at.y, 0, std::max<LONG>(0, cy - size.cy));
    return at;
}

// Brings up the tip for a tool, or refreshes it when that tool's tip is already up. The text is
// fetched first, because an empty one, like an inactive control, ends in Hide instead.
void Show(HWND hwnd, Tooltip& t, int index) {
    Tool& tool = t.tools[static_cast<std::size_t>(index)];
    std::string text = TextOf(hwnd, tool);
    if (text.empty() || !t.active) {
        Hide(hwnd, t);  // an empty text shows no tip
        return;
    }
    const bool wasShown = t.shown == index;
    t.shown = index;
    t.shownText = text;
    const Layout l = Measure(hwnd, t, text);
    bool placed = false;
    // A refresh of the same tool sends no second TTN_SHOW. A non-zero answer to the notification
    // means the owner has set the position, so the move is skipped.
    if (!wasShown) {
        NMHDR header = Header(hwnd, tool, TTN_SHOW);
        placed = SendMessageA(tool.hwnd, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&header)) != 0;
    }
    UINT flags = SWP_NOACTIVATE | SWP_SHOWWINDOW;
    POINT at{};
    if (placed) {
        flags |= SWP_NOMOVE;  // the owner placed it while told
    } else {
        at = PlaceFor(t, tool, l.window);
    }
    SetWindowPos(hwnd, HWND_TOPMOST, at.x, at.y, l.window.cx, l.window.cy, flags);
    InvalidateRect(hwnd, nullptr, TRUE);
    // Setting a running timer starts it over, so a refresh also gives the tip its full time again.
    // For a tracked tip neither timer is started, as the program decides when it ends.
    if (!t.tracking) {
        SetTimer(hwnd, kPopTimer, static_cast<UINT>(std::max(t.autopopMs, 1)), nullptr);
        SetTimer(hwnd, kPollTimer, kPollMs, nullptr);
    }
}

void Paint(HWND hwnd, HDC hdc, const Tooltip& t) {
    RECT c;
    GetClientRect(hwnd, &c);
    HBRUSH back = CreateSolidBrush(t.back);
    FillRect(hdc, &c, back);
    DeleteObject(back);
    HBRUSH frame = CreateSolidBrush(t.text);
    FrameRect(hdc, &c, frame);
    if (t.shown < 0) {
        DeleteObject(frame);
        return;
    }
    const Layout l = Measure(hwnd, t, t.shownText);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, t.text);
    HFONT font = ControlFont(hwnd);
    HGDIOBJ old = SelectObject(hdc, font);
    if (!t.title.empty()) {
        if (t.icon != TTI_NONE) {
            RECT icon = l.icon;
            FrameRect(hdc, &icon, frame);  // the classic look: the icon's place, framed
        }
        HFONT bold = BoldOf(font);
        SelectObject(hdc, bold);
        RECT title = l.title;
        DrawTextA(hdc, t.title.c_str(), -1, &title, DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);
        SelectObject(hdc, font);
        DeleteObject(bold);
    }
    RECT text = l.text;
    DrawTextA(hdc, t.shownText.c_str(), -1, &text, TextFormat(hwnd, t));
    SelectObject(hdc, old);
    DeleteObject(frame);
}

// The point is relative to hwnd. A tool that is a whole window matches by its handle and ignores
// the point; the others need the point inside their rectangle. The first match in the list wins.
int ToolAt(const Tooltip& t, HWND hwnd, POINT client) {
    for (std::size_t i = 0; i < t.tools.size(); ++i) {
        const Tool& tool = t.tools[i];
        if ((tool.flags & TTF_IDISHWND) ? tool.Window() == hwnd
                                        : tool.hwnd == hwnd && PtInRect(&tool.rect, client)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Mouse moves pick the tool to wait for; a button, the wheel or leaving the window cancels both
// the wait and the tip. While tracking, the mouse has no say.
void Relay(HWND hwnd, Tooltip& t, const MSG* msg) {
    if (!msg || t.tracking) {
        return;
    }
    if (msg->message == WM_MOUSEMOVE) {
        const int at = ToolAt(t, msg->hwnd, POINT{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)});
        if (at >= 0 && at == t.shown) {
            return;
        }
        if (at >= 0 && at == t.waiting) {
            return;  // still resting on it: the delay runs on
        }
        // Read before Hide, which clears shown.
        const bool wasUp = t.shown >= 0;
        Hide(hwnd, t);
        t.waiting = at;
        KillTimer(hwnd, kShowTimer);
        if (at >= 0 && t.active) {
            // The shorter delay applies when a tip was up just now. With delays of 500 and 100,
            // going straight from one tool to the next waits 100 instead of 500. The tick counts
            // are unsigned, so their difference stays right when the counter wraps.
            const bool soon =
                wasUp || (t.popped && GetTickCount() - t.lastPop < static_cast<DWORD>(t.reshowMs));
            SetTimer(hwnd, kShowTimer, static_cast<UINT>(std::max(soon ? t.reshowMs : t.initialMs, 1)),
                     nullptr);
        }
        return;
    }
    const bool button = (msg->message >= WM_LBUTTONDOWN && msg->message <= WM_MBUTTONDBLCLK) ||
                        msg->message == WM_MOUSELEAVE || msg->message == WM_MOUSEWHEEL;
    if (button) {
        KillTimer(hwnd, kShowTimer);
        t.waiting = -1;
        Hide(hwnd, t);
    }
}

bool CursorOn(const Tool& tool) {
    POINT cursor;
    GetCursorPos(&cursor);
    RECT r = ToolOnScreen(tool);
    return PtInRect(&r, cursor) != FALSE;
}

void OnTimer(HWND hwnd, Tooltip& t, UINT_PTR id) {
    if (id == kShowTimer) {
        // Windows timers repeat until killed; this one is to fire once per wait.
        KillTimer(hwnd, kShowTimer);
        const int index = t.waiting;
        t.waiting = -1;
        // The mouse may have left the tool without a message to Relay, so the cursor's place is
        // checked again before showing.
        if (index >= 0 && CursorOn(t.tools[static_cast<std::size_t>(index)])) {
            Show(hwnd, t, index);
        }
    } else if (id == kPopTimer) {
        Hide(hwnd, t);
    } else if (id == kPollTimer && t.shown >= 0 && !CursorOn(t.tools[static_cast<std::size_t>(t.shown)])) {
        Hide(hwnd, t);
    }
}

// TTF_SUBCLASS: the tool's window hands its mouse messages to the tooltip first.
LRESULT RelayProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto old = reinterpret_cast<WNDPROC>(GetPropA(hwnd, kRelayProc));
    HWND tip = static_cast<HWND>(GetPropA(hwnd, kRelayTip));
    if (tip && ((msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || msg == WM_MOUSELEAVE)) {
        MSG relayed{hwnd, msg, wParam, lParam, static_cast<DWORD>(GetMessageTime()), {}};
        SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
    }
    // WM_NCDESTROY is the last message a window gets, so the subclassing is undone here. The old
    // procedure was read above, before its property goes, because this message must still reach
    // it.
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        RemovePropA(hwnd, kRelayTip);
        RemovePropA(hwnd, kRelayProc);
    }
    // CallWindowProcA is needed because the value SetWindowLongPtrA returned may be a handle
    // rather than a plain function address.
    return old ? CallWindowProcA(old, hwnd, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

void Subclass(HWND tip, const Tool& tool) {
    HWND target = tool.Window();
    // A window is subclassed once, however many tools lie in it; Relay finds the right tool by the
    // point. A second time would store RelayProc as its own predecessor, and it would call itself
    // without end.
    if (!IsWindow(target) || GetPropA(target, kRelayTip)) {
        return;
    }
    SetPropA(target, kRelayTip, tip);
    LONG_PTR old = SetWindowLongPtrA(target, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RelayProc));
    SetPropA(target, kRelayProc, reinterpret_cast<HANDLE>(old));
}

int SignedDelay(LPARAM lParam) {
    // Only the low word counts, read as signed: 0xFFFF becomes -1, and the longest delay is 32767.
    return static_cast<SHORT>(LOWORD(lParam));
}

LRESULT DelayMessage(Tooltip& t, WPARAM which, LPARAM lParam) {
    const int ms = SignedDelay(lParam);
    // One value sets all three: 500 gives 500, 5000 and 100. A negative one goes back to the
    // values based on the double-click time, here for all three and below for a single delay.
    if (which == TTDT_AUTOMATIC) {
        if (ms < 0) {
            DefaultDelays(t);
        } else {
            t.initialMs = ms;
            t.autopopMs = ms * 10;
            t.reshowMs = ms / 5;
        }
        return 0;
    }
    const int defaultInitial = static_cast<int>(GetDoubleClickTime());
    switch (which) {
        case TTDT_INITIAL:
            t.initialMs = ms < 0 ? defaultInitial : ms;
            break;
        case TTDT_AUTOPOP:
            t.autopopMs = ms < 0 ? defaultInitial * 10 : ms;
            break;
        case TTDT_RESHOW:
            t.reshowMs = ms < 0 ? defaultInitial / 5 : ms;
            break;
        default:
            break;
    }
    return 0;
}

LRESULT ToolMessage(HWND hwnd, Tooltip& t, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* info = reinterpret_cast<TTTOOLINFOA*>(lParam);
    switch (msg) {
        case TTM_ADDTOOLA:
            if (!ValidInfo(info)) {
                return FALSE;
            }
            t.tools.push_back(ToolFrom(*info));
            if (info->uFlags & TTF_SUBCLASS) {
                Subclass(hwnd, t.tools.back());
            }
            return TRUE;
        case TTM_DELTOOLA: {
            const int index = ValidInfo(info) ? FindTool(t, info) : -1;
            if (index < 0) {
                return 0;
            }
            // Hide still needs the tool in the list, so it runs before the erase.
            if (t.shown == index) {
                Hide(hwnd, t);
            }
            t.tools.erase(t.tools.begin() + index);
            // Indexes behind the removed tool move down by one: with tool 2 shown, removing tool 1
            // leaves it at 1. A wait is dropped altogether, and its timer then finds no tool.
            t.shown = t.shown > index ? t.shown - 1 : t.shown;
            t.tracked = t.tracked == index ? -1 : t.tracked > index ? t.tracked - 1 : t.tracked;
            t.waiting = -1;
            return 0;
        }
        case TTM_NEWTOOLRECTA: {
            const int index = ValidInfo(info) ? FindTool(t, info) : -1;
            if (index >= 0) {
                t.tools[static_cast<std::size_t>(index)].rect = info->rect;
            }
            return 0;
        }
        case TTM_GETTOOLINFOA: {
            const int index = ValidInfo(info) ? FindTool(t, info) : -1;
            if (index < 0) {
                return FALSE;
            }
            FillInfo(t.tools[static_cast<std::size_t>(index)], info);
            return TRUE;
        }
        case TTM_SETTOOLINFOA: {
            const int index = ValidInfo(info) ? FindTool(t, info) : -1;
            if (index >= 0) {
                t.tools[static_cast<std::size_t>(index)] = ToolFrom(*info);
            }
            return 0;
        }
        case TTM_UPDATETIPTEXTA: {
            const int index = ValidInfo(info) ? FindTool(t, info) : -1;
            if (index < 0) {
                return 0;
            }
            SetToolText(t.tools[static_cast<std::size_t>(index)], info->lpszText);
            // A tracked tool counts even when it is not shown, since an empty text may have hidden
            // it and the new one can bring it up.
            if (t.shown == index || t.tracked == index) {
                Show(hwnd, t, index);
            }
            return 0;
        }
        case TTM_GETTEXTA: {
            const int index = ValidInfo(info) ? FindTool(t, info) : -1;
            if (index < 0 || !info->lpszText) {
                return 0;
            }
            // The buffer's size in wParam; without it, the classic 80 bytes.
            const int size = wParam ? static_cast<int>(wParam) : kTextBuffer;
            return ui::detail::CopyText(t.tools[static_cast<std::size_t>(index)].text, info->lpszText, size);
        }
        case TTM_HITTESTA: {
            auto* hit = reinterpret_cast<TTHITTESTINFOA*>(lParam);
            const int index = hit ? ToolAt(t, hit->hwnd, hit->pt) : -1;
            if (index < 0) {
                return FALSE;
            }
            if (hit->ti.cbSize >= TTTOOLINFOA_V1_SIZE) {
                FillInfo(t.tools[static_cast<std::size_t>(index)], &hit->ti);
            }
            return TRUE;
        }
        case TTM_GETTOOLCOUNT:
            return static_cast<LRESULT>(t.tools.size());
        case TTM_ENUMTOOLSA:
            if (!ValidInfo(info) || wParam >= t.tools.size()) {
                return FALSE;
            }
            FillInfo(t.tools[wParam], info);
            return TRUE;
        case TTM_GETCURRENTTOOLA:
            if (t.shown < 0) {
                return FALSE;
            }
            // A null lParam is allowed here and simply asks whether a tip is up.
            if (ValidInfo(info)) {
                FillInfo(t.tools[static_cast<std::size_t>(t.shown)], info);
            }
            return TRUE;
        default:
            return 0;
    }
}

LRESULT TooltipMessage(HWND hwnd, Tooltip& t, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT font; HandleFontMessage(hwnd, msg, wParam, lParam, font)) {
        return font;
    }
    switch (msg) {
        case TTM_ADDTOOLA:
        case TTM_DELTOOLA:
        case TTM_NEWTOOLRECTA:
        case TTM_GETTOOLINFOA:
        case TTM_SETTOOLINFOA:
        case TTM_UPDATETIPTEXTA:
        case TTM_GETTEXTA:
        case TTM_HITTESTA:
        case TTM_GETTOOLCOUNT:
        case TTM_ENUMTOOLSA:
        case TTM_GETCURRENTTOOLA:
            return ToolMessage(hwnd, t, msg, wParam, lParam);
        case TTM_ACTIVATE:
            t.active = wParam != 0;
            if (!t.active) {
                KillTimer(hwnd, kShowTimer);
                t.waiting = -1;
                Hide(hwnd, t);
            }
            return 0;
        case TTM_RELAYEVENT:
            Relay(hwnd, t, reinterpret_cast<const MSG*>(lParam));
            return 0;
        case TTM_TRACKACTIVATE: {
            const int index = FindTool(t, reinterpret_cast<const TTTOOLINFOA*>(lParam));
            // tracking must be set before Show, which depends on it for the position and the
            // timers. Switching off takes effect for the tracked tool or when no known tool is
            // named; for another tool it is ignored.
            if (wParam && index >= 0) {
                KillTimer(hwnd, kShowTimer);
                t.tracking = true;
                t.tracked = index;
                Show(hwnd, t, index);
            } else if (!wParam && (index < 0 || index == t.tracked)) {
                Hide(hwnd, t);
                t.tracking = false;
                t.tracked = -1;
            }
            return 0;
        }
        case TTM_TRACKPOSITION:
            // Kept even while nothing is tracked, so a program can set the position before it
            // activates the tip.
            t.trackAt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (t.tracking && t.tracked >= 0) {
                Show(hwnd, t, t.tracked);
            }
            return 0;
        case TTM_POP:
            KillTimer(hwnd, kShowTimer);
            t.waiting = -1;
            Hide(hwnd, t);
            return 0;
        case TTM_UPDATE:
            if (t.shown >= 0) {
                Show(hwnd, t, t.shown);
            }
            return 0;
        case TTM_POPUP: {
            // A tip already up is refreshed; otherwise a waiting tool gets its tip without the
            // rest of the delay.
            const int index = t.shown >= 0 ? t.shown : t.waiting;
            if (index >= 0) {
                KillTimer(hwnd, kShowTimer);
                t.waiting = -1;
                Show(hwnd, t, index);
            }
            return 0;
        }
        case TTM_SETDELAYTIME:
            return DelayMessage(t, wParam, lParam);
        case TTM_GETDELAYTIME:
            return wParam == TTDT_AUTOPOP ? t.autopopMs : wParam == TTDT_RESHOW ? t.reshowMs : t.initialMs;
        case TTM_SETMAXTIPWIDTH: {
            const int old = t.maxWidth;
            t.maxWidth = static_cast<int>(lParam);
            return old;
        }
        case TTM_GETMAXTIPWIDTH:
            return t.maxWidth;
        case TTM_SETMARGIN:
            if (lParam) {
                t.margin = *reinterpret_cast<const RECT*>(lParam);
            }
            return 0;
        case TTM_GETMARGIN:
            if (lParam) {
                *reinterpret_cast<RECT*>(lParam) = t.margin;
            }
            return 0;
        case TTM_SETTIPBKCOLOR:
            t.back = static_cast<COLORREF>(wParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case TTM_SETTIPTEXTCOLOR:
            t.text = static_cast<COLORREF>(wParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case TTM_GETTIPBKCOLOR:
            return t.back;
        case TTM_GETTIPTEXTCOLOR:
            return t.text;
        case TTM_SETTITLEA:
            t.icon = wParam;
            // A null pointer removes the title, and with it the icon, which is laid out and drawn
            // only beside a title.
            t.title = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
            if (t.shown >= 0) {
                Show(hwnd, t, t.shown);
            }
            return TRUE;
        case TTM_GETBUBBLESIZE: {
            auto* info = reinterpret_cast<TTTOOLINFOA*>(lParam);
            const int index = ValidInfo(info) ? FindTool(t, info) : -1;
            if (index < 0) {
                return 0;
            }
            // Asks a callback tool for its text as Show does, so the size is the one Show would
            // use. The width goes in the low word and the height in the high word.
            const Layout l = Measure(hwnd, t, TextOf(hwnd, t.tools[static_cast<std::size_t>(index)]));
            return MAKELONG(static_cast<WORD>(l.window.cx), static_cast<WORD>(l.window.cy));
        }
        case WM_TIMER:
            OnTimer(hwnd, t, wParam);
            return 0;
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
            Hide(hwnd, t);  // the mouse came onto the tip itself
            return 0;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_NCHITTEST:
            return HTTRANSPARENT;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            PaintWith(hwnd, wParam, [&](HDC hdc) { Paint(hwnd, hdc, t); });
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

LRESULT TooltipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Supplies the delays and colours, which are all zero in a new Tooltip.
    const auto made = [hwnd](Tooltip& t) {
        DefaultDelays(t);
        t.back = GetSysColor(COLOR_INFOBK);
        t.text = GetSysColor(COLOR_INFOTEXT);
        // Always a pop-up that stays above the windows it explains.
        const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
        // Clearing WS_VISIBLE leaves the window hidden until Show puts it up with SWP_SHOWWINDOW.
        SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>((style & ~WS_CHILD & ~WS_VISIBLE) | WS_POPUP));
        SetWindowLongA(hwnd, GWL_EXSTYLE,
                       GetWindowLongA(hwnd, GWL_EXSTYLE) | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    };
    return ControlProc(States(), hwnd, msg, wParam, lParam, TooltipMessage, made);
}

}  // namespace ui::controls
