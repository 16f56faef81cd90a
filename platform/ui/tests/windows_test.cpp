/*
 * Checks the window calls from the caller's side: how handles go stale, in what order windows are
 * destroyed, how frames are measured and hit, and how moves, regions, searches and text copies
 * behave. Most tests make their windows directly on the test's thread and pass handlers by address
 * to record or alter messages, so a handler must outlive its window. The drag and enumeration
 * tests run a program on the fixture's desktop instead, pumping it between steps and waiting for
 * its end before QuitAll. The frame widths in the AdjustWindowRectEx table also underlie the
 * points used in the hit and drag tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/testing/desktop.h"
#include "platform/ui/tests/test_window.h"

namespace {

using namespace std::chrono_literals;
using ui::test::Handler;
using ui::test::MakeWindow;

// Googletest builds a new fixture, and so a new desktop, for every test. Window slots can still
// carry over from earlier tests, so a test must not count on particular handle values.
class Windows : public ::testing::Test {
  protected:
    ui::testing::Desktop desktop_;
};

TEST_F(Windows, StaleIdsAreRefusedAndSlotsReusedLeastRecentlyFreed) {
    HWND a = MakeWindow(nullptr);
    HWND b = MakeWindow(nullptr);
    ASSERT_TRUE(a && b);
    // The low 16 bits of a handle name the slot, and the bits above tell one use of the slot from
    // the next. A value of at least 0x10000 means that the upper part is not zero, and the whole
    // handle fits in 32 bits.
    auto id = [](HWND h) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h)); };
    EXPECT_GE(id(a), 0x10000u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) >> 32, 0u);
    ASSERT_TRUE(DestroyWindow(a));
    ASSERT_TRUE(DestroyWindow(b));
    EXPECT_FALSE(IsWindow(a));
    // Cleared first, so that the code read afterwards must come from the refused call.
    SetLastError(0);
    EXPECT_FALSE(SetWindowTextA(a, "x"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(PostMessageA(b, WM_USER, 0, 0));
    // Earlier tests may have freed slots before these two; a's slot comes back before b's, never as a.
    std::vector<HWND> made;
    bool sawA = false;
    // The windows made stay open, so each round has to take a different slot. The limit of 1000
    // ends the loop if a's slot never comes back.
    while (!sawA && made.size() < 1000) {
        HWND c = MakeWindow(nullptr);
        ASSERT_TRUE(c);
        made.push_back(c);
        EXPECT_NE(id(c) & 0xFFFF, id(b) & 0xFFFF) << "b was freed after a";
        sawA = (id(c) & 0xFFFF) == (id(a) & 0xFFFF);
        EXPECT_NE(c, a);
    }
    EXPECT_TRUE(sawA);
    // The slot is in use again, yet the old handle must still be refused.
    EXPECT_FALSE(IsWindow(a));
    for (HWND c : made) {
        DestroyWindow(c);
    }
}

TEST_F(Windows, DestroyGoesParentFirstAndNcDestroyChildrenFirst) {
    std::vector<std::string> log;
    // The log is shared by reference, but the name is copied, because the string passed in is gone
    // once the recorder has been built. Returning nullopt leaves the messages to their usual
    // handling.
    auto recorder = [&](const std::string& name) {
        return Handler([&log, name](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (msg == WM_DESTROY) {
                log.push_back("destroy " + name);
            } else if (msg == WM_NCDESTROY) {
                log.push_back("ncdestroy " + name);
            }
            return std::nullopt;
        });
    };
    // Named locals, because MakeWindow takes their addresses and they are still called during
    // DestroyWindow.
    Handler top = recorder("top"), one = recorder("one"), two = recorder("two"), leaf = recorder("leaf");
    HWND hTop = MakeWindow(&top);
    HWND hOne = MakeWindow(&one, WS_CHILD, hTop);
    MakeWindow(&two, WS_CHILD, hTop);
    HWND hLeaf = MakeWindow(&leaf, WS_CHILD, hOne);
    ASSERT_TRUE(hLeaf);
    ASSERT_TRUE(DestroyWindow(hTop));
    // The tree is top with one and two, and leaf under one. WM_DESTROY visits a parent before its
    // children, and WM_NCDESTROY the children before their parent; siblings go in order of
    // creation both times.
    EXPECT_EQ(
        log, (std::vector<std::string>{"destroy top", "destroy one", "destroy leaf", "destroy two",
                                       "ncdestroy leaf", "ncdestroy one", "ncdestroy two", "ncdestroy top"}));
    EXPECT_FALSE(IsWindow(hLeaf));
}

struct FrameCase {
    const char* name;
    DWORD style;
    DWORD exStyle;
    BOOL menu;
    RECT expected;  // of a 0,0-100,100 client
};

TEST_F(Windows, AdjustWindowRectFollowsTheClassicMetrics) {
    // The overlapped window has a 4-pixel sizing frame and a 19-pixel caption, so its top is -23;
    // a menu adds 19 more and gives -42. The dialog frame is 3 + 19 = 22, and the tool window's
    // smaller caption makes 3 + 16 = 19. The child is passed TRUE for the menu, but no room is
    // added for one.
    const FrameCase cases[] = {
        {"overlapped window", WS_OVERLAPPEDWINDOW, 0, FALSE, {-4, -23, 104, 104}},
        {"with a menu", WS_OVERLAPPEDWINDOW, 0, TRUE, {-4, -42, 104, 104}},
        {"dialog frame",
         WS_POPUP | WS_CAPTION | DS_MODALFRAME,
         WS_EX_DLGMODALFRAME,
         FALSE,
         {-3, -22, 103, 103}},
        {"bordered popup", WS_POPUP | WS_BORDER, 0, FALSE, {-1, -1, 101, 101}},
        {"client edge child", WS_CHILD, WS_EX_CLIENTEDGE, TRUE, {-2, -2, 102, 102}},
        {"tool window", WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW, FALSE, {-3, -19, 103, 103}},
    };
    DestroyWindow(MakeWindow(nullptr));  // registers the test class
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    for (const FrameCase& c : cases) {
        RECT r{0, 0, 100, 100};
        ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, c.menu, c.exStyle));
        EXPECT_TRUE(EqualRect(&r, &c.expected))
            << c.name << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        // A child needs a parent and the window made here gets no menu, so those two rows check
        // the arithmetic alone.
        if (!(c.style & WS_CHILD) && !c.menu) {
            // The window gets the adjusted size, 108 by 127 for the overlapped case, and its
            // client area must come back as 100 by 100.
            HWND hwnd = CreateWindowExA(c.exStyle, "VembaTestWindow", "", c.style, 50, 60, r.right - r.left,
                                        r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
            ASSERT_TRUE(hwnd) << c.name;
            RECT client;
            GetClientRect(hwnd, &client);
            EXPECT_EQ(client.right, 100) << c.name;
            EXPECT_EQ(client.bottom, 100) << c.name;
            POINT origin{0, 0};
            ClientToScreen(hwnd, &origin);
            // The client area starts one frame in from the window's corner: for the overlapped
            // case at 50 + 4 = 54 across and 60 + 23 = 83 down.
            EXPECT_EQ(origin.x, 50 - c.expected.left) << c.name;
            EXPECT_EQ(origin.y, 60 - c.expected.top) << c.name;
            DestroyWindow(hwnd);
        }
    }
}

// WM_WINDOWPOSCHANGING sees the whole request, kept parts as current values, and may change it; a sizable
// window keeps within the track sizes its WM_GETMINMAXINFO gives.
TEST_F(Windows, PositionChangesPassThroughTheWindowFirst) {
    std::vector<WINDOWPOS> asked;
    POINT maxTrack{300, 200};
    Handler handler = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == WM_WINDOWPOSCHANGING) {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            // Copied before the edit below, so the list holds the request as it arrived.
            asked.push_back(*pos);
            if (pos->x == 77) {
                pos->x = 70;  // moved somewhere else by the window itself
            }
        } else if (msg == WM_GETMINMAXINFO) {
            // Only the maximum is replaced; the minimum stays as it was filled in before the
            // message.
            reinterpret_cast<MINMAXINFO*>(lParam)->ptMaxTrackSize = maxTrack;
            return 0;
        }
        return std::nullopt;
    };
    HWND hwnd = MakeWindow(&handler, WS_OVERLAPPEDWINDOW, nullptr, "", {10, 10, 210, 160});
    const auto rectOf = [&] {
        RECT r;
        GetWindowRect(hwnd, &r);
        return r;
    };
    // Drops whatever making the window has recorded, so that the next count covers a single call.
    asked.clear();
    // The zeros for the size are ignored under SWP_NOSIZE, and the handler sees the current 200 by
    // 150 in their place. It turns the requested 77 into 70, and the window lands there.
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 77, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].cx, 200) << "a kept size reads as the current one";
    EXPECT_EQ(asked[0].cy, 150);
    EXPECT_EQ(rectOf().left, 70);

    struct SizeCase {
        const char* name;
        int cx, cy;
        UINT flags;
        LONG width, height;
    };
    // The limits apply to each side: 50 by 10 grows to 112 by 27, and 500 by 500 shrinks to the
    // handler's 300 by 200. SWP_NOSENDCHANGING skips the message and the limits with it, so the
    // last row gets its full 500 by 500.
    const SizeCase cases[] = {
        {"below the minimum track size", 50, 10, 0, 112, 27},
        {"above the window's own maximum", 500, 500, 0, 300, 200},
        {"within both", 250, 120, 0, 250, 120},
        {"unasked", 500, 500, SWP_NOSENDCHANGING, 500, 500},
    };
    for (const SizeCase& c : cases) {
        asked.clear();
        ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, c.cx, c.cy, SWP_NOMOVE | SWP_NOZORDER | c.flags));
        // Only the last row has flags, so a nonzero value also means that no message is expected.
        EXPECT_EQ(asked.size(), c.flags ? 0u : 1u) << c.name;
        const RECT r = rectOf();
        EXPECT_EQ(r.left, 70) << c.name;
        EXPECT_EQ(r.right - r.left, c.width) << c.name;
        EXPECT_EQ(r.bottom - r.top, c.height) << c.name;
    }
    // A window without a sizing frame takes any size.
    SetWindowLongA(hwnd, GWL_STYLE, WS_POPUP | WS_CAPTION);
    // Without WS_THICKFRAME, 20 by 10 is accepted although it is below the minimum that held
    // above.
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 20, 10, SWP_NOMOVE | SWP_NOZORDER));
    EXPECT_EQ(rectOf().right - rectOf().left, 20);
    DestroyWindow(hwnd);
}

// A window region limits where the window takes the mouse; the window owns the region it was given.
TEST_F(Windows, RegionsDecideWhichWindowIsUnderAPoint) {
    // On the screen the top window covers 100 to 300 both ways, the child 150 to 250, and the
    // disabled child 260 to 300 across and 100 to 140 down.
    HWND top = MakeWindow(nullptr, WS_POPUP | WS_VISIBLE, nullptr, "", {100, 100, 300, 300});
    HWND child = MakeWindow(nullptr, WS_CHILD | WS_VISIBLE, top, "", {50, 50, 150, 150});
    HWND hidden = MakeWindow(nullptr, WS_CHILD, top, "", {0, 0, 40, 40});
    HWND disabled = MakeWindow(nullptr, WS_CHILD | WS_VISIBLE | WS_DISABLED, top, "", {160, 0, 200, 40});
    ASSERT_TRUE(top && child && hidden && disabled);
    EXPECT_EQ(GetWindowRgn(top, CreateRectRgn(0, 0, 1, 1)), ERROR) << "no region yet";

    // The top window loses its right quarter; the child keeps a 20-pixel circle in its middle.
    HRGN half = CreateRectRgn(0, 0, 150, 200);
    ASSERT_EQ(SetWindowRgn(top, half, TRUE), 1);
    EXPECT_FALSE(DeleteObject(half)) << "the window took the handle";
    ASSERT_EQ(SetWindowRgn(child, CreateEllipticRgn(40, 40, 60, 60), FALSE), 1);
    // GetWindowRgn fills a region that already exists, so one is made first, and its starting
    // shape does not matter. The copy belongs to the test, which deletes it.
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(top, copy), SIMPLEREGION);
    // The right and bottom edges are exclusive: 149 is the last column inside and 150 is already
    // out.
    EXPECT_TRUE(PtInRegion(copy, 149, 199));
    EXPECT_FALSE(PtInRegion(copy, 150, 50));
    DeleteObject(copy);

    struct PointCase {
        const char* name;
        POINT point;
        HWND expected;
    };
    // The child's circle is centred on screen point (200, 200). The point (155, 155) lies in the
    // child's corner, outside the circle, and falls through to the top window. At x 255 and 270
    // the point is past the top window's region, which cuts off its children there as well.
    const PointCase cases[] = {
        {"inside the child's region", {200, 200}, child},
        {"in the child's rectangle, outside its region", {155, 155}, top},
        {"outside the top window's region", {255, 120}, nullptr},
        {"under a hidden child", {110, 110}, top},
        {"under a disabled child, outside the region", {270, 110}, nullptr},
        {"outside every window", {10, 10}, nullptr},
    };
    for (const PointCase& c : cases) {
        EXPECT_EQ(WindowFromPoint(c.point), c.expected) << c.name;
    }
    // A null region removes the limit, so the right quarter takes the mouse again.
    ASSERT_EQ(SetWindowRgn(top, nullptr, TRUE), 1);
    EXPECT_EQ(WindowFromPoint(POINT{270, 110}), top) << "a disabled child leaves the point to its parent";
    HRGN kept = CreateRectRgn(0, 0, 1, 1);
    // No window has this handle, so the call fails and ownership does not pass.
    EXPECT_EQ(SetWindowRgn(reinterpret_cast<HWND>(0x7FFF0001), kept, TRUE), 0);
    EXPECT_TRUE(DeleteObject(kept)) << "a failed call leaves the region with its caller";
    DestroyWindow(top);
}

TEST_F(Windows, FramesAnswerHitTestsByTheirEdgesAndCaption) {
    HWND frame = MakeWindow(nullptr, WS_OVERLAPPEDWINDOW, nullptr, "", {100, 100, 400, 300});
    HWND bordered = MakeWindow(nullptr, WS_POPUP | WS_BORDER, nullptr, "", {500, 100, 600, 200});
    struct HitCase {
        HWND hwnd;
        POINT point;
        LRESULT expected;
    };
    // The corners reach along the edges: (110, 101) is ten pixels from the left and (398, 290) ten
    // from the bottom, and both still count as corners. At y 110 the point is past the 4-pixel
    // frame and inside the caption. The popup's single border pixel cannot size it, so it answers
    // HTBORDER.
    const HitCase cases[] = {
        {frame, {250, 200}, HTCLIENT},  {frame, {250, 110}, HTCAPTION},   {frame, {101, 200}, HTLEFT},
        {frame, {398, 200}, HTRIGHT},   {frame, {250, 101}, HTTOP},       {frame, {250, 298}, HTBOTTOM},
        {frame, {101, 101}, HTTOPLEFT}, {frame, {110, 101}, HTTOPLEFT},   {frame, {398, 290}, HTBOTTOMRIGHT},
        {frame, {50, 50}, HTNOWHERE},   {bordered, {500, 150}, HTBORDER}, {bordered, {550, 150}, HTCLIENT},
    };
    for (const HitCase& c : cases) {
        EXPECT_EQ(SendMessageA(c.hwnd, WM_NCHITTEST, 0, MAKELPARAM(c.point.x, c.point.y)), c.expected)
            << c.point.x << "," << c.point.y;
    }
    DestroyWindow(frame);
    DestroyWindow(bordered);
}

// A press on the caption or the sizing frame runs the move or size loop: the window follows the mouse
// through WM_MOVING or WM_SIZING, which may change the rectangle, until the button comes up; Escape puts
// it back.
TEST_F(Windows, CaptionAndFrameDragsMoveAndSizeTheWindow) {
    struct DragCase {
        const char* name;
        LRESULT hit;
        POINT press;
        std::vector<std::pair<UINT, POINT>> input;  // screen points; WM_KEYDOWN takes the key in x
        RECT expected;
    };
    // The release point decides. The caption drag goes from (250, 110) to (310, 170), which moves
    // the window by 60 both ways, and the corner drag adds 50 to each side. Dragging up by 110
    // would put the top at -10, and the handler lifts it to 0. The left edge would reach 389,
    // leaving a width of 11, so it stops at 400 - 112 = 288.
    const DragCase cases[] = {
        {"caption drag",
         HTCAPTION,
         {250, 110},
         {{WM_MOUSEMOVE, {300, 160}}, {WM_LBUTTONUP, {310, 170}}},
         {160, 160, 460, 360}},
        {"the window's handler keeps its top on the screen",
         HTCAPTION,
         {250, 110},
         {{WM_NCMOUSEMOVE, {250, 0}}, {WM_LBUTTONUP, {250, 0}}},
         {100, 0, 400, 200}},
        {"escape puts it back",
         HTCAPTION,
         {250, 110},
         {{WM_MOUSEMOVE, {300, 160}}, {WM_KEYDOWN, {VK_ESCAPE, 0}}},
         {100, 100, 400, 300}},
        {"corner drag",
         HTBOTTOMRIGHT,
         {398, 298},
         {{WM_NCMOUSEMOVE, {498, 398}}, {WM_LBUTTONUP, {448, 348}}},
         {100, 100, 450, 350}},
        {"left edge held at the track size",
         HTLEFT,
         {101, 200},
         {{WM_NCMOUSEMOVE, {390, 200}}, {WM_LBUTTONUP, {390, 200}}},
         {288, 100, 400, 300}},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UINT> seen;
        Handler handler = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
            if (msg == WM_ENTERSIZEMOVE || msg == WM_EXITSIZEMOVE || msg == WM_MOVING || msg == WM_SIZING) {
                seen.push_back(msg);
            }
            // The rectangle is changed in place, which is how the handler steers the move. It is
            // shifted, not cut, so the size stays; with the top at 0 or below the shift is zero.
            if (msg == WM_MOVING) {
                auto* r = reinterpret_cast<RECT*>(lParam);
                OffsetRect(r, 0, std::max<LONG>(0, -r->top));
            }
            return std::nullopt;
        };
        HWND hwnd = nullptr;
        RECT final{};
        auto& program = desktop_.StartProgram("app", [&] {
            hwnd = MakeWindow(&handler, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, "", {100, 100, 400, 300});
            // The send returns only when the drag loop has ended, so the rectangle read next is
            // the final one.
            SendMessageA(hwnd, WM_NCLBUTTONDOWN, static_cast<WPARAM>(c.hit),
                         MAKELPARAM(c.press.x, c.press.y));
            GetWindowRect(hwnd, &final);
            DestroyWindow(hwnd);
            return 0;
        });
        // Lets the program make its window and enter the drag loop before hwnd is used and input
        // queued.
        ASSERT_TRUE(desktop_.Pump());
        for (const auto& [message, point] : c.input) {
            if (message == WM_KEYDOWN) {
                ui::testing::PressKey(hwnd, static_cast<UINT>(point.x));
            } else {
                // Client mouse messages carry client coordinates, and WM_NCMOUSEMOVE carries
                // screen ones. The conversion is done for each message in turn, because the
                // window, and its client origin with it, may have moved since the last.
                POINT p = point;
                if (message != WM_NCMOUSEMOVE) {
                    ScreenToClient(hwnd, &p);
                }
                ui::testing::QueueInput(hwnd, message, MK_LBUTTON, MAKELPARAM(p.x, p.y));
            }
            ASSERT_TRUE(desktop_.Pump());
        }
        ASSERT_TRUE(desktop_.RunUntil([&] { return program.ended.load(); }, 1s));
        EXPECT_EQ(final.left, c.expected.left);
        EXPECT_EQ(final.top, c.expected.top);
        EXPECT_EQ(final.right, c.expected.right);
        EXPECT_EQ(final.bottom, c.expected.bottom);
        // Checked before front and back, which need a list that is not empty.
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.front(), static_cast<UINT>(WM_ENTERSIZEMOVE));
        EXPECT_EQ(seen.back(), static_cast<UINT>(WM_EXITSIZEMOVE));
        ASSERT_TRUE(desktop_.QuitAll());
    }
}

TEST_F(Windows, EnumAndFindSeeEveryProgramsTopLevelWindowsOnly) {
    HWND foreign = nullptr;
    HWND foreignChild = nullptr;
    // PostQuitMessage ends the loop of the thread that calls it, so the program has to be asked by
    // a message to call it itself.
    Handler quitOnRequest = [](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_USER + 1) {
            PostQuitMessage(0);
            return 0;
        }
        return std::nullopt;
    };
    auto& other = desktop_.StartProgram("other", [&] {
        foreign = MakeWindow(&quitOnRequest, WS_OVERLAPPEDWINDOW, nullptr, "Schedule Manager");
        foreignChild = MakeWindow(nullptr, WS_CHILD | WS_VISIBLE, foreign, "inner");
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop_.Pump());
    HWND mine = MakeWindow(nullptr, WS_OVERLAPPEDWINDOW, nullptr, "Viewer");
    std::vector<HWND> seen;
    // A lambda without captures converts to the plain callback, so the list travels in the LPARAM.
    // Returning TRUE keeps the enumeration going.
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    // The test's own window was made last and comes first. The exact match also shows that the
    // visible child is left out.
    EXPECT_EQ(seen, (std::vector<HWND>{mine, foreign}));
    // Both the class name and the title match without regard to case.
    EXPECT_EQ(FindWindowA("vembatestwindow", "schedule manager"), foreign);
    // A child is not found by a search of top-level windows; it takes its parent's handle, as in
    // the next call.
    EXPECT_EQ(FindWindowA(nullptr, "inner"), nullptr);
    EXPECT_EQ(FindWindowExA(foreign, nullptr, nullptr, "inner"), foreignChild);
    char text[8];
    // Eight bytes hold seven characters and the terminator, and the count returned leaves the
    // terminator out.
    EXPECT_EQ(GetWindowTextA(foreign, text, sizeof text), 7);
    EXPECT_STREQ(text, "Schedul");
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(foreign, &pid), other.mainThread.load());
    EXPECT_EQ(pid, other.processId);
    PostMessageA(foreign, WM_USER + 1, 0, 0);
    ASSERT_TRUE(desktop_.RunUntil([&] { return other.ended.load(); }, 1s));
    EXPECT_FALSE(IsWindow(foreign)) << "a program's windows end with its thread";
    EXPECT_FALSE(IsWindow(foreignChild));
    DestroyWindow(mine);
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(Windows, TextCopiesStopOnACharacterBoundary) {
    HWND hwnd =
        MakeWindow(nullptr, WS_OVERLAPPEDWINDOW, nullptr, "ab\xE6\x97\xA5");  // "ab" + one 3-byte character
    char out[5];
    // With the buffer full of 'x', the comparison below passes only if a terminator was written
    // right after "ab".
    std::memset(out, 'x', sizeof out);
    // Five bytes leave room for four before the terminator. "ab" takes two, and the next character
    // needs three, so it is dropped whole rather than split.
    EXPECT_EQ(GetWindowTextA(hwnd, out, 5), 2);
    EXPECT_STREQ(out, "ab");
    // The length is that of the full text in bytes, 2 + 3, whatever a copy could hold.
    EXPECT_EQ(GetWindowTextLengthA(hwnd), 5);
    DestroyWindow(hwnd);
}

}  // namespace
