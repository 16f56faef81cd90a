/*
 * Tests how dialogs host COM controls and how automation calls are packed. In the first test a
 * template names a control by its class id, the registered factory makes a TestControl, and events
 * fired from it travel through the sink into the event maps of CSkinHost and CHostBase, whose
 * handlers append to gEvents. The last test goes the opposite way: COleDispatchDriver turns typed
 * arguments into a dispatch call, and Recorder writes down what arrived. Class registration and
 * control hosting must be in place before the dialog is made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/com/com_ptr.h"
#include "platform/com/invoke.h"
#include "platform/com/runtime.h"
#include "platform/ui/afxdisp.h"
#include "platform/ui/control_standin.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/testing/desktop.h"

namespace {

using namespace std::chrono_literals;

// The templates below spell the same id as text; the two must match, or the dialog finds no
// factory for its control.
constexpr CLSID kTestControl = com::GuidLiteral("{3D4B0E71-5A2C-4C8F-9E16-0B7F2A9C4D55}");
constexpr UINT kControlId = 1000;

// A control that makes a plain child window and fires whatever the test asks.
class TestControl : public com::ObjectBase<TestControl, IControlStandIn> {
  public:
    // The rectangle holds edges, while the window call wants a width and height. For a child
    // window the menu argument carries the control id, which is what lets GetDlgItem find it
    // later.
    HRESULT CreateControlWindow(HWND parent, const RECT* rect, UINT id, DWORD style, HWND* window) override {
        *window = CreateWindowExA(0, "STATIC", "skin", style, rect->left, rect->top, rect->right - rect->left,
                                  rect->bottom - rect->top, parent,
                                  reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(id)), nullptr, nullptr);
        return *window ? S_OK : E_FAIL;
    }
    // Replaces the sink held so far; a null sink disconnects the control, which Connected then
    // reports as false.
    HRESULT SetEventSink(IDispatch* sink) override {
        sink_ = com::ComPtr<IDispatch>(sink);
        return S_OK;
    }
    template <typename... Args>
    HRESULT Fire(DISPID id, Args... args) {
        return com::Invoke(sink_.get(), id, args...);
    }
    bool Connected() const { return static_cast<bool>(sink_); }

  private:
    com::ComPtr<IDispatch> sink_;
};

// Shared by all handlers and emptied in SetUp, so each test starts with no events.
std::vector<std::string> gEvents;

class CHostBase : public CDialog {
  public:
    void OnBaseEvent(long value) { gEvents.push_back("base " + std::to_string(value)); }
    DECLARE_EVENTSINK_MAP()
};

// Event 20 is also listed in the derived map, whose entry wins; event 40 is listed only here and
// shows that the search goes on to the base class.
BEGIN_EVENTSINK_MAP(CHostBase, CDialog)
ON_EVENT(CHostBase, kControlId, 40, OnBaseEvent, VTS_I4)
ON_EVENT(CHostBase, kControlId, 20, OnBaseEvent, VTS_I4)
END_EVENTSINK_MAP()

class CSkinHost : public CHostBase {
  public:
    void OnClicked(IUnknown* object) { gEvents.push_back(object ? "clicked object" : "clicked nothing"); }
    BOOL OnSlider(IUnknown*, long value) {
        gEvents.push_back("slider " + std::to_string(value));
        return TRUE;
    }
    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CSkinHost, CHostBase)
ON_EVENT(CSkinHost, kControlId, 20, OnClicked, VTS_UNKNOWN)
ON_EVENT(CSkinHost, kControlId, 30, OnSlider, VTS_UNKNOWN VTS_I4)
END_EVENTSINK_MAP()

class Hosting : public ::testing::Test {
  protected:
    void SetUp() override { gEvents.clear(); }
    ui::testing::Desktop desktop_;
};

TEST_F(Hosting, AControlOfATemplateIsMadeByItsClassAndItsEventsReachTheMapAtOnce) {
    uiext::DialogTemplateBuilder builder(WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 200, 100, "Panel");
    // A class id in braces in place of a window class name makes this item a COM control.
    builder.Add("{3D4B0E71-5A2C-4C8F-9E16-0B7F2A9C4D55}", "", kControlId, WS_VISIBLE, 0, 0, 200, 100);
    bool sameObject = false;
    std::vector<std::string> seenAtOnce;
    bool disconnected = false;
    com::ComPtr<TestControl> kept;
    // Runs while the modal dialog is open and closes it at the end through EndDialog, which lets
    // DoModal return.
    desktop_.Script().OnDialog("Panel").Do([&](HWND d) {
        CWnd* control = CWnd::FromHandle(GetDlgItem(d, kControlId));
        com::ComPtr<IControlStandIn> standIn;
        if (IUnknown* unknown = control->GetControlUnknown()) {
            unknown->QueryInterface(IID_IControlStandIn, standIn.ReceiveVoid());
        }
        // The downcast holds because the factory registered under this class id makes only
        // TestControl objects.
        auto* test = static_cast<TestControl*>(standIn.get());
        sameObject = test != nullptr;
        if (!test) {
            return;
        }
        // Keeps the control alive beyond its window, so that its connection can still be checked
        // after DoModal.
        kept = com::ComPtr<TestControl>(test);
        test->Fire(20, static_cast<IUnknown*>(test));
        test->Fire(30, static_cast<IUnknown*>(test), 57);
        test->Fire(40, 9);
        test->Fire(99, 1);                           // no entry
        test->Fire(30, std::wstring_view(L"x"), 1);  // values that do not convert
        // Copied before control returns to a message loop, so it holds only events handled inside
        // the Fire calls. Events 99 and the ill-typed 30 must leave no entry.
        seenAtOnce = gEvents;
        EndDialog(d, IDOK);
    });
    desktop_.StartProgram("viewer", [&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        DWORD cookie = 0;
        auto factory = com::MakeObject<com::ClassFactory<TestControl>>();
        CoRegisterClassObject(kTestControl, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        AfxEnableControlContainer();
        {
            CSkinHost panel;
            panel.InitModalIndirect(builder.Get());
            panel.DoModal();
        }
        // Read after the dialog and its panel are gone; the control itself still exists through
        // kept.
        disconnected = kept && !kept->Connected();
        // The last reference is dropped before the class is revoked and COM is shut down on this
        // thread.
        kept = nullptr;
        CoRevokeClassObject(cookie);
        CoUninitialize();
        return 0;
    });
    // The program writes the captured locals, so they are checked only after it has ended.
    ASSERT_TRUE(desktop_.QuitAll());
    EXPECT_TRUE(sameObject) << "the window's object is the control made for the template";
    EXPECT_EQ(seenAtOnce, (std::vector<std::string>{"clicked object", "slider 57", "base 9"}));
    EXPECT_TRUE(disconnected) << "the sink goes with the control's window";
}

TEST_F(Hosting, WithoutControlHostingSuchADialogCannotBeMade) {
    uiext::SetTemplateControlHost(nullptr);
    uiext::DialogTemplateBuilder builder(WS_POPUP | WS_CAPTION, 0, 0, 100, 50, "Panel");
    builder.Add("{3D4B0E71-5A2C-4C8F-9E16-0B7F2A9C4D55}", "", kControlId, WS_VISIBLE, 0, 0, 100, 50);
    // One control that cannot be hosted fails the whole dialog; it does not appear with a gap.
    EXPECT_EQ(CreateDialogIndirectParamA(nullptr, builder.Get(), nullptr, nullptr, 0), nullptr);
}

// An automation object that logs each call as "dispid:type=value,...".
class Recorder : public com::ObjectBase<Recorder, IDispatch> {
  public:
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        std::string line = std::to_string(id) + ":";
        // Dispatch arguments are stored last first, so counting down restores the call order. The
        // index is already lowered inside the body, and it is 0 for the final argument, which gets
        // no comma.
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            if (v.vt == VT_BSTR) {
                // Narrows each wide character to one byte, which suits the plain ASCII text used
                // here.
                line += "bstr=" + std::string(v.bstrVal, v.bstrVal + SysStringLen(v.bstrVal));
            } else {
                line += std::to_string(v.vt) + "=" + std::to_string(v.lVal);
            }
            line += i ? "," : "";
        }
        calls.push_back(line);
        // Callers that want no answer pass null. The value depends on the id, so property 1
        // answers 42.
        if (result) {
            VariantInit(result);
            result->vt = VT_I4;
            result->lVal = 41 + id;
        }
        return S_OK;
    }
    std::vector<std::string> calls;
};

TEST_F(Hosting, TheDispatchDriverCallsByIdWithTypedArgumentsAndDoesNothingWithoutAnObject) {
    auto recorder = com::MakeObject<Recorder>();
    HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x10203));
    {
        COleDispatchDriver skin;
        EXPECT_FALSE(skin.CreateDispatch("SkinCrafter.SCSkin")) << "no such class here";
        EXPECT_EQ(skin.InvokeHelper(18, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE), S_FALSE);

        // The driver takes over one reference and releases it at the end of the block; this extra
        // one keeps recorder valid for the check afterwards.
        recorder->AddRef();
        skin.AttachDispatch(recorder.get());
        EXPECT_EQ(skin.InvokeHelper(17, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_I4, 0), S_OK);
        EXPECT_EQ(skin.InvokeHelper(2, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_BSTR, "C:\\skin\\apploid.skf"),
                  S_OK);
        // The handle travels as a 32-bit integer: 0x10203 is 65536 + 512 + 3 = 66051, logged with
        // type 3 (VT_I4).
        EXPECT_EQ(skin.InvokeHelper(6, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_HANDLE VTS_I4, window, 1),
                  S_OK);
        LONG answer = 0;
        EXPECT_EQ(skin.InvokeHelper(1, DISPATCH_PROPERTYGET, VT_I4, &answer, VTS_NONE), S_OK);
        EXPECT_EQ(answer, 42);
        // More arguments than the type list names, then an integer where a string is declared.
        // Both are refused before the object is called, so the log below has four lines, not six.
        EXPECT_EQ(skin.InvokeHelper(6, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_I4, 1, 2), E_INVALIDARG);
        EXPECT_EQ(skin.InvokeHelper(6, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_BSTR, 5), E_INVALIDARG);
    }
    EXPECT_EQ(recorder->calls,
              (std::vector<std::string>{"17:3=0", "2:bstr=C:\\skin\\apploid.skf", "6:3=66051,3=1", "1:"}));
}

}  // namespace
