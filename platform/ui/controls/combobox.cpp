// The combo box: a selection field (or an edit for CBS_DROPDOWN) with a drop-down list in a "ComboLBox"
// pop-up. Items may be owner-drawn; typing in a drop-down list selects by case-insensitive prefix.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/controls/control_state.h"
#include "platform/ui/desktop_state.h"

namespace ui::controls {
namespace {

constexpr int kErr = -1;
constexpr DWORD kTypeAheadMs = 1000;
constexpr UINT kOdsComboBoxEdit = 0x1000;
constexpr int kEditId = 1001;

struct Entry {
    std::string text;
    LPARAM data = 0;
};

struct Combo {
    std::vector<Entry> entries;
    int selected = kErr;
    int hot = kErr;
    int top = 0;
    HWND popup = nullptr;
    HWND edit = nullptr;
    HFONT font = nullptr;
    int itemHeight = 0;
    int fieldHeight = 0;
    int droppedHeight = 100;
    int droppedWidth = 0;
    int extent = 0;
    std::string typed;
    DWORD typedAt = 0;
};

StateTable<Combo>& States() {
    static StateTable<Combo> table;
    return table;
}

DWORD StyleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

DWORD Kind(HWND hwnd) {
    return StyleOf(hwnd) & 0x3;
}

bool OwnerDrawn(HWND hwnd) {
    return (StyleOf(hwnd) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
}

void Command(HWND hwnd, WORD code) {
    HWND parent = GetParent(hwnd);
    if (parent) {
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                     reinterpret_cast<LPARAM>(hwnd));
    }
}

int TextHeight(HWND hwnd, HFONT font) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return tm.tmHeight;
}

int Measure(HWND hwnd, UINT item, int fallback) {
    MEASUREITEMSTRUCT mis{};
    mis.CtlType = ODT_COMBOBOX;
    mis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
    mis.itemID = item;
    mis.itemHeight = static_cast<UINT>(fallback);
    SendMessageA(GetParent(hwnd), WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
    return static_cast<int>(mis.itemHeight);
}

int ButtonWidth() {
    return GetSystemMetrics(SM_CXVSCROLL);
}

void FitWindowToField(HWND hwnd, Combo& c) {
    RECT r;
    GetWindowRect(hwnd, &r);
    SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, c.fieldHeight + 6,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (c.edit) {
        MoveWindow(c.edit, 3, 3, std::max(0, static_cast<int>(r.right - r.left) - 6 - ButtonWidth()),
                   c.fieldHeight, TRUE);
    }
}

void DrawEntry(HWND hwnd, const Combo& c, HDC hdc, int index, RECT r, bool selected, bool field) {
    if (OwnerDrawn(hwnd)) {
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_COMBOBOX;
        dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
        dis.itemID = static_cast<UINT>(index);
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = (selected ? ODS_SELECTED : 0) | (field ? kOdsComboBoxEdit : 0) |
                        (field && GetFocus() == hwnd ? ODS_FOCUS : 0) |
                        (IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED);
        dis.hwndItem = hwnd;
        dis.hDC = hdc;
        dis.rcItem = r;
        dis.itemData = index >= 0 && index < static_cast<int>(c.entries.size())
                           ? static_cast<ULONG_PTR>(c.entries[static_cast<std::size_t>(index)].data)
                           : 0;
        SendMessageA(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        return;
    }
    FillRect(hdc, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (index < 0 || index >= static_cast<int>(c.entries.size())) {
        return;
    }
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT text{r.left + 2, r.top, r.right - 2, r.bottom};
    DrawTextA(hdc, c.entries[static_cast<std::size_t>(index)].text.c_str(), -1, &text,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void PaintField(HWND hwnd, const Combo& c, HDC hdc) {
    RECT r;
    GetClientRect(hwnd, &r);
    DrawEdge(hdc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    RECT button{r.right - ButtonWidth(), r.top, r.right, r.bottom};
    DrawFrameControl(hdc, &button, DFC_SCROLL,
                     DFCS_SCROLLDOWN | (c.popup ? DFCS_PUSHED | DFCS_FLAT : 0) |
                         (IsWindowEnabled(hwnd) ? 0 : DFCS_INACTIVE));
    if (c.edit) {
        return;
    }
    RECT field{r.left, r.top, button.left, r.bottom};
    HGDIOBJ old = SelectObject(hdc, c.font ? c.font : GetStockObject(DEFAULT_GUI_FONT));
    bool focused = GetFocus() == hwnd && !c.popup;
    DrawEntry(hwnd, c, hdc, c.selected, field, focused, true);
    if (focused && !OwnerDrawn(hwnd)) {
        InflateRect(&field, -1, -1);
        DrawFocusRect(hdc, &field);
    }
    SelectObject(hdc, old);
}

void Select(HWND hwnd, Combo& c, int index, bool notify) {
    int count = static_cast<int>(c.entries.size());
    int next = index >= 0 && index < count ? index : kErr;
    if (next == c.selected) {
        return;
    }
    c.selected = next;
    c.hot = next;
    if (c.edit) {
        SetWindowTextA(c.edit, next >= 0 ? c.entries[static_cast<std::size_t>(next)].text.c_str() : "");
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    if (c.popup) {
        InvalidateRect(c.popup, nullptr, TRUE);
    }
    if (notify) {
        Command(hwnd, CBN_SELCHANGE);
    }
}

int Find(const Combo& c, int after, const std::string& text, bool exact) {
    int count = static_cast<int>(c.entries.size());
    std::string key = ui::detail::Fold(text);
    for (int n = 0; n < count; ++n) {
        int i = (after + 1 + n) % count;
        if (after < -1 || after >= count) {
            i = n;
        }
        std::string entry = ui::detail::Fold(c.entries[static_cast<std::size_t>(i)].text);
        if (exact ? entry == key : entry.starts_with(key)) {
            return i;
        }
    }
    return kErr;
}

void CloseUp(HWND hwnd, Combo& c, bool accept) {
    if (!c.popup) {
        return;
    }
    Command(hwnd, accept ? CBN_SELENDOK : CBN_SELENDCANCEL);
    HWND popup = std::exchange(c.popup, nullptr);
    DestroyWindow(popup);
    if (GetCapture() == popup) {
        ReleaseCapture();
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    Command(hwnd, CBN_CLOSEUP);
}

int VisibleRows(const Combo& c) {
    int rows = static_cast<int>(c.entries.size());
    int fit = std::max(1, (c.droppedHeight - c.fieldHeight - 6) / std::max(1, c.itemHeight));
    return std::max(1, std::min(rows, fit));
}

void DropDown(HWND hwnd, Combo& c) {
    if (c.popup || Kind(hwnd) == CBS_SIMPLE) {
        return;
    }
    Command(hwnd, CBN_DROPDOWN);
    RECT r;
    GetWindowRect(hwnd, &r);
    int width = std::max<int>(c.droppedWidth, r.right - r.left);
    int height = VisibleRows(c) * c.itemHeight + 2;
    c.hot = c.selected;
    c.top = std::clamp(c.selected, 0, std::max(0, static_cast<int>(c.entries.size()) - VisibleRows(c)));
    c.popup = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "ComboLBox", "", WS_POPUP | WS_BORDER, r.left,
                              r.bottom, width, height, hwnd, nullptr, nullptr, nullptr);
    if (c.popup) {
        SetWindowLongPtrA(c.popup, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(hwnd));
        SetWindowPos(c.popup, HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

void TypeAhead(HWND hwnd, Combo& c, char ch) {
    DWORD now = GetTickCount();
    if (now - c.typedAt > kTypeAheadMs) {
        c.typed.clear();
    }
    c.typedAt = now;
    c.typed += ch;
    // A single letter steps through the entries that start with it; a longer prefix stays on its match.
    bool single = c.typed.size() == 1;
    int found = Find(c, single ? c.selected : c.selected - 1, c.typed, false);
    if (found != kErr) {
        Select(hwnd, c, found, true);
    }
}

int Insert(HWND hwnd, Combo& c, int at, LPCSTR text) {
    if (!text && !OwnerDrawn(hwnd)) {
        return kErr;
    }
    Entry e;
    if (OwnerDrawn(hwnd) && !(StyleOf(hwnd) & CBS_HASSTRINGS)) {
        e.data = reinterpret_cast<LPARAM>(text);
    } else if (text) {
        e.text = text;
    }
    int count = static_cast<int>(c.entries.size());
    if (at < 0 || at > count) {
        at = count;
    }
    if ((StyleOf(hwnd) & CBS_SORT) && at == count) {
        std::string key = ui::detail::Fold(e.text);
        at = 0;
        while (at < count && ui::detail::Fold(c.entries[static_cast<std::size_t>(at)].text) <= key) {
            ++at;
        }
    }
    c.entries.insert(c.entries.begin() + at, std::move(e));
    if (c.selected >= at) {
        ++c.selected;
    }
    if (c.popup) {
        InvalidateRect(c.popup, nullptr, TRUE);
    }
    return at;
}

LRESULT Keys(HWND hwnd, Combo& c, WPARAM key) {
    int count = static_cast<int>(c.entries.size());
    switch (key) {
        case VK_DOWN:
            if (GetKeyState(VK_MENU) & 0x8000) {
                c.popup ? CloseUp(hwnd, c, true) : DropDown(hwnd, c);
                return 0;
            }
            Select(hwnd, c, std::min(count - 1, c.selected + 1), true);
            return 0;
        case VK_UP:
            Select(hwnd, c, std::max(0, c.selected - 1), true);
            return 0;
        case 0x73 /* VK_F4 */:
            c.popup ? CloseUp(hwnd, c, true) : DropDown(hwnd, c);
            return 0;
        case VK_RETURN:
            CloseUp(hwnd, c, true);
            return 0;
        case VK_ESCAPE:
            CloseUp(hwnd, c, false);
            return 0;
        default:
            return 0;
    }
}

LRESULT ComboMessage(HWND hwnd, Combo& c, UINT msg, WPARAM wParam, LPARAM lParam) {
    int count = static_cast<int>(c.entries.size());
    auto valid = [&](WPARAM i) { return static_cast<int>(i) >= 0 && static_cast<int>(i) < count; };
    switch (msg) {
        case WM_CREATE: {
            auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            c.droppedHeight = cs ? cs->cy : 100;
            int text = TextHeight(hwnd, c.font);
            c.itemHeight = OwnerDrawn(hwnd) ? Measure(hwnd, 0, text + 2) : text + 2;
            c.fieldHeight = OwnerDrawn(hwnd) ? Measure(hwnd, static_cast<UINT>(-1), text + 2) : text + 2;
            if (Kind(hwnd) == CBS_DROPDOWN) {
                c.edit = CreateWindowExA(0, "Edit", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 0, 0,
                                         hwnd, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(kEditId)),
                                         nullptr, nullptr);
            }
            FitWindowToField(hwnd, c);
            return 0;
        }
        case WM_SETFONT:
            c.font = reinterpret_cast<HFONT>(wParam);
            if (!OwnerDrawn(hwnd)) {
                c.itemHeight = c.fieldHeight = TextHeight(hwnd, c.font) + 2;
                FitWindowToField(hwnd, c);
            }
            if (c.edit) {
                SendMessageA(c.edit, WM_SETFONT, wParam, lParam);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(c.font);
        case WM_GETDLGCODE:
            return DLGC_WANTCHARS | DLGC_WANTARROWS;
        case WM_SETTEXT:
            if (c.edit) {
                return SetWindowTextA(c.edit, reinterpret_cast<LPCSTR>(lParam));
            }
            Select(
                hwnd, c,
                Find(c, -1, reinterpret_cast<LPCSTR>(lParam) ? reinterpret_cast<LPCSTR>(lParam) : "", true),
                false);
            return TRUE;
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH: {
            std::string text;
            if (c.edit) {
                char buffer[1024];
                int n = GetWindowTextA(c.edit, buffer, sizeof buffer);
                text.assign(buffer, static_cast<std::size_t>(n));
            } else if (c.selected >= 0) {
                text = c.entries[static_cast<std::size_t>(c.selected)].text;
            }
            if (msg == WM_GETTEXTLENGTH) {
                return static_cast<LRESULT>(text.size());
            }
            return ui::detail::CopyText(text, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
        }
        case CB_ADDSTRING:
            return Insert(hwnd, c, -1, reinterpret_cast<LPCSTR>(lParam));
        case CB_INSERTSTRING: {
            int at = static_cast<int>(wParam);
            return Insert(hwnd, c, at < 0 ? count : std::min(at, count), reinterpret_cast<LPCSTR>(lParam));
        }
        case CB_DELETESTRING:
            if (!valid(wParam)) {
                return kErr;
            }
            c.entries.erase(c.entries.begin() + static_cast<int>(wParam));
            if (c.selected == static_cast<int>(wParam)) {
                c.selected = kErr;
            } else if (c.selected > static_cast<int>(wParam)) {
                --c.selected;
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return count - 1;
        case CB_RESETCONTENT:
            c.entries.clear();
            c.selected = c.hot = kErr;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case CB_GETCOUNT:
            return count;
        case CB_GETCURSEL:
            return c.selected;
        case CB_SETCURSEL:
            Select(hwnd, c, valid(wParam) ? static_cast<int>(wParam) : kErr, false);
            return valid(wParam) ? static_cast<LRESULT>(wParam) : kErr;
        case CB_GETLBTEXT:
            if (!valid(wParam) || !lParam) {
                return kErr;
            }
            // The caller's buffer is as long as CB_GETLBTEXTLEN says; copy no more than that.
            return ui::detail::CopyText(c.entries[wParam].text, reinterpret_cast<LPSTR>(lParam),
                                        static_cast<int>(c.entries[wParam].text.size()) + 1);
        case CB_GETLBTEXTLEN:
            return valid(wParam) ? static_cast<LRESULT>(c.entries[wParam].text.size()) : kErr;
        case CB_FINDSTRING:
        case CB_FINDSTRINGEXACT:
            if (!lParam || count == 0) {
                return kErr;
            }
            return Find(c, static_cast<int>(wParam), reinterpret_cast<LPCSTR>(lParam),
                        msg == CB_FINDSTRINGEXACT);
        case CB_SELECTSTRING: {
            int found = lParam && count
                            ? Find(c, static_cast<int>(wParam), reinterpret_cast<LPCSTR>(lParam), false)
                            : kErr;
            if (found != kErr) {
                Select(hwnd, c, found, false);
            }
            return found;
        }
        case CB_GETITEMDATA:
            return valid(wParam) ? c.entries[wParam].data : kErr;
        case CB_SETITEMDATA:
            if (!valid(wParam)) {
                return kErr;
            }
            c.entries[wParam].data = lParam;
            return TRUE;
        case CB_SHOWDROPDOWN:
            wParam ? DropDown(hwnd, c) : CloseUp(hwnd, c, false);
            return TRUE;
        case CB_GETDROPPEDSTATE:
            return c.popup ? TRUE : FALSE;
        case CB_GETDROPPEDCONTROLRECT: {
            if (!lParam) {
                return FALSE;
            }
            RECT r;
            GetWindowRect(hwnd, &r);
            r.bottom = r.top + c.droppedHeight;
            *reinterpret_cast<RECT*>(lParam) = r;
            return TRUE;
        }
        case CB_SETITEMHEIGHT:
            if (static_cast<int>(wParam) == -1) {
                c.fieldHeight = static_cast<int>(lParam);
                FitWindowToField(hwnd, c);
            } else {
                c.itemHeight = static_cast<int>(lParam);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case CB_GETITEMHEIGHT:
            return static_cast<int>(wParam) == -1 ? c.fieldHeight : c.itemHeight;
        case CB_SETDROPPEDWIDTH:
            c.droppedWidth = static_cast<int>(wParam);
            return c.droppedWidth;
        case CB_GETDROPPEDWIDTH: {
            RECT r;
            GetWindowRect(hwnd, &r);
            return std::max<LRESULT>(c.droppedWidth, r.right - r.left);
        }
        case CB_SETHORIZONTALEXTENT:
            c.extent = static_cast<int>(wParam);
            return 0;
        case CB_LIMITTEXT:
            if (c.edit) {
                SendMessageA(c.edit, 0x00C5 /* EM_LIMITTEXT */, wParam, 0);
            }
            return TRUE;
        case WM_LBUTTONDOWN:
            SetFocus(hwnd);
            c.popup ? CloseUp(hwnd, c, true) : DropDown(hwnd, c);
            return 0;
        case WM_KEYDOWN:
            return Keys(hwnd, c, wParam);
        case WM_SYSKEYDOWN:  // Alt with Down or Up drops the list or closes it
            if (wParam == VK_DOWN || wParam == VK_UP) {
                c.popup ? CloseUp(hwnd, c, true) : DropDown(hwnd, c);
                return 0;
            }
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_CHAR:
            if (!c.edit && wParam >= 0x20) {
                TypeAhead(hwnd, c, static_cast<char>(wParam));
            }
            return 0;
        case WM_SETFOCUS:
            if (c.edit) {
                SetFocus(c.edit);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            Command(hwnd, CBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            CloseUp(hwnd, c, false);
            InvalidateRect(hwnd, nullptr, TRUE);
            Command(hwnd, CBN_KILLFOCUS);
            return 0;
        case WM_COMMAND:
            if (c.edit && reinterpret_cast<HWND>(lParam) == c.edit && HIWORD(wParam) == EN_CHANGE) {
                Command(hwnd, CBN_EDITCHANGE);
            }
            return 0;
        case WM_DESTROY:
            if (c.popup) {
                DestroyWindow(std::exchange(c.popup, nullptr));
            }
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            PaintWith(hwnd, wParam, [&](HDC hdc) { PaintField(hwnd, c, hdc); });
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

// The drop-down list window: items under the combo, picked by the mouse.
LRESULT PopupProc(HWND popup, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND combo = reinterpret_cast<HWND>(GetWindowLongPtrA(popup, GWLP_USERDATA));
    Combo* c = combo ? States().Find(combo) : nullptr;
    if (!c) {
        return DefWindowProcA(popup, msg, wParam, lParam);
    }
    auto itemAt = [&](int y) {
        int index = c->top + y / std::max(1, c->itemHeight);
        return index >= 0 && index < static_cast<int>(c->entries.size()) ? index : kErr;
    };
    switch (msg) {
        case WM_MOUSEACTIVATE:
            return 3;  // MA_NOACTIVATE: the combo keeps the focus
        case WM_MOUSEMOVE: {
            int item = itemAt(GET_Y_LPARAM(lParam));
            if (item != kErr && item != c->hot) {
                c->hot = item;
                InvalidateRect(popup, nullptr, TRUE);
            }
            return 0;
        }
        case WM_LBUTTONUP: {
            int item = itemAt(GET_Y_LPARAM(lParam));
            if (item != kErr) {
                Select(combo, *c, item, false);
                CloseUp(combo, *c, true);
                Command(combo, CBN_SELCHANGE);
            }
            return 0;
        }
        case WM_MOUSEWHEEL: {
            int rows = -static_cast<SHORT>(HIWORD(wParam)) / 120;
            int maxTop = std::max(0, static_cast<int>(c->entries.size()) - VisibleRows(*c));
            c->top = std::clamp(c->top + rows, 0, maxTop);
            InvalidateRect(popup, nullptr, TRUE);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            PaintWith(popup, wParam, [&](HDC hdc) {
                RECT client;
                GetClientRect(popup, &client);
                FillRect(hdc, &client, GetSysColorBrush(COLOR_WINDOW));
                HGDIOBJ old = SelectObject(hdc, c->font ? c->font : GetStockObject(DEFAULT_GUI_FONT));
                for (int row = 0; row < VisibleRows(*c); ++row) {
                    int index = c->top + row;
                    if (index >= static_cast<int>(c->entries.size())) {
                        break;
                    }
                    RECT r{0, row * c->itemHeight, client.right, (row + 1) * c->itemHeight};
                    DrawEntry(combo, *c, hdc, index, r, index == c->hot, false);
                }
                SelectObject(hdc, old);
            });
            return 0;
        default:
            return DefWindowProcA(popup, msg, wParam, lParam);
    }
}

}  // namespace

LRESULT ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ControlProc(States(), hwnd, msg, wParam, lParam, ComboMessage);
}

LRESULT ComboListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return PopupProc(hwnd, msg, wParam, lParam);
}

}  // namespace ui::controls
