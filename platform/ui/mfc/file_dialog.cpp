/*
 * Runs the system's open or save dialog and takes the chosen path apart. The constructor fills the
 * request structure with pointers into the object's own buffers, so these must stay in place while
 * the object is used. DoModal finds an owner window and shows the dialog, which writes the path
 * and its offsets back. The getters only cut pieces out of that path, so they are meaningful after
 * DoModal has returned IDOK.
 */
#include <cstring>

#include "platform/ui/afxdlgs.h"

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(BOOL openFileDialog, const char* defaultExtension, const char* fileName, DWORD flags,
                         const char* filter, CWnd* parent)
    : open_(openFileDialog), defaultExtension_(defaultExtension ? defaultExtension : "") {
    m_pParentWnd = parent;
    if (filter) {
        // "|" separates the parts; the common dialog takes '\0' and ends the list with an empty part.
        for (const char* at = filter; *at; ++at) {
            filter_.push_back(*at == '|' ? '\0' : *at);
        }
        // One terminator closes the last part and the second forms the empty part, so a filter
        // needs no trailing bar.
        filter_.push_back('\0');
        filter_.push_back('\0');
    }
    if (fileName) {
        std::strncpy(fileName_, fileName, sizeof fileName_ - 1);
    }
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.lpstrFilter = filter_.empty() ? nullptr : filter_.data();
    m_ofn.lpstrFile = fileName_;
    m_ofn.nMaxFile = sizeof fileName_;
    m_ofn.lpstrFileTitle = fileTitle_;
    m_ofn.nMaxFileTitle = sizeof fileTitle_;
    m_ofn.lpstrDefExt = defaultExtension_.IsEmpty() ? nullptr : static_cast<const char*>(defaultExtension_);
    m_ofn.Flags = flags;
}

INT_PTR CFileDialog::DoModal() {
    m_ofn.hwndOwner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    if (!m_ofn.hwndOwner && AfxGetApp() && AfxGetApp()->m_pMainWnd) {
        m_ofn.hwndOwner = AfxGetApp()->m_pMainWnd->GetSafeHwnd();
    }
    const BOOL chosen = open_ ? GetOpenFileNameA(&m_ofn) : GetSaveFileNameA(&m_ofn);
    return chosen ? IDOK : IDCANCEL;
}

CString CFileDialog::GetFileName() const {
    return m_ofn.lpstrFile + m_ofn.nFileOffset;
}

CString CFileDialog::GetFileExt() const {
    const std::size_t length = std::strlen(m_ofn.lpstrFile);
    // The offset is 0 without an extension and reaches the end when nothing follows the dot. For
    // "C:\a.txt" it is 5 of 8, giving "txt".
    return m_ofn.nFileExtension == 0 || m_ofn.nFileExtension >= length
               ? CString()
               : CString(m_ofn.lpstrFile + m_ofn.nFileExtension);
}

CString CFileDialog::GetFileTitle() const {
    CString name = GetFileName();
    // Only the last dot counts: "a.tar.gz" gives "a.tar".
    const int dot = name.ReverseFind('.');
    return dot < 0 ? name : name.Left(dot);
}
