/*
 * Drives the common controls and checks three things: the answers to their messages, the
 * notifications their parent receives, and the pixels they paint. Each fixture makes a popup
 * parent whose handler records notifications in vectors, and the controls under test are its
 * children. Messages are mostly sent with SendMessageA on the window's own thread, so each one is
 * handled before the next statement runs. The recording vectors gather across a whole test, so a
 * test clears them before a phase whose exact list it compares. Expected positions are worked out
 * from the box fonts that SetUp switches on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/testing/desktop.h"
#include "platform/ui/testing/snapshot.h"
#include "platform/ui/tests/test_window.h"

namespace {

using ui::test::Handler;
using ui::test::MakeWindow;

// One scroll message as the parent received it; the defaulted comparison lets whole sequences be
// checked in one expectation.
struct Scroll {
    UINT msg;
    WORD code;
    int pos;
    bool operator==(const Scroll&) const = default;
};

// Lets a failed comparison print readable entries such as H(5,60) for a horizontal message with
// code 5 at position 60.
std::ostream& operator<<(std::ostream& os, const Scroll& s) {
    return os << (s.msg == WM_HSCROLL ? "H" : "V") << "(" << s.code << "," << s.pos << ")";
}

class Controls : public ::testing::Test {
  protected:
    void SetUp() override {
        uiext::SetBoxFonts(true);
        // An answer of nullopt means that the handler leaves the message alone. The window keeps a
        // pointer to handler_, so a test may assign a new function to it while the window lives.
        handler_ = [this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
            if (msg == WM_HSCROLL || msg == WM_VSCROLL) {
                // The position travels in the high word and is read as signed 16 bits, so this
                // record cannot hold one above 32767.
                scrolls_.push_back({msg, LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam))});
                return 0;
            }
            if (msg == WM_NOTIFY) {
                auto* header = reinterpret_cast<NMHDR*>(lParam);
                // UDN_DELTAPOS arrives before the step is made: iPos is the position still in
                // force and iDelta the proposed change. Answering 1 refuses it.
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
    // Destroying the parent destroys its child controls too, while handler_ and the vectors it
    // fills still exist.
    void TearDown() override { DestroyWindow(parent_); }

    // Takes edges rather than a size: {10, 10, 110, 30} gives a control 100 wide and 20 high at
    // (10,10). Every child gets the id 7, so they must be told apart by handle.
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

    // Declared first, so that it is built before the members below and destroyed after them.
    ui::testing::Desktop desktop_;
    Handler handler_;
    HWND parent_ = nullptr;
    std::vector<Scroll> scrolls_;
    std::vector<std::pair<int, int>> deltas_;
    bool refuse_ = false;
};

// The test follows one drag through its whole sequence, then one channel click and one key press.
// A move of 100 pixels takes the position from 10 to 60, so two pixels make one unit here.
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
    // The press is at the thumb's centre, so it starts a drag instead of a page step; the distance
    // moved alone then decides the position.
    SendMessageA(tb, WM_LBUTTONDOWN, 0, At(x, y));
    EXPECT_EQ(GetCapture(), tb);
    SendMessageA(tb, WM_MOUSEMOVE, 0, At(x + 100, y));
    SendMessageA(tb, WM_MOUSEMOVE, 0, At(x + 100, y));  // no move: no message
    SendMessageA(tb, WM_MOUSEMOVE, 0, At(500, y));      // beyond the end: the maximum
    SendMessageA(tb, WM_LBUTTONUP, 0, At(500, y));
    EXPECT_EQ(GetCapture(), nullptr);
    // The repeated move adds no entry. Release sends the final position once and then TB_ENDTRACK,
    // which carries 0.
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
    // The page and line codes carry no position, only 0, so a parent has to ask with TBM_GETPOS.
    EXPECT_EQ(scrolls_, (std::vector<Scroll>{{WM_HSCROLL, TB_PAGEUP, 0},
                                             {WM_HSCROLL, TB_ENDTRACK, 0},
                                             {WM_HSCROLL, TB_LINEDOWN, 0},
                                             {WM_HSCROLL, TB_ENDTRACK, 0}}));
    // The drag ended at 100, the page step took off 20, a fifth of the range, and the key added 1.
    EXPECT_EQ(SendMessageA(tb, TBM_GETPOS, 0, 0), 81);
}

// One up-down control is taken through several phases, and each phase starts from the position and
// buddy text the last one left. Their order therefore matters.
TEST_F(Controls, UpDownBuddyWrapRefusalAndThousands) {
    HWND edit = Child("Edit", 0, {10, 10, 110, 30});
    HWND ud =
        Child(UPDOWN_CLASSA, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_WRAP | UDS_ARROWKEYS, {0, 0, 16, 20});
    ASSERT_TRUE(edit && ud);
    // The buddy is attached before any position is set, because UDS_SETBUDDYINT writes each new
    // position into it.
    SendMessageA(ud, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
    RECT e, u;
    GetWindowRect(edit, &e);
    GetWindowRect(ud, &u);
    // The parent stands at the screen's origin, so screen coordinates here equal the parent's own.
    EXPECT_EQ(u.right, 110) << "placed at the buddy's right edge";
    // The buddy was narrowed to make room, and the two windows overlap by two pixels.
    EXPECT_EQ(e.right, u.left + 2);
    SendMessageA(ud, UDM_SETRANGE32, 0, 1500);
    SendMessageA(ud, UDM_SETPOS32, 0, 1000);
    EXPECT_EQ(BuddyText(edit), "1,000");
    SendMessageA(ud, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(BuddyText(edit), "1,001");
    // The request holds the old position and the step, the later WM_VSCROLL the new position.
    // Setting 1000 from code has left no entry in either list.
    EXPECT_EQ(deltas_, (std::vector<std::pair<int, int>>{{1000, 1}}));
    EXPECT_EQ(scrolls_, (std::vector<Scroll>{{WM_VSCROLL, SB_THUMBPOSITION, 1001}}));
    // What the user typed in the buddy is where the next step starts; wrapping passes the end.
    SetWindowTextA(edit, "1,500");
    // The buddy's text is read back with its separator as 1500. One more would be 1501, above the
    // range, so the position wraps to 0; the Down that follows wraps the other way.
    SendMessageA(ud, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(SendMessageA(ud, UDM_GETPOS32, 0, 0), 0);
    EXPECT_EQ(BuddyText(edit), "0");
    SendMessageA(ud, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(SendMessageA(ud, UDM_GETPOS32, 0, 0), 1500);
    // A non-zero answer to UDN_DELTAPOS refuses the step.
    refuse_ = true;
    // The earlier steps left entries here, and the check below needs an empty list to show that a
    // refused step sends no scroll message.
    scrolls_.clear();
    SendMessageA(ud, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(SendMessageA(ud, UDM_GETPOS32, 0, 0), 1500);
    EXPECT_TRUE(scrolls_.empty());
    refuse_ = false;
    // Text that is no number reports an error with the last good position.
    SetWindowTextA(edit, "abc");
    BOOL error = FALSE;
    // The 32-bit query reports the failure through the pointer, while the 16-bit one below reports
    // it in its high word.
    EXPECT_EQ(SendMessageA(ud, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), 1500);
    EXPECT_TRUE(error);
    EXPECT_EQ(HIWORD(static_cast<DWORD_PTR>(SendMessageA(ud, UDM_GETPOS, 0, 0))), 1);
    // Without thousands separators, and by mouse on the lower button, with SB_ENDSCROLL at release.
    SetWindowLongA(ud, GWL_STYLE, GetWindowLongA(ud, GWL_STYLE) | UDS_NOTHOUSANDS);
    // The changed style shows in the next text the control writes, and this also replaces the
    // "abc" left in the buddy.
    SendMessageA(ud, UDM_SETPOS32, 0, 1200);
    EXPECT_EQ(BuddyText(edit), "1200");
    scrolls_.clear();
    RECT c;
    GetClientRect(ud, &c);
    // Two pixels above the bottom edge is inside the lower button, which steps down from 1200 to
    // 1199.
    SendMessageA(ud, WM_LBUTTONDOWN, 0, At(c.right / 2, c.bottom - 2));
    SendMessageA(ud, WM_LBUTTONUP, 0, At(c.right / 2, c.bottom - 2));
    EXPECT_EQ(BuddyText(edit), "1199");
    // SB_ENDSCROLL carries the position here, unlike the trackbar's TB_ENDTRACK.
    EXPECT_EQ(scrolls_,
              (std::vector<Scroll>{{WM_VSCROLL, SB_THUMBPOSITION, 1199}, {WM_VSCROLL, SB_ENDSCROLL, 1199}}));
}

TEST_F(Controls, UpDownWithoutWrapStopsAtTheEnds) {
    // There is no buddy, so the position comes from the control alone.
    HWND ud = Child(UPDOWN_CLASSA, UDS_ARROWKEYS, {0, 0, 16, 20});
    SendMessageA(ud, UDM_SETRANGE, 0, MAKELPARAM(5, 0));  // upper 5, lower 0
    SendMessageA(ud, UDM_SETPOS, 0, MAKELPARAM(5, 0));
    // The step would reach 6; without UDS_WRAP it is held at the upper end, 5.
    SendMessageA(ud, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(LOWORD(static_cast<DWORD_PTR>(SendMessageA(ud, UDM_GETPOS, 0, 0))), 5);
    // The range comes back packed as it was given, the upper end in the low word.
    EXPECT_EQ(SendMessageA(ud, UDM_GETRANGE, 0, 0), MAKELONG(5, 0));
}

// Steps of 20 in a range of 0 to 50 give 20 and 40. The third would be 60, which passes the end by
// 10, and the bar goes on from 10.
TEST_F(Controls, ProgressSteps) {
    HWND pb = Child(PROGRESS_CLASSA, PBS_SMOOTH, {0, 0, 102, 12});
    SendMessageA(pb, PBM_SETRANGE32, 0, 50);
    SendMessageA(pb, PBM_SETSTEP, 20, 0);
    SendMessageA(pb, PBM_STEPIT, 0, 0);
    SendMessageA(pb, PBM_STEPIT, 0, 0);
    EXPECT_EQ(SendMessageA(pb, PBM_GETPOS, 0, 0), 40);
    // PBM_STEPIT and PBM_SETPOS return the position from before the call, so the new one has to be
    // asked for separately.
    EXPECT_EQ(SendMessageA(pb, PBM_STEPIT, 0, 0), 40);
    EXPECT_EQ(SendMessageA(pb, PBM_GETPOS, 0, 0), 10) << "stepping past the end starts over";
    EXPECT_EQ(SendMessageA(pb, PBM_SETPOS, 99, 0), 10);
    // 99 is beyond the range and is held at 50, which makes the full bar that the pixel check
    // needs.
    EXPECT_EQ(SendMessageA(pb, PBM_GETPOS, 0, 0), 50);
    // Invalidating and then updating paints at once, so the surface holds the new bar before it is
    // read.
    InvalidateRect(pb, nullptr, TRUE);
    UpdateWindow(pb);
    auto surface = uiext::GetSurface(parent_);
    std::lock_guard lock(surface->mutex);
    COLORREF bar = GetSysColor(COLOR_HIGHLIGHT);
    // The bar lies at the parent's origin, so this is row 6, column 50 of a surface 400 pixels
    // wide. A COLORREF has red in its lowest byte while the surface has blue there, hence the
    // reordering.
    EXPECT_EQ(surface->pixels[6 * 400 + 50] & 0xFFFFFF,
              static_cast<std::uint32_t>((GetRValue(bar) << 16) | (GetGValue(bar) << 8) | GetBValue(bar)))
        << "a full bar in the highlight colour";
}

}  // namespace

namespace {

// A report list with three columns (50, 80, 60 pixels) in the box font of height 10: rows 13 pixels high
// under a 16-pixel header.
class ListViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        uiext::SetBoxFonts(true);
        handler_ = [this](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
            if (msg == WM_DRAWITEM) {
                auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
                drawn_.push_back(static_cast<int>(dis->itemID) + 100 * static_cast<int>(dis->CtlType));
                return TRUE;
            }
            if (msg != WM_NOTIFY) {
                return std::nullopt;
            }
            auto* h = reinterpret_cast<NMHDR*>(lParam);
            // Codes are recorded before any branch, so the list also holds text requests, drawing
            // stages and the header's notifications.
            codes_.push_back(h->code);
            if (h->code == LVN_GETDISPINFOA) {
                auto* info = reinterpret_cast<NMLVDISPINFOA*>(lParam);
                // Supplies text for rows inserted with LPSTR_TEXTCALLBACKA: row 2 reads "cb2". The
                // write is bounded by the size the list offers.
                std::snprintf(info->item.pszText, static_cast<std::size_t>(info->item.cchTextMax), "cb%d",
                              info->item.iItem);
                return 0;
            }
            if (h->code == NM_CUSTOMDRAW && customDraw_) {
                return customDraw_(*reinterpret_cast<NMLVCUSTOMDRAW*>(lParam));
            }
            // Zero lets the control go ahead; a non-zero answer to a notification such as
            // HDN_ITEMCHANGING would refuse the change.
            return 0;
        };
        parent_ = ui::test::MakeWindow(&handler_, WS_POPUP | WS_VISIBLE, nullptr, "", {0, 0, 320, 240});
        // A negative height asks for a character height of 10 pixels, not a cell height.
        font_ = CreateFontA(-10, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
        list_ = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 300, 200,
                                parent_, nullptr, nullptr, nullptr);
        ASSERT_TRUE(list_);
        SendMessageA(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
        const char* names[] = {"Name", "Value", "More"};
        int widths[] = {50, 80, 60};
        // The three widths put the cell edges at 0, 50, 130 and 190, which the geometry tests
        // count on.
        for (int i = 0; i < 3; ++i) {
            LVCOLUMNA col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
            col.pszText = const_cast<char*>(names[i]);
            col.cx = widths[i];
            col.fmt = i == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
            SendMessageA(list_, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
        }
    }
    void TearDown() override {
        // The list still uses the font, so the windows go first and the font after them.
        DestroyWindow(parent_);
        DeleteObject(font_);
    }
    // Returns the new row's index. The text pointer is passed on unchanged, so LPSTR_TEXTCALLBACKA
    // works as well as a real string.
    int Insert(int at, const char* text, LPARAM param = 0) {
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = at;
        item.pszText = const_cast<char*>(text);
        item.lParam = param;
        return static_cast<int>(SendMessageA(list_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    }
    void SetText(int row, int sub, const char* text) {
        LVITEMA item{};
        item.iSubItem = sub;
        item.pszText = const_cast<char*>(text);
        SendMessageA(list_, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    }
    std::string Text(int row, int sub, int size = 64) {
        // The eight spare bytes lie past the size the list is told, and the '#' filling shows up
        // in the result when the text is not ended where it should be.
        std::vector<char> buffer(static_cast<std::size_t>(size) + 8, '#');
        LVITEMA item{};
        item.iSubItem = sub;
        item.pszText = buffer.data();
        item.cchTextMax = size;
        SendMessageA(list_, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        return buffer.data();
    }
    // Takes the parent's coordinates, which are also the list's because the list sits at (0,0).
    std::uint32_t Pixel(int x, int y) {
        auto surface = uiext::GetSurface(parent_);
        std::lock_guard lock(surface->mutex);
        return surface->pixels[static_cast<std::size_t>(y * surface->width + x)] & 0xFFFFFF;
    }
    void Paint() {
        InvalidateRect(list_, nullptr, TRUE);
        UpdateWindow(list_);
    }

    ui::testing::Desktop desktop_;
    ui::test::Handler handler_;
    std::function<LRESULT(NMLVCUSTOMDRAW&)> customDraw_;
    std::vector<UINT> codes_;
    std::vector<int> drawn_;
    HWND parent_ = nullptr;
    HWND list_ = nullptr;
    HFONT font_ = nullptr;
};

// The expected numbers follow from the layout: row n starts at 16 + 13n, so row 1 spans 29 to 42,
// and the columns add up to 190.
TEST_F(ListViewTest, CellGeometryAndHitTests) {
    for (int i = 0; i < 3; ++i) {
        Insert(i, "row");
    }
    RECT r{};
    r.left = LVIR_BOUNDS;
    ASSERT_TRUE(SendMessageA(list_, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r)));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 29);
    EXPECT_EQ(r.right, 190);
    EXPECT_EQ(r.bottom, 42);
    // For this message the rectangle carries input: left holds the part wanted and top the column,
    // here 2. Both are overwritten by the answer, so it is filled again before each query.
    r = RECT{LVIR_BOUNDS, 2, 0, 0};
    ASSERT_TRUE(SendMessageA(list_, LVM_GETSUBITEMRECT, 1, reinterpret_cast<LPARAM>(&r)));
    EXPECT_EQ(r.left, 130);
    EXPECT_EQ(r.right, 190);
    struct Case {
        int x, y, item, sub;
    };
    // The points sit on both sides of each edge. Left and top edges belong to a cell, right and
    // bottom edges do not: x 49 is column 0 and x 50 column 1, y 41 is row 1 and y 42 row 2.
    // Beyond x 189, below y 54 and in the header both answers are -1.
    const Case cases[] = {
        {0, 16, 0, 0},   {49, 30, 1, 0},    {50, 30, 1, 1},   {129, 41, 1, 1},  {130, 42, 2, 2},
        {189, 54, 2, 2}, {190, 30, -1, -1}, {10, 55, -1, -1}, {10, 15, -1, -1},
    };
    for (const auto& k : cases) {
        LVHITTESTINFO info{};
        info.pt = POINT{k.x, k.y};
        EXPECT_EQ(SendMessageA(list_, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&info)), k.item)
            << k.x << "," << k.y;
        EXPECT_EQ(info.iSubItem, k.sub) << k.x << "," << k.y;
    }
    // Reordering the columns moves the cells.
    int order[] = {2, 0, 1};
    // Column 2 is now shown first, so its cell spans 0 to 60, yet it is still addressed as
    // sub-item 2.
    SendMessageA(list_, LVM_SETCOLUMNORDERARRAY, 3, reinterpret_cast<LPARAM>(order));
    r = RECT{LVIR_BOUNDS, 2, 0, 0};
    SendMessageA(list_, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 60);
}

TEST_F(ListViewTest, ItemsStatesSortingCallbacksAndBoundedText) {
    // The last argument is the row's lParam, which serves below as both the sort key and the
    // search key.
    Insert(0, "b", 2);
    Insert(1, "a", 1);
    Insert(2, LPSTR_TEXTCALLBACKA, 3);
    SetText(0, 1, "h\xC3\xA9llo");
    EXPECT_EQ(Text(2, 0), "cb2");
    // The accented letter takes two bytes, so with the h and the terminator the text just fills
    // four.
    EXPECT_EQ(Text(0, 1, 4), "h\xC3\xA9") << "cut at size - 1";
    // Three bytes leave room for two of text, which would split the letter, so it is dropped
    // whole.
    EXPECT_EQ(Text(0, 1, 3), "h") << "never inside a UTF-8 sequence";
    EXPECT_EQ(Text(0, 2), "");
    // The comparison receives the rows' lParam values, not their indexes. The unary plus turns the
    // lambda into the plain function pointer that the message needs.
    SendMessageA(list_, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(+[](LPARAM a, LPARAM b, LPARAM) {
                     return static_cast<int>(a - b);
                 }));
    EXPECT_EQ(Text(0, 0), "a");
    EXPECT_EQ(Text(1, 0), "b");
    EXPECT_EQ(Text(1, 1), "h\xC3\xA9llo") << "sub-items move with their row";
    LVFINDINFOA find{};
    find.flags = LVFI_PARAM;
    find.lParam = 3;
    EXPECT_EQ(SendMessageA(list_, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)),
              2);
    // Clicks select whole rows with full-row selection; ctrl adds.
    SendMessageA(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    codes_.clear();
    // The point is in column 1 of row 1, so it selects the row only because full-row selection was
    // turned on.
    SendMessageA(list_, WM_LBUTTONDOWN, 0, MAKELPARAM(100, 30));
    EXPECT_EQ(SendMessageA(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
    EXPECT_NE(std::find(codes_.begin(), codes_.end(), LVN_ITEMCHANGED), codes_.end());
    EXPECT_NE(std::find(codes_.begin(), codes_.end(), NM_CLICK), codes_.end());
    // y 43 is in row 2, which joins the selection and takes the focus.
    SendMessageA(list_, WM_LBUTTONDOWN, 0x0008 /* MK_CONTROL */, MAKELPARAM(100, 43));
    EXPECT_EQ(SendMessageA(list_, LVM_GETSELECTEDCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageA(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 2);
    // Without ctrl, Up moves the focus from row 2 to row 1 and leaves that row alone selected.
    SendMessageA(list_, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(SendMessageA(list_, LVM_GETSELECTEDCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessageA(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
    EXPECT_TRUE(SendMessageA(list_, LVM_DELETEITEM, 0, 0));
    EXPECT_EQ(SendMessageA(list_, LVM_GETITEMCOUNT, 0, 0), 2);
    // Row 1 became row 0 when the row above it was deleted, and its selection moved with it.
    EXPECT_EQ(SendMessageA(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 0);
}

// Each row answers its prepaint stage differently, so one paint covers three cases: row 0 asks for
// sub-item stages, row 1 draws nothing by default, and row 2 changes the font.
TEST_F(ListViewTest, CustomDrawStagesSkipColourAndFont) {
    Insert(0, "aaaa");
    Insert(1, "bbbb");
    Insert(2, "cccc");
    SetText(0, 1, "x");
    HFONT big = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    std::vector<std::string> stages;
    customDraw_ = [&](NMLVCUSTOMDRAW& cd) -> LRESULT {
        DWORD stage = cd.nmcd.dwDrawStage;
        int item = static_cast<int>(cd.nmcd.dwItemSpec);
        if (stage == CDDS_PREPAINT) {
            stages.push_back("pre");
            // The item stages and the closing stage are sent only because they are asked for here.
            return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
        }
        if (stage == CDDS_ITEMPREPAINT) {
            stages.push_back("item" + std::to_string(item));
            if (item == 1) {
                return CDRF_SKIPDEFAULT;
            }
            if (item == 2) {
                SelectObject(cd.nmcd.hdc, big);
                // This answer tells the list that another font was selected into the DC. It does
                // not ask for sub-item stages, so row 2 adds just one entry.
                return CDRF_NEWFONT;
            }
            return CDRF_NOTIFYSUBITEMDRAW;
        }
        if (stage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) {
            stages.push_back("sub" + std::to_string(item) + "." + std::to_string(cd.iSubItem));
            if (cd.iSubItem == 1) {
                // The list reads the colour back from the structure after the call; only column 1
                // of row 0 is changed.
                cd.clrTextBk = RGB(255, 0, 0);
            }
            return CDRF_DODEFAULT;
        }
        if (stage == CDDS_POSTPAINT) {
            stages.push_back("post");
        }
        return CDRF_DODEFAULT;
    };
    Paint();
    EXPECT_EQ(stages, (std::vector<std::string>{"pre", "item0", "sub0.0", "sub0.1", "sub0.2", "item1",
                                                "item2", "post"}));
    // (60,17) is near the top left of column 1 in row 0, above the text.
    EXPECT_EQ(Pixel(60, 17), 0xFF0000u) << "the sub-item's background colour from custom draw";
    EXPECT_EQ(Pixel(4, 22), 0u) << "row 0 text";
    // Row 1 was skipped: only the background; row 2 drew with the parent's larger font (taller glyphs).
    auto inkedRows = [&](int top) {
        // Counts the black pixels at x 3 through the 13 pixel lines of one row, which measures how
        // tall the first glyph is.
        int rows = 0;
        for (int y = top; y < top + 13; ++y) {
            rows += Pixel(3, y) == 0 ? 1 : 0;
        }
        return rows;
    };
    EXPECT_EQ(inkedRows(29), 0);
    EXPECT_EQ(inkedRows(16), 7);
    EXPECT_EQ(inkedRows(42), 9);
    // The function refers to this test's local variables, so it must be gone before they are,
    // because later painting would still call it.
    customDraw_ = nullptr;
    DeleteObject(big);
}

TEST_F(ListViewTest, ScrollingKeepsRowsInView) {
    for (int i = 0; i < 181; ++i) {
        Insert(i, "r");
    }
    // 184 pixels below the header hold 14 whole rows; a row that is cut off does not count.
    int page = static_cast<int>(SendMessageA(list_, LVM_GETCOUNTPERPAGE, 0, 0));
    EXPECT_EQ(page, (200 - 16) / 13);
    SendMessageA(list_, LVM_ENSUREVISIBLE, 100, FALSE);
    // Row 100 becomes the last whole row in view, so the top one is 100 - 14 + 1 = 87.
    EXPECT_EQ(SendMessageA(list_, LVM_GETTOPINDEX, 0, 0), 100 - page + 1);
    SendMessageA(list_, LVM_SCROLL, 0, 13 * 5);
    // The distance is in pixels; five row heights move the top from 87 to 92.
    EXPECT_EQ(SendMessageA(list_, LVM_GETTOPINDEX, 0, 0), 100 - page + 6);
    // One wheel notch of 120 moves three rows up, from 92 to 89.
    SendMessageA(list_, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(120)), 0);
    EXPECT_EQ(SendMessageA(list_, LVM_GETTOPINDEX, 0, 0), 100 - page + 3);
    SendMessageA(list_, LVM_SCROLL, 0, 100000);
    // A scroll far past the end stops with the last page full, at 181 - 14 = 167.
    EXPECT_EQ(SendMessageA(list_, LVM_GETTOPINDEX, 0, 0), 181 - page);
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    SendMessageA(list_, LVM_GETITEMRECT, static_cast<WPARAM>(181 - page), reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.top, 16) << "rectangles follow the scrolling";
}

// The header is a window of its own inside the list, yet its notifications reach the parent's
// handler, where they are recorded.
TEST_F(ListViewTest, HeaderTracksDividersAndDrawsOwnerItems) {
    HWND header = reinterpret_cast<HWND>(SendMessageA(list_, LVM_GETHEADER, 0, 0));
    ASSERT_TRUE(header);
    codes_.clear();
    SendMessageA(header, WM_LBUTTONDOWN, 0, MAKELPARAM(50, 5));  // the divider after column 0
    SendMessageA(header, WM_MOUSEMOVE, 0, MAKELPARAM(70, 5));
    SendMessageA(header, WM_LBUTTONUP, 0, MAKELPARAM(70, 5));
    EXPECT_EQ(SendMessageA(list_, LVM_GETCOLUMNWIDTH, 0, 0), 70);
    // The width change is announced after tracking begins and before it ends. The drag of 20
    // pixels widened the column from 50 to 70.
    EXPECT_EQ(codes_, (std::vector<UINT>{HDN_BEGINTRACKA, HDN_TRACKA, HDN_ITEMCHANGINGA, HDN_ITEMCHANGEDA,
                                         HDN_ENDTRACKA}));
    RECT r{LVIR_BOUNDS, 1, 0, 0};
    Insert(0, "x");
    SendMessageA(list_, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.left, 70) << "cells follow the header";
    codes_.clear();
    // A press and release at one point away from the dividers counts as a click on the column, not
    // as a resize.
    SendMessageA(header, WM_LBUTTONDOWN, 0, MAKELPARAM(100, 5));
    SendMessageA(header, WM_LBUTTONUP, 0, MAKELPARAM(100, 5));
    EXPECT_NE(std::find(codes_.begin(), codes_.end(), LVN_COLUMNCLICK), codes_.end());
    // Header text copies are bounded like every other.
    char text[4];
    HDITEMA item{};
    item.mask = HDI_TEXT;
    item.pszText = text;
    // Four bytes leave three letters and the terminator, so "Value" is cut to "Val".
    item.cchTextMax = sizeof text;
    SendMessageA(header, HDM_GETITEMA, 1, reinterpret_cast<LPARAM>(&item));
    EXPECT_STREQ(text, "Val");
}

}  // namespace

namespace {

// Extends the Controls fixture with a 10-pixel font that Make gives to each control, so that text
// widths and heights can be predicted.
class BasicControls : public Controls {
  protected:
    void SetUp() override {
        Controls::SetUp();
        font_ = CreateFontA(-10, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    }
    void TearDown() override {
        // The base class destroys the windows first, as they still use the font deleted below.
        Controls::TearDown();
        DeleteObject(font_);
    }
    HWND Make(const char* cls, DWORD style, RECT r, const char* text = "") {
        HWND hwnd = Child(cls, style, r, text);
        SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        return hwnd;
    }
    void Type(HWND hwnd, const std::string& bytes) {
        // Bytes are sent as unsigned values, so those from 0x80 up are not sign-extended in the
        // message parameter. A UTF-8 letter arrives as several messages.
        for (unsigned char b : bytes) {
            SendMessageA(hwnd, WM_CHAR, b, 0);
        }
    }
    HFONT font_ = nullptr;
};

TEST_F(BasicControls, ComboPrefixSearchAndDropDown) {
    // The height of 200 allows for the dropped list; the closed window is only the 18-pixel field
    // checked below.
    HWND combo = Make("ComboBox", CBS_DROPDOWNLIST | CBS_SORT, {0, 0, 120, 200});
    ASSERT_TRUE(combo);
    for (const char* s : {"Tokyo", "osaka", "Kyoto", "Okinawa", "Toyama"}) {
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    RECT r;
    GetWindowRect(combo, &r);
    EXPECT_EQ(r.bottom - r.top, 12 + 6) << "the window is the selection field, the list drops below";
    EXPECT_EQ(SendMessageA(combo, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("o")), 1)
        << "sorted case-insensitively: Kyoto, Okinawa, osaka, Tokyo, Toyama";
    EXPECT_EQ(
        SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("OSAKA")),
        2);
    // A lone "t" goes to the first entry starting with it, Tokyo at 3; the longer prefix "toy"
    // then rules that out and moves on to Toyama at 4.
    Type(combo, "t");
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 3);
    Type(combo, "oy");  // within the type-ahead time: the prefix "toy"
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 4);
    char text[16];
    // The returned length leaves out the terminator.
    EXPECT_EQ(GetWindowTextA(combo, text, sizeof text), 6);
    EXPECT_STREQ(text, "Toyama");
    SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
    // The dropped list is a top-level window of its own, so it is looked up by class and not among
    // the combo box's children.
    HWND popup = FindWindowA("ComboLBox", nullptr);
    ASSERT_TRUE(popup);
    EXPECT_TRUE(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0));
    // Picking the first row of the list.
    SendMessageA(popup, WM_LBUTTONUP, 0, MAKELPARAM(5, 2));
    EXPECT_FALSE(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 0);
    // Closing the list destroys its window, so the handle must not be used after a pick.
    EXPECT_FALSE(IsWindow(popup));
}

TEST_F(BasicControls, EditLimitNumberReadOnlyAndUtf8Bytes) {
    std::vector<WORD> codes;
    Handler previous = handler_;
    // Notes the notification code from each WM_COMMAND and then passes the message on to the
    // fixture's handler.
    handler_ = [&](HWND h, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == WM_COMMAND) {
            codes.push_back(HIWORD(wParam));
        }
        return previous(h, msg, wParam, lParam);
    };
    HWND edit = Make("Edit", ES_AUTOHSCROLL, {0, 0, 100, 20});
    // The limit counts bytes: "ab" and the accented letter already take four of the five.
    SendMessageA(edit, EM_LIMITTEXT, 5, 0);
    Type(edit, "ab\xC3\xA9");  // two bytes of é arrive one at a time
    char text[32];
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "ab\xC3\xA9");
    codes.clear();
    Type(edit, "\xE2\x82\xAC");  // a three-byte euro sign would pass the five-byte limit
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "ab\xC3\xA9");
    // The three bytes are refused as one character, with a single EN_MAXTEXT and nothing of the
    // sign left in the text.
    EXPECT_EQ(codes, (std::vector<WORD>{EN_MAXTEXT}));
    Type(edit, "c");
    GetWindowTextA(edit, text, sizeof text);
    // The literal is split because a "c" straight after \xA9 would be read as another hex digit.
    EXPECT_STREQ(text,
                 "ab\xC3\xA9"
                 "c");
    // Offsets are bytes as well: 1 to 4 covers the "b" and both bytes of the accented letter.
    // Backspace removes the selection and leaves the caret at 1.
    SendMessageA(edit, EM_SETSEL, 1, 4);
    Type(edit, "\b");
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "ac");
    DWORD from = 0, to = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 1u);
    EXPECT_EQ(to, 1u);
    HWND number = Make("Edit", ES_NUMBER, {0, 30, 100, 50});
    // The letter is dropped and the digits around it are kept.
    Type(number, "1a2");
    GetWindowTextA(number, text, sizeof text);
    EXPECT_STREQ(text, "12");
    HWND readOnly = Make("Edit", ES_READONLY, {0, 60, 100, 80}, "fixed");
    // Neither a character nor a backspace may change a read-only edit.
    Type(readOnly, "x\b");
    GetWindowTextA(readOnly, text, sizeof text);
    EXPECT_STREQ(text, "fixed");
    // The replacement refers to local variables, and TearDown still sends messages through
    // handler_, so the fixture's own function goes back first.
    handler_ = previous;
}

TEST_F(BasicControls, ButtonsAndStaticsPaintTheClassicLook) {
    HWND push = Make("Button", BS_PUSHBUTTON, {10, 10, 90, 34}, "OK");
    HWND check = Make("Button", BS_AUTOCHECKBOX, {10, 40, 90, 56}, "On");
    HWND label = Make("Static", SS_LEFT, {10, 60, 90, 76}, "Label");
    for (HWND h : {push, check, label}) {
        InvalidateRect(h, nullptr, TRUE);
        UpdateWindow(h);
    }
    auto surface = uiext::GetSurface(parent_);
    // The lock is taken anew for each pixel, so it is free whenever a control paints between two
    // reads.
    auto at = [&](int x, int y) {
        std::lock_guard lock(surface->mutex);
        return surface->pixels[static_cast<std::size_t>(y * surface->width + x)] & 0xFFFFFF;
    };
    auto pixel = [](int index) {
        COLORREF c = GetSysColor(index);
        return static_cast<std::uint32_t>((GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
    };
    EXPECT_EQ(at(10, 10), pixel(COLOR_BTNHIGHLIGHT)) << "raised soft outer edge, top-left";
    // The button's rectangle ends at (90,34), which is exclusive, so its last pixel is (89,33).
    EXPECT_EQ(at(89, 33), pixel(COLOR_3DDKSHADOW)) << "raised outer edge, bottom-right";
    EXPECT_EQ(at(50, 12), pixel(COLOR_BTNFACE));
    // The text "OK" centred: two glyphs, 10 pixels wide in all, in the middle of the face.
    EXPECT_EQ(at(45, 22), pixel(COLOR_BTNTEXT));
    // The click toggles the box because of its automatic style, and the update paints the mark
    // before it is read.
    SendMessageA(check, BM_CLICK, 0, 0);
    UpdateWindow(check);
    EXPECT_EQ(at(13, 46), pixel(COLOR_BTNTEXT)) << "the check mark in the box";
    EXPECT_EQ(at(11, 66), pixel(COLOR_BTNTEXT)) << "label text from its left edge";
}

}  // namespace

namespace {

TEST_F(BasicControls, TabSelectionMayBeRefused) {
    std::vector<UINT> codes;
    bool refuse = false;
    Handler previous = handler_;
    handler_ = [&](HWND h, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == WM_NOTIFY) {
            UINT code = reinterpret_cast<NMHDR*>(lParam)->code;
            codes.push_back(code);
            // Only TCN_SELCHANGING is a question, and only while `refuse` is set is it answered
            // with 1.
            return code == TCN_SELCHANGING && refuse ? 1 : 0;
        }
        return previous(h, msg, wParam, lParam);
    };
    HWND tabs = Make(WC_TABCONTROLA, 0, {0, 0, 200, 100});
    for (const char* name : {"One", "Two", "Three"}) {
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<char*>(name);
        // An index past the end appends, so the tabs keep the order of the list.
        SendMessageA(tabs, TCM_INSERTITEMA, 99, reinterpret_cast<LPARAM>(&item));
    }
    RECT r;
    SendMessageA(tabs, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
    // "One" and "Two" have three 5-pixel letters each, and with 12 pixels of padding both are 27
    // wide: 2 to 29 and 29 to 56.
    EXPECT_EQ(r.left, 29) << "tabs as wide as their text and padding";
    EXPECT_EQ(r.right, 56);
    SendMessageA(tabs, WM_LBUTTONDOWN, 0, MAKELPARAM(40, 10));
    EXPECT_EQ(SendMessageA(tabs, TCM_GETCURSEL, 0, 0), 1);
    // The question comes before the change, the report after it and the click last.
    EXPECT_EQ(codes, (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE, NM_CLICK}));
    refuse = true;
    codes.clear();
    SendMessageA(tabs, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(SendMessageA(tabs, TCM_GETCURSEL, 0, 0), 1);
    // The refused key press sends the question alone, without TCN_SELCHANGE, and the second tab
    // stays selected.
    EXPECT_EQ(codes, (std::vector<UINT>{TCN_SELCHANGING}));
    // The call returns the previous selection, 1, and succeeds although `refuse` is still set.
    EXPECT_EQ(SendMessageA(tabs, TCM_SETCURSEL, 2, 0), 1) << "from code: no asking";
    RECT area{0, 0, 200, 100};
    SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    EXPECT_EQ(area.top, 2 + 16 + 2);
    handler_ = previous;
}

TEST_F(BasicControls, SnapshotsAndDcLogs) {
    HWND label = Make("Static", SS_LEFT, {10, 10, 60, 30}, "Hi");
    // The text is painted first, so that the fill below lands on top of its first glyph and leaves
    // the second.
    UpdateWindow(label);
    HDC dc = GetDC(label);
    RECT r{0, 0, 5, 5};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // The log is read while the DC is still held, and it has just the one call made through this
    // DC.
    EXPECT_EQ(ui::testing::DcLog(dc), (std::vector<std::string>{"FillRect(0,0,5,5)"}));
    ReleaseDC(label, dc);
    ui::testing::Image image = ui::testing::Snapshot(label);
    EXPECT_EQ(image.width, 50);
    EXPECT_EQ(image.height, 20);
    // The fill leaves out its right and bottom edges, so (4,4) is its last pixel. (6,6) is outside
    // it and can be black only from the text.
    EXPECT_EQ(image.At(4, 4), 0u);
    EXPECT_EQ(image.At(6, 6), 0u) << "the text's second glyph";
}

}  // namespace
