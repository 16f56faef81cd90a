// The date and time picker: fields chosen by arrows, stepped with wrap, typed as digits, a spin, the
// value checked, and DTN_DATETIMECHANGE for every change the user makes.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/commctrl_datetime.h"
#include "platform/ui/testing/desktop.h"
#include "platform/ui/testing/snapshot.h"
#include "platform/ui/tests/test_window.h"

namespace {

using ui::test::Handler;

std::string Show(const SYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d w%d", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wDayOfWeek);
    return text;
}

class DateTimePicker : public ::testing::Test {
  protected:
    void SetUp() override {
        uiext::SetBoxFonts(true);
        handler_ = [this](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
            if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == DTN_DATETIMECHANGE) {
                changes_.push_back(Show(reinterpret_cast<NMDATETIMECHANGE*>(lParam)->st));
            }
            if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == DTN_DROPDOWN) {
                changes_.push_back("dropped");
            }
            if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == DTN_CLOSEUP) {
                changes_.push_back("closed");
            }
            return std::nullopt;
        };
        parent_ = ui::test::MakeWindow(&handler_, WS_POPUP | WS_VISIBLE, nullptr, "", {0, 0, 400, 200});
        ASSERT_TRUE(parent_);
    }
    void TearDown() override { DestroyWindow(parent_); }

    HWND Picker(DWORD style, const char* format, SYSTEMTIME value) {
        HWND hwnd = CreateWindowExA(0, DATETIMEPICK_CLASSA, "", WS_CHILD | WS_VISIBLE | style, 10, 10, 120,
                                    22, parent_, reinterpret_cast<HMENU>(1036), nullptr, nullptr);
        EXPECT_TRUE(DateTime_SetFormat(hwnd, format));
        EXPECT_TRUE(DateTime_SetSystemtime(hwnd, GDT_VALID, &value));
        return hwnd;
    }
    static std::string Value(HWND hwnd) {
        SYSTEMTIME t{};
        EXPECT_EQ(DateTime_GetSystemtime(hwnd, &t), static_cast<LRESULT>(GDT_VALID));
        return Show(t);
    }

    ui::testing::Desktop desktop_;
    Handler handler_;
    HWND parent_ = nullptr;
    std::vector<std::string> changes_;
};

struct Press {
    UINT message;  // WM_KEYDOWN or WM_CHAR
    WPARAM key;
    const char* value;  // after the press
};

TEST_F(DateTimePicker, TimeFieldsByArrowsDigitsAndWrap) {
    HWND hwnd = Picker(DTS_TIMEFORMAT | DTS_UPDOWN, "H:mm", {2024, 5, 0, 17, 12, 0, 0, 0});
    SetFocus(hwnd);
    const Press presses[] = {
        {WM_KEYDOWN, VK_UP, "2024/05/17 13:00:00 w5"},     // the hour is chosen first
        {WM_KEYDOWN, VK_HOME, "2024/05/17 00:00:00 w5"},   // its lowest
        {WM_KEYDOWN, VK_DOWN, "2024/05/17 23:00:00 w5"},   // wraps, no day carried
        {WM_KEYDOWN, VK_RIGHT, "2024/05/17 23:00:00 w5"},  // the minutes
        {WM_KEYDOWN, VK_DOWN, "2024/05/17 23:59:00 w5"},   // wraps, no hour carried
        {WM_CHAR, '4', "2024/05/17 23:04:00 w5"},          // a first digit that may take another
        {WM_CHAR, '5', "2024/05/17 23:45:00 w5"},          // the second completes the field
        {WM_KEYDOWN, VK_LEFT, "2024/05/17 23:45:00 w5"},   // back to the hour
        {WM_CHAR, '7', "2024/05/17 07:45:00 w5"},          // 70 is beyond 23: complete, on to the minutes
        {WM_CHAR, '9', "2024/05/17 07:09:00 w5"},
        {WM_KEYDOWN, VK_RIGHT, "2024/05/17 07:09:00 w5"},  // nothing right of the last field
        {WM_KEYDOWN, VK_UP, "2024/05/17 07:10:00 w5"},
    };
    for (const Press& p : presses) {
        SendMessageA(hwnd, p.message, p.key, 0);
        EXPECT_EQ(Value(hwnd), p.value) << "after " << (p.message == WM_CHAR ? "char " : "key ") << p.key;
    }
    EXPECT_EQ(changes_.size(), 9u) << "one notice per changed value, none for moving between fields";
    EXPECT_EQ(changes_.back(), "2024/05/17 07:10:00 w5");

    // The spin steps the chosen field: its upper half up, its lower half down.
    changes_.clear();
    SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(112, 3));
    SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(112, 18));
    SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(112, 18));
    EXPECT_EQ(changes_, (std::vector<std::string>{"2024/05/17 07:11:00 w5", "2024/05/17 07:10:00 w5",
                                                  "2024/05/17 07:09:00 w5"}));
}

TEST_F(DateTimePicker, DateFieldsKeepTheDayValidAndBadValuesAreRefused) {
    HWND hwnd = Picker(DTS_SHORTDATEFORMAT, "yyyy/MM/dd", {2024, 1, 0, 31, 12, 0, 0, 0});
    EXPECT_EQ(Value(hwnd), "2024/01/31 12:00:00 w3") << "the day of the week is the picker's own";
    const Press presses[] = {
        {WM_KEYDOWN, VK_RIGHT, "2024/01/31 12:00:00 w3"},
        {WM_KEYDOWN, VK_UP, "2024/02/29 12:00:00 w4"},  // February of a leap year ends on the 29th
        {WM_KEYDOWN, VK_LEFT, "2024/02/29 12:00:00 w4"},
        {WM_KEYDOWN, VK_UP, "2025/02/28 12:00:00 w5"},
        {WM_KEYDOWN, VK_RIGHT, "2025/02/28 12:00:00 w5"},
        {WM_KEYDOWN, VK_RIGHT, "2025/02/28 12:00:00 w5"},
        {WM_KEYDOWN, VK_UP, "2025/02/01 12:00:00 w6"},  // the day wraps in its month
    };
    for (const Press& p : presses) {
        SendMessageA(hwnd, p.message, p.key, 0);
        EXPECT_EQ(Value(hwnd), p.value) << "after key " << p.key;
    }
    struct Bad {
        WPARAM flag;
        SYSTEMTIME value;
    };
    for (const Bad& bad :
         {Bad{GDT_VALID, {2024, 13, 0, 1, 0, 0, 0, 0}}, Bad{GDT_VALID, {2023, 2, 0, 29, 0, 0, 0, 0}},
          Bad{GDT_VALID, {2024, 1, 0, 1, 24, 0, 0, 0}}, Bad{GDT_NONE, {}}}) {
        EXPECT_FALSE(DateTime_SetSystemtime(hwnd, bad.flag, &bad.value));
    }
    EXPECT_EQ(Value(hwnd), "2025/02/01 12:00:00 w6");
    EXPECT_EQ(DateTime_GetSystemtime(hwnd, nullptr), static_cast<LRESULT>(GDT_ERROR));
}

// The calendar a date picker drops: keys move its highlighted day, its arrows turn the month, a click on a
// day chooses it; Escape and a press outside close it unchanged.
TEST_F(DateTimePicker, TheDroppedCalendarPicksADayByKeysOrClicks) {
    HWND hwnd = Picker(DTS_SHORTDATEFORMAT, "yyyy/MM/dd", {2024, 1, 0, 31, 12, 0, 0, 0});
    SetFocus(hwnd);
    auto calendar = [] { return FindWindowA("VembaDateDrop", nullptr); };
    SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(112, 10));  // the button
    HWND drop = calendar();
    ASSERT_TRUE(drop);
    RECT client{};
    GetClientRect(drop, &client);
    const int cw = client.right / 7;
    const int ch = client.bottom / 8;
    // The highlighted day (the 31st, Wednesday of the fifth week) is painted in the highlight colour.
    UpdateWindow(drop);
    const COLORREF h = GetSysColor(COLOR_HIGHLIGHT);
    EXPECT_EQ(ui::testing::Snapshot(drop).At(3 * cw + 1, 6 * ch + 1),
              static_cast<std::uint32_t>((GetRValue(h) << 16) | (GetGValue(h) << 8) | GetBValue(h)));
    for (WPARAM key : {VK_RIGHT, VK_DOWN, VK_NEXT, VK_RETURN}) {  // Feb 1, Feb 8, Mar 8, chosen
        SendMessageA(hwnd, WM_KEYDOWN, key, 0);
    }
    EXPECT_FALSE(calendar());
    EXPECT_EQ(Value(hwnd), "2024/03/08 12:00:00 w5");
    EXPECT_EQ(changes_, (std::vector<std::string>{"dropped", "2024/03/08 12:00:00 w5", "closed"}));

    changes_.clear();
    SendMessageA(hwnd, WM_SYSKEYDOWN, VK_DOWN, 0);  // Alt+Down
    drop = calendar();
    ASSERT_TRUE(drop);
    SendMessageA(drop, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(cw / 2, ch / 2));  // back to February
    // February 2024 starts on a Thursday: the 29th is in the fifth week's fifth column.
    SendMessageA(drop, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4 * cw + cw / 2, 6 * ch + ch / 2));
    EXPECT_FALSE(calendar());
    EXPECT_EQ(Value(hwnd), "2024/02/29 12:00:00 w4");
    EXPECT_EQ(changes_, (std::vector<std::string>{"dropped", "2024/02/29 12:00:00 w4", "closed"}));

    changes_.clear();
    SendMessageA(hwnd, WM_KEYDOWN, VK_F4, 0);
    SendMessageA(hwnd, WM_KEYDOWN, VK_RIGHT, 0);
    SendMessageA(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
    SendMessageA(hwnd, WM_KEYDOWN, VK_F4, 0);
    drop = calendar();
    ASSERT_TRUE(drop);
    SendMessageA(drop, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(-5, -5));  // outside: it holds the capture
    EXPECT_FALSE(calendar());
    EXPECT_EQ(Value(hwnd), "2024/02/29 12:00:00 w4");
    EXPECT_EQ(changes_, (std::vector<std::string>{"dropped", "closed", "dropped", "closed"}));

    HWND time = Picker(DTS_TIMEFORMAT | DTS_UPDOWN, "H:mm", {2024, 5, 0, 17, 12, 0, 0, 0});
    SendMessageA(time, WM_KEYDOWN, VK_F4, 0);
    EXPECT_FALSE(calendar()) << "a time picker has no calendar";
}

}  // namespace
