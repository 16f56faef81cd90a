// Dialogs from templates (modal, modeless, child) and data exchange with their controls.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/afxwin.h"
#include "platform/ui/desktop_state.h"
#include "platform/ui/ext.h"

namespace afx {
BOOL WalkPreTranslate(HWND stop, MSG* msg);
}  // namespace afx

namespace {

// The entries a template's combo boxes start with, kept beside it under its name: per entry the
// control id, the request (the 16-bit add-string message), the length of the text with its terminator
// and the text; a zero control id or the resource's end closes the list.
constexpr WORD kDialogInitType = 240;
// Only a marker in the stored data; the message really sent to the box is CB_ADDSTRING.
constexpr WORD kAddComboString = 0x0403;

// One stored entry in decoded form, with the text already cut at its terminator.
struct InitialEntry {
    WORD control = 0;
    WORD request = 0;
    std::string text;
};

// Reads the low byte first and byte by byte, so p needs no alignment: the bytes 03 04 give 0x0403.
WORD ReadWord(const unsigned char* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

// The entries, or nothing when one runs past the resource's end.
std::optional<std::vector<InitialEntry>> ReadInitialEntries(const unsigned char* bytes, std::size_t size) {
    // Two bytes of control id, two of request and four of text length come before the text.
    constexpr std::size_t kHead = 8;
    std::vector<InitialEntry> entries;
    std::size_t at = 0;
    // Fewer than two remaining bytes end the list just as a zero id does; a nonzero id must be
    // followed by the rest of its head.
    while (at + 2 <= size && ReadWord(bytes + at) != 0) {
        if (size - at < kHead) {
            return std::nullopt;
        }
        const std::size_t length =
            ReadWord(bytes + at + 4) | (static_cast<std::size_t>(ReadWord(bytes + at + 6)) << 16);
        // The check above guarantees that size - at is at least kHead, so the subtraction cannot
        // wrap, and comparing this way avoids adding an untested length to the offset.
        if (length > size - at - kHead) {
            return std::nullopt;
        }
        const auto* text = reinterpret_cast<const char*>(bytes + at + kHead);
        // The stored length includes the terminator, which strnlen leaves out; without a
        // terminator the text ends at the stored length.
        entries.push_back(
            {ReadWord(bytes + at), ReadWord(bytes + at + 2), std::string(text, strnlen(text, length))});
        // Steps by the stored length, not by that of the string: an entry at 0 holding "Red" has
        // length 4, so the next one starts at 12.
        at += kHead + length;
    }
    return entries;
}

// Fills the dialog's boxes from the entries stored with its template; false when they are damaged.
bool AddInitialEntries(HWND dialog, HINSTANCE module, const char* templateName) {
    HRSRC found = ::FindResourceA(module, templateName, MAKEINTRESOURCEA(kDialogInitType));
    if (!found) {
        return true;  // a template without entries
    }
    const auto* bytes = static_cast<const unsigned char*>(::LockResource(::LoadResource(module, found)));
    // The whole list is decoded before anything is sent, so a damaged resource adds no strings at
    // all.
    const auto entries = ReadInitialEntries(bytes, ::SizeofResource(module, found));
    if (!entries) {
        ui::detail::Log("dialog entries refused: an entry runs past the resource's end");
        return false;
    }
    for (const InitialEntry& e : *entries) {
        if (e.request == kAddComboString) {  // other requests carry data for others (hosted controls)
            ::SendDlgItemMessageA(dialog, e.control, CB_ADDSTRING, 0,
                                  reinterpret_cast<LPARAM>(e.text.c_str()));
        }
    }
    return true;
}

}  // namespace

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDHelp(templateId), m_lpszTemplateName(MAKEINTRESOURCEA(templateId)), m_pParentWnd(parent) {}

CDialog::CDialog(const char* templateName, CWnd* parent)
    : m_lpszTemplateName(templateName), m_pParentWnd(parent) {}

// Binds the object to its window. DoModal and Create pass this as the creation parameter, which
// arrives here as the lParam of WM_INITDIALOG; from then on messages reach the object through the
// subclassed window procedure.
INT_PTR CDialog::DialogProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
    if (message != WM_INITDIALOG) {
        return FALSE;  // the object saw the message already, through its window procedure
    }
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    // A window that already belongs to an object is not subclassed a second time.
    if (!dialog || (!FromHandlePermanent(hwnd) && !dialog->SubclassWindow(hwnd))) {
        return FALSE;
    }
    // The dialog manager reads this result: TRUE lets it give the focus to its default control,
    // FALSE leaves the focus where the handler put it.
    return dialog->OnInitDialog();
}

// Creates the dialog as a modeless window, from memory when indirect_ is set and by name
// otherwise, and then runs a modal loop over it. The result is -1 when the window cannot be made,
// otherwise whatever the loop returns.
INT_PTR CDialog::DoModal() {
    HINSTANCE module = module_ ? module_ : AfxGetResourceHandle();
    CWnd* parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    // The main window can be this very dialog, which must not become its own owner.
    HWND owner = parent && parent != this ? parent->m_hWnd : nullptr;
    if (owner && ::IsWindow(owner)) {
        // An owner has to be a top-level window, so a child given as parent is replaced by its
        // root.
        owner = ::GetAncestor(owner, GA_ROOT);
    }
    HWND hwnd = indirect_
                    ? ::CreateDialogIndirectParamA(module, static_cast<LPCDLGTEMPLATEA>(indirect_), owner,
                                                   &CDialog::DialogProc, reinterpret_cast<LPARAM>(this))
                    : ::CreateDialogParamA(module, m_lpszTemplateName, owner, &CDialog::DialogProc,
                                           reinterpret_cast<LPARAM>(this));
    if (!hwnd) {
        return -1;
    }
    // Each message is first offered to PreTranslateMessage handlers, with the dialog's window
    // passed as the place where the walk stops.
    return uiext::RunModalDialog(hwnd, owner,
                                 [hwnd](MSG& msg) { return afx::WalkPreTranslate(hwnd, &msg) != FALSE; });
}

// Returns once the window exists, without a loop. The parent is passed as it is, not raised to its
// root as in DoModal, because a child dialog needs its direct parent.
BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_lpszTemplateName = MAKEINTRESOURCEA(templateId);
    m_pParentWnd = parent;
    HINSTANCE module = module_ ? module_ : AfxGetResourceHandle();
    HWND hwnd = ::CreateDialogParamA(module, m_lpszTemplateName, parent ? parent->m_hWnd : nullptr,
                                     &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    return hwnd != nullptr;
}

BOOL CDialog::OnInitDialog() {
    // The stored strings go in before UpdateData(FALSE), since DDX_CBIndex and DDX_CBString can
    // only select entries that are already in the box. A template from memory has no resource name
    // to look them up by.
    if (!indirect_ && m_lpszTemplateName &&
        !AddInitialEntries(m_hWnd, module_ ? module_ : AfxGetResourceHandle(), m_lpszTemplateName)) {
        // Ends with -1, the same value DoModal gives when the window cannot be created.
        EndDialog(-1);
        return FALSE;
    }
    UpdateData(FALSE);
    return TRUE;
}

// The dialog stays open when the exchange is refused, so the user can correct the entry.
void CDialog::OnOK() {
    if (UpdateData(TRUE)) {
        EndDialog(IDOK);
    }
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int result) {
    ::EndDialog(m_hWnd, result);
}

void CDialog::NextDlgCtrl() const {
    ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 0, 0);
}

// With a zero lParam, wParam gives the direction: zero moves to the next control, nonzero to the
// previous one. GotoDlgCtrl passes 1 in lParam, which makes wParam a window handle instead.
void CDialog::PrevDlgCtrl() const {
    ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 1, 0);
}

void CDialog::GotoDlgCtrl(CWnd* control) {
    if (control) {
        ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control->m_hWnd), 1);
    }
}

BOOL CDialog::PreTranslateMessage(MSG*) {
    return FALSE;  // the modal loop's dialog manager handles the keys
}

// ---------------------------------------------------------------------------------------------------------

HWND CDataExchange::PrepareCtrl(int id) {
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    // Remembered so that Fail can return the focus to the control whose exchange was refused.
    lastControl_ = control;
    return control;
}

// Does not return: the exception leaves the whole exchange, so later DDX and DDV calls are skipped
// and callers need no return after it. The focus moves only when saving.
void CDataExchange::Fail() {
    if (lastControl_ && m_bSaveAndValidate) {
        ::SetFocus(lastControl_);
    }
    throw CUserException{};
}

namespace {

// A missing control reads as empty text, which the numeric exchanges then refuse.
CString TextOf(HWND control) {
    CString text;
    if (control) {
        CWnd::FromHandle(control)->GetWindowText(text);
    }
    return text;
}

// Shared by the int, long and UINT overloads. Loading prints the value; saving parses the trimmed
// text as decimal and either stores a number that fits T or shows the prompt and fails.
template <typename T>
void ExchangeNumber(CDataExchange* dx, int id, T& value, bool isSigned, const char* prompt) {
    HWND control = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        CString text;
        // The cast keeps the bits of a UINT where long has 32 bits, and "%lu" reads them back as
        // unsigned: 4294967295 travels as -1 and still prints as 4294967295.
        text.Format(isSigned ? "%ld" : "%lu", static_cast<long>(value));
        ::SetWindowTextA(control, text);
        return;
    }
    CString text = TextOf(control);
    text.Trim();
    char* end = nullptr;
    errno = 0;
    long long parsed =
        isSigned ? std::strtoll(text, &end, 10) : static_cast<long long>(std::strtoull(text, &end, 10));
    // strtoull accepts a minus sign and wraps the number, so the sign is looked for separately.
    // The last test catches numbers that do not fit T: "3000000000" cast to int becomes
    // -1294967296, which differs from the parsed value and is refused.
    if (text.IsEmpty() || *end != '\0' || errno == ERANGE || (!isSigned && text.Find('-') >= 0) ||
        static_cast<long long>(static_cast<T>(parsed)) != parsed) {
        AfxMessageBox(prompt, MB_ICONEXCLAMATION);
        dx->Fail();
    }
    // Written only after every check has passed, so refused input leaves the variable as it was.
    value = static_cast<T>(parsed);
}

}  // namespace

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = TextOf(control);
    } else {
        ::SetWindowTextA(control, value);
    }
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    ExchangeNumber(dx, id, value, true, "Enter an integer.");
}

void DDX_Text(CDataExchange* dx, int id, long& value) {
    ExchangeNumber(dx, id, value, true, "Enter an integer.");
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
    ExchangeNumber(dx, id, value, false, "Enter a positive integer.");
}

void DDX_Text(CDataExchange* dx, int id, double& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        CString text;
        // Fifteen significant digits hide binary rounding, so 0.1 is shown as 0.1 and not as
        // 0.10000000000000001.
        text.Format("%.15g", value);
        ::SetWindowTextA(control, text);
        return;
    }
    CString text = TextOf(control);
    text.Trim();
    char* end = nullptr;
    double parsed = std::strtod(text, &end);
    if (text.IsEmpty() || *end != '\0') {
        AfxMessageBox("Enter a number.", MB_ICONEXCLAMATION);
        dx->Fail();
    }
    value = parsed;
}

// The value is the button's check state as a number: 0 unchecked, 1 checked, 2 indeterminate for a
// three-state box.
void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = static_cast<int>(::SendMessageA(control, BM_GETCHECK, 0, 0));
    } else {
        ::SendMessageA(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
    }
}

// The id names the first button of a group, and the value is a zero-based position among the
// windows that follow it. With three buttons and the second checked, saving gives 1. No checked
// button gives -1, and loading -1 clears them all. Every sibling in the group counts, so another
// kind of control between the buttons would shift the numbers.
void DDX_Radio(CDataExchange* dx, int id, int& value) {
    HWND first = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = -1;
    }
    int index = 0;
    for (HWND control = first; control; control = ::GetWindow(control, GW_HWNDNEXT), ++index) {
        // The first button normally carries WS_GROUP itself, so only a later window with that
        // style marks the start of the next group.
        if (control != first && (::GetWindowLongA(control, GWL_STYLE) & WS_GROUP)) {
            break;
        }
        if (dx->m_bSaveAndValidate) {
            if (::SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED) {
                value = index;
            }
        } else {
            ::SendMessageA(control, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
}

// An index of -1 stands for no selection in both directions.
void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        index = static_cast<int>(::SendMessageA(control, CB_GETCURSEL, 0, 0));
    } else {
        ::SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
}

void DDX_CBString(CDataExchange* dx, int id, CString& value) {
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = TextOf(control);
        return;
    }
    // Starting at -1 searches the whole list. Text that is not in the list is set as the window's
    // text, which suits a box with an edit field.
    LRESULT found = ::SendMessageA(control, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                   reinterpret_cast<LPARAM>(static_cast<const char*>(value)));
    if (found >= 0) {
        ::SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
    } else {
        ::SetWindowTextA(control, value);
    }
}

// The exchange runs again on each UpdateData, so the control is attached only while it has no
// window, whatever the direction.
void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (!control.m_hWnd) {
        control.SubclassWindow(dx->PrepareCtrl(id));
    }
}

// Must directly follow the DDX call for the same control, because Fail puts the focus on the
// control prepared last. Both limits are allowed values.
void DDV_MinMaxInt(CDataExchange* dx, int value, int minimum, int maximum) {
    if (dx->m_bSaveAndValidate && (value < minimum || value > maximum)) {
        CString prompt;
        prompt.Format("Enter an integer between %d and %d.", minimum, maximum);
        AfxMessageBox(prompt, MB_ICONEXCLAMATION);
        dx->Fail();
    }
}

// Checks on saving only; a text of exactly maximum characters passes. Like DDV_MinMaxInt, it
// belongs right after its control's DDX call.
void DDV_MaxChars(CDataExchange* dx, const CString& value, int maximum) {
    if (dx->m_bSaveAndValidate && value.GetLength() > maximum) {
        CString prompt;
        prompt.Format("Enter no more than %d characters.", maximum);
        AfxMessageBox(prompt, MB_ICONEXCLAMATION);
        dx->Fail();
    }
}
