// The tree view: structure and navigation, expansion asked of the parent, selection by keys and clicks,
// geometry shared by painting and hit tests, and the owner hearing of every deleted item.

#include <gtest/gtest.h>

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

// TVS_LINESATROOT gives root items an indent slot of their own, so a root's label starts one slot
// in and a child's two. The pixel positions in the click and hit tests count on that.
constexpr DWORD kStyle = WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT;

// Sends TVM_INSERTITEMA and returns the new handle, or null when the tree refuses the parent. The
// data value is what Parent prints in its log, so items whose notifications are checked get
// distinct numbers. TVI_SORT as the last argument asks for a sorted place among the siblings
// instead of the end.
HTREEITEM Add(HWND tree, HTREEITEM parent, const char* text, LPARAM data = 0, HTREEITEM after = TVI_LAST) {
    TVINSERTSTRUCTA in{};
    in.hParent = parent;
    in.hInsertAfter = after;
    in.item.mask = TVIF_TEXT | TVIF_PARAM;
    in.item.pszText = const_cast<LPSTR>(text);
    in.item.lParam = data;
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
}

HTREEITEM Next(HWND tree, HTREEITEM item, WPARAM how) {
    return reinterpret_cast<HTREEITEM>(
        SendMessageA(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
}

std::string Text(HWND tree, HTREEITEM item, int size = 64) {
    std::vector<char> buffer(static_cast<std::size_t>(size), '#');
    TVITEMA it{};
    it.mask = TVIF_TEXT;
    it.hItem = item;
    it.pszText = buffer.data();
    it.cchTextMax = size;
    if (!SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it))) {
        return "<none>";
    }
    return buffer.data();
}

// The structure starts zeroed and the message's result is not checked, so a state the tree does
// not fill in reads as no bits set.
UINT State(HWND tree, HTREEITEM item) {
    TVITEMA it{};
    it.mask = TVIF_STATE;
    it.hItem = item;
    it.stateMask = 0xFFFF;
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
    return it.state;
}

// A parent that records the tree's notifications and may refuse.
struct Parent {
    // One string per notification in order of arrival, naming items by their lParam. Tests clear
    // it before the steps they check, so that setup does not show in the expected list.
    std::vector<std::string> seen;
    // Both refusals are read when a notification arrives, so a test can switch them between two
    // messages to the same tree.
    bool refuseExpanding = false;
    bool refuseSelection = false;
    // The lambda holds this, and the window is given the handler's address, so a Parent must stay
    // where it is for as long as its window lives.
    Handler handler = [this](HWND, UINT msg, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (msg != WM_NOTIFY) {
            return std::nullopt;
        }
        // NMTREEVIEWA begins with an NMHDR, so both pointers may view the same lParam. The code
        // must be looked at first: NM_RETURN is not sent with the tree view structure, and its
        // case leaves tv alone.
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        const auto* tv = reinterpret_cast<const NMTREEVIEWA*>(lParam);
        switch (header->code) {
            // A nonzero answer refuses the change. The number logged is the item's data, and an
            // action other than TVE_EXPAND is logged as a close.
            case TVN_ITEMEXPANDINGA:
                seen.push_back("expanding " + std::to_string(tv->itemNew.lParam) +
                               (tv->action == TVE_EXPAND ? " open" : " close"));
                return refuseExpanding ? 1 : 0;
            case TVN_ITEMEXPANDEDA:
                seen.push_back("expanded " + std::to_string(tv->itemNew.lParam));
                return 0;
            // The action tells what moved the selection: 0 for a message, 1 for the mouse, 2 for
            // the keyboard. As with expanding, a nonzero answer refuses.
            case TVN_SELCHANGINGA:
                seen.push_back("selchanging " + std::to_string(tv->itemNew.lParam) + " by " +
                               std::to_string(tv->action));
                return refuseSelection ? 1 : 0;
            // Logged as old>new. With nothing selected before, the old item's data reads 0, as in
            // "selchanged 0>2".
            case TVN_SELCHANGEDA:
                seen.push_back("selchanged " + std::to_string(tv->itemOld.lParam) + ">" +
                               std::to_string(tv->itemNew.lParam));
                return 0;
            // The item going away is described in itemOld; itemNew carries nothing for a deletion.
            case TVN_DELETEITEMA:
                seen.push_back("delete " + std::to_string(tv->itemOld.lParam));
                return 0;
            case NM_RETURN:
                seen.push_back("return");
                return 0;
            default:
                return 0;
        }
    };
};

// Owns the desktop, the recording parent and the tree's handle. Run starts the program and returns
// with its message loop still going, so a test can go on messaging tree_; each test then ends with
// QuitAll while parent_, which the window calls into, is still alive.
class TreeView : public ::testing::Test {
  protected:
    // Runs `body` on a program's UI thread with a tree in a dialog-like parent, then pumps.
    void Run(const std::function<void(HWND tree)>& body, DWORD style = kStyle) {
        // The body and style are copied into the program's lambda, so they do not depend on the
        // arguments of Run staying around while the program runs. The fixture's members are
        // reached through this.
        desktop_.StartProgram("manager", [&, body, style] {
            HWND top =
                ui::test::MakeWindow(&parent_.handler, WS_POPUP | WS_VISIBLE, nullptr, "", {0, 0, 300, 300});
            // For a child window the menu parameter carries the control id, here 1000. The
            // 100-pixel height is what makes 30 rows overflow in the scrolling test.
            tree_ = CreateWindowExA(0, WC_TREEVIEWA, "", style, 0, 0, 200, 100, top,
                                    reinterpret_cast<HMENU>(1000), nullptr, nullptr);
            body(tree_);
            return ui::test::RunMessageLoop();
        });
        ASSERT_TRUE(desktop_.RunFor(20ms));
    }
    ui::testing::Desktop desktop_;
    Parent parent_;
    HWND tree_ = nullptr;
};

TEST_F(TreeView, ItemsKeepTheirOrderTextAndDataAndEveryDeletionIsTold) {
    HTREEITEM computer = nullptr, documents = nullptr, c = nullptr, a = nullptr, b = nullptr;
    Run([&](HWND tree) {
        computer = Add(tree, TVI_ROOT, "Computer", 1);
        documents = Add(tree, TVI_ROOT, "Documents", 2);
        // Inserted as c, A, b, each finding its place among the siblings already there, which
        // leaves A, b, c.
        c = Add(tree, computer, "c", 3, TVI_SORT);
        a = Add(tree, computer, "A", 4, TVI_SORT);
        b = Add(tree, computer, "b", 5, TVI_SORT);
    });
    EXPECT_EQ(Next(tree_, nullptr, TVGN_ROOT), computer);
    EXPECT_EQ(Next(tree_, computer, TVGN_NEXT), documents);
    EXPECT_EQ(Next(tree_, computer, TVGN_CHILD), a) << "sorted without regard to case";
    EXPECT_EQ(Next(tree_, a, TVGN_NEXT), b);
    EXPECT_EQ(Next(tree_, b, TVGN_NEXT), c);
    EXPECT_EQ(Next(tree_, c, TVGN_PARENT), computer);
    // Computer was never expanded, so its children are not rows: c has no next visible item, and
    // the walk from Computer goes straight to Documents.
    EXPECT_EQ(Next(tree_, c, TVGN_NEXTVISIBLE), nullptr) << "inside a collapsed item";
    EXPECT_EQ(Next(tree_, computer, TVGN_NEXTVISIBLE), documents);
    EXPECT_EQ(SendMessageA(tree_, TVM_GETCOUNT, 0, 0), 5);
    EXPECT_EQ(Text(tree_, documents), "Documents");
    EXPECT_EQ(Text(tree_, documents, 4), "Doc") << "cut to the buffer, terminated";

    // A subtree goes children first, each told with its item data; the handles then fail.
    parent_.seen.clear();
    // The data values show the order: A, b and c as 4, 5 and 3, in sibling order, and Computer as
    // 1 last. Four of the five items go, so the count drops to 1.
    EXPECT_TRUE(SendMessageA(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(computer)));
    EXPECT_EQ(parent_.seen, (std::vector<std::string>{"delete 4", "delete 5", "delete 3", "delete 1"}));
    EXPECT_EQ(Text(tree_, a), "<none>");
    EXPECT_FALSE(SendMessageA(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(a)));
    EXPECT_EQ(Add(tree_, a, "orphan"), nullptr) << "no parent by a stale handle";
    EXPECT_EQ(SendMessageA(tree_, TVM_GETCOUNT, 0, 0), 1);

    // The window's end deletes the rest, told too.
    parent_.seen.clear();
    // Closing only the tree leaves its parent alive to hear of the last item. The message is
    // posted, so the closing happens while RunFor pumps.
    PostMessageA(tree_, WM_CLOSE, 0, 0);
    ASSERT_TRUE(desktop_.RunFor(10ms));
    EXPECT_EQ(parent_.seen, (std::vector<std::string>{"delete 2"}));
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(TreeView, ExpansionIsAskedOfTheParentAndACollapseTakesTheSelectionUp) {
    HTREEITEM drive = nullptr, folder = nullptr;
    Run([&](HWND tree) {
        drive = Add(tree, TVI_ROOT, "C:", 1);
        folder = Add(tree, drive, "video", 2);
    });
    // A refused expansion logs "expanding" with no "expanded" after it and leaves the state bit
    // clear.
    parent_.refuseExpanding = true;
    EXPECT_FALSE(SendMessageA(tree_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(drive)));
    EXPECT_EQ(State(tree_, drive) & TVIS_EXPANDED, 0u) << "refused";
    parent_.refuseExpanding = false;
    EXPECT_TRUE(SendMessageA(tree_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(drive)));
    // TVIS_EXPANDEDONCE is what silences the later expansion by message; it survives an ordinary
    // collapse.
    EXPECT_EQ(State(tree_, drive) & (TVIS_EXPANDED | TVIS_EXPANDEDONCE), TVIS_EXPANDED | TVIS_EXPANDEDONCE);
    EXPECT_TRUE(SendMessageA(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(folder)));
    // Collapsed and expanded again by message: once expanded, no more questions.
    EXPECT_TRUE(SendMessageA(tree_, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(drive)));
    EXPECT_EQ(Next(tree_, nullptr, TVGN_CARET), drive) << "the selection does not stay hidden";
    EXPECT_TRUE(SendMessageA(tree_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(drive)));
    // The first entry is the refused attempt, the next two the accepted one. Then come the
    // selection of the folder and its move up to the drive. The collapse and the second expansion
    // add no entries of their own.
    EXPECT_EQ(parent_.seen, (std::vector<std::string>{"expanding 1 open", "expanding 1 open", "expanded 1",
                                                      "selchanging 2 by 0", "selchanged 0>2",
                                                      "selchanging 1 by 0", "selchanged 2>1"}));
    // A reset collapse drops the children and asks again next time.
    parent_.seen.clear();
    // The drive already holds the selection, so removing the folder moves nothing and only its
    // deletion is logged.
    EXPECT_TRUE(
        SendMessageA(tree_, TVM_EXPAND, TVE_COLLAPSE | TVE_COLLAPSERESET, reinterpret_cast<LPARAM>(drive)));
    EXPECT_EQ(Next(tree_, drive, TVGN_CHILD), nullptr);
    EXPECT_EQ(State(tree_, drive) & TVIS_EXPANDEDONCE, 0u);
    EXPECT_EQ(parent_.seen, (std::vector<std::string>{"delete 2"}));
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(TreeView, KeysAndClicksSelectAndExpandAsAUserExpects) {
    HTREEITEM desktop = nullptr, computer = nullptr, drive = nullptr, documents = nullptr;
    int h = 0;
    Run([&](HWND tree) {
        desktop = Add(tree, TVI_ROOT, "Desktop", 1);
        computer = Add(tree, desktop, "Computer", 2);
        drive = Add(tree, computer, "C:", 3);
        documents = Add(tree, desktop, "Documents", 4);
        // Only Desktop is opened, so C: starts hidden and the first Right on Computer has
        // something to expand.
        SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(desktop));
        SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(desktop));
        SetFocus(tree);
        h = static_cast<int>(SendMessageA(tree, TVM_GETITEMHEIGHT, 0, 0));
    });
    parent_.seen.clear();
    // Down selects Computer, Right opens it, and a second Right steps to its child C:. Left on the
    // childless C: returns to Computer, and a second Left closes it. Return changes nothing and is
    // only reported. Unlike TVM_EXPAND, the keys announce a collapse too.
    for (UINT key : {VK_DOWN, VK_RIGHT, VK_RIGHT, VK_LEFT, VK_LEFT, VK_RETURN}) {
        ASSERT_TRUE(Input::Key(tree_, key));
    }
    ASSERT_TRUE(desktop_.RunFor(10ms));
    EXPECT_EQ(parent_.seen, (std::vector<std::string>{
                                "selchanging 2 by 2", "selchanged 1>2", "expanding 2 open", "expanded 2",
                                "selchanging 3 by 2", "selchanged 2>3", "selchanging 2 by 2",
                                "selchanged 3>2", "expanding 2 close", "expanded 2", "return"}));
    // Rows: Desktop, Computer, Documents. A click on Documents' label selects it; a click on Computer's
    // button (the second indent slot) expands it without selecting.
    parent_.seen.clear();
    // TVM_GETITEMRECT reads the item's handle from the start of the RECT and then overwrites it
    // with the answer. TRUE asks for the label alone, not the whole row.
    RECT label{};
    *reinterpret_cast<HTREEITEM*>(&label) = documents;
    ASSERT_TRUE(SendMessageA(tree_, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label)));
    EXPECT_EQ(label.top, 2 * h);
    ASSERT_TRUE(Input::Click(tree_, label.left + 1, label.top + 1));
    // The wait is longer than the classic 500 ms double-click time, so the next press counts as a
    // new click.
    ASSERT_TRUE(desktop_.RunFor(600ms));
    // With slots 19 pixels wide, the second covers x 19 to 37 and 28 is its middle; the y is the
    // middle of the second row. Computer has been expanded before, yet a click asks the parent
    // again.
    ASSERT_TRUE(Input::Click(tree_, 19 + 9, h + h / 2));
    ASSERT_TRUE(desktop_.RunFor(10ms));
    EXPECT_EQ(parent_.seen, (std::vector<std::string>{"selchanging 4 by 1", "selchanged 2>4",
                                                      "expanding 2 open", "expanded 2"}));
    // A refused selection stays where it was.
    parent_.refuseSelection = true;
    // The click left Computer open, so the row above Documents is now C:. The refusal keeps the
    // caret from going there.
    ASSERT_TRUE(Input::Key(tree_, VK_UP));
    ASSERT_TRUE(desktop_.RunFor(10ms));
    EXPECT_EQ(Next(tree_, nullptr, TVGN_CARET), documents);
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(TreeView, HitTestsFollowTheRowsThePaintShows) {
    HTREEITEM root = nullptr, child = nullptr;
    int h = 0;
    Run([&](HWND tree) {
        root = Add(tree, TVI_ROOT, "Root", 1);
        child = Add(tree, root, "Child", 2);
        SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
        SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(child));
        SetFocus(tree);
        h = static_cast<int>(SendMessageA(tree, TVM_GETITEMHEIGHT, 0, 0));
    });
    RECT label{};
    *reinterpret_cast<HTREEITEM*>(&label) = child;
    ASSERT_TRUE(SendMessageA(tree_, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label)));
    EXPECT_EQ(label.left, 2 * 19) << "the child's text starts after two indent slots (lines at the root)";
    struct Case {
        const char* name;
        POINT at;
        HTREEITEM item;
        UINT flags;
    };
    // The same x of 9 hits the root's button on the first row but only indent on the second, where
    // the child's button slot comes one further in. A label's right edge is exclusive: right - 1
    // is still label, right is already beside it. Two rows end at 2 * h, so one pixel further down
    // hits nothing.
    const Case cases[] = {
        {"root's button", {19 / 2, h / 2}, root, TVHT_ONITEMBUTTON},
        {"root's label", {19 + 1, h / 2}, root, TVHT_ONITEMLABEL},
        {"child's indent", {19 / 2, h + h / 2}, child, TVHT_ONITEMINDENT},
        {"child's label, its first pixel", {label.left, h + h / 2}, child, TVHT_ONITEMLABEL},
        {"child's label, its last pixel", {label.right - 1, h + h / 2}, child, TVHT_ONITEMLABEL},
        {"right of the child", {label.right, h + h / 2}, child, TVHT_ONITEMRIGHT},
        {"below the rows", {20, 2 * h + 1}, nullptr, TVHT_NOWHERE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVHITTESTINFO hit{c.at, 0, nullptr};
        EXPECT_EQ(
            reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))),
            c.item);
        EXPECT_EQ(hit.flags, c.flags);
    }
    // The selected child's label is highlighted; the root's button shows a minus.
    const ui::testing::Image image = ui::testing::Snapshot(tree_);
    EXPECT_EQ(image.At(label.left + 1, h + h / 2 - 2), 0x0A246Au) << "highlight";
    // The button is centred at (9, h / 2), and its frame's corner lies four pixels up and left.
    // The centre pixel belongs to the minus; two pixels above it a plus would have its upright.
    EXPECT_EQ(image.At(19 / 2 - 4, h / 2 - 4), 0x808080u) << "button frame";
    EXPECT_EQ(image.At(19 / 2, h / 2), 0u) << "the minus";
    EXPECT_EQ(image.At(19 / 2, h / 2 - 2), 0xFFFFFFu) << "no plus bar once expanded";
    ASSERT_TRUE(desktop_.QuitAll());
}

TEST_F(TreeView, MoreRowsThanFitShowTheScrollBarAndTheWheelScrolls) {
    Run([&](HWND tree) {
        for (int i = 0; i < 30; ++i) {
            // The data is the row's index, so the first visible item's lParam tells how far the
            // tree has scrolled.
            Add(tree, TVI_ROOT, "folder", i);
        }
        SetFocus(tree);
    });
    // The style given at creation has no WS_VSCROLL, so the control itself has added it.
    EXPECT_TRUE(GetWindowLongA(tree_, GWL_STYLE) & WS_VSCROLL);
    HTREEITEM first = Next(tree_, nullptr, TVGN_FIRSTVISIBLE);
    // A negative delta is one notch towards the user, which scrolls down.
    ASSERT_TRUE(Input::Wheel(tree_, -WHEEL_DELTA));
    ASSERT_TRUE(desktop_.RunFor(10ms));
    HTREEITEM after = Next(tree_, nullptr, TVGN_FIRSTVISIBLE);
    TVITEMA it{};
    it.mask = TVIF_PARAM;
    it.hItem = after;
    SendMessageA(tree_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
    EXPECT_NE(after, first);
    EXPECT_EQ(it.lParam, 3) << "three rows a notch";
    // The scroll position counts rows, not pixels.
    EXPECT_EQ(GetScrollPos(tree_, SB_VERT), 3);
    ASSERT_TRUE(desktop_.QuitAll());
}

}  // namespace
