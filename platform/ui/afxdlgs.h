#pragma once
// Property sheets of the application framework: a modal dialog with a tab per page, OK, Cancel and Apply.
//
// A page is made from its template (a child dialog) the first time its tab is selected; pages never shown
// are never made and take no part in OK, Apply or Cancel. Leaving a page asks its OnKillActive (FALSE keeps
// it); OK and Apply ask OnApply of every page made (FALSE makes that page current and keeps the sheet).
// SetModified(TRUE) enables Apply. The sheet's own OnInitDialog runs after the framework has made the tabs
// and shown the first page.

#include <vector>

#include "platform/ui/afxcmn.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/commdlg.h"

class CPropertySheet;

class CPropertyPage : public CDialog {
    DECLARE_DYNAMIC(CPropertyPage)

  public:
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);

    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    // Accepts the page's values: OnOK, then TRUE.
    virtual BOOL OnApply();
    virtual void OnReset() {}
    void OnOK() override {}
    void OnCancel() override {}
    void SetModified(BOOL changed = TRUE);
    BOOL IsModified() const { return modified_; }
    CString GetTitle() const { return title_; }
    void SetTitle(const char* title) { title_ = title; }
    UINT TemplateId() const { return templateId_; }

  private:
    friend class CPropertySheet;
    UINT templateId_;
    CString title_;
    CPropertySheet* sheet_ = nullptr;
    BOOL modified_ = FALSE;
    bool firstActive_ = true;
};

class CPropertySheet : public CDialog {
    DECLARE_DYNAMIC(CPropertySheet)

  public:
    explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
    explicit CPropertySheet(const char* caption, CWnd* parent = nullptr, UINT selectPage = 0);

    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetActiveIndex() const { return active_; }
    CPropertyPage* GetActivePage() const { return GetPage(active_); }
    // False when the current page refuses to be left.
    BOOL SetActivePage(int index);
    CTabCtrl* GetTabControl() { return &tabs_; }

    INT_PTR DoModal() override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // Ids of the sheet's own controls.
    static constexpr UINT kTabId = 0x3020;
    static constexpr UINT kApplyId = 0x3021;

  private:
    friend class CPropertyPage;
    bool Activate(int index);
    bool ApplyAll();
    void PageModified();
    RECT PageArea() const;

    CString caption_;
    std::vector<CPropertyPage*> pages_;
    int active_ = -1;
    UINT start_;
    CTabCtrl tabs_;
    SIZE pageUnits_{0, 0};
};

// The common file dialog. The filter is written as "Description|*.a;*.b|...||"; m_ofn may be changed before
// DoModal (title, initial folder).
class CFileDialog : public CDialog {
    DECLARE_DYNAMIC(CFileDialog)

  public:
    explicit CFileDialog(BOOL openFileDialog, const char* defaultExtension = nullptr,
                         const char* fileName = nullptr, DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         const char* filter = nullptr, CWnd* parent = nullptr);

    // IDOK with a path chosen, IDCANCEL otherwise (CommDlgExtendedError tells a failure from a cancel).
    INT_PTR DoModal() override;
    CString GetPathName() const { return m_ofn.lpstrFile; }
    CString GetFileName() const;
    CString GetFileExt() const;
    CString GetFileTitle() const;

    OPENFILENAMEA m_ofn{};

  private:
    BOOL open_;
    CString defaultExtension_;
    std::vector<char> filter_;
    char fileName_[MAX_PATH] = "";
    char fileTitle_[MAX_PATH] = "";
};
