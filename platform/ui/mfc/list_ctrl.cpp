// The list-view control of the application framework.

#include <string>

#include "platform/ui/afxcmn.h"

CListCtrl::~CListCtrl() {
    // The header view never owned its window.
    header_.m_hWnd = nullptr;
}

// An object the program has attached to the header itself takes precedence. Otherwise the member
// header_ is pointed at the current window on each call, so the result belongs to this list
// control and must not be deleted or used after it.
CHeaderCtrl* CListCtrl::GetHeaderCtrl() const {
    auto header = reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER));
    if (!header) {
        return nullptr;
    }
    if (auto* own = dynamic_cast<CHeaderCtrl*>(CWnd::FromHandlePermanent(header))) {
        return own;
    }
    header_.m_hWnd = header;
    return &header_;
}

// A width or subItem of -1 means not given: its mask bit stays off and the control ignores the
// field.
int CListCtrl::InsertColumn(int column, const char* heading, int format, int width, int subItem) {
    LVCOLUMNA data{};
    data.mask = LVCF_FMT | LVCF_TEXT;
    data.fmt = format;
    data.pszText = const_cast<char*>(heading);
    if (width != -1) {
        data.mask |= LVCF_WIDTH;
        data.cx = width;
    }
    if (subItem != -1) {
        data.mask |= LVCF_SUBITEM;
        data.iSubItem = subItem;
    }
    return InsertColumn(column, &data);
}

// All fields are filled in, but the control reads only those named in mask, so unused arguments
// may hold anything.
int CListCtrl::InsertItem(UINT mask, int row, const char* text, UINT state, UINT stateMask, int image,
                          LPARAM param) {
    LVITEMA item{};
    item.mask = mask;
    item.iItem = row;
    item.pszText = const_cast<char*>(text);
    item.state = state;
    item.stateMask = stateMask;
    item.iImage = image;
    item.lParam = param;
    return InsertItem(&item);
}

int CListCtrl::GetItemText(int row, int subItem, char* text, int size) const {
    if (!text || size <= 0) {
        return 0;
    }
    LVITEMA item{};
    item.iSubItem = subItem;
    item.pszText = text;
    item.cchTextMax = size;
    // Leaves an empty string for the caller if the control writes nothing.
    text[0] = '\0';
    return static_cast<int>(
        SendMessage(LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
}

CString CListCtrl::GetItemText(int row, int subItem) const {
    // Grows the buffer until the text fits with room to spare.
    constexpr int kLimit = 1 << 20;
    std::string buffer(256, '\0');
    while (true) {
        int size = static_cast<int>(buffer.size());
        int copied = GetItemText(row, subItem, buffer.data(), size);
        // A full buffer may mean cut text. With 256 bytes at most 255 characters fit, so 254 is
        // accepted as complete while 255 doubles the buffer to 512 and asks again. At kLimit the
        // text is taken as it is, which ends the loop.
        if (copied < size - 1 || size >= kLimit) {
            buffer.resize(static_cast<std::size_t>(copied));
            return CString(buffer);
        }
        buffer.assign(buffer.size() * 2, '\0');
    }
}

BOOL CListCtrl::SetItemText(int row, int subItem, const char* text) {
    LVITEMA item{};
    item.iSubItem = subItem;
    item.pszText = const_cast<char*>(text);
    return static_cast<BOOL>(
        SendMessage(LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
}

// Gives 0 when the row cannot be read, which looks the same as a stored 0.
DWORD_PTR CListCtrl::GetItemData(int row) const {
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
}

BOOL CListCtrl::SetItemData(int row, DWORD_PTR data) {
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    item.lParam = static_cast<LPARAM>(data);
    return SetItem(&item);
}

// Only the bits in mask change, the rest keep their state. A row of -1 applies the change to all
// items.
BOOL CListCtrl::SetItemState(int row, UINT state, UINT mask) {
    LVITEMA item{};
    item.state = state;
    item.stateMask = mask;
    return static_cast<BOOL>(
        SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
}

// A position is the row plus one, so that row 0 differs from the null that means the end.
// GetNextItem's -1 for no further row becomes that null.
POSITION CListCtrl::GetFirstSelectedItemPosition() const {
    return reinterpret_cast<POSITION>(static_cast<INT_PTR>(GetNextItem(-1, LVNI_SELECTED) + 1));
}

// Returns the row the position stands for and moves the position on. With rows 0 and 3 selected,
// position 1 returns 0 and becomes 4, then 4 returns 3 and becomes null. Call it only with a
// non-null position, as null decodes to -1 and starts the search again from the top.
int CListCtrl::GetNextSelectedItem(POSITION& position) const {
    int row = static_cast<int>(reinterpret_cast<INT_PTR>(position)) - 1;
    position = reinterpret_cast<POSITION>(static_cast<INT_PTR>(GetNextItem(row, LVNI_SELECTED) + 1));
    return row;
}

BOOL CListCtrl::GetItemRect(int row, LPRECT rect, UINT code) const {
    if (!rect) {
        return FALSE;
    }
    // The message reads the wanted part of the item from left before overwriting the rectangle
    // with the answer.
    rect->left = static_cast<LONG>(code);
    return static_cast<BOOL>(
        SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(rect)));
}

BOOL CListCtrl::GetSubItemRect(int row, int subItem, int code, CRect& rect) const {
    // Here two fields carry input: left the wanted part and top the column; both are overwritten
    // by the answer.
    rect.left = code;
    rect.top = subItem;
    return static_cast<BOOL>(
        SendMessage(LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&rect)));
}

// Returns -1 when no item is at the point; flags, which may be null, then tells where the point
// lies.
int CListCtrl::HitTest(CPoint point, UINT* flags) const {
    LVHITTESTINFO info{};
    info.pt = point;
    int row = HitTest(&info);
    if (flags) {
        *flags = info.flags;
    }
    return row;
}
