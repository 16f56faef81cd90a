#pragma once
// What a control hosted in a dialog answers: a COM class named by a dialog template's control class
// ("{CLSID}") makes its own window inside the dialog and fires its events to the container's sink.

#include "platform/com/dispatch.h"
#include "platform/ui/winuser.h"

struct COM_INTERFACE(IControlStandIn, IUnknown, "{6C1F3A52-8D07-4E2B-9A41-3B0E5C7D2F10}") {
    // Makes the control's window: a child of `parent` at `rect` (the parent's client coordinates) with this
    // id and style. The control keeps itself alive until that window is destroyed.
    virtual HRESULT CreateControlWindow(HWND parent, const RECT* rect, UINT id, DWORD style,
                                        HWND* window) = 0;
    // The container's sink: events are IDispatch::Invoke calls on it, made on the control's thread while the
    // event happens. Null disconnects.
    virtual HRESULT SetEventSink(IDispatch* sink) = 0;
};
