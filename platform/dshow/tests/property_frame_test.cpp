/*
 * Opens property frames through OleCreatePropertyFrame and checks which calls the frame makes on
 * its pages. Two class factories, one per CLSID, create ResourcePage objects that log their calls
 * by dialog id in a global map and store the text they apply. Each test starts a program that
 * registers the factories and opens the frame, while a scripted user works the dialog; the
 * expectations are checked once the program has ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/dshow/base/property_page.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/olectl.h"
#include "platform/ui/testing/desktop.h"
#include "platform/ui/testing/dialog_user.h"

namespace {

using namespace std::chrono_literals;

constexpr CLSID kCaptionPage = com::GuidLiteral("{A1E5D6C2-3B47-4F08-9C21-7D5E0F3A8B61}");
constexpr CLSID kWidePage = com::GuidLiteral("{A1E5D6C2-3B47-4F08-9C21-7D5E0F3A8B62}");
constexpr int kEdit = 1000;

// Global because the factories create the pages and the tests hold no pointer to them; each test
// clears this map first.
std::map<int, std::vector<std::string>> gCalls;  // by dialog id
std::string gApplied;

// A page whose dialog and title are found in the program's own resources.
class ResourcePage final : public CBasePropertyPage {
  public:
    // The same id names the dialog and the title, so 2000 selects both for one page.
    explicit ResourcePage(int id) : CBasePropertyPage(L"Resource page", nullptr, id, id), id_(id) {}

  private:
    HRESULT OnConnect(IUnknown*) override { return Note("Connect"); }
    HRESULT OnDisconnect() override { return Note("Disconnect"); }
    HRESULT OnActivate() override { return Note("Activate"); }
    HRESULT OnDeactivate() override { return Note("Deactivate"); }
    // Reads the control itself, so the page's window must still exist when the frame applies.
    HRESULT OnApplyChanges() override {
        char text[64] = "";
        GetDlgItemTextA(m_Dlg, kEdit, text, sizeof text);
        gApplied = text;
        return Note("Apply");
    }
    INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_COMMAND && LOWORD(wParam) == kEdit && HIWORD(wParam) == EN_CHANGE) {
            // The flag makes a later Apply do its work; the status call tells the frame that there
            // is something to apply.
            m_bDirty = TRUE;
            m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
        }
        return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    }
    HRESULT Note(const char* call) {
        gCalls[id_].push_back(call);
        return S_OK;
    }
    int id_;
};

// The dialog id is a template argument, so each CLSID can be given a factory for its own page.
template <int Id>
class PageFactory : public com::ObjectBase<PageFactory<Id>, IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        auto* page = new ResourcePage(Id);
        // A new page starts without a reference. This one keeps it alive through the query; the
        // release then leaves the caller's reference, or destroys the page if the interface was
        // refused.
        page->NonDelegatingAddRef();
        const HRESULT hr = page->NonDelegatingQueryInterface(iid, object);
        page->NonDelegatingRelease();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

std::string TabText(HWND tabs, int index) {
    char text[64] = "";
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(tabs, TCM_GETITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    return text;
}

TEST(PropertyFrame, PagesFromTheirModulesResourcesApplyWhenDirtyAndOnlyShownPagesActivate) {
    gCalls.clear();
    ui::testing::Desktop desktop;
    std::vector<std::string> tabs;
    // Starts true, so the check below fails if the script never got to read the button.
    bool applyAtFirst = true;
    // The title waited for is the caption passed to OleCreatePropertyFrame, "VBI Analyzer",
    // followed by " Properties".
    desktop.Script().OnDialog("VBI Analyzer Properties").Do([&](HWND frame) {
        HWND tabControl = GetDlgItem(frame, 0x3020);
        tabs = {TabText(tabControl, 0), TabText(tabControl, 1)};
        applyAtFirst = IsWindowEnabled(GetDlgItem(frame, 0x3021)) != FALSE;
        // #32770 is the system's dialog class, so this finds a page's dialog inside the frame.
        HWND page = FindWindowExA(frame, nullptr, "#32770", nullptr);
        ui::testing::Dlg::Type(page, kEdit, "64");
        ui::testing::Dlg::Click(frame, 0x3021);
        ui::testing::Dlg::Click(frame, IDOK);
    });
    HRESULT result = E_FAIL;
    auto& program = desktop.StartProgram("graphedit", [&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        DWORD cookies[2] = {};
        auto captions = com::MakeObject<PageFactory<2000>>();
        auto wide = com::MakeObject<PageFactory<2001>>();
        // The frame creates its pages by CLSID, so their factories are registered in this process
        // first and revoked once the frame has closed.
        CoRegisterClassObject(kCaptionPage, captions.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &cookies[0]);
        CoRegisterClassObject(kWidePage, wide.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies[1]);
        const CLSID pages[] = {kCaptionPage, kWidePage};
        IUnknown* filter = captions.get();  // any object: the pages only hand it on
        // The frame is modal: the call returns after the script has clicked OK.
        result = OleCreatePropertyFrame(nullptr, 0, 0, L"VBI Analyzer", 1, &filter, 2, pages, 0, 0, nullptr);
        CoRevokeClassObject(cookies[0]);
        CoRevokeClassObject(cookies[1]);
        CoUninitialize();
        return 0;
    });
    ASSERT_TRUE(desktop.RunUntil([&] { return program.ended.load(); }, 10s));
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(tabs, (std::vector<std::string>{"Closed captions", "Wide screen"}));
    EXPECT_FALSE(applyAtFirst) << "nothing to apply before a change";
    EXPECT_EQ(gApplied, "64");
    EXPECT_EQ(gCalls[2000],
              (std::vector<std::string>{"Connect", "Activate", "Apply", "Deactivate", "Disconnect"}))
        << "applied once by Apply; OK finds nothing dirty";
    EXPECT_EQ(gCalls[2001], (std::vector<std::string>{"Connect", "Disconnect"})) << "never shown, never made";
}

TEST(PropertyFrame, ATabClickHidesThePageSoWhatWasTypedIsAppliedFromAnotherTab) {
    gCalls.clear();
    gApplied.clear();
    ui::testing::Desktop desktop;
    // Set by the dialog handler for the later step, which gets no window argument.
    HWND frame = nullptr;
    std::vector<bool> shownAfterSwitch;  // page 2000, page 2001
    desktop.Script().OnDialog("VBI Analyzer Properties").Do([&](HWND f) {
        frame = f;
        HWND page = FindWindowExA(frame, nullptr, "#32770", nullptr);
        ui::testing::Dlg::Type(page, kEdit, "48");
        ui::testing::Dlg::Select(frame, 0x3020, "Wide screen");
    });
    desktop.Script()
        .Step([&] {
            // Passing the last page found makes the search go on to the next sibling, so the loop
            // visits the frame's child dialogs until none is left.
            for (HWND page = FindWindowExA(frame, nullptr, "#32770", nullptr); page;
                 page = FindWindowExA(frame, page, "#32770", nullptr)) {
                shownAfterSwitch.push_back(IsWindowVisible(page) != FALSE);
            }
            // Apply is not clicked in this test, so OK has to apply the text typed on the page
            // that is now hidden.
            ui::testing::Dlg::Click(frame, IDOK);
        })
        .After(200ms);
    HRESULT result = E_FAIL;
    auto& program = desktop.StartProgram("graphedit", [&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        DWORD cookies[2] = {};
        auto captions = com::MakeObject<PageFactory<2000>>();
        auto wide = com::MakeObject<PageFactory<2001>>();
        CoRegisterClassObject(kCaptionPage, captions.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &cookies[0]);
        CoRegisterClassObject(kWidePage, wide.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookies[1]);
        const CLSID pages[] = {kCaptionPage, kWidePage};
        IUnknown* filter = captions.get();
        result = OleCreatePropertyFrame(nullptr, 0, 0, L"VBI Analyzer", 1, &filter, 2, pages, 0, 0, nullptr);
        CoRevokeClassObject(cookies[0]);
        CoRevokeClassObject(cookies[1]);
        CoUninitialize();
        return 0;
    });
    ASSERT_TRUE(desktop.RunUntil([&] { return program.ended.load(); }, 10s));
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(shownAfterSwitch.size(), 2u) << "both pages have their windows";
    EXPECT_EQ(std::count(shownAfterSwitch.begin(), shownAfterSwitch.end(), true), 1) << "only one shows";
    EXPECT_EQ(gApplied, "48") << "the hidden page's control still held the text at OK";
    EXPECT_EQ(gCalls[2000],
              (std::vector<std::string>{"Connect", "Activate", "Apply", "Deactivate", "Disconnect"}));
    // The tab switch showed this page but nobody edited it, so it is activated and has no "Apply".
    EXPECT_EQ(gCalls[2001], (std::vector<std::string>{"Connect", "Activate", "Deactivate", "Disconnect"}));
}

}  // namespace
