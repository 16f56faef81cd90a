// Control hosting: a dialog template's control of class "{CLSID}" is made through COM, makes its own window,
// and fires its events into the dialog object's event-sink map.

#include <map>
#include <mutex>

#include "platform/com/com_ptr.h"
#include "platform/com/guid_text.h"
#include "platform/com/object_base.h"
#include "platform/com/runtime.h"
#include "platform/ui/afxdisp.h"
#include "platform/ui/control_standin.h"
#include "platform/ui/ext.h"

namespace {

// The container's end of one control: events go to whatever object holds the dialog now.
class EventSink : public com::ObjectBase<EventSink, IDispatch> {
  public:
    EventSink(HWND dialog, UINT controlId) : dialog_(dialog), controlId_(controlId) {}

    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count) {
            *count = 0;
        }
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        // The dialog is looked up by handle for each event rather than kept as a pointer, so an
        // event that arrives when no object holds the window is refused instead of reaching a
        // deleted object.
        CWnd* container = CWnd::FromHandlePermanent(dialog_);
        if (!container) {
            return DISP_E_MEMBERNOTFOUND;
        }
        return container->OnEvent(controlId_, id, params) ? S_OK : DISP_E_MEMBERNOTFOUND;
    }

  private:
    HWND dialog_;
    UINT controlId_;
};

// One hosted control, keyed by its window in Sites(). The reference in control keeps the object
// alive as long as the entry exists, and previous is the window procedure that SiteProc replaced
// and must pass messages on to.
struct Site {
    com::ComPtr<IControlStandIn> control;
    WNDPROC previous = nullptr;
};

// Guards Sites(). It is not recursive, so it must never be held while calling a window procedure
// or the control, as either can come back into SiteProc on the same thread.
std::mutex gMutex;
std::map<HWND, Site>& Sites() {
    static std::map<HWND, Site> sites;
    return sites;
}

// Ends the site with the control's window: the sink is disconnected and the container's reference goes.
LRESULT CALLBACK SiteProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC previous = nullptr;
    {
        std::lock_guard lock(gMutex);
        auto it = Sites().find(hwnd);
        if (it == Sites().end()) {
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        }
        // Copied out so that the lock is gone before the call below.
        previous = it->second.previous;
    }
    const LRESULT result = CallWindowProcA(previous, hwnd, msg, wParam, lParam);
    // This is the last message a window gets, so the control's own procedure handles it first and
    // the site is taken down afterwards.
    if (msg == WM_NCDESTROY) {
        com::ComPtr<IControlStandIn> control;
        {
            std::lock_guard lock(gMutex);
            auto it = Sites().find(hwnd);
            if (it != Sites().end()) {
                // Moved out of the map so that disconnecting the sink and dropping the reference
                // both happen outside the lock.
                control = std::move(it->second.control);
                Sites().erase(it);
            }
        }
        if (control) {
            control->SetEventSink(nullptr);
        }
    }
    return result;
}

// Gives null when the class text does not parse, the object cannot be made or it produces no
// window; a site is recorded only after all three succeed.
HWND HostControl(const std::string& classId, HWND dialog, UINT id, DWORD style, const RECT& rect) {
    const auto clsid = com::ParseGuid(std::string_view(classId));
    if (!clsid) {
        return nullptr;
    }
    com::ComPtr<IControlStandIn> control;
    HRESULT hr =
        CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IControlStandIn, control.ReceiveVoid());
    HWND window = nullptr;
    if (SUCCEEDED(hr)) {
        hr = control->CreateControlWindow(dialog, &rect, id, style, &window);
    }
    if (FAILED(hr) || !IsWindow(window)) {
        return nullptr;
    }
    {
        std::lock_guard lock(gMutex);
        Sites()[window] = Site{control, nullptr};
    }
    const auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SiteProc)));
    {
        std::lock_guard lock(gMutex);
        Sites()[window].previous = previous;
    }
    // This local reference ends on return, so the sink lives on only through a reference held by
    // the control.
    com::ComPtr<EventSink> sink = com::MakeObject<EventSink>(dialog, id);
    control->SetEventSink(sink.get());
    return window;
}

}  // namespace

void AfxEnableControlContainer() {
    uiext::SetTemplateControlHost(&HostControl);
}

// The pointer is borrowed: no reference is added here, and the site's own goes away with the
// window. Null means the window hosts no control.
IUnknown* CWnd::GetControlUnknown() const {
    std::lock_guard lock(gMutex);
    auto it = Sites().find(m_hWnd);
    return it == Sites().end() ? nullptr : it->second.control.get();
}
