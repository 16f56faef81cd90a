// The tooltip control in the box font (default GUI font: 11 pixels high, 6 wide per character), inside a
// one-pixel frame and two pixels of padding: tracked tips, text callbacks, delays, sizes and bounded copies.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/testing/desktop.h"
#include "platform/ui/testing/input.h"
#include "platform/ui/testing/snapshot.h"
#include "platform/ui/tests/test_window.h"

namespace {

using namespace std::chrono_literals;
using ui::test::Handler;
using ui::testing::Input;

// Runs tooltips inside a simulated desktop and checks when they show, where, how large and with
// which text. TipProgram starts a program with an owner window and a tip, and the test hands it
// work as numbered steps posted to the owner, while a handler records the tip's notifications.
// Time moves on through RunFor, so a check follows a RunFor long enough for the message or delay
// it is about. Expected sizes are worked out from the fixed font plus this margin of 1 + 2 = 3
// pixels on each side. The last test does the same for the tips a list view shows for its items.
constexpr int kFrame = 3;  // frame and padding on each side

// A program with an owner window whose steps run on its own thread when the test posts WM_APP + step.
struct TipProgram {
    ui::testing::Desktop desktop;
    HWND owner = nullptr;
    HWND tip = nullptr;
    // Filled by the tests, in most cases after Start; the handler compares with the current size
    // on each message, so later additions are found.
    std::vector<std::function<void()>> steps;
    std::vector<std::string> notes;
    std::string callbackText;
    // Captures `this`, and the owner window keeps a pointer to the handler, so a TipProgram must
    // stay where it was created while the program runs.
    Handler handler = [this](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        // With no steps the range is empty and the message goes to the default procedure, as does
        // one whose index is past the end.
        if (msg >= WM_APP && msg < WM_APP + steps.size()) {
            steps[msg - WM_APP]();
            return 0;
        }
        if (msg == WM_NOTIFY) {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header->code == TTN_GETDISPINFOA) {
                // The notification's header is the first member of the larger structure, so one
                // lParam serves as both once the code is known.
                auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
                // Bounded by the structure's own buffer: a longer text is cut and still ends in a
                // zero.
                snprintf(info->szText, sizeof info->szText, "%s", callbackText.c_str());
                notes.push_back("asked");
            } else if (header->code == TTN_SHOW) {
                notes.push_back("show");
            } else if (header->code == TTN_POP) {
                notes.push_back("pop");
            }
        }
        // Notifications are noted but not answered, so the default result applies and a shown tip
        // keeps the place the control chose.
        return std::nullopt;
    };

    void Start(const std::function<void()>& setup) {
        // The setup function is copied into the program, which does not depend on the caller's
        // temporary. Windows are created on the program's thread because that thread's message
        // loop has to serve them.
        desktop.StartProgram("viewer", [this, setup] {
            owner = ui::test::MakeWindow(&handler, WS_POPUP | WS_VISIBLE, nullptr, "", {100, 100, 300, 200});
            tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOPREFIX, 0, 0, 0,
                                  0, owner, nullptr, nullptr, nullptr);
            setup();
            return ui::test::RunMessageLoop();
        });
        // Gives the program time to create its windows and run the setup; `owner` and `tip` are
        // usable by the test from here on.
        ASSERT_TRUE(desktop.RunFor(10ms));
    }
    // The step must already be in `steps`. It is posted, not sent, so it runs inside the program's
    // loop, and RunFor lets it finish before the caller checks the outcome.
    void Step(std::size_t index) {
        ASSERT_TRUE(PostMessageA(owner, WM_APP + static_cast<UINT>(index), 0, 0));
        ASSERT_TRUE(desktop.RunFor(10ms));
    }
    RECT TipRect() const {
        RECT r{};
        GetWindowRect(tip, &r);
        return r;
    }
    TTTOOLINFOA Tool(UINT flags, LPSTR text, RECT rect = {}) const {
        TTTOOLINFOA ti{};
        ti.cbSize = sizeof ti;
        ti.uFlags = flags;
        ti.hwnd = owner;
        // With TTF_IDISHWND the tool is a whole window and its handle is the id; otherwise it is
        // an area of the owner, given by `rect`, under a number of its own.
        ti.uId = (flags & TTF_IDISHWND) ? reinterpret_cast<UINT_PTR>(owner) : 5;
        ti.rect = rect;
        // Holds the pointer and not a copy, so the caller's text must live until the structure has
        // been sent.
        ti.lpszText = text;
        return ti;
    }
};

// RECT has no comparison of its own; as text the rectangles compare with EXPECT_EQ, and a failure
// prints both in readable form.
std::string Str(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) +
           "," + std::to_string(r.bottom) + ")";
}

TEST(Tooltip, TrackedTipShowsAtItsPositionSizedByTextTitleAndWidth) {
    TipProgram p;
    char empty[] = "";
    char channel[] = "Channel";
    TTTOOLINFOA tool;
    // TTF_ABSOLUTE puts the tip exactly at the tracked point, which is why the expected corners
    // below equal the TTM_TRACKPOSITION values.
    p.Start([&] { tool = p.Tool(TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE | TTF_TRANSPARENT, empty); });
    struct Case {
        const char* what;
        std::function<void()> step;
        bool visible;
        RECT rect;  // when visible
    };
    const int line = 11;
    // The cases build on each other: each starts from the text, position, title and width its
    // predecessors left, so their order matters.
    const std::vector<Case> cases = {
        {"an empty text shows nothing",
         [&] {
             EXPECT_TRUE(SendMessageA(p.tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)));
             SendMessageA(p.tip, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 200));
             // Tracking is switched on while the text is still empty. The next case just supplies
             // a text, and that alone must bring the tip up.
             SendMessageA(p.tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
         },
         false,
         {}},
        {"a text shows it at the tracked point",
         [&] {
             tool.lpszText = channel;
             SendMessageA(p.tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
         },
         true,
         {300, 200, 300 + 7 * 6 + 2 * kFrame, 200 + line + 2 * kFrame}},
        {"it follows the position",
         [&] { SendMessageA(p.tip, TTM_TRACKPOSITION, 0, MAKELPARAM(20, 30)); },
         true,
         {20, 30, 20 + 42 + 2 * kFrame, 30 + line + 2 * kFrame}},
        {"a title with an icon adds a line above",
         [&] { SendMessageA(p.tip, TTM_SETTITLEA, TTI_INFO, reinterpret_cast<LPARAM>("Tip")); },
         true,
         {20, 30, 20 + 42 + 2 * kFrame, 30 + 16 + 2 + line + 2 * kFrame}},
        {"an empty title adds nothing; a maximum width wraps",
         [&] {
             SendMessageA(p.tip, TTM_SETTITLEA, TTI_INFO, reinterpret_cast<LPARAM>(""));
             // Thirty pixels hold five characters of 6. The nine of "aaaa bbbb" need 54, so they
             // break at the space into two lines, and the wrapped tip takes the full 30.
             SendMessageA(p.tip, TTM_SETMAXTIPWIDTH, 0, 30);
             // The buffer ends with this step and the tip is checked afterwards, so what it shows
             // must come from a copy the control made.
             char words[] = "aaaa bbbb";
             tool.lpszText = words;
             SendMessageA(p.tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
         },
         true,
         {20, 30, 20 + 30 + 2 * kFrame, 30 + 2 * line + 2 * kFrame}},
        {"a text that fits keeps its own width",
         [&] {
             char word[] = "ab";
             tool.lpszText = word;
             SendMessageA(p.tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
         },
         true,
         {20, 30, 20 + 12 + 2 * kFrame, 30 + line + 2 * kFrame}},
        {"deactivating hides it",
         [&] { SendMessageA(p.tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool)); },
         false,
         {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Added once the program is running, but before the first Step posts a message that refers
        // to them.
        p.steps.push_back(cases[i].step);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        p.Step(i);
        // IsWindowVisible returns a BOOL, which may be a nonzero value other than 1, so it is
        // turned into a bool before comparing.
        EXPECT_EQ(IsWindowVisible(p.tip) != FALSE, cases[i].visible) << cases[i].what;
        if (cases[i].visible) {
            EXPECT_EQ(Str(p.TipRect()), Str(cases[i].rect)) << cases[i].what;
            // The classic look: a frame in the text colour, the info background, box glyphs from the padding.
            const ui::testing::Image image = ui::testing::Snapshot(p.tip);
            // A wrong width ends the test here, before the pixel probes below are placed relative
            // to it.
            ASSERT_EQ(image.width, cases[i].rect.right - cases[i].rect.left);
            const std::uint32_t ink = GetSysColor(COLOR_INFOTEXT);
            const std::uint32_t paper = GetSysColor(COLOR_INFOBK);
            // Puts red in the high byte, the order in which the image stores its pixels.
            auto rgb = [](COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); };
            EXPECT_EQ(image.At(0, 0), rgb(ink)) << cases[i].what;
            EXPECT_EQ(image.At(1, 1), rgb(paper)) << cases[i].what;
            EXPECT_EQ(image.At(image.width - 2, 1), rgb(paper)) << cases[i].what;
            // The third row from the bottom of the last text line, in the second column of its
            // first glyph. Measuring from the bottom keeps it on text when a title or a second
            // line makes the tip taller: at a height of 17 it is row 17 - 3 - 3 = 11.
            EXPECT_EQ(image.At(kFrame + 1, image.height - kFrame - 3), rgb(ink)) << cases[i].what;
        }
    }
    // One pair for all the steps: changing the text, position, title or width of a visible tip
    // must not announce it again, and the empty text at the start announces nothing.
    EXPECT_EQ(p.notes, (std::vector<std::string>{"show", "pop"}));
    ASSERT_TRUE(p.desktop.QuitAll());
}

TEST(Tooltip, ATrackedTipThatIsNotAbsoluteStaysOnTheScreen) {
    TipProgram p;
    char text[] = "Edge";
    TTTOOLINFOA tool;
    p.Start([&] {
        tool = p.Tool(TTF_IDISHWND | TTF_TRACK, text);
        SendMessageA(p.tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
        // The tip is 4 * 6 + 6 = 30 wide and 17 high, so from (1020, 760) it would pass the edges
        // of the 1024 x 768 screen. It must be moved back to (994, 751).
        SendMessageA(p.tip, TTM_TRACKPOSITION, 0, MAKELPARAM(1020, 760));
        SendMessageA(p.tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
    });
    const int w = 4 * 6 + 2 * kFrame;
    const int h = 11 + 2 * kFrame;
    EXPECT_EQ(Str(p.TipRect()), Str(RECT{1024 - w, 768 - h, 1024, 768}));
    ASSERT_TRUE(p.desktop.QuitAll());
}

TEST(Tooltip, RestingOnAToolAsksForItsTextAfterTheDelayAndPopsLater) {
    TipProgram p;
    p.callbackText = "Hello";
    p.Start([&] {
        // TTF_SUBCLASS lets the control watch the owner's mouse messages itself, so the test just
        // moves the mouse. The callback text makes it ask the owner with TTN_GETDISPINFO, which is
        // noted as "asked".
        TTTOOLINFOA tool = p.Tool(TTF_SUBCLASS, LPSTR_TEXTCALLBACKA, {0, 0, 50, 50});
        SendMessageA(p.tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
        SendMessageA(p.tip, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(200, 0));
        SendMessageA(p.tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(1000, 0));
    });
    ASSERT_TRUE(Input::Move(p.owner, 10, 10));
    // Looks at 150 ms and then at 250 ms, on either side of the 200 ms initial delay.
    ASSERT_TRUE(p.desktop.RunFor(150ms));
    EXPECT_FALSE(IsWindowVisible(p.tip)) << "not before the initial delay";
    ASSERT_TRUE(p.desktop.RunFor(100ms));
    EXPECT_TRUE(IsWindowVisible(p.tip));
    // Below the cursor: the owner's client (10, 10) is (110, 110) on the screen.
    EXPECT_EQ(Str(p.TipRect()), Str(RECT{110, 130, 110 + 30 + 2 * kFrame, 130 + 11 + 2 * kFrame}));
    // The tip came up about 200 ms after the move and lasts 1000 ms, so by now, at 1250 ms, it
    // must be gone.
    ASSERT_TRUE(p.desktop.RunFor(1000ms));
    EXPECT_FALSE(IsWindowVisible(p.tip)) << "popped after the auto-pop delay";

    // Off the tool's rectangle no tip comes; back on it, one comes again; leaving the tool hides it.
    ASSERT_TRUE(Input::Move(p.owner, 60, 10));
    ASSERT_TRUE(p.desktop.RunFor(300ms));
    EXPECT_FALSE(IsWindowVisible(p.tip));
    ASSERT_TRUE(Input::Move(p.owner, 20, 20));
    ASSERT_TRUE(p.desktop.RunFor(300ms));
    EXPECT_TRUE(IsWindowVisible(p.tip));
    ASSERT_TRUE(Input::Move(p.owner, 120, 20));
    // Leaving hides the tip at once: 10 ms is far below either delay.
    ASSERT_TRUE(p.desktop.RunFor(10ms));
    EXPECT_FALSE(IsWindowVisible(p.tip));
    // Two full rounds: the text is asked for again each time the tip comes up, and both the
    // timeout and leaving the tool count as a pop. The move off the tool while the tip was hidden
    // adds nothing.
    EXPECT_EQ(p.notes, (std::vector<std::string>{"asked", "show", "pop", "asked", "show", "pop"}));
    ASSERT_TRUE(p.desktop.QuitAll());
}

TEST(Tooltip, TextCopiesStopOnACharacterBoundaryAndBadToolsAreRefused) {
    TipProgram p;
    p.Start([] {});
    // The literal is split because a hex escape takes all the hex digits that follow, and the "e"
    // would become part of \x9F. In UTF-8 the text is seven bytes, with two for each of its
    // non-ASCII characters.
    char text[] =
        "Gr\xC3\xB6\xC3\x9F"
        "e";
    p.steps.push_back([&] {
        TTTOOLINFOA tool = p.Tool(TTF_IDISHWND, text);
        TTTOOLINFOA bad = tool;
        // Too small for the structure, so the control must refuse it without reading the other
        // fields.
        bad.cbSize = 8;
        EXPECT_FALSE(SendMessageA(p.tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&bad)));
        EXPECT_FALSE(SendMessageA(p.tip, TTM_ADDTOOLA, 0, 0));
        EXPECT_TRUE(SendMessageA(p.tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)));
        // A count of one shows that the two refused calls left no tool behind.
        EXPECT_EQ(SendMessageA(p.tip, TTM_GETTOOLCOUNT, 0, 0), 1);
        struct Case {
            WPARAM size;
            std::string expected;
        };
        // The size includes the closing zero. Four leaves three bytes, which would split the
        // two-byte character after "Gr", so that character is dropped whole; five leaves four
        // bytes and it fits. Zero sets no limit, and the full text with its zero takes 8 of the
        // buffer's 16 bytes.
        for (const Case& c : {Case{4, "Gr"}, Case{5, "Gr\xC3\xB6"}, Case{0, text}}) {
            char buffer[16];
            // Filled with a letter so that a leftover zero cannot pass for the end of the string
            // the control has to write.
            memset(buffer, 'x', sizeof buffer);
            TTTOOLINFOA get = p.Tool(TTF_IDISHWND, buffer);
            SendMessageA(p.tip, TTM_GETTEXTA, c.size, reinterpret_cast<LPARAM>(&get));
            EXPECT_EQ(std::string(buffer), c.expected) << "buffer of " << c.size;
        }
        // A tool is found by its window and id, so it can be deleted without a text.
        TTTOOLINFOA gone = p.Tool(TTF_IDISHWND, nullptr);
        SendMessageA(p.tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&gone));
        EXPECT_EQ(SendMessageA(p.tip, TTM_GETTOOLCOUNT, 0, 0), 0);
    });
    p.Step(0);
    ASSERT_TRUE(p.desktop.QuitAll());
}

}  // namespace

namespace infotips {

using namespace std::chrono_literals;
using ui::test::Handler;
using ui::testing::Input;

// The list asks its parent for the text of the item under a resting cursor. `asked` records the
// rows in order, which shows both that a request was made and that it was not repeated.
TEST(ListViewInfoTips, RestingOnAnItemShowsTheTextTheParentGives) {
    ui::testing::Desktop desktop;
    std::vector<int> asked;
    Handler parent = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == LVN_GETINFOTIPA) {
            auto* tip = reinterpret_cast<NMLVGETINFOTIPA*>(lParam);
            asked.push_back(tip->iItem);
            EXPECT_EQ(tip->dwFlags, LVGIT_UNFOLDED);
            // Row 1 has no tip; the others name their item data.
            const std::string text = tip->iItem == 1 ? "" : "job " + std::to_string(tip->lParam);
            // The buffer belongs to the list, and cchTextMax is its capacity with the closing
            // zero, so a longer text would be cut there.
            std::snprintf(tip->pszText, static_cast<std::size_t>(tip->cchTextMax), "%s", text.c_str());
            return 0;
        }
        return std::nullopt;
    };
    HWND list = nullptr;
    desktop.StartProgram("manager", [&] {
        HWND top = ui::test::MakeWindow(&parent, WS_POPUP | WS_VISIBLE, nullptr, "", {0, 0, 300, 200});
        list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 300, 200, top,
                               reinterpret_cast<HMENU>(1002), nullptr, nullptr);
        // The first value is the mask of styles to change and the second their new state, so other
        // extended styles keep theirs.
        SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_INFOTIP, LVS_EX_INFOTIP);
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = 200;
        column.pszText = const_cast<LPSTR>("File");
        SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
        for (int i = 0; i < 3; ++i) {
            LVITEMA item{};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            item.iItem = i;
            item.pszText = const_cast<LPSTR>("clip.mpg");
            // Numbers the items from 100, so that "job 102" can come from the item's data and not
            // from its row index.
            item.lParam = 100 + i;
            SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        }
        return ui::test::RunMessageLoop();
    });
    ASSERT_TRUE(desktop.RunFor(10ms));
    // LVM_GETITEMRECT reads which part is wanted from `left` and then overwrites the whole
    // rectangle with the answer.
    RECT row0{LVIR_BOUNDS, 0, 0, 0};
    ASSERT_TRUE(SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row0)));
    const int h = row0.bottom - row0.top;
    auto tipText = [&]() -> std::string {
        // The list owns its tooltip, so the handle is asked for on each call, and a missing tip
        // counts as hidden just like an invisible one.
        auto tips = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETTOOLTIPS, 0, 0));
        if (!tips || !IsWindowVisible(tips)) {
            return "hidden";
        }
        char text[80] = "";
        // The list is both the window and the id of the tool, and `text` receives the answer; the
        // size passed with the message keeps the copy within its 80 bytes.
        TTTOOLINFOA tool{sizeof tool, 0, list,   reinterpret_cast<UINT_PTR>(list), {}, nullptr,
                         text,        0, nullptr};
        SendMessageA(tips, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&tool));
        return text;
    };
    // Two pixels below the top of row 0. Adding h or 2 * h later gives the same spot in rows 1 and
    // 2, whatever the row height is.
    ASSERT_TRUE(Input::Move(list, 20, row0.top + 2));
    ASSERT_TRUE(desktop.RunFor(100ms));
    EXPECT_EQ(tipText(), "hidden") << "not before the cursor rests";
    ASSERT_TRUE(desktop.RunFor(500ms));
    EXPECT_EQ(tipText(), "job 100");
    ASSERT_TRUE(Input::Move(list, 20, row0.top + h + 2));  // row 1: an empty text shows nothing
    ASSERT_TRUE(desktop.RunFor(600ms));
    EXPECT_EQ(tipText(), "hidden");
    ASSERT_TRUE(Input::Move(list, 20, row0.top + 2 * h + 2));
    ASSERT_TRUE(desktop.RunFor(600ms));
    EXPECT_EQ(tipText(), "job 102");
    // Row 1 was asked about although no tip appeared: the empty answer kept it hidden, not a
    // missing request.
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
    ASSERT_TRUE(desktop.QuitAll());
}

}  // namespace infotips
