// The date and time picker: the value shown in the fields of a format ("H:mm", "yyyy/MM/dd"); Left and
// Right pick a field, Up and Down (or the spin) step it with wrap, digits type it; every change is told to
// the parent with DTN_DATETIMECHANGE.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/commctrl_datetime.h"
#include "platform/ui/controls/control_state.h"

namespace ui::controls {

bool HandleFontMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
HFONT ControlFont(HWND hwnd);

namespace {

constexpr int kMargin = 2;
constexpr int kButtonWidth = 16;

enum class Field { Literal, Year, Month, Day, Weekday, Hour24, Hour12, Minute, Second, AmPm };

struct Part {
    Field field = Field::Literal;
    int width = 0;     // letters in the format: 1 "H", 2 "HH", 3 "MMM"
    std::string text;  // a literal's text
};

struct Picker {
    SYSTEMTIME value{};
    bool none = false;  // DTS_SHOWNONE: no date chosen
    std::string format;
    std::vector<Part> parts;
    int selected = -1;  // index into parts of the chosen field
    int typed = -1;     // digits typed so far into the chosen field (-1: none yet)
    SYSTEMTIME min{1752, 9, 0, 14, 0, 0, 0, 0};
    SYSTEMTIME max{9999, 12, 0, 31, 23, 59, 59, 0};
    WPARAM range = 0;
};

StateTable<Picker>& States() {
    static StateTable<Picker> table;
    return table;
}

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysIn(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[std::clamp(month, 1, 12) - 1];
}

// Sunday 0, by Zeller's congruence on the proleptic Gregorian calendar.
WORD DayOfWeek(int year, int month, int day) {
    if (month < 3) {
        month += 12;
        --year;
    }
    const int k = year % 100;
    const int j = year / 100;
    const int h = (day + 13 * (month + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;  // 0 Saturday
    return static_cast<WORD>((h + 6) % 7);
}

bool Valid(const SYSTEMTIME& t) {
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= DaysIn(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
           t.wMilliseconds < 1000;
}

long long Key(const SYSTEMTIME& t) {
    return ((((static_cast<long long>(t.wYear) * 13 + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60 +
            t.wMinute) *
               60 +
           t.wSecond;
}

std::vector<Part> Parse(const std::string& format) {
    std::vector<Part> parts;
    auto literal = [&](char c) {
        if (parts.empty() || parts.back().field != Field::Literal) {
            parts.push_back({});
        }
        parts.back().text += c;
    };
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i];
        if (c == '\'') {  // quoted text; '' is a quote
            std::size_t end = i + 1;
            for (; end < format.size(); ++end) {
                if (format[end] == '\'' && !(end + 1 < format.size() && format[end + 1] == '\'')) {
                    break;
                }
                literal(format[end]);
                if (format[end] == '\'') {
                    ++end;
                }
            }
            if (end == i + 1) {
                literal('\'');
            }
            i = end + 1;
            continue;
        }
        std::size_t n = 1;
        while (i + n < format.size() && format[i + n] == c) {
            ++n;
        }
        Field field = Field::Literal;
        switch (c) {
            case 'y':
                field = Field::Year;
                break;
            case 'M':
                field = Field::Month;
                break;
            case 'd':
                field = n >= 3 ? Field::Weekday : Field::Day;
                break;
            case 'H':
                field = Field::Hour24;
                break;
            case 'h':
                field = Field::Hour12;
                break;
            case 'm':
                field = Field::Minute;
                break;
            case 's':
                field = Field::Second;
                break;
            case 't':
                field = Field::AmPm;
                break;
            default:
                break;
        }
        if (field == Field::Literal) {
            for (std::size_t k = 0; k < n; ++k) {
                literal(c);
            }
        } else {
            parts.push_back({field, static_cast<int>(std::min<std::size_t>(n, 4)), {}});
        }
        i += n;
    }
    return parts;
}

std::string LocaleText(LCTYPE type) {
    char text[80] = {};
    GetLocaleInfoA(LOCALE_USER_DEFAULT, type, text, sizeof text);
    return text;
}

std::string DefaultFormat(DWORD style) {
    if ((style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT) {
        return LocaleText(LOCALE_STIMEFORMAT);
    }
    return LocaleText((style & DTS_LONGDATEFORMAT) ? LOCALE_SLONGDATE : LOCALE_SSHORTDATE);
}

std::string Number(int value, int width) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    }
    return text;
}

std::string TextOf(const Part& p, const SYSTEMTIME& t) {
    switch (p.field) {
        case Field::Literal:
            return p.text;
        case Field::Year:
            return p.width <= 2 ? Number(t.wYear % 100, 2) : Number(t.wYear, 4);
        case Field::Month:
            if (p.width >= 3) {
                return LocaleText(LOCALE_SMONTHNAME1 + (t.wMonth - 1u));
            }
            return Number(t.wMonth, p.width);
        case Field::Day:
            return Number(t.wDay, p.width);
        case Field::Weekday: {
            const unsigned monday = (t.wDayOfWeek + 6u) % 7u;  // the locale lists Monday first
            return LocaleText((p.width >= 4 ? LOCALE_SDAYNAME1 : LOCALE_SABBREVDAYNAME1) + monday);
        }
        case Field::Hour24:
            return Number(t.wHour, p.width);
        case Field::Hour12:
            return Number(t.wHour % 12 == 0 ? 12 : t.wHour % 12, p.width);
        case Field::Minute:
            return Number(t.wMinute, p.width);
        case Field::Second:
            return Number(t.wSecond, p.width);
        case Field::AmPm:
            return LocaleText(t.wHour < 12 ? LOCALE_S1159 : LOCALE_S1159 + 1u)
                .substr(0, p.width == 1 ? 1 : 8);
    }
    return {};
}

bool Editable(const Part& p) {
    return p.field != Field::Literal && p.field != Field::Weekday;
}

// The field's range for the value's month and year.
std::pair<int, int> RangeOf(Field field, const SYSTEMTIME& t) {
    switch (field) {
        case Field::Year:
            return {1601, 9999};
        case Field::Month:
            return {1, 12};
        case Field::Day:
            return {1, DaysIn(t.wYear, t.wMonth)};
        case Field::Hour24:
        case Field::Hour12:
        case Field::AmPm:
            return {0, 23};
        case Field::Minute:
        case Field::Second:
            return {0, 59};
        default:
            return {0, 0};
    }
}

WORD* Slot(Field field, SYSTEMTIME& t) {
    switch (field) {
        case Field::Year:
            return &t.wYear;
        case Field::Month:
            return &t.wMonth;
        case Field::Day:
            return &t.wDay;
        case Field::Hour24:
        case Field::Hour12:
        case Field::AmPm:
            return &t.wHour;
        case Field::Minute:
            return &t.wMinute;
        case Field::Second:
            return &t.wSecond;
        default:
            return nullptr;
    }
}

void Normalise(SYSTEMTIME& t) {
    t.wDay = static_cast<WORD>(std::min<int>(t.wDay, DaysIn(t.wYear, t.wMonth)));
    t.wDayOfWeek = DayOfWeek(t.wYear, t.wMonth, t.wDay);
}

void Notify(HWND hwnd, const Picker& p) {
    NMDATETIMECHANGE change{};
    change.dwFlags = p.none ? static_cast<DWORD>(GDT_NONE) : static_cast<DWORD>(GDT_VALID);
    change.st = p.value;
    NotifyParent(hwnd, change.nmhdr, DTN_DATETIMECHANGE);
}

// Sets a new value from the user: kept within the range, painted, told to the parent.
void Change(HWND hwnd, Picker& p, SYSTEMTIME next) {
    Normalise(next);
    if ((p.range & GDTR_MIN) && Key(next) < Key(p.min)) {
        next = p.min;
    }
    if ((p.range & GDTR_MAX) && Key(next) > Key(p.max)) {
        next = p.max;
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    if (Key(next) == Key(p.value)) {
        return;
    }
    p.value = next;
    Notify(hwnd, p);
}

void Step(HWND hwnd, Picker& p, int delta) {
    if (p.selected < 0) {
        return;
    }
    const Part& part = p.parts[static_cast<std::size_t>(p.selected)];
    SYSTEMTIME next = p.value;
    WORD* slot = Slot(part.field, next);
    if (!slot) {
        return;
    }
    if (part.field == Field::AmPm) {
        *slot = static_cast<WORD>((*slot + 12) % 24);
    } else {
        const auto [low, high] = RangeOf(part.field, next);
        const int span = high - low + 1;
        *slot = static_cast<WORD>(low + ((*slot - low + delta) % span + span) % span);
    }
    p.typed = -1;
    Change(hwnd, p, next);
}

void Select(HWND hwnd, Picker& p, int direction) {
    const int n = static_cast<int>(p.parts.size());
    for (int i = p.selected + direction; i >= 0 && i < n; i += direction) {
        if (Editable(p.parts[static_cast<std::size_t>(i)])) {
            p.selected = i;
            break;
        }
    }
    p.typed = -1;
    InvalidateRect(hwnd, nullptr, TRUE);
}

void Type(HWND hwnd, Picker& p, int digit) {
    if (p.selected < 0) {
        return;
    }
    const Part& part = p.parts[static_cast<std::size_t>(p.selected)];
    SYSTEMTIME next = p.value;
    WORD* slot = Slot(part.field, next);
    if (!slot || part.field == Field::AmPm) {
        return;
    }
    const auto [low, high] = RangeOf(part.field, next);
    const int digits = part.field == Field::Year ? 4 : 2;
    int value = p.typed < 0 ? digit : p.typed * 10 + digit;
    int count = p.typed < 0 ? 1 : static_cast<int>(std::to_string(p.typed).size()) + 1;
    if (value > high) {
        value = digit;  // starts the field again
        count = 1;
    }
    const bool complete = count >= digits || value * 10 > high;
    if (part.field == Field::Hour12 && value <= 12) {
        *slot = static_cast<WORD>(value % 12 + (*slot >= 12 ? 12 : 0));
    } else if (value >= low && value <= high) {
        *slot = static_cast<WORD>(value);
    }
    p.typed = complete ? -1 : value;
    Change(hwnd, p, next);
    if (complete) {
        Select(hwnd, p, 1);
    }
}

RECT TextArea(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    c.left += kMargin;
    c.right -= kButtonWidth;
    return c;
}

RECT ButtonArea(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    c.left = c.right - kButtonWidth;
    return c;
}

// The x of each part's left edge, and the end.
std::vector<int> PartEdges(HDC hdc, const Picker& p, int left) {
    std::vector<int> edges{left};
    for (const Part& part : p.parts) {
        const std::string text = TextOf(part, p.value);
        SIZE size{};
        GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &size);
        edges.push_back(edges.back() + size.cx);
    }
    return edges;
}

void Paint(HWND hwnd, HDC hdc, const Picker& p) {
    RECT c;
    GetClientRect(hwnd, &c);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    FillRect(hdc, &c, GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
    HGDIOBJ old = SelectObject(hdc, ControlFont(hwnd));
    SetBkMode(hdc, TRANSPARENT);
    const RECT area = TextArea(hwnd);
    const std::vector<int> edges = PartEdges(hdc, p, area.left);
    const bool focused = GetFocus() == hwnd;
    for (std::size_t i = 0; i < p.parts.size(); ++i) {
        RECT r{edges[i], area.top, edges[i + 1], area.bottom};
        const bool chosen = focused && static_cast<int>(i) == p.selected;
        if (chosen) {
            FillRect(hdc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        SetTextColor(hdc, GetSysColor(!enabled ? COLOR_GRAYTEXT
                                      : chosen ? COLOR_HIGHLIGHTTEXT
                                               : COLOR_WINDOWTEXT));
        const std::string text = TextOf(p.parts[i], p.value);
        DrawTextA(hdc, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
    }
    SelectObject(hdc, old);
    RECT button = ButtonArea(hwnd);
    const UINT inactive = enabled ? 0 : DFCS_INACTIVE;
    if (GetWindowLongA(hwnd, GWL_STYLE) & DTS_UPDOWN) {
        RECT up = button;
        up.bottom = (button.top + button.bottom) / 2;
        RECT down = button;
        down.top = up.bottom;
        DrawFrameControl(hdc, &up, DFC_SCROLL, DFCS_SCROLLUP | inactive);
        DrawFrameControl(hdc, &down, DFC_SCROLL, DFCS_SCROLLDOWN | inactive);
    } else {
        DrawFrameControl(hdc, &button, DFC_SCROLL, DFCS_SCROLLDOWN | inactive);
    }
}

void Click(HWND hwnd, Picker& p, POINT at) {
    SetFocus(hwnd);
    const RECT button = ButtonArea(hwnd);
    if (PtInRect(&button, at)) {
        if (GetWindowLongA(hwnd, GWL_STYLE) & DTS_UPDOWN) {
            Step(hwnd, p, at.y < (button.top + button.bottom) / 2 ? 1 : -1);
        }
        return;  // the drop-down calendar is not offered: the fields take keys
    }
    HDC hdc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(hdc, ControlFont(hwnd));
    const std::vector<int> edges = PartEdges(hdc, p, TextArea(hwnd).left);
    SelectObject(hdc, old);
    ReleaseDC(hwnd, hdc);
    for (std::size_t i = 0; i < p.parts.size(); ++i) {
        if (Editable(p.parts[i]) && at.x >= edges[i] && at.x < edges[i + 1]) {
            p.selected = static_cast<int>(i);
            p.typed = -1;
        }
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

void SetFormat(HWND hwnd, Picker& p, LPCSTR format) {
    p.format = format ? format : DefaultFormat(static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)));
    p.parts = Parse(p.format);
    p.selected = -1;
    Select(hwnd, p, 1);
}

LRESULT KeyDown(HWND hwnd, Picker& p, WPARAM key) {
    switch (key) {
        case VK_LEFT:
            Select(hwnd, p, -1);
            return 0;
        case VK_RIGHT:
            Select(hwnd, p, 1);
            return 0;
        case VK_UP:
            Step(hwnd, p, 1);
            return 0;
        case VK_DOWN:
            Step(hwnd, p, -1);
            return 0;
        case VK_HOME:
        case VK_END:
            if (p.selected >= 0) {
                const Part& part = p.parts[static_cast<std::size_t>(p.selected)];
                SYSTEMTIME next = p.value;
                if (WORD* slot = Slot(part.field, next); slot && part.field != Field::AmPm) {
                    const auto [low, high] = RangeOf(part.field, next);
                    *slot = static_cast<WORD>(key == VK_HOME ? low : high);
                    p.typed = -1;
                    Change(hwnd, p, next);
                }
            }
            return 0;
        default:
            return 0;
    }
}

LRESULT PickerMessage(HWND hwnd, Picker& p, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT font; HandleFontMessage(hwnd, msg, wParam, lParam, font)) {
        return font;
    }
    switch (msg) {
        case DTM_GETSYSTEMTIME:
            if (!lParam) {
                return GDT_ERROR;
            }
            if (p.none) {
                return GDT_NONE;
            }
            *reinterpret_cast<SYSTEMTIME*>(lParam) = p.value;
            return GDT_VALID;
        case DTM_SETSYSTEMTIME: {
            if (wParam == GDT_NONE) {
                if (!(GetWindowLongA(hwnd, GWL_STYLE) & DTS_SHOWNONE)) {
                    return FALSE;
                }
                p.none = true;
                InvalidateRect(hwnd, nullptr, TRUE);
                return TRUE;
            }
            auto* value = reinterpret_cast<const SYSTEMTIME*>(lParam);
            if (wParam != GDT_VALID || !value || !Valid(*value)) {
                return FALSE;
            }
            p.value = *value;
            Normalise(p.value);
            p.none = false;
            p.typed = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case DTM_GETRANGE:
            if (lParam) {
                auto* pair = reinterpret_cast<SYSTEMTIME*>(lParam);
                pair[0] = p.min;
                pair[1] = p.max;
            }
            return static_cast<LRESULT>(p.range);
        case DTM_SETRANGE: {
            auto* pair = reinterpret_cast<const SYSTEMTIME*>(lParam);
            if (!pair || ((wParam & GDTR_MIN) && !Valid(pair[0])) ||
                ((wParam & GDTR_MAX) && !Valid(pair[1]))) {
                return FALSE;
            }
            p.range = wParam & (GDTR_MIN | GDTR_MAX);
            if (wParam & GDTR_MIN) {
                p.min = pair[0];
            }
            if (wParam & GDTR_MAX) {
                p.max = pair[1];
            }
            return TRUE;
        }
        case DTM_SETFORMATA:
            SetFormat(hwnd, p, reinterpret_cast<LPCSTR>(lParam));
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_KEYDOWN:
            return KeyDown(hwnd, p, wParam);
        case WM_CHAR:
            if (wParam >= '0' && wParam <= '9') {
                Type(hwnd, p, static_cast<int>(wParam - '0'));
            }
            return 0;
        case WM_LBUTTONDOWN:
            Click(hwnd, p, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE:
            p.typed = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            PaintWith(hwnd, wParam, [&](HDC hdc) { Paint(hwnd, hdc, p); });
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

LRESULT DateTimeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        Picker& p = States().Make(hwnd);
        GetLocalTime(&p.value);
        p.value.wMilliseconds = 0;
        Normalise(p.value);
        SetFormat(hwnd, p, nullptr);
    }
    if (msg == WM_NCDESTROY) {
        States().Drop(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    Picker* p = States().Find(hwnd);
    return p ? PickerMessage(hwnd, *p, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace ui::controls
