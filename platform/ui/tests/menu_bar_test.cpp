// A window's menu bar: its items drawn hot and pushed, walked by the keyboard and the mouse, mnemonics,
// the window menu and Alt+F4.

#include <gtest/gtest.h>

#include <cstdio>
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

// The ids are what WM_COMMAND and WM_MENUSELECT carry, so they appear as decimal text in the log:
// choosing Open leaves "command 100".
constexpr UINT kOpen = 100;
constexpr UINT kExit = 101;
constexpr UINT kZoom = 200;
constexpr UINT kGo = 300;

// A COLORREF keeps red in its lowest byte, while the snapshot's pixels are compared as 0xRRGGBB,
// so the channels are put in the other order: RGB(255, 0, 0), which is 0x0000FF, becomes 0xFF0000.
std::uint32_t Pixel(int colour) {
    const COLORREF c = GetSysColor(colour);
    return static_cast<std::uint32_t>((GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
}

// "&File" {"&Open", "E&xit"}, "&View" {"&Zoom"}, "&Go" (a command on the bar).
HMENU BarMenu() {
    HMENU file = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, kOpen, "&Open");
    AppendMenuA(file, MF_STRING, kExit, "E&xit");
    HMENU view = CreatePopupMenu();
    AppendMenuA(view, MF_STRING, kZoom, "&Zoom");
    HMENU bar = CreateMenu();
    // For a popup the id argument holds the submenu's handle instead of a command id. From here
    // the bar owns the submenu, and destroying the bar destroys it too.
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(view), "&View");
    AppendMenuA(bar, MF_STRING, kGo, "&Go");
    return bar;
}

// A program whose main window has the bar; its menu messages and commands are logged.
struct BarWindow {
    // Made together with the struct, before the program starts, so the handler and the tests can
    // compare handles with it from the first message on.
    HMENU bar = BarMenu();
    HWND main = nullptr;
    std::vector<std::string> log;
    // The lambda keeps `this`, so the struct must stay where it is while its window lives. A
    // returned value answers the message, and nullopt leaves it unanswered here.
    Handler handler = [this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        char text[80];
        switch (msg) {
            case WM_INITMENU:
                log.push_back(reinterpret_cast<HMENU>(wParam) == bar ? "initmenu bar" : "initmenu other");
                return 0;
            case WM_INITMENUPOPUP:
                // The low word is the position of the opened item in its parent, the high word is
                // nonzero for the window menu. Opening View logs "init 1", Alt+Space logs "init 0
                // system".
                std::snprintf(text, sizeof text, "init %u%s", LOWORD(lParam),
                              HIWORD(lParam) ? " system" : "");
                log.push_back(text);
                return 0;
            case WM_MENUSELECT:
                // The low word is a command's id, but a popup's position; the high word holds the
                // MF_ flags. Open highlighted by a key gives "select 100 0080 popup" (MF_HILITE),
                // View on the bar gives "select 1 0090 bar" (MF_HILITE and MF_POPUP). A closed
                // menu reports flags FFFF and no handle.
                std::snprintf(text, sizeof text, "select %u %04X %s", LOWORD(wParam), HIWORD(wParam),
                              lParam == 0                              ? "none"
                              : reinterpret_cast<HMENU>(lParam) == bar ? "bar"
                                                                       : "popup");
                log.push_back(text);
                return 0;
            case WM_COMMAND:
                log.push_back("command " + std::to_string(LOWORD(wParam)));
                return 0;
            case WM_SYSCOMMAND:
                // The system uses the low four bits of the command for itself, so they are masked
                // off before the comparison.
                if ((wParam & 0xFFF0) == SC_CLOSE) {  // kept open, to see the command
                    log.push_back("close");
                    return 0;
                }
                // The other system commands must go on to the default handling, because a menu
                // mode begun with Alt or F10 starts from one of them, SC_KEYMENU.
                return std::nullopt;
            default:
                return std::nullopt;
        }
    };

    // The window is made inside the program, not by this call, so the tests run the desktop for 50
    // ms before they use `main`.
    void Start(ui::testing::Desktop& desktop) {
        desktop.StartProgram("viewer", [this] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = ui::test::HandlerProc;
            wc.lpszClassName = "VembaTestWindow";
            RegisterClassA(&wc);
            // The bar goes in as the menu argument, and the handler's address as the creation
            // parameter, so both must exist before the program runs.
            main = CreateWindowExA(0, "VembaTestWindow", "Bar", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                                   200, nullptr, bar, nullptr, &handler);
            return ui::test::RunMessageLoop();
        });
    }
    // The bar item's rectangle in window coordinates.
    RECT Item(int index) const {
        RECT r{};
        RECT window{};
        EXPECT_TRUE(GetMenuItemRect(main, bar, static_cast<UINT>(index), &r));
        GetWindowRect(main, &window);
        // GetMenuItemRect answers in screen coordinates, while a snapshot starts at the window's
        // corner. With the window at (10, 20), an item whose left edge is at 14 on the screen
        // comes out at 4.
        OffsetRect(&r, -window.left, -window.top);
        return r;
    }
    // Client coordinates of an item's middle, for the mouse.
    POINT Middle(int index) const {
        RECT r{};
        GetMenuItemRect(main, bar, static_cast<UINT>(index), &r);
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        // The client area begins below the bar, so the resulting y is negative. The mouse input
        // takes it as it is.
        ScreenToClient(main, &p);
        return p;
    }
    enum class Look { Flat, Hot, Pushed };
    // The item's edge: raised when hot, sunken when pushed, none when flat.
    void ExpectLook(int index, Look look) const {
        const RECT r = Item(index);
        const ui::testing::Image image = ui::testing::Snapshot(main);
        const std::uint32_t light = Pixel(COLOR_BTNHIGHLIGHT);
        const std::uint32_t shadow = Pixel(COLOR_BTNSHADOW);
        const std::uint32_t ground = Pixel(COLOR_MENU);
        // Hot expects the highlight colour at the top left and the shadow at the bottom right,
        // pushed expects them exchanged, and flat expects the menu's ground at both corners.
        const std::uint32_t topLeft = look == Look::Hot ? light : look == Look::Pushed ? shadow : ground;
        const std::uint32_t bottomRight = look == Look::Hot ? shadow : look == Look::Pushed ? light : ground;
        EXPECT_EQ(image.At(r.left, r.top), topLeft) << "item " << index;
        // The right and bottom of a RECT lie just outside it: an item from 4 to 40 has its last
        // column at 39.
        EXPECT_EQ(image.At(r.right - 1, r.bottom - 1), bottomRight) << "item " << index;
    }
    // Hands over what was logged since the last call and leaves the log empty. The tests call it
    // before an action to drop older entries, and after it to read those the action caused.
    std::vector<std::string> Take() {
        auto out = std::move(log);
        log.clear();
        return out;
    }
};

using Look = BarWindow::Look;

TEST(MenuBar, ItsItemsTakeTheirPlaceAlongTheFrameAndSetMenuChangesTheClientArea) {
    ui::testing::Desktop desktop;
    BarWindow w;
    w.Start(desktop);
    ASSERT_TRUE(desktop.RunFor(50ms));
    ASSERT_EQ(GetMenu(w.main), w.bar);
    const RECT file = w.Item(0);
    const RECT view = w.Item(1);
    // The expected places come from the system metrics, not from fixed numbers. With a frame of 4
    // and a caption of 18, the bar would have to start at 22.
    const int frame = GetSystemMetrics(SM_CXFRAME);
    const int barTop = frame + GetSystemMetrics(SM_CYCAPTION);
    EXPECT_EQ(file.left, frame);
    EXPECT_EQ(file.top, barTop);
    EXPECT_EQ(file.bottom, barTop + GetSystemMetrics(SM_CYMENU));
    EXPECT_EQ(view.left, file.right) << "items follow one another";
    EXPECT_GT(file.right - file.left, 12) << "the text between its margins";
    // The text is drawn in the menu text colour inside each item, the ground elsewhere.
    const ui::testing::Image image = ui::testing::Snapshot(w.main);
    int inked = 0;
    for (int y = file.top; y < file.bottom; ++y) {
        for (int x = file.left; x < file.right; ++x) {
            // The comparison adds 0 or 1, so this counts the pixels that have exactly the menu
            // text colour.
            inked += image.At(x, y) == Pixel(COLOR_MENUTEXT);
        }
    }
    EXPECT_GT(inked, 10);
    w.ExpectLook(0, Look::Flat);

    RECT client{};
    GetClientRect(w.main, &client);
    // A client rectangle starts at (0, 0), so its bottom is the client height. It is kept to
    // compare with the height without the bar and with the bar put back.
    const LONG withBar = client.bottom;
    // The step is only queued here. The RunFor that follows carries it out before the client area
    // is read again.
    desktop.Script().Step([&] { EXPECT_TRUE(SetMenu(w.main, nullptr)); });
    ASSERT_TRUE(desktop.RunFor(50ms));
    GetClientRect(w.main, &client);
    EXPECT_EQ(client.bottom, withBar + GetSystemMetrics(SM_CYMENU))
        << "the bar's room goes to the client area";
    EXPECT_FALSE(GetMenu(w.main));
    EXPECT_TRUE(IsMenu(w.bar)) << "the caller owns the menu it took away";
    desktop.Script().Step([&] {
        // The two refused calls come after the accepted one, so the checks at the end also show
        // that a refusal leaves the bar in place.
        EXPECT_TRUE(SetMenu(w.main, w.bar));
        HWND child = MakeWindow(nullptr, WS_CHILD, w.main);
        EXPECT_FALSE(SetMenu(child, w.bar)) << "a child has no menu bar";
        EXPECT_FALSE(SetMenu(w.main, reinterpret_cast<HMENU>(0x1234))) << "not a menu";
    });
    ASSERT_TRUE(desktop.RunFor(50ms));
    GetClientRect(w.main, &client);
    EXPECT_EQ(client.bottom, withBar);
    EXPECT_EQ(GetMenu(w.main), w.bar);
    ASSERT_TRUE(desktop.QuitAll());
}

TEST(MenuBar, TheKeyboardWalksTheBarWithHotAndPushedItems) {
    ui::testing::Desktop desktop;
    BarWindow w;
    w.Start(desktop);
    ASSERT_TRUE(desktop.RunFor(50ms));
    struct Step {
        const char* what;
        std::vector<UINT> keys;
        std::vector<std::pair<int, Look>> looks;
        bool popupShown;
        std::vector<std::string> log;
    };
    // The steps form one session, each starting from the state the one before it left: Down opens
    // View only because Right made it hot, and the first Escape leaves File hot for the second to
    // end the mode. Their order can't be changed freely.
    const Step steps[] = {
        {"Alt alone: the first item hot",
         {VK_MENU},
         {{0, Look::Hot}, {1, Look::Flat}},
         false,
         {"initmenu bar", "select 0 0090 bar"}},
        {"Right: the next one", {VK_RIGHT}, {{0, Look::Flat}, {1, Look::Hot}}, false, {"select 1 0090 bar"}},
        {"Down: its popup opens with its first item",
         {VK_DOWN},
         {{1, Look::Pushed}},
         true,
         {"select 1 0090 bar", "init 1", "select 200 0080 popup"}},
        {"Left: the previous item's popup instead",
         {VK_LEFT},
         {{0, Look::Pushed}, {1, Look::Flat}},
         true,
         {"select 0 0090 bar", "init 0", "select 100 0080 popup"}},
        {"Escape: back to the bar", {VK_ESCAPE}, {{0, Look::Hot}}, false, {}},
        {"Escape again: the menu mode ends", {VK_ESCAPE}, {{0, Look::Flat}}, false, {"select 0 FFFF none"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Drops what the previous step or the start left, so the comparison below sees this step's
        // messages alone.
        w.Take();
        for (UINT key : s.keys) {
            Input::Key(w.main, key);
        }
        ASSERT_TRUE(desktop.RunFor(50ms));
        for (const auto& [index, look] : s.looks) {
            w.ExpectLook(index, look);
        }
        // "#32768" is the window class of menus, so finding such a window means that a popup is
        // open.
        EXPECT_EQ(FindWindowA("#32768", nullptr) != nullptr, s.popupShown);
        std::vector<std::string> log = w.Take();
        std::erase(log, "uninit");
        EXPECT_EQ(log, s.log);
    }
    ASSERT_TRUE(desktop.QuitAll());
}

TEST(MenuBar, MnemonicsTheWindowMenuAndAltF4ReachTheirCommands) {
    ui::testing::Desktop desktop;
    BarWindow w;
    w.Start(desktop);
    ASSERT_TRUE(desktop.RunFor(50ms));
    struct Case {
        const char* what;
        std::vector<std::pair<UINT, bool>> keys;  // key, down
        std::string last;                         // the last entry of the log
    };
    // The letters are pressed while Alt is still down, as a mnemonic on the bar needs. F10 makes
    // item 0 hot, so two Rights lead to item 2, Go, and Return runs its command 300.
    const Case cases[] = {
        {"Alt+F opens File, Return chooses its first item",
         {{VK_MENU, true},
          {'F', true},
          {'F', false},
          {VK_MENU, false},
          {VK_RETURN, true},
          {VK_RETURN, false}},
         "command 100"},
        {"Alt+G chooses the command on the bar",
         {{VK_MENU, true}, {'G', true}, {'G', false}, {VK_MENU, false}},
         "command 300"},
        {"F10, Right, Right, Return: the command too",
         {{VK_F10, true}, {VK_F10, false}, {VK_RIGHT, true}, {VK_RIGHT, true}, {VK_RETURN, true}},
         "command 300"},
        {"Alt+Space opens the window menu, C chooses Close",
         {{VK_MENU, true}, {VK_SPACE, true}, {VK_SPACE, false}, {VK_MENU, false}, {'C', true}, {'C', false}},
         "close"},
        {"Alt+F4 closes", {{VK_MENU, true}, {VK_F4, true}, {VK_F4, false}, {VK_MENU, false}}, "close"},
        {"Alt+Q matches no item: nothing opens",
         {{VK_MENU, true}, {'Q', true}, {'Q', false}, {VK_MENU, false}},
         ""},
    };
    // The cases share one window, so each must leave it open and without a menu. That works for
    // the two closing cases because the handler swallows SC_CLOSE.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.Take();
        for (const auto& [key, down] : c.keys) {
            down ? Input::KeyDown(w.main, key) : Input::KeyUp(w.main, key);
        }
        ASSERT_TRUE(desktop.RunFor(80ms));
        const std::vector<std::string> log = w.Take();
        EXPECT_EQ(log.empty() ? "" : log.back(), c.last);
        EXPECT_FALSE(FindWindowA("#32768", nullptr)) << "every menu closed";
        // Only the last entry was compared above. The opening of the window menu lies earlier in
        // the log and has to be searched for.
        if (std::string(c.what).starts_with("Alt+Space")) {
            EXPECT_NE(std::find(log.begin(), log.end(), "init 0 system"), log.end());
        }
    }
    ASSERT_TRUE(desktop.QuitAll());
}

TEST(MenuBar, TheMouseOpensSwitchesAndClosesPopupsAndChoosesACommandOnTheBar) {
    ui::testing::Desktop desktop;
    BarWindow w;
    w.Start(desktop);
    ASSERT_TRUE(desktop.RunFor(50ms));
    const POINT file = w.Middle(0);
    const POINT view = w.Middle(1);
    const POINT go = w.Middle(2);
    ASSERT_LT(file.y, 0) << "the bar lies above the client area";

    Input::Click(w.main, file.x, file.y);
    ASSERT_TRUE(desktop.RunFor(50ms));
    w.ExpectLook(0, Look::Pushed);
    EXPECT_TRUE(FindWindowA("#32768", nullptr)) << "the popup stays open after the release";
    // Drops the entries of the opening click, so that only what the move causes is compared.
    w.Take();
    Input::Move(w.main, view.x, view.y);
    ASSERT_TRUE(desktop.RunFor(50ms));
    w.ExpectLook(0, Look::Flat);
    w.ExpectLook(1, Look::Pushed);
    std::vector<std::string> log = w.Take();
    std::erase(log, "uninit");
    // 8090 is MF_MOUSESELECT (8000) with MF_HILITE and MF_POPUP. When Down opens this popup in the
    // keyboard walk, "select 200 0080 popup" follows "init 1"; here nothing may follow.
    EXPECT_EQ(log, (std::vector<std::string>{"select 1 8090 bar", "init 1"}))
        << "no item highlighted by moving there";

    Input::Click(w.main, view.x, view.y);  // a press on the open item closes it
    ASSERT_TRUE(desktop.RunFor(50ms));
    EXPECT_FALSE(FindWindowA("#32768", nullptr));
    w.ExpectLook(1, Look::Flat);

    w.Take();
    // Press and release are sent apart, so the pushed look can be checked while the button is
    // down. The log covers both, and the command must be its last entry.
    Input::Press(w.main, go.x, go.y);
    ASSERT_TRUE(desktop.RunFor(50ms));
    w.ExpectLook(2, Look::Pushed);
    Input::Release(w.main, go.x, go.y);
    ASSERT_TRUE(desktop.RunFor(50ms));
    log = w.Take();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "command 300");
    w.ExpectLook(2, Look::Flat);
    ASSERT_TRUE(desktop.QuitAll());
}

}  // namespace
