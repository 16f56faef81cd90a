/*
 * Gives typed methods to the common controls. Apart from the image list, which owns a handle and
 * calls the ImageList functions directly, the classes pack their arguments into a window message,
 * send it and cast the answer back. Rows, tabs, positions and ranges therefore live in the
 * control, not in the object, and a call makes sense only once the object has a window. Since
 * sending waits for the answer, structures passed by address may be locals of the caller. Controls
 * receive just the raw handle of an image list, so the CImageList has to outlive their use of it.
 */
#pragma once
// Common controls of the application framework: image lists, tabs, spin buttons, sliders, progress bars,
// list views and headers, as objects over the window layer's controls.

#include "platform/ui/afxwin.h"
#include "platform/ui/commctrl.h"

// Owns its image list (Create) or borrows one (Attach).
class CImageList : public CObject {
  public:
    CImageList() = default;
    // Destroys whatever handle is held, whether it came from Create or Attach. Call Detach first
    // when the list must live on.
    ~CImageList() override { DeleteImageList(); }
    // A copy would hold the same handle, and both destructors would destroy it.
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;

    HIMAGELIST m_hImageList = nullptr;
    operator HIMAGELIST() const { return m_hImageList; }  // NOLINT
    HIMAGELIST GetSafeHandle() const { return m_hImageList; }
    // Replaces a list already held. If creation fails the object is left empty, because the old
    // list is gone by then.
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow) {
        DeleteImageList();
        m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
        return m_hImageList != nullptr;
    }
    // The list given must not be the one already held, since that one is destroyed first. Null
    // just empties the object and answers FALSE.
    BOOL Attach(HIMAGELIST list) {
        DeleteImageList();
        m_hImageList = list;
        return list != nullptr;
    }
    // Hands the handle to the caller, who must then destroy it.
    HIMAGELIST Detach() { return std::exchange(m_hImageList, nullptr); }
    BOOL DeleteImageList() {
        // The member is cleared before the destroy, so no stale handle stays behind and a second
        // call answers FALSE.
        HIMAGELIST list = Detach();
        return list ? ImageList_Destroy(list) : FALSE;
    }
    // Pixels of the mask colour become transparent. The bitmap may be a strip: 64 pixels wide with
    // 16-pixel images adds four, and the answer is the index of the first, or -1 on failure.
    int Add(CBitmap* bitmap, COLORREF mask) { return ImageList_AddMasked(m_hImageList, *bitmap, mask); }
    int Add(CBitmap* bitmap, CBitmap* mask) {
        return ImageList_Add(m_hImageList, *bitmap, mask ? static_cast<HBITMAP>(*mask) : nullptr);
    }
    int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
    BOOL Draw(CDC* dc, int image, POINT at, UINT style) {
        return ImageList_Draw(m_hImageList, image, dc->m_hDC, at.x, at.y, style);
    }
};

class CTabCtrl : public CWnd {
  public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
        return CWnd::Create(WC_TABCONTROLA, "", style, rect, parent, id);
    }
    // The answer is null whatever list the control had, so a caller that wants to restore the old
    // one must remember it. A null argument takes the images away.
    CImageList* SetImageList(CImageList* list) {
        SendMessage(TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list ? list->m_hImageList : nullptr));
        return nullptr;
    }
    int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
    // Answers the tab selected before, or -1. The control sends no selection-change notification
    // for this, so the caller has to switch the page itself.
    int SetCurSel(int item) {
        return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(item)));
    }
    // The caller sets the mask to say which fields it wants; for text it also supplies the buffer
    // and its size.
    BOOL GetItem(int item, TCITEMA* data) const {
        return static_cast<BOOL>(
            SendMessage(TCM_GETITEMA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(data)));
    }
    BOOL SetItem(int item, TCITEMA* data) {
        return static_cast<BOOL>(
            SendMessage(TCM_SETITEMA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(data)));
    }
    LONG InsertItem(int item, const char* text, int image = -1) {
        TCITEMA data{};
        // The image field counts only when asked for: with the default -1 the mask is TCIF_TEXT
        // alone, with image 0 it includes TCIF_IMAGE.
        data.mask = TCIF_TEXT | (image >= 0 ? TCIF_IMAGE : 0);
        // The structure serves reading and writing, so its text pointer isn't const; an insert
        // only reads the text.
        data.pszText = const_cast<char*>(text);
        data.iImage = image;
        return static_cast<LONG>(
            SendMessage(TCM_INSERTITEMA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&data)));
    }
    // TRUE turns a display area into the window rectangle that surrounds it, FALSE turns a window
    // rectangle into the display area inside. The rectangle is changed in place.
    void AdjustRect(BOOL larger, LPRECT rect) {
        SendMessage(TCM_ADJUSTRECT, larger, reinterpret_cast<LPARAM>(rect));
    }
};

class CSpinButtonCtrl : public CWnd {
  public:
    void SetRange32(int lower, int upper) { SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
    // A position outside the range is moved to the nearest end, so set the range first. Answers
    // the previous position.
    int SetPos32(int pos) { return static_cast<int>(SendMessage(UDM_SETPOS32, 0, pos)); }
    int GetPos32() const { return static_cast<int>(SendMessage(UDM_GETPOS32)); }
    // The buddy is dereferenced and can't be null. Answers the window that was the buddy before.
    CWnd* SetBuddy(CWnd* buddy) {
        return FromHandle(
            reinterpret_cast<HWND>(SendMessage(UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy->m_hWnd))));
    }
};

class CSliderCtrl : public CWnd {
  public:
    // Both ends are packed into 16 bits each, so larger values wrap: 70000 would arrive as 4464.
    void SetRange(int minimum, int maximum, BOOL redraw = FALSE) {
        SendMessage(TBM_SETRANGE, redraw, MAKELPARAM(minimum, maximum));
    }
    int GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }
    void SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, pos); }
    void SetPageSize(int size) { SendMessage(TBM_SETPAGESIZE, 0, size); }
};

class CProgressCtrl : public CWnd {
  public:
    void SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
    // Answers the position before the change, not the new one.
    int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
};

class CHeaderCtrl : public CWnd {
  public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
        return CWnd::Create(WC_HEADERA, "", style, rect, parent, id);
    }
    int GetItemCount() const { return static_cast<int>(SendMessage(HDM_GETITEMCOUNT)); }
    // As with tabs, the item's mask selects the fields to fill.
    BOOL GetItem(int index, HDITEMA* item) const {
        return static_cast<BOOL>(
            SendMessage(HDM_GETITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
    }
    BOOL GetItemRect(int index, LPRECT rect) const {
        return static_cast<BOOL>(
            SendMessage(HDM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
    }
};

// Where a walk over the selected rows of a list stands: the next row plus one, null at the end.
struct AfxListPosition;
using POSITION = AfxListPosition*;

// A list-view control. Its header is the header's own object when a CHeaderCtrl subclassed it, else a
// view the list keeps.
class CListCtrl : public CWnd {
  public:
    CListCtrl() = default;
    ~CListCtrl() override;

    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
        return CWnd::Create(WC_LISTVIEWA, "", style, rect, parent, id);
    }

    // Columns.
    int InsertColumn(int column, const LVCOLUMNA* data) {
        return static_cast<int>(
            SendMessage(LVM_INSERTCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(data)));
    }
    int InsertColumn(int column, const char* heading, int format = LVCFMT_LEFT, int width = -1,
                     int subItem = -1);
    BOOL DeleteColumn(int column) { return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, column)); }
    BOOL GetColumn(int column, LVCOLUMNA* data) const {
        return static_cast<BOOL>(
            SendMessage(LVM_GETCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(data)));
    }
    BOOL SetColumn(int column, const LVCOLUMNA* data) {
        return static_cast<BOOL>(
            SendMessage(LVM_SETCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(data)));
    }
    int GetColumnWidth(int column) const {
        return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column)));
    }
    BOOL SetColumnWidth(int column, int width) {
        return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), width));
    }
    CHeaderCtrl* GetHeaderCtrl() const;

    // Rows.
    int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
    // The row number travels inside the structure, hence the zero WPARAM. The answer is the row
    // actually used, which can differ in a list that sorts itself, or -1.
    int InsertItem(const LVITEMA* item) {
        return static_cast<int>(SendMessage(LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(item)));
    }
    // The short forms pass zeros for state, image or item data, and those are ignored because the
    // mask doesn't name them.
    int InsertItem(int row, const char* text) { return InsertItem(LVIF_TEXT, row, text, 0, 0, 0, 0); }
    int InsertItem(int row, const char* text, int image) {
        return InsertItem(LVIF_TEXT | LVIF_IMAGE, row, text, 0, 0, image, 0);
    }
    int InsertItem(UINT mask, int row, const char* text, UINT state, UINT stateMask, int image, LPARAM param);
    // Later rows move up by one. To delete rows 3 and 5, start with 5; after deleting 3, the old
    // row 5 is row 4.
    BOOL DeleteItem(int row) {
        return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(row)));
    }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
    BOOL GetItem(LVITEMA* item) const {
        return static_cast<BOOL>(SendMessage(LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(item)));
    }
    BOOL SetItem(const LVITEMA* item) {
        return static_cast<BOOL>(SendMessage(LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(item)));
    }
    // The whole text of a cell, however long.
    CString GetItemText(int row, int subItem) const;
    // Copies at most size - 1 bytes and terminates; answers the bytes copied.
    int GetItemText(int row, int subItem, char* text, int size) const;
    BOOL SetItemText(int row, int subItem, const char* text);
    DWORD_PTR GetItemData(int row) const;
    BOOL SetItemData(int row, DWORD_PTR data);
    UINT GetItemState(int row, UINT mask) const {
        return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(row), mask));
    }
    // Only bits in the mask change: state 0 with mask LVIS_SELECTED deselects a row and leaves its
    // focus alone.
    BOOL SetItemState(int row, UINT state, UINT mask);

    // Selection and focus.
    int GetNextItem(int row, int flags) const {
        // The search begins after the given row, so -1 starts at the top, and -1 comes back when
        // nothing matches.
        return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(row), MAKELPARAM(flags, 0)));
    }
    UINT GetSelectedCount() const { return static_cast<UINT>(SendMessage(LVM_GETSELECTEDCOUNT)); }
    POSITION GetFirstSelectedItemPosition() const;
    // Answers the row at the position and moves the position on. With rows 0 and 4 selected the
    // walk starts at 1, gives row 0 and moves to 5, then gives row 4 and becomes null. The added
    // one keeps row 0 distinct from the end.
    int GetNextSelectedItem(POSITION& position) const;
    int GetSelectionMark() const { return static_cast<int>(SendMessage(LVM_GETSELECTIONMARK)); }
    int SetSelectionMark(int row) { return static_cast<int>(SendMessage(LVM_SETSELECTIONMARK, 0, row)); }

    // Geometry and scrolling.
    BOOL GetItemRect(int row, LPRECT rect, UINT code) const;
    BOOL GetSubItemRect(int row, int subItem, int code, CRect& rect) const;
    int HitTest(CPoint point, UINT* flags = nullptr) const;
    int HitTest(LVHITTESTINFO* info) const {
        return static_cast<int>(SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
    }
    // Beyond the row, this fills in the column hit. The point goes in as client coordinates.
    int SubItemHitTest(LVHITTESTINFO* info) const {
        return static_cast<int>(SendMessage(LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(info)));
    }
    BOOL EnsureVisible(int row, BOOL partialOk) {
        return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), partialOk));
    }
    // Distances are relative to the current view, in pixels vertically; report view moves by whole
    // rows.
    BOOL Scroll(CSize size) {
        return static_cast<BOOL>(SendMessage(LVM_SCROLL, static_cast<WPARAM>(size.cx), size.cy));
    }
    int GetTopIndex() const { return static_cast<int>(SendMessage(LVM_GETTOPINDEX)); }
    int GetCountPerPage() const { return static_cast<int>(SendMessage(LVM_GETCOUNTPERPAGE)); }
    BOOL RedrawItems(int first, int last) {
        return static_cast<BOOL>(SendMessage(LVM_REDRAWITEMS, static_cast<WPARAM>(first), last));
    }
    BOOL Update(int row) { return static_cast<BOOL>(SendMessage(LVM_UPDATE, static_cast<WPARAM>(row))); }
    // Orders the rows by `compare` over their item data.
    BOOL SortItems(PFNLVCOMPARE compare, DWORD_PTR data) {
        // The comparison gets the item data of two rows, not their indices, so each row needs data
        // that identifies it; `data` arrives as its third argument. Row numbers kept from before
        // the sort no longer fit.
        return static_cast<BOOL>(
            SendMessage(LVM_SORTITEMS, static_cast<WPARAM>(data), reinterpret_cast<LPARAM>(compare)));
    }

    // Looks.
    DWORD GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
    DWORD SetExtendedStyle(DWORD style) {
        // The zero mask makes the new value replace all extended styles. To add one, combine it
        // with GetExtendedStyle first.
        return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style)));
    }
    // The list's image list of that kind (LVSIL_...); the list borrows it.
    HIMAGELIST GetImageList(int kind) const {
        return reinterpret_cast<HIMAGELIST>(SendMessage(LVM_GETIMAGELIST, static_cast<WPARAM>(kind)));
    }
    CImageList* SetImageList(CImageList* list, int kind) {
        SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(kind),
                    reinterpret_cast<LPARAM>(list ? list->m_hImageList : nullptr));
        return nullptr;
    }
    COLORREF GetBkColor() const { return static_cast<COLORREF>(SendMessage(LVM_GETBKCOLOR)); }
    BOOL SetBkColor(COLORREF color) { return static_cast<BOOL>(SendMessage(LVM_SETBKCOLOR, 0, color)); }
    COLORREF GetTextColor() const { return static_cast<COLORREF>(SendMessage(LVM_GETTEXTCOLOR)); }
    BOOL SetTextColor(COLORREF color) { return static_cast<BOOL>(SendMessage(LVM_SETTEXTCOLOR, 0, color)); }
    // CLR_NONE leaves the text without a background of its own, so the list's background shows
    // through.
    BOOL SetTextBkColor(COLORREF color) {
        return static_cast<BOOL>(SendMessage(LVM_SETTEXTBKCOLOR, 0, color));
    }

  private:
    // Mutable because GetHeaderCtrl is const and may still have to point this view at the current
    // header. The window belongs to the list control, so this object must not destroy it.
    mutable CHeaderCtrl header_;  // a view of the header handle: never in the handle map
};
