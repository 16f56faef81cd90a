/*
 * Drives a CBasePropertyPage through its life without a property frame: site, objects, activation,
 * edits, apply, hiding, deactivation and release. EditPage logs the virtual calls the base class
 * makes on it, and Site records status reports and counts references. The calls run inside one
 * body on the test desktop and store their answers, which are checked after the body has ended.
 * Their order matters, as an answer depends on the state left by the calls before it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/com/runtime.h"
#include "platform/dshow/base/property_page.h"
#include "platform/dshow/tests/page_desktop.h"

namespace {

using page_test::kEdit;

constexpr int kDialogId = 102;
constexpr int kTitleId = 1;

// Lives on the test's stack: Release counts down and does not delete, so the test can check at the
// end that no reference is left.
class Site final : public IPropertyPageSite {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IPropertyPageSite) {
            *object = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT OnStatusChange(DWORD flags) override {
        statuses.push_back(flags);
        return S_OK;
    }
    HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
    HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

    std::atomic<ULONG> refs{0};
    std::vector<DWORD> statuses;
};

// A page with one edit box: filled on activation without becoming dirty, dirty on the user's edits.
class EditPage final : public CBasePropertyPage {
  public:
    EditPage() : CBasePropertyPage(L"Edit page", nullptr, kDialogId, kTitleId) {}

    std::vector<std::string> calls;
    std::string applied;
    // The test sets this to a failure to make the page refuse Deactivate.
    HRESULT deactivateResult = S_OK;

  private:
    HRESULT OnConnect(IUnknown*) override {
        calls.push_back("Connect");
        return S_OK;
    }
    HRESULT OnDisconnect() override {
        calls.push_back("Disconnect");
        return S_OK;
    }
    HRESULT OnActivate() override {
        calls.push_back("Activate");
        // Setting the text can raise EN_CHANGE just as typing does; the flag keeps this first
        // filling from marking the page dirty.
        loading_ = true;
        page_test::SetText(m_Dlg, kEdit, "32");
        loading_ = false;
        return S_OK;
    }
    HRESULT OnDeactivate() override {
        calls.push_back("Deactivate");
        return deactivateResult;
    }
    HRESULT OnApplyChanges() override {
        calls.push_back("Apply");
        applied = page_test::Text(m_Dlg, kEdit);
        return S_OK;
    }
    INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        // Logged so that the call order shows the dialog being created before OnActivate fills it.
        if (msg == 0x0110) {  // WM_INITDIALOG
            calls.push_back("InitDialog");
            return TRUE;
        }
        // The low word holds the control id and the high word the notification: 0x030003E8 is id
        // 1000 with code 0x0300.
        const WORD id = static_cast<WORD>(wParam & 0xFFFF);
        const WORD code = static_cast<WORD>((wParam >> 16) & 0xFFFF);
        if (msg == page_test::kCommand && id == kEdit && code == page_test::kEditChange && !loading_) {
            // The page becomes dirty with or without a site; the site is told if there is one.
            m_bDirty = TRUE;
            if (m_pPageSite) {
                m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
            }
        }
        return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    }
    bool loading_ = false;
};

struct PageResults {
    std::vector<std::pair<std::string, HRESULT>> results;  // call, answer
    void Note(const std::string& call, HRESULT hr) { results.emplace_back(call, hr); }
    // Gives the first entry with that name, so each call is noted under a label of its own, such
    // as "Activate twice".
    HRESULT Of(const std::string& call) const {
        for (const auto& [name, hr] : results) {
            if (name == call) {
                return hr;
            }
        }
        return Hresult(0x8000FFFF);
    }
};

TEST(BasePropertyPage, ConnectsActivatesAppliesWhenDirtyAndDeactivates) {
    // The page gets its dialog and title by id from these two functions, so the test needs no
    // module resources. They are set outside the page object, and the test resets them at its end.
    dshow::SetPageResources(
        {[](int id) { return id == kDialogId ? page_test::PageDialog() : nullptr; },
         [](int id) { return id == kTitleId ? std::wstring(L"Buffer") : std::wstring(); }});

    auto* page = new EditPage;
    // The test's own reference keeps the page readable after the body has ended, until the release
    // at the bottom.
    page->NonDelegatingAddRef();
    Site site;
    IUnknown* object = &site;  // any object; the page only hands it to OnConnect
    PageResults r;
    std::wstring title;
    SIZE size{};
    bool childOfFrame = false;
    bool visibleAfterActivate = false;
    bool hiddenAfterShowHide = false;
    LONG widthAfterMove = 0;
    bool keptWindowWhenDeactivateFailed = false;
    bool destroyed = false;
    // These three answers start as the opposite of what is expected, so one that is never written
    // fails its check.
    HRESULT dirtyAfterActivate = S_OK;
    HRESULT dirtyAfterEdit = S_FALSE;
    HRESULT dirtyAfterApply = S_OK;

    const bool ended = page_test::RunOnDesktop([&] {
        IPropertyPage* p = page;
        HWND frame = page_test::MakeFrame();
        PROPPAGEINFO info{};
        r.Note("GetPageInfo", p->GetPageInfo(&info));
        if (info.pszTitle) {
            title = info.pszTitle;
            // The title is allocated for the caller, who frees it with the task allocator.
            CoTaskMemFree(info.pszTitle);
        }
        size = info.size;

        r.Note("Apply without objects", p->Apply());
        r.Note("SetPageSite", p->SetPageSite(&site));
        r.Note("SetPageSite twice", p->SetPageSite(&site));
        // The page takes exactly one object. Two, or a null one, are refused before OnConnect, so
        // "Connect" is logged once.
        IUnknown* two[2] = {object, object};
        r.Note("SetObjects two", p->SetObjects(2, two));
        IUnknown* none[1] = {nullptr};
        r.Note("SetObjects null", p->SetObjects(1, none));
        r.Note("SetObjects one", p->SetObjects(1, &object));

        const RECT rect{10, 20, 310, 220};
        r.Note("Activate", p->Activate(frame, &rect, FALSE));
        r.Note("Activate twice", p->Activate(frame, &rect, FALSE));
        // The frame's template has no controls, so its first child is the page's dialog.
        HWND dialog = page_test::FirstChild(frame);
        childOfFrame = dialog && page_test::Parent(dialog) == frame;
        visibleAfterActivate = dialog && page_test::Visible(dialog);
        widthAfterMove = page_test::Width(dialog);
        dirtyAfterActivate = p->IsPageDirty();
        // Nothing is dirty, so this succeeds without calling OnApplyChanges; the single "Apply" in
        // the log comes from the edit below.
        r.Note("Apply clean", p->Apply());

        page_test::UserEdits(dialog, kEdit, "64");
        dirtyAfterEdit = p->IsPageDirty();
        r.Note("Apply dirty", p->Apply());
        dirtyAfterApply = p->IsPageDirty();

        r.Note("Show bad", p->Show(99));
        r.Note("Show hide", p->Show(0));  // SW_HIDE
        hiddenAfterShowHide = !page_test::Visible(dialog);

        // A failing OnDeactivate must leave the window alive and the page active, so that the next
        // Deactivate can still succeed.
        page->deactivateResult = E_FAIL;
        r.Note("Deactivate refused", p->Deactivate());
        keptWindowWhenDeactivateFailed = page_test::Alive(dialog);
        page->deactivateResult = S_OK;
        r.Note("Deactivate", p->Deactivate());
        destroyed = !page_test::Alive(dialog);
        r.Note("Deactivate twice", p->Deactivate());
        r.Note("Move inactive", p->Move(&rect));
        // Passing zero objects disconnects the page, and Apply then answers as it did before
        // objects were set.
        r.Note("SetObjects none", p->SetObjects(0, nullptr));
        r.Note("Apply disconnected", p->Apply());
        r.Note("SetPageSite none", p->SetPageSite(nullptr));
        r.Note("SetPageSite none twice", p->SetPageSite(nullptr));
        page_test::Destroy(frame);
    });
    ASSERT_TRUE(ended);

    EXPECT_EQ(r.Of("GetPageInfo"), S_OK);
    EXPECT_EQ(title, L"Buffer");
    EXPECT_GT(size.cx, 0);
    EXPECT_GT(size.cy, 0);
    EXPECT_GT(size.cx, size.cy) << "the dialog's own proportions, 250 x 140 units";

    EXPECT_EQ(r.Of("Apply without objects"), E_UNEXPECTED);
    EXPECT_EQ(r.Of("SetPageSite"), S_OK);
    EXPECT_EQ(r.Of("SetPageSite twice"), E_UNEXPECTED);
    EXPECT_EQ(r.Of("SetObjects two"), E_UNEXPECTED);
    EXPECT_EQ(r.Of("SetObjects null"), E_POINTER);
    EXPECT_EQ(r.Of("SetObjects one"), S_OK);

    EXPECT_EQ(r.Of("Activate"), S_OK);
    EXPECT_EQ(r.Of("Activate twice"), E_UNEXPECTED);
    EXPECT_TRUE(childOfFrame);
    EXPECT_TRUE(visibleAfterActivate);
    EXPECT_EQ(widthAfterMove, 300) << "moved to the frame's rectangle";
    EXPECT_EQ(dirtyAfterActivate, S_FALSE) << "filling the controls does not make the page dirty";
    EXPECT_EQ(r.Of("Apply clean"), S_OK);

    EXPECT_EQ(dirtyAfterEdit, S_OK);
    ASSERT_FALSE(site.statuses.empty());
    for (DWORD status : site.statuses) {
        EXPECT_EQ(status, PROPPAGESTATUS_DIRTY);
    }
    EXPECT_EQ(r.Of("Apply dirty"), S_OK);
    EXPECT_EQ(page->applied, "64");
    EXPECT_EQ(dirtyAfterApply, S_FALSE);

    EXPECT_EQ(r.Of("Show bad"), E_INVALIDARG);
    EXPECT_TRUE(hiddenAfterShowHide);
    EXPECT_EQ(r.Of("Deactivate refused"), E_FAIL);
    EXPECT_TRUE(keptWindowWhenDeactivateFailed);
    EXPECT_EQ(r.Of("Deactivate"), S_OK);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(r.Of("Deactivate twice"), E_UNEXPECTED);
    EXPECT_EQ(r.Of("Move inactive"), E_UNEXPECTED);
    EXPECT_EQ(r.Of("SetObjects none"), S_OK);
    EXPECT_EQ(r.Of("Apply disconnected"), E_UNEXPECTED);
    EXPECT_EQ(r.Of("SetPageSite none"), S_OK);
    EXPECT_EQ(r.Of("SetPageSite none twice"), E_UNEXPECTED);
    EXPECT_EQ(site.refs, 0u) << "the site is let go";

    // "Deactivate" stands twice, for the refused and the granted call; the third attempt, on the
    // inactive page, does not reach OnDeactivate.
    EXPECT_EQ(page->calls, (std::vector<std::string>{"Connect", "InitDialog", "Activate", "Apply",
                                                     "Deactivate", "Deactivate", "Disconnect"}));
    page->NonDelegatingRelease();
    dshow::SetPageResources({});
}

}  // namespace
