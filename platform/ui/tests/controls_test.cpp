#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/testing/desktop.h"
#include "platform/ui/tests/test_window.h"

namespace {

using ui::test::Handler;
using ui::test::MakeWindow;

struct Scroll {
    UINT msg;
    WORD code;
    int pos;
    bool operator==(const Scroll&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Scroll& s) {
    return os << (s.msg == WM_HSCROLL ? "H" : "V") << "(" << s.code << "," << s.pos << ")";
}

class Controls : public ::testing::Test {
  protected:
    void SetUp() override {
        uiext::SetBoxFonts(true);
        handler_ = [this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
            if (msg == WM_HSCROLL || msg == WM_VSCROLL) {
                scrolls_.push_back({msg, LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam))});
                return 0;
            }
            if (msg == WM_NOTIFY) {
                auto* header = reinterpret_cast<NMHDR*>(lParam);
                if (header->code == UDN_DELTAPOS) {
                    auto* nm = reinterpret_cast<NMUPDOWN*>(lParam);
                    deltas_.push_back({nm->iPos, nm->iDelta});
                    return refuse_ ? 1 : 0;
                }
            }
            return std::nullopt;
        };
        parent_ = MakeWindow(&handler_, WS_POPUP | WS_VISIBLE, nullptr, "", {0, 0, 400, 200});
        ASSERT_TRUE(parent_);
    }
    void TearDown() override { DestroyWindow(parent_); }

    HWND Child(const char* cls, DWORD style, RECT r, const char* text = "") {
        return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, parent_,
                               reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(7)), nullptr, nullptr);
    }
    static LPARAM At(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }
    std::string BuddyText(HWND buddy) {
        char text[64];
        GetWindowTextA(buddy, text, sizeof text);
        return text;
    }

    ui::testing::Desktop desktop_;
    Handler handler_;
    HWND parent_ = nullptr;
    std::vector<Scroll> scrolls_;
    std::vector<std::pair<int, int>> deltas_;
    bool refuse_ = false;
};

TEST_F(Controls, TrackbarDragSendsTrackThenPositionAndEndAtRelease) {
    HWND tb = Child(TRACKBAR_CLASSA, TBS_AUTOTICKS, {0, 0, 216, 30});
    ASSERT_TRUE(tb);
    SendMessageA(tb, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    SendMessageA(tb, TBM_SETPOS, TRUE, 10);
    EXPECT_EQ(SendMessageA(tb, TBM_GETPOS, 0, 0), 10);
    EXPECT_TRUE(scrolls_.empty()) << "setting the position from code notifies nothing";
    RECT thumb;
    SendMessageA(tb, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    int x = (thumb.left + thumb.right) / 2, y = (thumb.top + thumb.bottom) / 2;
    SendMessageA(tb, WM_LBUTTONDOWN, 0, At(x, y));
    EXPECT_EQ(GetCapture(), tb);
    SendMessageA(tb, WM_MOUSEMOVE, 0, At(x + 100, y));
    SendMessageA(tb, WM_MOUSEMOVE, 0, At(x + 100, y));  // no move: no message
    SendMessageA(tb, WM_MOUSEMOVE, 0, At(500, y));      // beyond the end: the maximum
    SendMessageA(tb, WM_LBUTTONUP, 0, At(500, y));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(scrolls_, (std::vector<Scroll>{{WM_HSCROLL, TB_THUMBTRACK, 60},
                                             {WM_HSCROLL, TB_THUMBTRACK, 100},
                                             {WM_HSCROLL, TB_THUMBPOSITION, 100},
                                             {WM_HSCROLL, TB_ENDTRACK, 0}}));
    scrolls_.clear();
    // A click on the channel pages towards the point; keys step; each run ends with TB_ENDTRACK.
    SendMessageA(tb, WM_LBUTTONDOWN, 0, At(10, y));
    SendMessageA(tb, WM_LBUTTONUP, 0, At(10, y));
    SendMessageA(tb, WM_KEYDOWN, VK_RIGHT, 0);
    SendMessageA(tb, WM_KEYUP, VK_RIGHT, 0);
    EXPECT_EQ(scrolls_, (std::vector<Scroll>{{WM_HSCROLL, TB_PAGEUP, 0},
                                             {WM_HSCROLL, TB_ENDTRACK, 0},
                                             {WM_HSCROLL, TB_LINEDOWN, 0},
                                             {WM_HSCROLL, TB_ENDTRACK, 0}}));
    EXPECT_EQ(SendMessageA(tb, TBM_GETPOS, 0, 0), 81);
}

TEST_F(Controls, UpDownBuddyWrapRefusalAndThousands) {
    HWND edit = Child("Edit", 0, {10, 10, 110, 30});
    HWND ud =
        Child(UPDOWN_CLASSA, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_WRAP | UDS_ARROWKEYS, {0, 0, 16, 20});
    ASSERT_TRUE(edit && ud);
    SendMessageA(ud, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
    RECT e, u;
    GetWindowRect(edit, &e);
    GetWindowRect(ud, &u);
    EXPECT_EQ(u.right, 110) << "placed at the buddy's right edge";
    EXPECT_EQ(e.right, u.left + 2);
    SendMessageA(ud, UDM_SETRANGE32, 0, 1500);
    SendMessageA(ud, UDM_SETPOS32, 0, 1000);
    EXPECT_EQ(BuddyText(edit), "1,000");
    SendMessageA(ud, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(BuddyText(edit), "1,001");
    EXPECT_EQ(deltas_, (std::vector<std::pair<int, int>>{{1000, 1}}));
    EXPECT_EQ(scrolls_, (std::vector<Scroll>{{WM_VSCROLL, SB_THUMBPOSITION, 1001}}));
    // What the user typed in the buddy is where the next step starts; wrapping passes the end.
    SetWindowTextA(edit, "1,500");
    SendMessageA(ud, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(SendMessageA(ud, UDM_GETPOS32, 0, 0), 0);
    EXPECT_EQ(BuddyText(edit), "0");
    SendMessageA(ud, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(SendMessageA(ud, UDM_GETPOS32, 0, 0), 1500);
    // A non-zero answer to UDN_DELTAPOS refuses the step.
    refuse_ = true;
    scrolls_.clear();
    SendMessageA(ud, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(SendMessageA(ud, UDM_GETPOS32, 0, 0), 1500);
    EXPECT_TRUE(scrolls_.empty());
    refuse_ = false;
    // Text that is no number reports an error with the last good position.
    SetWindowTextA(edit, "abc");
    BOOL error = FALSE;
    EXPECT_EQ(SendMessageA(ud, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), 1500);
    EXPECT_TRUE(error);
    EXPECT_EQ(HIWORD(static_cast<DWORD_PTR>(SendMessageA(ud, UDM_GETPOS, 0, 0))), 1);
    // Without thousands separators, and by mouse on the lower button, with SB_ENDSCROLL at release.
    SetWindowLongA(ud, GWL_STYLE, GetWindowLongA(ud, GWL_STYLE) | UDS_NOTHOUSANDS);
    SendMessageA(ud, UDM_SETPOS32, 0, 1200);
    EXPECT_EQ(BuddyText(edit), "1200");
    scrolls_.clear();
    RECT c;
    GetClientRect(ud, &c);
    SendMessageA(ud, WM_LBUTTONDOWN, 0, At(c.right / 2, c.bottom - 2));
    SendMessageA(ud, WM_LBUTTONUP, 0, At(c.right / 2, c.bottom - 2));
    EXPECT_EQ(BuddyText(edit), "1199");
    EXPECT_EQ(scrolls_,
              (std::vector<Scroll>{{WM_VSCROLL, SB_THUMBPOSITION, 1199}, {WM_VSCROLL, SB_ENDSCROLL, 1199}}));
}

TEST_F(Controls, UpDownWithoutWrapStopsAtTheEnds) {
    HWND ud = Child(UPDOWN_CLASSA, UDS_ARROWKEYS, {0, 0, 16, 20});
    SendMessageA(ud, UDM_SETRANGE, 0, MAKELPARAM(5, 0));  // upper 5, lower 0
    SendMessageA(ud, UDM_SETPOS, 0, MAKELPARAM(5, 0));
    SendMessageA(ud, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(LOWORD(static_cast<DWORD_PTR>(SendMessageA(ud, UDM_GETPOS, 0, 0))), 5);
    EXPECT_EQ(SendMessageA(ud, UDM_GETRANGE, 0, 0), MAKELONG(5, 0));
}

TEST_F(Controls, ProgressSteps) {
    HWND pb = Child(PROGRESS_CLASSA, PBS_SMOOTH, {0, 0, 102, 12});
    SendMessageA(pb, PBM_SETRANGE32, 0, 50);
    SendMessageA(pb, PBM_SETSTEP, 20, 0);
    SendMessageA(pb, PBM_STEPIT, 0, 0);
    SendMessageA(pb, PBM_STEPIT, 0, 0);
    EXPECT_EQ(SendMessageA(pb, PBM_GETPOS, 0, 0), 40);
    EXPECT_EQ(SendMessageA(pb, PBM_STEPIT, 0, 0), 40);
    EXPECT_EQ(SendMessageA(pb, PBM_GETPOS, 0, 0), 10) << "stepping past the end starts over";
    EXPECT_EQ(SendMessageA(pb, PBM_SETPOS, 99, 0), 10);
    EXPECT_EQ(SendMessageA(pb, PBM_GETPOS, 0, 0), 50);
    InvalidateRect(pb, nullptr, TRUE);
    UpdateWindow(pb);
    auto surface = uiext::GetSurface(parent_);
    std::lock_guard lock(surface->mutex);
    COLORREF bar = GetSysColor(COLOR_HIGHLIGHT);
    EXPECT_EQ(surface->pixels[6 * 400 + 50] & 0xFFFFFF,
              static_cast<std::uint32_t>((GetRValue(bar) << 16) | (GetGValue(bar) << 8) | GetBValue(bar)))
        << "a full bar in the highlight colour";
}

}  // namespace
