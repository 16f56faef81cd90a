// Menus: items and states, templates, and tracking a popup menu steered by keys a timer posts to the
// "#32768" window, by clicks, and ended by destroying the menu; an owner-drawn item against a hand-made
// image.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/testing/desktop.h"
#include "platform/ui/testing/snapshot.h"
#include "platform/ui/tests/test_window.h"

namespace {

using namespace std::chrono_literals;
using ui::test::Handler;
using ui::test::MakeWindow;
using ui::test::RunMessageLoop;

// The ids differ across the menu and its submenu, because a search by command also looks into
// submenus and must find one item.
constexpr UINT kOpen = 100;
constexpr UINT kSave = 101;
constexpr UINT kDeep = 200;
constexpr UINT kDeeper = 201;
constexpr UINT kExit = 300;

// File: "Open", "Save" (grayed), separator, "More" -> {"Deep", "Deeper"}, "Exit".
HMENU FileMenu() {
    // The submenu is filled first and then hung into the menu by its handle. The positions the
    // tests use are Open 0, Save 1, the separator 2, More 3 and Exit 4.
    HMENU more = CreatePopupMenu();
    AppendMenuA(more, MF_STRING, kDeep, "Deep");
    // The tab divides the item's text from the shortcut shown beside it, and the ampersand marks
    // the mnemonic in the middle of the word.
    AppendMenuA(more, MF_STRING | MF_CHECKED, kDeeper, "Dee&per\tCtrl+P");
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, kOpen, "&Open");
    AppendMenuA(menu, MF_STRING | MF_GRAYED, kSave, "&Save");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(more), "&More");
    AppendMenuA(menu, MF_STRING, kExit, "E&xit");
    return menu;
}

TEST(Menus, ItemsStatesAndSearchesBySubmenu) {
    ui::testing::Desktop desktop;
    HMENU menu = FileMenu();
    ASSERT_TRUE(IsMenu(menu));
    EXPECT_EQ(GetMenuItemCount(menu), 5);
    EXPECT_EQ(GetMenuItemID(menu, 0), kOpen);
    EXPECT_EQ(GetMenuItemID(menu, 3), static_cast<UINT>(-1)) << "a popup has no id";
    HMENU more = GetSubMenu(menu, 3);
    ASSERT_TRUE(more);
    EXPECT_EQ(GetMenuState(menu, kSave, MF_BYCOMMAND), MF_GRAYED);
    EXPECT_EQ(GetMenuState(menu, kDeeper, MF_BYCOMMAND), MF_CHECKED) << "found in the submenu";
    // For a popup the high byte of the state is the number of items in its submenu: two items give
    // 0x200, together with MF_POPUP 0x210.
    EXPECT_EQ(GetMenuState(menu, 3, MF_BYPOSITION), MF_POPUP | (2u << 8));
    // CheckMenuItem and EnableMenuItem return the state from before the call, so the expected
    // values are the old ones. The states read after them show the change.
    EXPECT_EQ(CheckMenuItem(menu, kDeeper, MF_UNCHECKED), MF_CHECKED);
    EXPECT_EQ(EnableMenuItem(menu, kSave, MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(GetMenuState(menu, kSave, MF_BYCOMMAND), 0u);
    EXPECT_EQ(GetMenuState(menu, 999, MF_BYCOMMAND), static_cast<UINT>(-1));

    ASSERT_TRUE(SetMenuDefaultItem(menu, kExit, FALSE));
    // The default was set by id (FALSE) and is asked for by position (TRUE), so id 300 comes back
    // as 4.
    EXPECT_EQ(GetMenuDefaultItem(menu, TRUE, 0), 4u);
    // The braces set the structure's size, which the call needs, and zero the rest. The mask then
    // says which fields count, so this changes the item's data and leaves its text and state
    // alone.
    MENUITEMINFOA info{sizeof(MENUITEMINFOA)};
    info.fMask = MIIM_DATA;
    info.dwItemData = 0x1234;
    ASSERT_TRUE(SetMenuItemInfoA(menu, kOpen, FALSE, &info));
    // Text into a small buffer stops on a character boundary and is terminated.
    ASSERT_TRUE(ModifyMenuA(menu, kOpen, MF_BYCOMMAND | MF_STRING, kOpen, "Caf\xC3\xA9s"));
    char text[5];
    info = MENUITEMINFOA{sizeof(MENUITEMINFOA)};
    info.fMask = MIIM_STRING | MIIM_DATA;
    info.dwTypeData = text;
    info.cch = sizeof text;
    ASSERT_TRUE(GetMenuItemInfoA(menu, 0, TRUE, &info));
    EXPECT_STREQ(text, "Caf") << "the two-byte character does not fit whole";
    EXPECT_EQ(info.dwItemData, 0u) << "a modified item takes the data of its new description";
    // "E&xit" has five bytes, of which four fit before the terminator. The returned count leaves
    // the terminator out.
    EXPECT_EQ(GetMenuStringA(menu, kExit, text, sizeof text, MF_BYCOMMAND), 4);
    EXPECT_STREQ(text, "E&xi");

    // DeleteMenu destroys the submenu along with the item; RemoveMenu would only detach it and
    // leave its handle valid.
    ASSERT_TRUE(DeleteMenu(menu, 3, MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(more)) << "deleting a popup item destroys its submenu";
    ASSERT_TRUE(DestroyMenu(menu));
    EXPECT_FALSE(IsMenu(menu));
    EXPECT_FALSE(DestroyMenu(menu)) << "a stale handle is refused";
    EXPECT_EQ(GetMenuItemCount(menu), -1);
}

// Appends UTF-16 text and its terminator.
void PutText(std::vector<BYTE>& out, const char* text) {
    // Each byte becomes a 16-bit unit with a zero high byte, which is right for ASCII only: "&" is
    // written as 26 00. The end is tested after the write, so the terminator gets into the output
    // as well.
    for (const char* c = text;; ++c) {
        out.push_back(static_cast<BYTE>(*c));
        out.push_back(0);
        if (!*c) {
            break;
        }
    }
}

// Copies the value's bytes as they lie in memory and adds no padding, so a caller that needs
// alignment has to write the filler itself.
template <typename T>
void Put(std::vector<BYTE>& out, T value) {
    const auto* p = reinterpret_cast<const BYTE*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

TEST(Menus, LoadFromMenuAndMenuExTemplates) {
    ui::testing::Desktop desktop;
    std::vector<BYTE> plain;
    // The header is two zero words, the version and the offset to the first item. After it each
    // item is its flags, an id unless it is a popup, and its text.
    Put<WORD>(plain, 0);
    Put<WORD>(plain, 0);
    // MF_END marks the last item of its own level, here the bar. The items of the popup follow
    // directly and have an MF_END of their own.
    Put<WORD>(plain, MF_POPUP | MF_END);
    PutText(plain, "&File");
    Put<WORD>(plain, MF_CHECKED);
    Put<WORD>(plain, 11);
    PutText(plain, "One");
    // An item with no flags, no id and no text is how a plain template writes a separator.
    Put<WORD>(plain, 0);
    Put<WORD>(plain, 0);
    PutText(plain, "");
    Put<WORD>(plain, MF_END | MF_GRAYED);
    Put<WORD>(plain, 12);
    PutText(plain, "Two");
    HMENU bar = LoadMenuIndirectA(plain.data());
    ASSERT_TRUE(bar);
    ASSERT_EQ(GetMenuItemCount(bar), 1);
    HMENU file = GetSubMenu(bar, 0);
    ASSERT_EQ(GetMenuItemCount(file), 3);
    EXPECT_EQ(GetMenuState(file, 11, MF_BYCOMMAND), MF_CHECKED);
    EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION), MF_SEPARATOR);
    // MF_END only structures the template, so it must not turn up in the state of the loaded item.
    EXPECT_EQ(GetMenuState(file, 12, MF_BYCOMMAND), MF_GRAYED);
    DestroyMenu(bar);

    std::vector<BYTE> ex;
    // Version 1 marks the extended form. The offset of 4 is counted from behind itself and steps
    // over the help id to the first item.
    Put<WORD>(ex, 1);
    Put<WORD>(ex, 4);
    Put<DWORD>(ex, 0);  // help id
    Put<DWORD>(ex, MFT_STRING);
    Put<DWORD>(ex, 0);
    Put<DWORD>(ex, 0);
    Put<WORD>(ex, 0x01 | 0x80);  // a popup, the last item
    PutText(ex, "&View");
    // The header takes 8 bytes, the item's fixed part 14 and "&View" with its terminator 12, which
    // makes 34. One word of filler brings the next entry to 36.
    Put<WORD>(ex, 0);   // to a 4-byte boundary
    Put<DWORD>(ex, 0);  // help id
    Put<DWORD>(ex, MFT_RADIOCHECK);
    Put<DWORD>(ex, MFS_CHECKED | MFS_DEFAULT);
    // 70000 is above 65535, so an id cut to 16 bits on the way would come back as 4464.
    Put<DWORD>(ex, 70000);  // ids of MENUEX are 32 bits
    Put<WORD>(ex, 0x80);
    PutText(ex, "Big");
    bar = LoadMenuIndirectA(ex.data());
    ASSERT_TRUE(bar);
    HMENU view = GetSubMenu(bar, 0);
    ASSERT_EQ(GetMenuItemCount(view), 1);
    MENUITEMINFOA info{sizeof(MENUITEMINFOA)};
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE;
    ASSERT_TRUE(GetMenuItemInfoA(view, 0, TRUE, &info));
    EXPECT_EQ(info.wID, 70000u);
    EXPECT_EQ(info.fState, MFS_CHECKED | MFS_DEFAULT);
    EXPECT_EQ(info.fType, MFT_RADIOCHECK);
    DestroyMenu(bar);
}

// A program whose main window tracks `menu` at the first tick of its timer and posts one scripted key to
// the open menu window at each later tick; the owner's menu messages are logged.
struct Tracking {
    HMENU menu = nullptr;
    // With TPM_RETURNCMD the chosen id is the result of TrackPopupMenu. With 0 it arrives as
    // WM_COMMAND and is collected in `commands`.
    UINT flags = TPM_RETURNCMD;
    std::deque<std::function<void(HWND menuWindow)>> steps;
    std::vector<std::string> log;
    // Stays -1 until TrackPopupMenu returns. That is neither 0, a cancelled menu, nor one of the
    // ids, so a tracking that never ended is noticed.
    BOOL result = -1;
    HWND main = nullptr;
    int ticks = 0;
    std::vector<UINT> commands;
    std::function<void(HWND, const DRAWITEMSTRUCT&)> draw;
    UINT measureWidth = 40;
    UINT measureHeight = 20;

    Handler handler = [this](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        switch (msg) {
            case WM_TIMER:
                // TrackPopupMenu comes back only when the menu has closed, but its own loop
                // dispatches messages, so later ticks enter this handler while the first is still
                // inside the call. The counter must therefore go up before the call, or every tick
                // would try to open a menu.
                if (++ticks == 1) {
                    result = TrackPopupMenu(menu, flags, 50, 40, 0, hwnd, nullptr);
                    log.push_back("returned");
                } else if (!steps.empty()) {
                    // The step leaves the queue before it runs, so its turn is over whatever the
                    // call does.
                    auto step = steps.front();
                    steps.pop_front();
                    // The menu window is looked up anew at each step, since windows come and go as
                    // submenus open and close.
                    step(FindWindowA("#32768", nullptr));
                }
                return 0;
            case WM_ENTERMENULOOP:
                log.push_back("enter");
                return 0;
            case WM_EXITMENULOOP:
                log.push_back("exit");
                return 0;
            case WM_INITMENUPOPUP:
                log.push_back("init " + std::to_string(LOWORD(lParam)));
                return 0;
            case WM_UNINITMENUPOPUP:
                log.push_back("uninit");
                return 0;
            case WM_MENUSELECT: {
                char text[64];
                // More is logged with its position 3, because a popup has no id, while Exit is
                // logged with its id 300. "top" and "sub" tell the tracked menu from its submenu.
                std::snprintf(text, sizeof text, "select %u %04X %s", LOWORD(wParam), HIWORD(wParam),
                              lParam == 0                               ? "none"
                              : reinterpret_cast<HMENU>(lParam) == menu ? "top"
                                                                        : "sub");
                log.push_back(text);
                return 0;
            }
            case WM_COMMAND:
                commands.push_back(LOWORD(wParam));
                return 0;
            case WM_MEASUREITEM: {
                auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
                m->itemWidth = measureWidth;
                m->itemHeight = measureHeight;
                return TRUE;
            }
            case WM_DRAWITEM:
                if (draw) {
                    draw(hwnd, *reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
                }
                return TRUE;
            default:
                return std::nullopt;
        }
    };

    // The menu opens at about 50 ms and step n runs at about 50 + 50n ms, so six steps are through
    // at 350 ms, well inside the default second. A failed assertion here leaves this function
    // only, and the calling test goes on.
    void Run(ui::testing::Desktop& desktop, std::chrono::milliseconds time = 1000ms) {
        desktop.StartProgram("viewer", [this] {
            main = MakeWindow(&handler, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
            SetTimer(main, 1, 50, nullptr);
            return RunMessageLoop();
        });
        ASSERT_TRUE(desktop.RunFor(time));
    }
};

// The key is posted, not sent, so the menu's own loop takes it from the queue after the timer's
// handler has returned.
std::function<void(HWND)> Key(WPARAM key) {
    return [key](HWND window) { PostMessageA(window, WM_KEYDOWN, key, 0); };
}

TEST(MenuTracking, PostedKeysSteerTheMenuWithItsSelectSequence) {
    ui::testing::Desktop desktop;
    Tracking t;
    t.menu = FileMenu();
    // The three Downs reach Open, Save and More, Right opens the submenu on Deep, Down goes to
    // Deeper, and Return chooses it, 201.
    t.steps = {Key(VK_DOWN), Key(VK_DOWN), Key(VK_DOWN), Key(VK_RIGHT), Key(VK_DOWN), Key(VK_RETURN)};
    t.Run(desktop);
    EXPECT_EQ(t.result, static_cast<BOOL>(kDeeper));
    // The flags add up: 80 is MF_HILITE, 81 has MF_GRAYED with it, 88 has MF_CHECKED and 90 has
    // MF_POPUP. The two "uninit" entries are the submenu and the menu closing.
    EXPECT_EQ(t.log,
              (std::vector<std::string>{"enter", "init 0",
                                        "select 100 0080 top",  // Open
                                        "select 101 0081 top",  // Save, grayed: highlighted all the same
                                        "select 3 0090 top",    // More (a popup: its position), the
                                        "init 3",               // separator skipped
                                        "select 200 0080 sub",  // Deep
                                        "select 201 0088 sub",  // Deeper, checked
                                        "uninit", "uninit", "select 0 FFFF none", "exit", "returned"}));
    EXPECT_TRUE(IsMenu(t.menu)) << "the menu stays valid after closing";
    EXPECT_FALSE(FindWindowA("#32768", nullptr));
    EXPECT_TRUE(t.commands.empty()) << "with TPM_RETURNCMD nothing is posted";
    ASSERT_TRUE(desktop.QuitAll());
    // Tracking doesn't use the menu up, so the test destroys it, after the program that showed it
    // has ended.
    DestroyMenu(t.menu);
}

TEST(MenuTracking, EscapeClosesALevelThenCancels) {
    ui::testing::Desktop desktop;
    Tracking t;
    t.menu = FileMenu();
    t.flags = 0;
    // The Ups go to Exit and then to More, and Right opens the submenu. The first Escape closes
    // that level, the second ends the tracking.
    t.steps = {Key(VK_UP), Key(VK_UP), Key(VK_RIGHT), Key(VK_ESCAPE), Key(VK_ESCAPE)};
    t.Run(desktop);
    // Without TPM_RETURNCMD the result only says that the tracking worked, so a cancelled menu
    // gives TRUE as well. That nothing was chosen shows in the empty `commands`.
    EXPECT_EQ(t.result, TRUE);
    EXPECT_TRUE(t.commands.empty());
    ASSERT_GE(t.log.size(), 4u);
    // Entries 0 and 1 are "enter" and "init 0", so the first highlight is entry 2.
    EXPECT_EQ(t.log[2], "select 300 0080 top") << "up from nothing goes to the last item";
    ASSERT_TRUE(desktop.QuitAll());
    DestroyMenu(t.menu);
}

TEST(MenuTracking, AClickChoosesAndTheCommandIsPosted) {
    ui::testing::Desktop desktop;
    Tracking t;
    t.menu = FileMenu();
    t.flags = 0;
    RECT open{};
    RECT screen{};
    t.steps = {[&](HWND window) {
        // The rectangles are taken inside the step because a popup's items have a place on the
        // screen only while it is open. Position 4 is Exit.
        ASSERT_TRUE(GetMenuItemRect(t.main, t.menu, 4, &open));
        GetWindowRect(window, &screen);
        // The rectangle is in screen coordinates, but a mouse message carries coordinates of the
        // window it goes to, so the menu window's corner is subtracted.
        const int x = (open.left + open.right) / 2 - screen.left;
        const int y = (open.top + open.bottom) / 2 - screen.top;
        // The move highlights the item, which is logged with 8080, MF_MOUSESELECT and MF_HILITE.
        // The release alone then chooses it, with no press before it.
        PostMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        PostMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    }};
    t.Run(desktop);
    EXPECT_EQ(t.commands, std::vector<UINT>{kExit});
    EXPECT_EQ(t.log[2], "select 300 8080 top") << "highlighted by the mouse";
    EXPECT_GT(open.left, screen.left);
    EXPECT_GE(open.top, screen.top + 3);
    RECT after{};
    EXPECT_FALSE(GetMenuItemRect(t.main, t.menu, 4, &after)) << "no rectangle once closed";
    ASSERT_TRUE(desktop.QuitAll());
    DestroyMenu(t.menu);
}

TEST(MenuTracking, AMenuDestroyedWhileTrackedEndsAsCancelled) {
    ui::testing::Desktop desktop;
    Tracking t;
    t.menu = FileMenu();
    // The Return comes after the menu is gone and must choose nothing, so the result stays 0.
    t.steps = {Key(VK_DOWN), [&](HWND) { EXPECT_TRUE(DestroyMenu(t.menu)); }, Key(VK_RETURN)};
    t.Run(desktop);
    EXPECT_EQ(t.result, 0);
    ASSERT_GE(t.log.size(), 3u);
    // Counted from the end, the log closes with "select 0 FFFF none", "exit" and "returned", so
    // this entry is the third from last however many came before.
    EXPECT_EQ(t.log[t.log.size() - 3], "select 0 FFFF none");
    EXPECT_FALSE(FindWindowA("#32768", nullptr));
    ASSERT_TRUE(desktop.QuitAll());
}

TEST(MenuTracking, AnOwnerDrawnItemIsMeasuredAndDrawnByTheOwner) {
    ui::testing::Desktop desktop;
    Tracking t;
    t.menu = CreatePopupMenu();
    // For an owner-drawn item the last argument is not text but a value, handed back as itemData
    // in the drawing message. It need not point to anything.
    AppendMenuA(t.menu, MF_OWNERDRAW | MF_CHECKED, 7, reinterpret_cast<LPCSTR>(0xABCD));
    std::vector<UINT> states;
    t.draw = [&](HWND, const DRAWITEMSTRUCT& d) {
        EXPECT_EQ(d.CtlType, ODT_MENU);
        EXPECT_EQ(d.itemID, 7u);
        EXPECT_EQ(d.itemData, 0xABCDu);
        // For a menu, hwndItem holds the menu's handle, not a window's.
        EXPECT_EQ(d.hwndItem, reinterpret_cast<HWND>(t.menu));
        states.push_back(d.itemState);
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(d.hDC, &d.rcItem, blue);
        FrameRect(d.hDC, &d.rcItem, red);
        DeleteObject(blue);
        DeleteObject(red);
    };
    ui::testing::Image shot;
    RECT item{};
    // The Down posted one tick earlier has selected the item. UpdateWindow makes any pending
    // painting happen now, so the snapshot shows the drawn item. The rectangle is read before
    // Escape closes the menu and takes it away.
    t.steps = {Key(VK_DOWN), [&](HWND window) {
                   UpdateWindow(window);
                   shot = ui::testing::Snapshot(window);
                   GetMenuItemRect(t.main, t.menu, 0, &item);
                   PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
               }};
    t.Run(desktop);
    // The item: 40 wide from its owner, plus the check-mark column less one; the menu's 3-pixel border.
    const int width = 40 + 13 - 1;
    // The border adds three pixels on each side: 52 + 6 = 58 wide and 20 + 6 = 26 high.
    ASSERT_EQ(shot.width, width + 6);
    ASSERT_EQ(shot.height, 20 + 6);
    EXPECT_EQ(item.right - item.left, width);
    int wrong = 0;
    for (int y = 3; y < 23; ++y) {
        for (int x = 3; x < 3 + width; ++x) {
            // The item covers columns 3 to 54 and rows 3 to 22. Its outermost ring must be the red
            // of FrameRect, everything inside it the blue of FillRect.
            const bool edge = x == 3 || x == 2 + width || y == 3 || y == 22;
            wrong += shot.At(x, y) != (edge ? 0xFF0000u : 0x0000FFu);
        }
    }
    EXPECT_EQ(wrong, 0);
    for (int x = 0; x < shot.width; ++x) {
        EXPECT_NE(shot.At(x, 1), 0x0000FFu) << "the border is the menu's, not the item's";
    }
    ASSERT_GE(states.size(), 2u);
    // The first drawing comes with the opening, before anything is selected, and the last follows
    // the Down. How many lie between them is left open.
    EXPECT_EQ(states.front(), static_cast<UINT>(ODS_CHECKED));
    EXPECT_EQ(states.back(), static_cast<UINT>(ODS_CHECKED | ODS_SELECTED));
    ASSERT_TRUE(desktop.QuitAll());
    DestroyMenu(t.menu);
}

TEST(MenuTracking, AScriptChoosesKeysAndCancelsAsAUser) {
    struct Case {
        const char* what;
        std::function<void(ui::testing::Script&)> script;
        BOOL result;
    };
    const Case cases[] = {
        {"an item in a cascade, past a grayed item and a separator",
         [](ui::testing::Script& s) { s.OnMenu().Choose(kDeeper); }, static_cast<BOOL>(kDeeper)},
        {"an item of the first level", [](ui::testing::Script& s) { s.OnMenu().Choose(kExit); },
         static_cast<BOOL>(kExit)},
        {"keys",
         [](ui::testing::Script& s) {
             s.OnMenu().Keys({VK_DOWN, VK_RETURN}).After(200ms);
         },
         static_cast<BOOL>(kOpen)},
        {"cancelled", [](ui::testing::Script& s) { s.OnMenu().Cancel(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::testing::Desktop desktop;
        // The script is handed over before the program starts, and `steps` stays empty, so the
        // later ticks do nothing and the script alone steers the menu.
        c.script(desktop.Script());
        Tracking t;
        t.menu = FileMenu();
        t.Run(desktop);
        EXPECT_EQ(t.result, c.result);
        EXPECT_FALSE(FindWindowA("#32768", nullptr));
        ASSERT_TRUE(desktop.QuitAll());
        DestroyMenu(t.menu);
    }
}

}  // namespace
