// The date and time picker: the value shown in the fields of a format ("H:mm", "yyyy/MM/dd"); Left and
// Right pick a field, Up and Down (or the spin) step it with wrap, digits type it; every change is told to
// the parent with DTN_DATETIMECHANGE. A date picker's button (or Alt+Down, F4) drops a month calendar whose
// arrows, keys and clicks pick a day.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/commctrl_datetime.h"
#include "platform/ui/controls/control_state.h"

namespace ui::controls {

// Runs the date and time picker as a message-driven editor over one Picker per window, kept in a
// table that both window procedures share. DateTimeProc creates the state and hands messages to
// PickerMessage, which routes keys, digits and clicks to the editing functions. Those edit a copy
// of the value and pass it to Change, which limits it, stores it and notifies the parent. The
// dropped calendar is a second window that finds its picker through GWLP_USERDATA; it takes the
// mouse by capture while the keyboard focus stays with the picker. Until the calendar closes with
// a choice, only `pending` moves.
bool HandleFontMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
HFONT ControlFont(HWND hwnd);

namespace {

constexpr int kMargin = 2;
constexpr int kButtonWidth = 16;
// Must match the name registered in AddCommonControlClasses, or DropDown cannot create its window.
constexpr const char* kDateDropClass = "VembaDateDrop";

// Hour24, Hour12 and AmPm are three views of the same wHour. Literal and Weekday are shown but
// cannot be selected.
enum class Field { Literal, Year, Month, Day, Weekday, Hour24, Hour12, Minute, Second, AmPm };

struct Part {
    Field field = Field::Literal;
    int width = 0;     // letters in the format: 1 "H", 2 "HH", 3 "MMM"
    std::string text;  // a literal's text
};

// `selected` indexes `parts`, so it has to be reset whenever `parts` is rebuilt; it stays -1 when
// the format has no editable field. `none` leaves `value` untouched and changes only what is
// reported.
struct Picker {
    SYSTEMTIME value{};
    bool none = false;  // DTS_SHOWNONE: no date chosen
    std::string format;
    std::vector<Part> parts;
    int selected = -1;  // index into parts of the chosen field
    int typed = -1;     // digits typed so far into the chosen field (-1: none yet)
    // The third member of SYSTEMTIME is the weekday, so the day is the fourth number. These limits
    // bind only once the matching bit is set in `range`.
    SYSTEMTIME min{1752, 9, 0, 14, 0, 0, 0, 0};
    SYSTEMTIME max{9999, 12, 0, 31, 23, 59, 59, 0};
    WPARAM range = 0;
    // The dropped calendar: its window and the day it highlights (its month is the one shown).
    HWND drop = nullptr;
    SYSTEMTIME pending{};
};

// A function-local static is built on first use, so the table exists before the first window
// message needs it.
StateTable<Picker>& States() {
    static StateTable<Picker> table;
    return table;
}

// 2000 is a leap year through the 400 rule, 1900 is not.
bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The clamp keeps the table index in bounds for a month outside 1 to 12: month 0 counts as
// January.
int DaysIn(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[std::clamp(month, 1, 12) - 1];
}

// Sunday 0, by Zeller's congruence on the proleptic Gregorian calendar.
WORD DayOfWeek(int year, int month, int day) {
    // The formula counts January and February as months 13 and 14 of the year before, which puts
    // the leap day at the end of the counted year.
    if (month < 3) {
        month += 12;
        --year;
    }
    const int k = year % 100;
    const int j = year / 100;
    // For 1 March 2024: 1 + 10 + 24 + 6 + 5 + 100 = 146, and 146 % 7 = 6. The next line turns that
    // into (6 + 6) % 7 = 5, Friday.
    const int h = (day + 13 * (month + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;  // 0 Saturday
    return static_cast<WORD>((h + 6) % 7);
}

// wDayOfWeek is not checked, because Normalise computes it afresh from the date.
bool Valid(const SYSTEMTIME& t) {
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= DaysIn(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
           t.wMilliseconds < 1000;
}

// Packs a time into one number that sorts in time order. Each factor exceeds the largest value of
// the part below it (13 for months, 32 for days), so parts cannot overlap. Milliseconds and
// weekday are left out, so times that differ only there compare equal.
long long Key(const SYSTEMTIME& t) {
    return ((((static_cast<long long>(t.wYear) * 13 + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60 +
            t.wMinute) *
               60 +
           t.wSecond;
}

// Splits a format into runs: "H:mm" becomes Hour24 of width 1, the literal ":" and Minute of width
// 2. Letters without a meaning here stay as literal text.
std::vector<Part> Parse(const std::string& format) {
    std::vector<Part> parts;
    auto literal = [&](char c) {
        // Neighbouring literal characters join one part, whether they were quoted or not.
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
                // A quote ends the text only when no second quote follows it. In 'o''clock' the
                // doubled quote adds one quote character and the scan goes on, giving o'clock.
                if (format[end] == '\'' && !(end + 1 < format.size() && format[end + 1] == '\'')) {
                    break;
                }
                literal(format[end]);
                if (format[end] == '\'') {
                    ++end;
                }
            }
            // Nothing lay between the two quotes, so the pair itself stands for one quote
            // character.
            if (end == i + 1) {
                literal('\'');
            }
            // With no closing quote `end` is already the format's size, so this steps past it and
            // the outer loop stops.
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
                // One or two letters give the day number, three or more the weekday's name.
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
            // The width is capped at 4, the longest form TextOf tells apart.
            parts.push_back({field, static_cast<int>(std::min<std::size_t>(n, 4)), {}});
        }
        i += n;
    }
    return parts;
}

// The buffer starts zeroed, so a call that writes nothing yields an empty string.
std::string LocaleText(LCTYPE type) {
    char text[80] = {};
    GetLocaleInfoA(LOCALE_USER_DEFAULT, type, text, sizeof text);
    return text;
}

std::string DefaultFormat(DWORD style) {
    // DTS_TIMEFORMAT includes the DTS_UPDOWN bit, so all its bits must be compared. A plain
    // non-zero test would treat a date picker with a spin as a time picker.
    if ((style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT) {
        return LocaleText(LOCALE_STIMEFORMAT);
    }
    return LocaleText((style & DTS_LONGDATEFORMAT) ? LOCALE_SLONGDATE : LOCALE_SSHORTDATE);
}

// Pads with zeros but never cuts: 5 at width 2 gives "05", 12 at width 1 gives "12".
std::string Number(int value, int width) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    }
    return text;
}

// Both drawing and hit testing take their text from here, which keeps the measured edges in step
// with what is shown.
std::string TextOf(const Part& p, const SYSTEMTIME& t) {
    switch (p.field) {
        case Field::Literal:
            return p.text;
        case Field::Year:
            return p.width <= 2 ? Number(t.wYear % 100, 2) : Number(t.wYear, 4);
        case Field::Month:
            if (p.width >= 3) {
                // The month name constants run on from January, so month 1 adds 0.
                return LocaleText(LOCALE_SMONTHNAME1 + (t.wMonth - 1u));
            }
            return Number(t.wMonth, p.width);
        case Field::Day:
            return Number(t.wDay, p.width);
        case Field::Weekday: {
            // wDayOfWeek has Sunday as 0: Sunday becomes (0 + 6) % 7 = 6, the last name, and
            // Monday becomes 0.
            const unsigned monday = (t.wDayOfWeek + 6u) % 7u;  // the locale lists Monday first
            return LocaleText((p.width >= 4 ? LOCALE_SDAYNAME1 : LOCALE_SABBREVDAYNAME1) + monday);
        }
        case Field::Hour24:
            return Number(t.wHour, p.width);
        case Field::Hour12:
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            return Number(t.wHour % 12 == 0 ? 12 : t.wHour % 12, p.width);
        case Field::Minute:
            return Number(t.wMinute, p.width);
        case Field::Second:
            return Number(t.wSecond, p.width);
        case Field::AmPm:
            // The afternoon text's constant directly follows LOCALE_S1159. A single "t" shows just
            // the first character.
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
            // These fields all edit wHour, which holds a 24-hour value, so even the 12-hour field
            // steps through the whole day and crosses noon by itself.
            return {0, 23};
        case Field::Minute:
        case Field::Second:
            return {0, 59};
        default:
            return {0, 0};
    }
}

// The pointer leads into `t`, so callers pass a copy and hand it to Change rather than editing the
// picker's value directly. Literal and Weekday have no slot and give null.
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

// The day is cut first because the weekday depends on it. Stepping 31 January 2023 to February
// gives day 31 of month 2, which becomes 28.
void Normalise(SYSTEMTIME& t) {
    t.wDay = static_cast<WORD>(std::min<int>(t.wDay, DaysIn(t.wYear, t.wMonth)));
    t.wDayOfWeek = DayOfWeek(t.wYear, t.wMonth, t.wDay);
}

// The header is the first member of the structure, so the parent can read the whole structure from
// the header pointer NotifyParent sends.
void Notify(HWND hwnd, const Picker& p) {
    NMDATETIMECHANGE change{};
    change.dwFlags = p.none ? static_cast<DWORD>(GDT_NONE) : static_cast<DWORD>(GDT_VALID);
    change.st = p.value;
    NotifyParent(hwnd, change.nmhdr, DTN_DATETIMECHANGE);
}

// Sets a new value from the user: kept within the range, painted, told to the parent.
void Change(HWND hwnd, Picker& p, SYSTEMTIME next) {
    // Comes before the range tests, so they compare a date that exists.
    Normalise(next);
    if ((p.range & GDTR_MIN) && Key(next) < Key(p.min)) {
        next = p.min;
    }
    if ((p.range & GDTR_MAX) && Key(next) > Key(p.max)) {
        next = p.max;
    }
    // Stands before the equality test, so the window repaints even when the value stays as it was.
    InvalidateRect(hwnd, nullptr, TRUE);
    // Stepping beyond a limit while already on it is pulled back to the stored value and ends
    // here, so the parent hears nothing.
    if (Key(next) == Key(p.value)) {
        return;
    }
    p.value = next;
    // The new value is stored first, so a parent that asks for the time inside its handler gets
    // the new one.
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
    // Either direction moves by twelve hours and keeps the hour within its half: 9 becomes 21, and
    // 21 becomes 9.
    if (part.field == Field::AmPm) {
        *slot = static_cast<WORD>((*slot + 12) % 24);
    } else {
        const auto [low, high] = RangeOf(part.field, next);
        // C++ remainders can be negative, hence the extra `span`. Month 1 stepped by -1 gives (0 -
        // 1) % 12 = -1, then 11, then month 12. Minute 59 stepped by 1 gives 0. No carry reaches
        // the neighbouring field.
        const int span = high - low + 1;
        *slot = static_cast<WORD>(low + ((*slot - low + delta) % span + span) % span);
    }
    p.typed = -1;
    Change(hwnd, p, next);
}

// Takes a direction of 1 or -1 and skips parts that cannot be edited. It does not wrap: with
// nothing further that way the selection stays. From -1 a step of 1 finds the first editable part.
void Select(HWND hwnd, Picker& p, int direction) {
    const int n = static_cast<int>(p.parts.size());
    for (int i = p.selected + direction; i >= 0 && i < n; i += direction) {
        if (Editable(p.parts[static_cast<std::size_t>(i)])) {
            p.selected = i;
            break;
        }
    }
    // Digits typed before a move must not join those typed after it, even when the selection could
    // not move.
    p.typed = -1;
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Collects digits across calls in `typed`. Each digit is applied at once if it gives a value in
// range, and a finished field passes the selection to the next one.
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
    // Counts digits typed, not the size of the value: after a "0" the next digit counts as the
    // second, so "05" completes a two-digit field.
    int count = p.typed < 0 ? 1 : static_cast<int>(std::to_string(p.typed).size()) + 1;
    // In a February of 28 days, 2 then 9 would make 29, so the 9 begins a new entry instead.
    if (value > high) {
        value = digit;  // starts the field again
        count = 1;
    }
    // A field is also complete when no further digit could fit. For minutes, 7 finishes at once
    // because 70 > 59, while 4 waits for a second digit.
    const bool complete = count >= digits || value * 10 > high;
    // Keeps the current half of the day: 12 typed at 15:00 gives hour 12, at 9:00 hour 0. Numbers
    // above 12, such as 15, fall through and are stored as 24-hour values. A number below the
    // range is not stored, so typing 2024 leaves the old year showing until the fourth digit.
    if (part.field == Field::Hour12 && value <= 12) {
        *slot = static_cast<WORD>(value % 12 + (*slot >= 12 ? 12 : 0));
    } else if (value >= low && value <= high) {
        *slot = static_cast<WORD>(value);
    }
    // Kept even when the number was not stored, so the next digit can still build on it.
    p.typed = complete ? -1 : value;
    Change(hwnd, p, next);
    if (complete) {
        Select(hwnd, p, 1);
    }
}

// The margin applies on the left only; on the right the text ends where the button begins.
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
    // Measures with the font selected in `hdc`, so the caller must select the control's font
    // first. The result has one entry more than `parts`, which makes edges[i + 1] valid for every
    // part.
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
    // Covers the whole client area, because WM_ERASEBKGND is answered without erasing.
    FillRect(hdc, &c, GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
    HGDIOBJ old = SelectObject(hdc, ControlFont(hwnd));
    SetBkMode(hdc, TRANSPARENT);
    const RECT area = TextArea(hwnd);
    const std::vector<int> edges = PartEdges(hdc, p, area.left);
    const bool focused = GetFocus() == hwnd;
    for (std::size_t i = 0; i < p.parts.size(); ++i) {
        RECT r{edges[i], area.top, edges[i + 1], area.bottom};
        // The selection is remembered without focus but highlighted only with it.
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
        // Click splits the button at the same midpoint; the two must agree or the drawn halves
        // would not match what they do.
        up.bottom = (button.top + button.bottom) / 2;
        RECT down = button;
        down.top = up.bottom;
        DrawFrameControl(hdc, &up, DFC_SCROLL, DFCS_SCROLLUP | inactive);
        DrawFrameControl(hdc, &down, DFC_SCROLL, DFCS_SCROLLDOWN | inactive);
    } else {
        DrawFrameControl(hdc, &button, DFC_SCROLL, DFCS_SCROLLDOWN | inactive);
    }
}

// The calendar's grid: a title row with the two arrows, a row of weekday letters, six rows of weeks.
struct CalendarGrid {
    int cellWidth = 0;
    int cellHeight = 0;
    RECT Cell(int row, int column) const {
        return RECT{column * cellWidth, row * cellHeight, (column + 1) * cellWidth, (row + 1) * cellHeight};
    }
};
// One title row, one weekday row and six week rows. Six are needed: a 31-day month that starts on
// a Friday puts its last day in the sixth.
constexpr int kCalendarRows = 8;

// Cell size follows the picker's font. Sizing, painting and hit testing all call this, so they
// agree on the grid. The added pixels also keep the sizes above zero, which CalendarPress relies
// on when it divides.
CalendarGrid GridOf(HWND picker) {
    HDC hdc = GetDC(picker);
    HGDIOBJ old = SelectObject(hdc, ControlFont(picker));
    SIZE digits{};
    GetTextExtentPoint32A(hdc, "00", 2, &digits);
    SelectObject(hdc, old);
    ReleaseDC(picker, hdc);
    return CalendarGrid{digits.cx + 8, digits.cy + 4};
}

// The day shown in a cell of the week rows, 0 when the cell lies outside the month.
int DayInCell(const SYSTEMTIME& month, int week, int column) {
    const int first = DayOfWeek(month.wYear, month.wMonth, 1);
    // March 2024 starts on a Friday, so `first` is 5: week 0, column 5 gives 1, column 4 gives 0
    // and stays empty, and week 5, column 0 gives 31.
    const int day = week * 7 + column - first + 1;
    return day >= 1 && day <= DaysIn(month.wYear, month.wMonth) ? day : 0;
}

// Moves a date by days or months, the day held within its month.
SYSTEMTIME Moved(SYSTEMTIME t, int days, int months) {
    // Counts months as one number so that years carry by division. January 2024 less one month is
    // 24287, which divides into year 2023 with remainder 11, December.
    int month = t.wYear * 12 + (t.wMonth - 1) + months;
    // A move out of the supported years returns the date unchanged.
    if (month / 12 < 1601 || month / 12 > 9999) {
        return t;
    }
    t.wYear = static_cast<WORD>(month / 12);
    t.wMonth = static_cast<WORD>(month % 12 + 1);
    t.wDay = static_cast<WORD>(std::min<int>(t.wDay, DaysIn(t.wYear, t.wMonth)));
    for (; days > 0; --days) {
        if (t.wDay < DaysIn(t.wYear, t.wMonth)) {
            ++t.wDay;
        } else {
            // Past the month's end the date becomes the 1st of the next month. The rebuilt value
            // has no time of day, which does no harm to the calendar: CloseUp takes only year,
            // month and day from it.
            t = Moved(SYSTEMTIME{t.wYear, t.wMonth, 0, 1}, 0, 1);
        }
    }
    for (; days < 0; ++days) {
        if (t.wDay > 1) {
            --t.wDay;
        } else {
            t = Moved(SYSTEMTIME{t.wYear, t.wMonth, 0, 1}, 0, -1);
            // Going back from the 1st needs the earlier month's length, so the month moves first:
            // 1 March 2024 becomes 1 February, then 29 February.
            t.wDay = static_cast<WORD>(DaysIn(t.wYear, t.wMonth));
        }
    }
    return t;
}

// Date pickers without the spin (time formats have it) drop a calendar.
bool HasCalendar(HWND hwnd) {
    return !(GetWindowLongA(hwnd, GWL_STYLE) & DTS_UPDOWN);
}

// Does nothing when no calendar is down, so it can be called from any closing path. With `choose`
// the highlighted day becomes the value.
void CloseUp(HWND hwnd, Picker& p, bool choose) {
    if (!p.drop) {
        return;
    }
    HWND drop = p.drop;
    // Cleared before the window is destroyed, so DateDropProc no longer treats the dying window as
    // active and a nested call returns at the top.
    p.drop = nullptr;
    if (GetCapture() == drop) {
        ReleaseCapture();
    }
    DestroyWindow(drop);
    if (choose) {
        // Starts from the current value so that the time of day survives picking a date.
        SYSTEMTIME next = p.value;
        next.wYear = p.pending.wYear;
        next.wMonth = p.pending.wMonth;
        next.wDay = p.pending.wDay;
        // Runs before the closing notice, so a parent hears of the new date first and of the close
        // second.
        Change(hwnd, p, next);
    }
    NMHDR header{};
    NotifyParent(hwnd, header, DTN_CLOSEUP);
}

void DropDown(HWND hwnd, Picker& p) {
    if (p.drop) {
        return;
    }
    NMHDR header{};
    // Sent before the value is copied to `pending`, so a parent that sets a date in its handler
    // sees the calendar open on that date.
    NotifyParent(hwnd, header, DTN_DROPDOWN);
    const CalendarGrid grid = GridOf(hwnd);
    RECT r;
    GetWindowRect(hwnd, &r);
    p.pending = p.value;
    // The width and height add 2 for the one-pixel border on each side, leaving a client area of
    // exactly 7 by 8 cells.
    p.drop = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kDateDropClass, "", WS_POPUP | WS_BORDER,
                             r.left, r.bottom, 7 * grid.cellWidth + 2, kCalendarRows * grid.cellHeight + 2,
                             hwnd, nullptr, nullptr, nullptr);
    if (p.drop) {
        // Links the calendar back to its picker. Messages sent during creation come before this
        // and go to DefWindowProc.
        SetWindowLongPtrA(p.drop, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(hwnd));
        // Shown without activation, so the picker keeps the focus and goes on receiving the keys
        // that steer the calendar.
        SetWindowPos(p.drop, HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        SetCapture(p.drop);  // a press anywhere else closes it
    }
}

// Draws the month of `pending`, not of the picker's value, so browsing shows at once while the
// value waits for a choice.
void PaintCalendar(HWND drop, HWND picker, const Picker& p, HDC hdc) {
    const CalendarGrid grid = GridOf(picker);
    RECT client;
    GetClientRect(drop, &client);
    FillRect(hdc, &client, GetSysColorBrush(COLOR_WINDOW));
    HGDIOBJ old = SelectObject(hdc, ControlFont(picker));
    SetBkMode(hdc, TRANSPARENT);
    RECT back = grid.Cell(0, 0);
    RECT forward = grid.Cell(0, 6);
    DrawFrameControl(hdc, &back, DFC_SCROLL, DFCS_SCROLLLEFT);
    DrawFrameControl(hdc, &forward, DFC_SCROLL, DFCS_SCROLLRIGHT);
    char title[16];
    std::snprintf(title, sizeof title, "%04u/%02u", p.pending.wYear, p.pending.wMonth);
    RECT titleRect{back.right, 0, forward.left, grid.cellHeight};
    SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
    DrawTextA(hdc, title, -1, &titleRect, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
    static constexpr const char* kWeekdays[] = {"S", "M", "T", "W", "T", "F", "S"};
    SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
    for (int column = 0; column < 7; ++column) {
        RECT cell = grid.Cell(1, column);
        DrawTextA(hdc, kWeekdays[column], 1, &cell, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    }
    // The two rows above the weeks are skipped, hence the row count less 2 here and `week + 2` for
    // the cell.
    for (int week = 0; week < kCalendarRows - 2; ++week) {
        for (int column = 0; column < 7; ++column) {
            const int day = DayInCell(p.pending, week, column);
            if (!day) {
                continue;
            }
            RECT cell = grid.Cell(week + 2, column);
            const bool chosen = day == p.pending.wDay;
            if (chosen) {
                FillRect(hdc, &cell, GetSysColorBrush(COLOR_HIGHLIGHT));
            }
            SetTextColor(hdc, GetSysColor(chosen ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
            const std::string text = std::to_string(day);
            DrawTextA(hdc, text.c_str(), -1, &cell, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
        }
    }
    SelectObject(hdc, old);
}

// A press in the calendar: an arrow turns the month, a day is chosen; a press outside closes it.
void CalendarPress(HWND drop, HWND picker, Picker& p, POINT at) {
    RECT client;
    GetClientRect(drop, &client);
    // Capture sends presses from outside the window here too, with coordinates relative to the
    // calendar, possibly negative.
    if (!PtInRect(&client, at)) {
        CloseUp(picker, p, false);
        return;
    }
    const CalendarGrid grid = GridOf(picker);
    const int row = at.y / grid.cellHeight;
    // Holds the column to the last one, so a pixel beyond the seventh cell still counts as
    // Saturday.
    const int column = std::min(at.x / grid.cellWidth, 6);
    if (row == 0 && (column == 0 || column == 6)) {
        p.pending = Moved(p.pending, 0, column == 0 ? -1 : 1);
        InvalidateRect(drop, nullptr, TRUE);
        return;
    }
    // The title's middle and the weekday row ignore presses. Row 2 is week 0, and a cell without a
    // day leaves the calendar open.
    if (row >= 2) {
        if (const int day = DayInCell(p.pending, row - 2, column)) {
            p.pending.wDay = static_cast<WORD>(day);
            CloseUp(picker, p, true);
        }
    }
}

// Keys while the calendar is down: arrows move by a day or a week, Page Up and Down by a month, Return
// chooses, Escape closes.
void CalendarKey(HWND hwnd, Picker& p, WPARAM key) {
    switch (key) {
        case VK_LEFT:
        case VK_RIGHT:
            p.pending = Moved(p.pending, key == VK_RIGHT ? 1 : -1, 0);
            break;
        case VK_UP:
        case VK_DOWN:
            p.pending = Moved(p.pending, key == VK_DOWN ? 7 : -7, 0);
            break;
        case VK_PRIOR:
        case VK_NEXT:
            p.pending = Moved(p.pending, 0, key == VK_NEXT ? 1 : -1);
            break;
        case VK_RETURN:
            CloseUp(hwnd, p, true);
            return;
        case VK_ESCAPE:
            CloseUp(hwnd, p, false);
            return;
        default:
            return;
    }
    // Reached only by keys that moved the highlight. The closing keys return earlier because
    // `drop` is null by then, and InvalidateRect with a null window repaints every window.
    InvalidateRect(p.drop, nullptr, TRUE);
}

void Click(HWND hwnd, Picker& p, POINT at) {
    SetFocus(hwnd);
    const RECT button = ButtonArea(hwnd);
    if (PtInRect(&button, at)) {
        if (GetWindowLongA(hwnd, GWL_STYLE) & DTS_UPDOWN) {
            // The upper half steps up, the lower half down, on the field selected at the time.
            Step(hwnd, p, at.y < (button.top + button.bottom) / 2 ? 1 : -1);
        }
        if (HasCalendar(hwnd)) {
            p.drop ? CloseUp(hwnd, p, false) : DropDown(hwnd, p);
        }
        return;
    }
    HDC hdc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(hdc, ControlFont(hwnd));
    // The same font and left edge as in Paint, so a click lands on the field seen under it.
    const std::vector<int> edges = PartEdges(hdc, p, TextArea(hwnd).left);
    SelectObject(hdc, old);
    ReleaseDC(hwnd, hdc);
    for (std::size_t i = 0; i < p.parts.size(); ++i) {
        // The left edge belongs to the part and the right edge to the next, so one point cannot
        // match two parts. A click on literal text keeps the selection.
        if (Editable(p.parts[i]) && at.x >= edges[i] && at.x < edges[i + 1]) {
            p.selected = static_cast<int>(i);
            p.typed = -1;
        }
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

// A null format means the locale's own for the window's style. The old index means nothing in the
// new parts, so it is cleared and the first editable field selected.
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
                // Home and End set the lowest and highest value of the field: for a day in
                // February 2024, 1 and 29. The morning and afternoon field is left out because its
                // range is that of the hour.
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
    // Font messages are offered to the shared handler first; those it takes do not reach the
    // switch.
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
            // Set directly rather than through Change, so a value set by the program sends no
            // DTN_DATETIMECHANGE.
            p.value = *value;
            Normalise(p.value);
            p.none = false;
            p.typed = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case DTM_GETRANGE:
            // Both limits are written whatever the flags; the returned bits tell which of them
            // apply.
            if (lParam) {
                auto* pair = reinterpret_cast<SYSTEMTIME*>(lParam);
                pair[0] = p.min;
                pair[1] = p.max;
            }
            return static_cast<LRESULT>(p.range);
        case DTM_SETRANGE: {
            auto* pair = reinterpret_cast<const SYSTEMTIME*>(lParam);
            // Everything is checked before anything is stored, so a refused call leaves the old
            // range whole. A limit whose bit is not given is not checked.
            if (!pair || ((wParam & GDTR_MIN) && !Valid(pair[0])) ||
                ((wParam & GDTR_MAX) && !Valid(pair[1]))) {
                return FALSE;
            }
            // Replaces the old bits, so a limit left out of this call no longer applies although
            // its date is kept.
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
            // Asks a dialog to leave arrows and characters to the control; otherwise arrows would
            // move the focus between controls.
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_KEYDOWN:
            // While the calendar is down it gets the keys first, so arrows move the highlighted
            // day and not the fields.
            if (p.drop) {
                CalendarKey(hwnd, p, wParam);
                return 0;
            }
            if (wParam == VK_F4 && HasCalendar(hwnd)) {
                DropDown(hwnd, p);
                return 0;
            }
            return KeyDown(hwnd, p, wParam);
        case WM_SYSKEYDOWN:  // Alt+Down drops the calendar, Alt+Up closes it
            if ((wParam == VK_DOWN || wParam == VK_UP) && HasCalendar(hwnd)) {
                p.drop ? CloseUp(hwnd, p, wParam == VK_DOWN) : DropDown(hwnd, p);
                return 0;
            }
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_DESTROY:
            // WM_DESTROY comes before WM_NCDESTROY, where the state is dropped, so the Picker
            // still exists while its calendar is closed.
            CloseUp(hwnd, p, false);
            return 0;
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
            // A half-typed number ends here, so digits typed after the focus returns start afresh.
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

// Serves the dropped calendar, with no state of its own: it works on the owning picker's.
LRESULT DateDropProc(HWND drop, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND picker = reinterpret_cast<HWND>(GetWindowLongPtrA(drop, GWLP_USERDATA));
    Picker* p = picker ? States().Find(picker) : nullptr;
    // Catches messages before the link is set, after the picker's state is gone, and while CloseUp
    // destroys the window.
    if (!p || p->drop != drop) {
        return DefWindowProcA(drop, msg, wParam, lParam);
    }
    switch (msg) {
        case WM_MOUSEACTIVATE:
            // A click must not activate the calendar, or the picker would lose the focus and its
            // keys.
            return MA_NOACTIVATE;
        case WM_LBUTTONDOWN:
            CalendarPress(drop, picker, *p, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            PaintWith(drop, wParam, [&](HDC hdc) { PaintCalendar(drop, picker, *p, hdc); });
            return 0;
        default:
            return DefWindowProcA(drop, msg, wParam, lParam);
    }
}

LRESULT DateTimeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Runs once at WM_NCCREATE, before PickerMessage sees any message, so later code can rely on a
    // real date and a parsed format.
    const auto made = [hwnd](Picker& p) {
        GetLocalTime(&p.value);
        p.value.wMilliseconds = 0;
        Normalise(p.value);
        // Null picks the format from the window's style; a program can replace it later with
        // DTM_SETFORMATA.
        SetFormat(hwnd, p, nullptr);
    };
    return ControlProc(States(), hwnd, msg, wParam, lParam, PickerMessage, made);
}

}  // namespace ui::controls
