// The classic look of buttons and static controls, and the font every basic control keeps.

#include <string>

#include "platform/ui/controls/control_state.h"

namespace ui::controls {
namespace {

constexpr UINT kCtlColorBtn = 0x0135;
constexpr UINT kCtlColorStatic = 0x0138;
constexpr char kFontProp[] = "VembaControlFont";
constexpr int kBoxSize = 13;

std::string TextOf(HWND hwnd) {
    char text[1024];
    int n = GetWindowTextA(hwnd, text, sizeof text);
    return std::string(text, static_cast<std::size_t>(n));
}

// The background brush the parent chooses (it may also set the DC's colours), or the button face.
HBRUSH Background(HWND hwnd, HDC hdc, UINT message) {
    SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
    SetBkColor(hdc, GetSysColor(COLOR_BTNFACE));
    HWND parent = GetParent(hwnd);
    auto brush = parent ? reinterpret_cast<HBRUSH>(SendMessageA(
                              parent, message, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(hwnd)))
                        : nullptr;
    return brush ? brush : GetSysColorBrush(COLOR_BTNFACE);
}

void OwnerDraw(HWND hwnd, HDC hdc, UINT type, UINT state) {
    DRAWITEMSTRUCT dis{};
    dis.CtlType = type;
    dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = state;
    dis.hwndItem = hwnd;
    dis.hDC = hdc;
    GetClientRect(hwnd, &dis.rcItem);
    SendMessageA(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
}

void PaintButtonOn(HWND hwnd, HDC hdc) {
    RECT client;
    GetClientRect(hwnd, &client);
    DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    DWORD type = style & BS_TYPEMASK;
    LRESULT state = SendMessageA(hwnd, BM_GETSTATE, 0, 0);
    bool checked = (state & 3) == BST_CHECKED;
    bool pushed = (state & 0x0004) != 0;
    bool focused = GetFocus() == hwnd;
    bool enabled = IsWindowEnabled(hwnd) != FALSE;
    if (type == BS_OWNERDRAW) {
        OwnerDraw(hwnd, hdc, ODT_BUTTON,
                  (pushed ? ODS_SELECTED : 0) | (focused ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED));
        return;
    }
    HBRUSH back = Background(
        hwnd, hdc, type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON ? kCtlColorBtn : kCtlColorStatic);
    FillRect(hdc, &client, back);
    HGDIOBJ oldFont = SelectObject(
        hdc, GetPropA(hwnd, kFontProp) ? GetPropA(hwnd, kFontProp) : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(hdc, TRANSPARENT);
    if (!enabled) {
        SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
    }
    std::string text = TextOf(hwnd);
    RECT label = client;
    switch (type) {
        case BS_PUSHBUTTON:
        case BS_DEFPUSHBUTTON: {
            RECT face = client;
            if (type == BS_DEFPUSHBUTTON || focused) {
                FrameRect(hdc, &face, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
                InflateRect(&face, -1, -1);
            }
            DrawFrameControl(hdc, &face, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
            if (pushed) {
                OffsetRect(&label, 1, 1);
            }
            DrawTextA(hdc, text.c_str(), -1, &label, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            if (focused) {
                InflateRect(&face, -3, -3);
                DrawFocusRect(hdc, &face);
            }
            break;
        }
        case BS_GROUPBOX: {
            TEXTMETRICA tm{};
            GetTextMetricsA(hdc, &tm);
            RECT frame{client.left, client.top + tm.tmHeight / 2, client.right, client.bottom};
            DrawEdge(hdc, &frame, EDGE_ETCHED, BF_RECT);
            SIZE size{};
            GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &size);
            RECT gap{client.left + 6, client.top, client.left + 10 + size.cx, client.top + tm.tmHeight};
            FillRect(hdc, &gap, back);
            RECT caption{client.left + 8, client.top, client.right, client.top + tm.tmHeight};
            DrawTextA(hdc, text.c_str(), -1, &caption, DT_LEFT | DT_TOP | DT_SINGLELINE);
            break;
        }
        default: {
            bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
            int top = (client.bottom - kBoxSize) / 2;
            RECT box{client.left, top, client.left + kBoxSize, top + kBoxSize};
            DrawFrameControl(hdc, &box, DFC_BUTTON,
                             (radio ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK) | (checked ? DFCS_CHECKED : 0) |
                                 (pushed ? DFCS_PUSHED : 0) | (enabled ? 0 : DFCS_INACTIVE));
            label.left = box.right + 4;
            DrawTextA(hdc, text.c_str(), -1, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
            if (focused) {
                SIZE size{};
                GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &size);
                RECT focus{label.left - 1, (client.bottom - size.cy) / 2 - 1, label.left + size.cx + 1,
                           (client.bottom + size.cy) / 2 + 1};
                DrawFocusRect(hdc, &focus);
            }
            break;
        }
    }
    SelectObject(hdc, oldFont);
}

void PaintStaticOn(HWND hwnd, HDC hdc) {
    RECT client;
    GetClientRect(hwnd, &client);
    DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    DWORD type = style & 0x1F;
    if (type == 0x0D /* SS_OWNERDRAW */) {
        OwnerDraw(hwnd, hdc, ODT_STATIC, IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED);
        return;
    }
    HBRUSH back = Background(hwnd, hdc, kCtlColorStatic);
    switch (type) {
        case 0x04:
            FillRect(hdc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
            return;  // SS_BLACKRECT
        case 0x05:
            FillRect(hdc, &client, GetSysColorBrush(COLOR_BTNSHADOW));
            return;  // SS_GRAYRECT
        case 0x06:
            FillRect(hdc, &client, GetSysColorBrush(COLOR_WINDOW));
            return;  // SS_WHITERECT
        case 0x07:   // SS_BLACKFRAME
            FrameRect(hdc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
            return;
        case 0x10:
            DrawEdge(hdc, &client, EDGE_ETCHED, BF_TOP);
            return;  // SS_ETCHEDHORZ
        case 0x11:
            DrawEdge(hdc, &client, EDGE_ETCHED, BF_LEFT);
            return;  // SS_ETCHEDVERT
        case 0x12:
            DrawEdge(hdc, &client, EDGE_ETCHED, BF_RECT);
            return;  // SS_ETCHEDFRAME
        default:
            break;
    }
    FillRect(hdc, &client, back);
    if (style & 0x1000 /* SS_SUNKEN */) {
        DrawEdge(hdc, &client, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    }
    if (type > 0x02 && type != 0x0B && type != 0x0C) {
        return;  // images and the kinds above draw no text
    }
    HGDIOBJ oldFont = SelectObject(
        hdc, GetPropA(hwnd, kFontProp) ? GetPropA(hwnd, kFontProp) : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(hdc, TRANSPARENT);
    if (!IsWindowEnabled(hwnd)) {
        SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
    }
    UINT format = type == 0x01 ? DT_CENTER : type == 0x02 ? DT_RIGHT : DT_LEFT;
    format |= (type == 0x0B || type == 0x0C) ? DT_SINGLELINE : DT_WORDBREAK;
    if (style & 0x0200 /* SS_CENTERIMAGE */) {
        format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    }
    if (style & 0x0080 /* SS_NOPREFIX */) {
        format |= DT_NOPREFIX;
    }
    if ((style & 0xC000) == 0x4000 /* SS_ENDELLIPSIS */) {
        format |= DT_END_ELLIPSIS;
    }
    std::string text = TextOf(hwnd);
    DrawTextA(hdc, text.c_str(), -1, &client, format);
    SelectObject(hdc, oldFont);
}

}  // namespace

bool HandleFontMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg == WM_SETFONT) {
        SetPropA(hwnd, kFontProp, reinterpret_cast<HANDLE>(wParam));
        if (lParam) {
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        result = 0;
        return true;
    }
    if (msg == WM_GETFONT) {
        result = reinterpret_cast<LRESULT>(GetPropA(hwnd, kFontProp));
        return true;
    }
    if (msg == WM_NCDESTROY) {
        RemovePropA(hwnd, kFontProp);
    }
    return false;
}

HFONT ControlFont(HWND hwnd) {
    auto font = static_cast<HFONT>(GetPropA(hwnd, kFontProp));
    return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void PaintButton(HWND hwnd, WPARAM wParam) {
    PaintWith(hwnd, wParam, [&](HDC hdc) { PaintButtonOn(hwnd, hdc); });
}

void PaintStatic(HWND hwnd, WPARAM wParam) {
    PaintWith(hwnd, wParam, [&](HDC hdc) { PaintStaticOn(hwnd, hdc); });
}

}  // namespace ui::controls
