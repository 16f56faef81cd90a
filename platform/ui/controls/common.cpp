// Notifications, capture and the registration of the common control classes.

#include <map>

#include "platform/ui/commctrl_datetime.h"
#include "platform/ui/controls/control_state.h"
#include "platform/ui/desktop_state.h"

namespace ui::controls {

// Holds what the common control classes share: telling a parent about events, and listing each
// class with its window procedure in a desktop's class table. The procedures declared here are
// defined elsewhere and are only tied to class names by AddCommonControlClasses. Once that
// function has filled a Desktop, creating a window by one of these names can find its procedure,
// so the two exported init calls have nothing left to register.
LRESULT TrackbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT UpDownProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT HeaderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ComboListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TooltipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DateTimeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DateDropProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TreeViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Overwrites the three header fields, so callers fill in only what follows the header. The send is
// synchronous: the parent's handler has finished when this returns. Without a parent the answer is
// 0.
LRESULT NotifyParent(HWND hwnd, NMHDR& header, UINT code) {
    header.hwndFrom = hwnd;
    header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
    header.code = code;
    HWND parent = GetParent(hwnd);
    if (!parent) {
        return 0;
    }
    return SendMessageA(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

// The position keeps only its low 16 bits: -5 travels as 0xFFFB and reads back as -5 through a
// SHORT, while 65536 arrives as 0.
void SendScroll(HWND hwnd, bool vertical, WORD code, int position) {
    HWND parent = GetParent(hwnd);
    if (parent) {
        SendMessageA(parent, vertical ? WM_VSCROLL : WM_HSCROLL,
                     MAKEWPARAM(code, static_cast<WORD>(static_cast<SHORT>(position))),
                     reinterpret_cast<LPARAM>(hwnd));
    }
}

}  // namespace ui::controls

namespace ui::detail {

void AddCommonControlClasses(Desktop& d) {
    // Appends without looking for an existing entry, so each call of the outer function adds a
    // full set. Names and atoms must stay distinct.
    auto add = [&](const char* name, ATOM atom, WNDPROC proc, UINT style) {
        auto cls = std::make_shared<WindowClass>();
        cls->name = name;
        cls->atom = atom;
        cls->proc = proc;
        cls->style = CS_GLOBALCLASS | style;
        d.classes.push_back(cls);
    };
    add(TRACKBAR_CLASSA, 0x8100, ui::controls::TrackbarProc, 0);
    add(UPDOWN_CLASSA, 0x8101, ui::controls::UpDownProc, 0);
    add(PROGRESS_CLASSA, 0x8102, ui::controls::ProgressProc, CS_HREDRAW | CS_VREDRAW);
    add(WC_HEADERA, 0x8103, ui::controls::HeaderProc, CS_DBLCLKS);
    add(WC_LISTVIEWA, 0x8104, ui::controls::ListViewProc, CS_DBLCLKS);
    add("ComboBox", 0x8105, ui::controls::ComboBoxProc, CS_DBLCLKS);
    add("ComboLBox", 0x8106, ui::controls::ComboListProc, CS_DBLCLKS | CS_SAVEBITS);
    add(WC_TABCONTROLA, 0x8107, ui::controls::TabProc, CS_DBLCLKS);
    add(TOOLTIPS_CLASSA, 0x8108, ui::controls::TooltipProc, CS_SAVEBITS | CS_DBLCLKS);
    add(DATETIMEPICK_CLASSA, 0x8109, ui::controls::DateTimeProc, CS_DBLCLKS);
    add(WC_TREEVIEWA, 0x810A, ui::controls::TreeViewProc, CS_DBLCLKS);
    // The name must equal kDateDropClass in datetime.cpp. Without CS_DBLCLKS the second of two
    // quick presses still arrives as WM_LBUTTONDOWN, the message DateDropProc handles.
    add("VembaDateDrop", 0x810B, ui::controls::DateDropProc, CS_SAVEBITS);
}

}  // namespace ui::detail

using namespace ui::controls;

extern "C" {

void InitCommonControls() {}

// Checks only the pointer and the structure size; the requested class set is not read.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

}  // extern "C"
