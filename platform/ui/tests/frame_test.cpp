// The frame DefWindowProc paints and works: borders, edges, the caption and its buttons, and the window
// scroll bars with their calls and their mouse loop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/testing/desktop.h"
#include "platform/ui/testing/input.h"
#include "platform/ui/testing/snapshot.h"
#include "platform/ui/tests/test_window.h"

namespace {

using namespace std::chrono_literals;
using ui::test::Handler;
using ui::test::MakeWindow;
using ui::testing::Input;

// Packs red into the high byte, as the snapshots do; a COLORREF has red in the low byte, so the
// two cannot be compared directly.
constexpr std::uint32_t Rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>((r << 16) | (g << 8) | b);
}
constexpr std::uint32_t kWhite = Rgb(255, 255, 255);
constexpr std::uint32_t kFace = Rgb(212, 208, 200);
constexpr std::uint32_t kShadow = Rgb(128, 128, 128);
constexpr std::uint32_t kDark = Rgb(64, 64, 64);
constexpr std::uint32_t kBlack = 0;
constexpr std::uint32_t kActiveCaption = Rgb(10, 36, 106);
constexpr std::uint32_t kInactiveCaption = Rgb(128, 128, 128);

struct Pixel {
    const char* what;
    int x;
    int y;
    std::uint32_t colour;
};

// Coordinates count from the window's own corner, frame included, not from the client area. The
// ASSERT leaves only this helper, so a failed snapshot does not stop the calling test.
void ExpectPixels(HWND hwnd, const std::vector<Pixel>& pixels) {
    const ui::testing::Image image = ui::testing::Snapshot(hwnd);
    ASSERT_GT(image.width, 0);
    for (const Pixel& p : pixels) {
        EXPECT_EQ(image.At(p.x, p.y), p.colour) << p.what << " at " << p.x << "," << p.y;
    }
}

TEST(Frame, DefaultPaintingDrawsTheClassicFrameCaptionAndEdges) {
    ui::testing::Desktop desktop;
    HWND active = nullptr;
    HWND inactive = nullptr;
    HWND bordered = nullptr;
    HWND sunken = nullptr;
    desktop.StartProgram("viewer", [&] {
        // MakeWindow takes edges, so this window is 200 by 150 like the active one, and the same
        // caption point can be checked in both.
        inactive =
            MakeWindow(nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, "Other", {300, 0, 500, 150});
        active = MakeWindow(nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, "Viewer", {0, 0, 200, 150});
        bordered = MakeWindow(nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, active, "", {10, 10, 60, 60});
        // CreateWindowExA takes a width and a height where MakeWindow takes edges. It is called
        // directly to pass the extended style.
        sunken = CreateWindowExA(WS_EX_CLIENTEDGE, "VembaTestWindow", "", WS_CHILD | WS_VISIBLE, 100, 10, 50,
                                 50, active, nullptr, nullptr, nullptr);
        // Set explicitly, so the caption colours do not depend on which window creation left
        // active.
        SetActiveWindow(active);
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop.RunFor(50ms));
    // Frame 4 (a raised edge, then the border colour), caption 18 and a line; buttons 16 x 14 from the right.
    ExpectPixels(active, {
                             {"outer edge, top left", 0, 0, kFace},
                             {"inner edge, top left", 1, 1, kWhite},
                             {"outer edge, bottom right", 199, 149, kDark},
                             {"inner edge, bottom right", 198, 148, kShadow},
                             {"sizing border", 3, 60, kFace},
                             {"caption", 100, 5, kActiveCaption},
                             {"line under the caption", 100, 22, kFace},
                             {"close button's edge", 178, 6, kWhite},
                             {"close button's shadow", 192, 18, kShadow},
                             {"maximize button", 160 + 8, 7, kFace},
                             {"caption beside the buttons", 176, 12, kActiveCaption},
                         });
    ExpectPixels(inactive, {{"inactive caption", 100, 5, kInactiveCaption}});
    // The child is 50 by 50, so (49, 49) is its last pixel; checking both corners covers all four
    // sides of a one-pixel border.
    ExpectPixels(bordered, {{"border", 0, 0, kBlack}, {"border", 49, 49, kBlack}});
    // The sunken edge reverses the light: dark tones at the top left, white and face at the bottom
    // right.
    ExpectPixels(sunken, {{"sunken outer", 0, 0, kShadow},
                          {"sunken inner", 1, 1, kDark},
                          {"sunken outer, bottom right", 49, 49, kWhite},
                          {"sunken inner, bottom right", 48, 48, kFace}});

    // Activation moves to the other window: both captions repaint.
    desktop.Script().Step([&] { SetActiveWindow(inactive); });
    ASSERT_TRUE(desktop.RunFor(50ms));
    ExpectPixels(active, {{"caption, now inactive", 100, 5, kInactiveCaption}});
    ExpectPixels(inactive, {{"caption, now active", 100, 5, kActiveCaption}});
    ASSERT_TRUE(desktop.QuitAll());
}

TEST(Frame, AWindowThatPaintsItsOwnFrameReplacesTheDefault) {
    ui::testing::Desktop desktop;
    int framePaints = 0;
    // An empty optional passes the message on to the default handling; a value is the window's
    // final answer and keeps the default from running.
    Handler handler = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_NCPAINT) {
            return std::nullopt;
        }
        ++framePaints;
        // A window DC has its origin at the window's corner and covers the frame, which a client
        // DC would clip away.
        HDC dc = GetWindowDC(hwnd);
        RECT all{0, 0, 200, 150};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &all, red);
        DeleteObject(red);
        ReleaseDC(hwnd, dc);
        return 0;
    };
    HWND hwnd = nullptr;
    desktop.StartProgram("viewer", [&] {
        hwnd = MakeWindow(&handler, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, "Balloon", {0, 0, 200, 150});
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop.RunFor(50ms));
    // Only a lower bound, since the frame may be painted more than once while the window is shown
    // and activated.
    EXPECT_GE(framePaints, 1);
    // By default these two points would be the face colour and the caption colour, so red at both
    // shows that nothing was drawn over the handler's frame.
    ExpectPixels(hwnd, {{"edge", 0, 0, Rgb(255, 0, 0)}, {"caption", 100, 5, Rgb(255, 0, 0)}});
    // The window holds a pointer to handler, which is destroyed before desktop because it was
    // declared later. The programs are therefore told to quit while it still exists.
    ASSERT_TRUE(desktop.QuitAll());
}

// A pop-up that keeps a 4-pixel border and an 8-pixel strip on the side its tail points to, as a balloon
// does: the answer to WM_NCCALCSIZE sets the client area, and painting, mapping and hit tests follow it.
TEST(ClientArea, TheWindowsAnswerSetsItsClientAreaOnCreationSizeAndFrameChanges) {
    ui::testing::Desktop desktop;
    bool tailAtTop = true;
    std::vector<std::string> seen;
    std::vector<NCCALCSIZE_PARAMS> asked;
    Handler handler = [&](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        switch (msg) {
            case WM_NCCREATE:
                seen.push_back("nccreate");
                return std::nullopt;
            case WM_CREATE:
                seen.push_back("create");
                return std::nullopt;
            case WM_NCCALCSIZE: {
                // wParam tells the two forms apart: a single RECT at creation, a NCCALCSIZE_PARAMS
                // afterwards. In both, the first rectangle comes in as the window and goes out as
                // the client area.
                seen.push_back(wParam ? "calcsize" : "calcsize at creation");
                RECT* r = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0]
                                 : reinterpret_cast<RECT*>(lParam);
                if (wParam) {
                    // Copied before r is changed, as r points into the same structure and the
                    // proposed window rectangle would be lost.
                    asked.push_back(*reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam));
                }
                // With the tail at the top, {100, 50, 200, 110} shrinks to {104, 54, 196, 106} and
                // its top then moves to 62, leaving 92 x 44. With the tail at the bottom, the
                // bottom moves to 98 instead, for the same size.
                InflateRect(r, -4, -4);
                (tailAtTop ? r->top : r->bottom) += tailAtTop ? 8 : -8;
                return 0;
            }
            case WM_SIZE:
                seen.push_back("size " + std::to_string(LOWORD(lParam)) + "x" +
                               std::to_string(HIWORD(lParam)));
                return std::nullopt;
            case WM_MOVE:
                // WM_MOVE carries the corner of the client area, not of the window, so a change of
                // frame alone can send it.
                seen.push_back("move " + std::to_string(LOWORD(lParam)) + "," +
                               std::to_string(HIWORD(lParam)));
                return std::nullopt;
            case WM_NCPAINT: {
                HDC dc = GetWindowDC(hwnd);
                RECT all;
                GetWindowRect(hwnd, &all);
                // GetWindowRect answers in screen coordinates while the window DC starts at 0, 0,
                // so the rectangle is moved to the origin.
                OffsetRect(&all, -all.left, -all.top);
                HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
                FillRect(dc, &all, blue);
                DeleteObject(blue);
                ReleaseDC(hwnd, dc);
                return 0;
            }
            case WM_PAINT: {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(hwnd, &ps);
                // Filling exactly the client rectangle in red against the blue frame makes the
                // border between them visible to the pixel checks.
                RECT client;
                GetClientRect(hwnd, &client);
                HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
                FillRect(dc, &client, red);
                DeleteObject(red);
                EndPaint(hwnd, &ps);
                return 0;
            }
            default:
                return std::nullopt;
        }
    };
    HWND hwnd = nullptr;
    desktop.StartProgram("viewer", [&] {
        hwnd = MakeWindow(&handler, WS_POPUP | WS_VISIBLE, nullptr, "", {100, 50, 200, 110});
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop.RunFor(50ms));
    const std::vector<std::string> creation{"nccreate", "calcsize at creation", "create", "size 92x44"};
    // Guards the iterator range below. Only the first four entries are compared, so further
    // messages after creation do no harm.
    ASSERT_GE(seen.size(), creation.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), creation);

    struct Expected {
        RECT client;
        POINT origin;  // of the client area on the screen
        std::vector<Pixel> pixels;
    };
    // Compares one expected layout in four ways: client size, its place on the screen, the painted
    // pixels and the hit test.
    auto check = [&](const Expected& e) {
        RECT client;
        GetClientRect(hwnd, &client);
        EXPECT_TRUE(EqualRect(&client, &e.client))
            << client.left << "," << client.top << "," << client.right << "," << client.bottom;
        POINT origin{0, 0};
        ClientToScreen(hwnd, &origin);
        EXPECT_EQ(origin.x, e.origin.x);
        EXPECT_EQ(origin.y, e.origin.y);
        ExpectPixels(hwnd, e.pixels);
        const POINT inside{origin.x, origin.y};
        // One pixel above the client area is still inside the window in each layout used here, so
        // the answer must be some part of the frame.
        const POINT frame{origin.x, origin.y - 1};
        EXPECT_EQ(DefWindowProcA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(inside.x, inside.y)), HTCLIENT);
        EXPECT_NE(DefWindowProcA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(frame.x, frame.y)), HTCLIENT);
    };
    constexpr std::uint32_t kBlue = Rgb(0, 0, 255);
    constexpr std::uint32_t kRed = Rgb(255, 0, 0);
    SCOPED_TRACE("tail at the top");
    // The pixels are relative to the window at (100, 50), so the client area starts at (104 - 100,
    // 62 - 50) = (4, 12) and ends at (4 + 91, 12 + 43) = (95, 55).
    check({{0, 0, 92, 44},
           {104, 62},
           {{"border", 3, 12, kBlue},
            {"client's first pixel", 4, 12, kRed},
            {"client's last", 95, 55, kRed},
            {"border below", 95, 56, kBlue},
            {"tail strip", 50, 8, kBlue}}});

    // The tail moves to the bottom: the frame changes without a move or a new size.
    seen.clear();
    desktop.Script().Step([&] {
        tailAtTop = false;
        // SWP_FRAMECHANGED makes the window be asked again although its rectangle stays; the zeros
        // are ignored because of the NOMOVE and NOSIZE flags.
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    });
    ASSERT_TRUE(desktop.RunFor(50ms));
    EXPECT_EQ(seen, (std::vector<std::string>{"calcsize", "move 104,54"}))
        << "the client area moved on the screen and kept its size";
    {
        SCOPED_TRACE("tail at the bottom");
        // The client area now covers rows 4 to 47, so row 50 lies in the strip below it.
        check({{0, 0, 92, 44},
               {104, 54},
               {{"client's first pixel", 4, 4, kRed},
                {"client's last", 95, 47, kRed},
                {"tail strip", 50, 50, kBlue}}});
    }

    // A new size asks again with the new and the old rectangles, and WM_SIZE carries the answer.
    seen.clear();
    // Creation may have added entries too; clearing lets asked[0] be the one question about the
    // new size.
    asked.clear();
    // The window grows to {100, 50, 220, 130}. Less the borders and the strip that is {104, 54,
    // 216, 118}, or 112 x 64. Its corner stays, so no WM_MOVE is expected.
    desktop.Script().Step([&] { SetWindowPos(hwnd, nullptr, 0, 0, 120, 80, SWP_NOMOVE | SWP_NOZORDER); });
    ASSERT_TRUE(desktop.RunFor(50ms));
    EXPECT_EQ(seen, (std::vector<std::string>{"calcsize", "size 112x64"}));
    ASSERT_EQ(asked.size(), 1u);
    const RECT proposed{100, 50, 220, 130};
    const RECT oldWindow{100, 50, 200, 110};
    // The client area as the previous answer left it, with the tail at the bottom.
    const RECT oldClient{104, 54, 196, 98};
    EXPECT_TRUE(EqualRect(&asked[0].rgrc[0], &proposed));
    EXPECT_TRUE(EqualRect(&asked[0].rgrc[1], &oldWindow));
    EXPECT_TRUE(EqualRect(&asked[0].rgrc[2], &oldClient));
    {
        SCOPED_TRACE("grown");
        check(
            {{0, 0, 112, 64}, {104, 54}, {{"client's last", 115, 67, kRed}, {"tail strip", 50, 70, kBlue}}});
    }
    ASSERT_TRUE(desktop.QuitAll());
}

TEST(ClientArea, DefaultAnswerIsTheClassicFramesAndOddAnswersStayInsideTheWindow) {
    ui::testing::Desktop desktop;
    RECT answer{};
    bool oversized = false;
    Handler handler = [&](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg != WM_NCCALCSIZE || !wParam) {
            return std::nullopt;
        }
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
        // The default writes its answer into the same structure, so it must run before the
        // rectangle is recorded and enlarged.
        DefWindowProcA(hwnd, msg, wParam, lParam);
        answer = params->rgrc[0];
        if (oversized) {  // a client area reaching past the window on every side
            InflateRect(&params->rgrc[0], 50, 50);
        }
        return 0;
    };
    HWND framed = nullptr;
    desktop.StartProgram("viewer", [&] {
        framed = MakeWindow(&handler, WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, nullptr, "",
                            {0, 0, 200, 150});
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop.RunFor(20ms));
    // A resize asks with wParam set, the only form the handler records. The new place also shows
    // that the answer is in screen coordinates, not relative to the window.
    desktop.Script().Step([&] { SetWindowPos(framed, nullptr, 10, 20, 300, 200, SWP_NOZORDER); });
    ASSERT_TRUE(desktop.RunFor(20ms));
    // The classic frame: 4 each side, a caption of 19 on top, the bar of 16 at the right.
    const RECT classic{14, 43, 290, 216};
    EXPECT_TRUE(EqualRect(&answer, &classic))
        << answer.left << "," << answer.top << "," << answer.right << "," << answer.bottom;
    RECT client;
    GetClientRect(framed, &client);
    EXPECT_EQ(client.right, 276);
    EXPECT_EQ(client.bottom, 173);

    desktop.Script().Step([&] {
        oversized = true;
        SetWindowPos(framed, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    });
    ASSERT_TRUE(desktop.RunFor(20ms));
    GetClientRect(framed, &client);
    // The answer {-36, -7, 340, 266} is cut to the window {10, 20, 310, 220}, so the client area
    // is the whole 300 x 200 and starts at the window's corner.
    EXPECT_EQ(client.right, 300) << "held to the window";
    EXPECT_EQ(client.bottom, 200);
    POINT origin{0, 0};
    ClientToScreen(framed, &origin);
    EXPECT_EQ(origin.x, 10);
    EXPECT_EQ(origin.y, 20);
    ASSERT_TRUE(desktop.QuitAll());
}

TEST(ScrollBars, InfoKeepsThePositionInRangeAndShowsTheBarOnlyWhenNeeded) {
    ui::testing::Desktop desktop;
    std::vector<int> widths;  // of the client area, from each WM_SIZE
    Handler handler = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == WM_SIZE) {
            widths.push_back(LOWORD(lParam));
        }
        return std::nullopt;
    };
    HWND hwnd = nullptr;
    desktop.StartProgram("viewer", [&] {
        hwnd = MakeWindow(&handler, WS_POPUP | WS_VISIBLE | WS_VSCROLL, nullptr, "", {0, 0, 200, 200});
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    // The mask selects which of min, max, page and pos are applied; the others keep what earlier
    // cases set, so the order of the cases matters.
    struct Case {
        const char* name;
        UINT mask;
        int min, max, page, pos;
        int expectedPos;
        bool shown;
    };
    // The highest position is max - page + 1: 99 - 20 + 1 = 80 in the first case. In the fourth,
    // the page of 100 set before it still holds, so the limit is 500 - 100 + 1 = 401 and 300
    // stands.
    const Case cases[] = {
        {"a position past the last page is held to it", SIF_ALL, 0, 99, 20, 95, 80, true},
        {"below the minimum", SIF_POS, 0, 0, 0, -5, 0, true},
        {"a page as large as the range hides the bar", SIF_PAGE, 0, 0, 100, 0, 0, false},
        {"a range that needs scrolling shows it again", SIF_RANGE | SIF_POS, 10, 500, 0, 300, 300, true},
        {"no range, kept disabled", SIF_RANGE | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int answered = -1;
        desktop.Script().Step([&] {  // as the program itself would
            SCROLLINFO info{sizeof info, c.mask, c.min, c.max, static_cast<UINT>(c.page), c.pos, 0};
            answered = SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
        });
        ASSERT_TRUE(desktop.RunFor(10ms));
        EXPECT_EQ(answered, c.expectedPos);
        EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), c.expectedPos);
        // The style bit follows the bar: hiding it clears WS_VSCROLL and gives its 16 pixels back
        // to the client area.
        EXPECT_EQ((GetWindowLongA(hwnd, GWL_STYLE) & WS_VSCROLL) != 0, c.shown);
        RECT client;
        GetClientRect(hwnd, &client);
        EXPECT_EQ(client.right, c.shown ? 184 : 200);
    }
    // The first 184 comes from creation, with the bar shown. Cases that leave the bar as it was
    // add no entry.
    EXPECT_EQ(widths, (std::vector<int>{184, 200, 184})) << "each change of the bars resizes the client area";
    int lo = -1;
    int hi = -1;
    desktop.Script().Step([&] {
        EXPECT_TRUE(SetScrollRange(hwnd, SB_VERT, 5, 50, FALSE));
        // SetScrollPos returns the position before the call. It was 0 after the last case, and the
        // new minimum raised it to 5.
        EXPECT_EQ(SetScrollPos(hwnd, SB_VERT, 20, FALSE), 5) << "the old position, held to the new range";
        EXPECT_TRUE(GetScrollRange(hwnd, SB_VERT, &lo, &hi));
        SCROLLINFO bad{sizeof bad, SIF_ALL, 0, 10, 0, 0, 0};
        EXPECT_EQ(SetScrollInfo(hwnd, SB_CTL, &bad, TRUE), 0) << "no scroll-bar controls here";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // Too small for a SCROLLINFO, which takes 24 bytes even without nTrackPos, so the call
        // must refuse it.
        bad.cbSize = 12;
        EXPECT_FALSE(GetScrollInfo(hwnd, SB_VERT, &bad));
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(hi, 50);
    ASSERT_TRUE(desktop.QuitAll());
}

TEST(ScrollBars, TheMouseStepsRepeatsPagesAndDragsTheThumb) {
    ui::testing::Desktop desktop;
    std::vector<std::string> seen;
    Handler handler = [&](HWND hwnd, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (msg != WM_VSCROLL) {
            return std::nullopt;
        }
        const int code = LOWORD(wParam);
        // Indexed by the scroll code, SB_LINEUP = 0 to SB_ENDSCROLL = 8. Codes 6 and 7, the jumps
        // to either end, are not expected here and would show up as empty entries.
        const char* names[] = {"lineup", "linedown", "pageup", "pagedown", "position",
                               "track",  "",         "",       "end"};
        seen.push_back(std::string(names[code]) + (code == SB_THUMBTRACK || code == SB_THUMBPOSITION
                                                       ? " " + std::to_string(HIWORD(wParam))
                                                       : ""));
        // The bar only reports what the mouse does; the position changes because the window sets
        // it in answer, as a scrolling program would.
        const int pos = GetScrollPos(hwnd, SB_VERT);
        switch (code) {
            case SB_LINEDOWN:
                SetScrollPos(hwnd, SB_VERT, pos + 1, TRUE);
                break;
            case SB_PAGEDOWN:
                SetScrollPos(hwnd, SB_VERT, pos + 20, TRUE);
                break;
            case SB_THUMBTRACK:
            case SB_THUMBPOSITION:
                SetScrollPos(hwnd, SB_VERT, HIWORD(wParam), TRUE);
                break;
            default:
                break;
        }
        return 0;
    };
    HWND hwnd = nullptr;
    desktop.StartProgram("viewer", [&] {
        hwnd = MakeWindow(&handler, WS_POPUP | WS_VISIBLE | WS_VSCROLL, nullptr, "", {100, 100, 300, 300});
        // The limit is 99 - 20 + 1 = 80, so the thumb has positions 0 to 80.
        SCROLLINFO info{sizeof info, SIF_ALL, 0, 99, 20, 0, 0};
        SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
        SetActiveWindow(hwnd);
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    // The bar lies right of the 184-pixel client area: arrows 16 high, the track between them 168 long,
    // a thumb of 168 * 20 / 100 = 33 pixels travelling 135 pixels over positions 0 .. 80.
    ExpectPixels(hwnd, {{"thumb's edge", 184, 16, kWhite}, {"thumb's face", 190, 30, kFace}});
    {
        // The track is a checker of the face and the highlight.
        const ui::testing::Image image = ui::testing::Snapshot(hwnd);
        // Two neighbours in one row must differ, in either order, and the row below must be
        // shifted by one. That tells a checker from upright stripes.
        const std::uint32_t a = image.At(190, 60);
        const std::uint32_t b = image.At(191, 60);
        EXPECT_TRUE((a == kFace && b == kWhite) || (a == kWhite && b == kFace)) << std::hex << a << " " << b;
        EXPECT_EQ(image.At(190, 61), b);
    }

    // A click on the down arrow: one step, then the end.
    ASSERT_TRUE(Input::Click(hwnd, 190, 190));
    ASSERT_TRUE(desktop.RunFor(10ms));
    EXPECT_EQ(seen, (std::vector<std::string>{"linedown", "end"}));

    // Held: the step repeats after a pause, until the release.
    seen.clear();
    ASSERT_TRUE(Input::Press(hwnd, 190, 190));
    // Long enough for the first step and three repeats. The 200 ms after the release would show
    // any repeat that went on.
    ASSERT_TRUE(desktop.RunFor(510ms));
    ASSERT_TRUE(Input::Release(hwnd, 190, 190));
    ASSERT_TRUE(desktop.RunFor(200ms));
    EXPECT_EQ(seen, (std::vector<std::string>{"linedown", "linedown", "linedown", "linedown", "end"}));

    // The track below the thumb pages down.
    seen.clear();
    // The position is 5 by now, one step from the click and four from the hold, so the thumb is
    // still near the top and y = 150 is well below it.
    ASSERT_TRUE(Input::Click(hwnd, 190, 150));
    ASSERT_TRUE(desktop.RunFor(10ms));
    EXPECT_EQ(seen, (std::vector<std::string>{"pagedown", "end"}));
    // The steps so far add up: 1 + 4 + 20.
    EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 25);

    // The thumb, grabbed 4 pixels below its top and dragged: tracked positions, then the last one.
    SetScrollPos(hwnd, SB_VERT, 0, TRUE);
    seen.clear();
    ASSERT_TRUE(Input::Press(hwnd, 190, 20));
    // The grab point stays 4 pixels below the thumb's top, so the top goes to 83, which is 67
    // pixels along its track. 67 * 80 / 135 = 39.7, rounded to 40.
    ASSERT_TRUE(Input::Move(hwnd, 190, 87));
    ASSERT_TRUE(Input::Release(hwnd, 190, 87));
    ASSERT_TRUE(desktop.RunFor(10ms));
    EXPECT_EQ(seen, (std::vector<std::string>{"track 40", "position 40", "end"}));
    SCROLLINFO info{sizeof info, SIF_TRACKPOS | SIF_POS, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(hwnd, SB_VERT, &info));
    // The handler stored the tracked position as the real one, so both fields agree after the
    // drag.
    EXPECT_EQ(info.nTrackPos, 40);
    EXPECT_EQ(info.nPos, 40);
    ASSERT_TRUE(desktop.QuitAll());
}

TEST(CaptionButtons, AClickCommandsAndAPressReleasedElsewhereDoesNot) {
    ui::testing::Desktop desktop;
    std::vector<WPARAM> commands;
    Handler handler = [&](HWND, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (msg == WM_SYSCOMMAND) {
            // The low four bits of a WM_SYSCOMMAND are used by the system and must be masked off
            // before comparing with the SC_ values.
            commands.push_back(wParam & 0xFFF0);
            // Answering here keeps the command from being carried out: the window is neither
            // closed nor resized, so the later clicks find the buttons in the same places.
            return 0;
        }
        return std::nullopt;
    };
    HWND hwnd = nullptr;
    desktop.StartProgram("viewer", [&] {
        hwnd = MakeWindow(&handler, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, "Viewer", {0, 0, 200, 150});
        SetActiveWindow(hwnd);
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    // The client area starts at (4, 23); the close button is at (178, 6) - (194, 20) of the window.
    ASSERT_TRUE(Input::Click(hwnd, 185 - 4, 12 - 23));
    ASSERT_TRUE(desktop.RunFor(10ms));
    ASSERT_TRUE(Input::Press(hwnd, 185 - 4, 12 - 23));
    // Leaving the button before the release cancels the press, so this sequence adds nothing to
    // commands.
    ASSERT_TRUE(Input::Move(hwnd, 50, 50));
    ASSERT_TRUE(Input::Release(hwnd, 50, 50));
    // Longer than the default double-click time of 500 ms, so a click is not paired with the one
    // before it.
    ASSERT_TRUE(desktop.RunFor(600ms));
    ASSERT_TRUE(Input::Click(hwnd, 167 - 4, 12 - 23));  // maximize
    ASSERT_TRUE(desktop.RunFor(600ms));
    // Window point (64, 13), on the caption and left of the buttons. No time is run between the
    // two clicks, so they count as a double click.
    ASSERT_TRUE(Input::Click(hwnd, 60, -10));  // a double click on the caption
    ASSERT_TRUE(Input::Click(hwnd, 60, -10));
    ASSERT_TRUE(desktop.RunFor(10ms));
    // The first press on the caption starts a move (refused here); the second makes the double click.
    EXPECT_EQ(commands, (std::vector<WPARAM>{SC_CLOSE, SC_MAXIMIZE, SC_MOVE, SC_MAXIMIZE}));
    ASSERT_TRUE(desktop.QuitAll());
}

}  // namespace
