/*
 * Drives a report list through CListCtrl and checks cell texts, item data, sorting, selection, hit
 * testing and the header object. The fixture builds a new desktop, parent window and filled list
 * for each test, so changes in one test don't reach another. The tests change rows through the
 * control's methods and read the result back the same way, partly through a helper that collects
 * one column from top to bottom.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/afxcmn.h"
#include "platform/ui/testing/desktop.h"

namespace {

// A report list of two columns (60 and 90 pixels) with four rows "row 0" .. "row 3".
class ListCtrl : public ::testing::Test {
  protected:
    void SetUp() override {
        uiext::SetBoxFonts(true);
        ASSERT_TRUE(
            parent_.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, CRect(0, 0, 300, 200), nullptr, 0));
        ASSERT_TRUE(list_.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, CRect(0, 0, 280, 180), &parent_, 1000));
        ASSERT_EQ(list_.InsertColumn(0, "Name", LVCFMT_LEFT, 60), 0);
        ASSERT_EQ(list_.InsertColumn(1, "Value", LVCFMT_LEFT, 90), 1);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(list_.InsertItem(i, ("row " + std::to_string(i)).c_str()), i);
        }
    }

    std::vector<std::string> Column(int subItem) const {
        std::vector<std::string> texts;
        for (int i = 0; i < list_.GetItemCount(); ++i) {
            texts.push_back(list_.GetItemText(i, subItem).str());
        }
        return texts;
    }

    // Declared before the windows, so it is constructed first and destroyed after them.
    ui::testing::Desktop desktop_;
    CWnd parent_;
    CListCtrl list_;
};

TEST_F(ListCtrl, CellsKeepTheirTextsAndDataAndRowsSortByTheirData) {
    const std::string longText(700, 'x');
    ASSERT_TRUE(list_.SetItemText(2, 1, longText.c_str()));
    EXPECT_EQ(list_.GetItemText(2, 1).str(), longText);
    char shortBuffer[8];
    EXPECT_EQ(list_.GetItemText(2, 0, shortBuffer, sizeof shortBuffer), 5);
    EXPECT_STREQ(shortBuffer, "row 2");
    // The 8-byte buffer takes 7 characters and the terminator. The result is the number copied,
    // not the cell's full length of 700.
    EXPECT_EQ(list_.GetItemText(2, 1, shortBuffer, sizeof shortBuffer), 7);
    EXPECT_STREQ(shortBuffer, "xxxxxxx");

    const DWORD_PTR data[] = {30, 10, 40, 20};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(list_.SetItemData(i, data[i]));
    }
    EXPECT_EQ(list_.GetItemData(2), 40u);
    // The comparison gets the rows' item data, not their indexes. With 30, 10, 40, 20 the order
    // becomes rows 1, 3, 0, 2, and row 2 takes its long text along to index 3.
    auto ascending = [](LPARAM a, LPARAM b, LPARAM) { return static_cast<int>(a - b); };
    ASSERT_TRUE(list_.SortItems(ascending, 0));
    EXPECT_EQ(Column(0), (std::vector<std::string>{"row 1", "row 3", "row 0", "row 2"}));
    EXPECT_EQ(list_.GetItemText(3, 1).str(), longText);
}

TEST_F(ListCtrl, SelectedRowsAreWalkedInOrderAndCellsAreFoundByPoint) {
    EXPECT_EQ(list_.GetFirstSelectedItemPosition(), nullptr);
    // Row 3 is selected before row 1, so the walk shows index order and not the order of
    // selection.
    list_.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
    list_.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    std::vector<int> walked;
    for (POSITION at = list_.GetFirstSelectedItemPosition(); at;) {
        // Returns the current row and moves the position on; it becomes null after the last
        // selected row, which ends the loop.
        walked.push_back(list_.GetNextSelectedItem(at));
    }
    EXPECT_EQ(walked, (std::vector<int>{1, 3}));
    EXPECT_EQ(list_.GetSelectedCount(), 2u);
    EXPECT_EQ(list_.GetNextItem(-1, LVNI_FOCUSED), 1);

    // The second column's cell starts where the first column ends; a point in it finds its row.
    CRect cell;
    ASSERT_TRUE(list_.GetSubItemRect(2, 1, LVIR_BOUNDS, cell));
    CRect row;
    ASSERT_TRUE(list_.GetItemRect(2, &row, LVIR_BOUNDS));
    EXPECT_EQ(cell.left, row.left + list_.GetColumnWidth(0));
    EXPECT_EQ(cell.right, cell.left + 90);
    UINT flags = 0;
    EXPECT_EQ(list_.HitTest(CPoint(cell.left + 5, cell.top + 1), &flags), 2);
    EXPECT_NE(flags & LVHT_ONITEM, 0u);
    // One row follows row 2, so a point four row heights below it is past the last row.
    EXPECT_EQ(list_.HitTest(CPoint(cell.left + 5, row.bottom + 4 * row.Height())), -1);
}

class CRecordingHeader : public CHeaderCtrl {};

TEST_F(ListCtrl, TheHeaderIsItsSubclassingObjectElseAViewOutsideTheHandleMap) {
    CHeaderCtrl* view = list_.GetHeaderCtrl();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetItemCount(), 2);
    // The header has no permanent object yet; the pointer above is just a view of its window.
    EXPECT_EQ(CWnd::FromHandlePermanent(view->m_hWnd), nullptr);

    CRecordingHeader own;
    ASSERT_TRUE(own.SubclassWindow(view->m_hWnd));
    EXPECT_EQ(list_.GetHeaderCtrl(), &own);
    HDITEMA item{};
    char text[16] = {};
    item.mask = HDI_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    ASSERT_TRUE(own.GetItem(1, &item));
    EXPECT_STREQ(text, "Value");
    // The header window outlives this local object, so it has to be detached before the object
    // goes out of scope.
    own.UnsubclassWindow();
}

}  // namespace
