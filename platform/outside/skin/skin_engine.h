#pragma once
// The skin engine as its clients see it: the control's class id, its interfaces in their slot order and
// the events it fires to its container. The engine is an outside control; the ids of the interfaces the
// programs query are fixed by them, the class id, the form's interface and the inspection interface are ours.

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/win32/windows.h"

// The control a dialog template names as "{CDD3F42E-F300-42F5-9410-815166B82311}".
inline constexpr CLSID CLSID_SkinEngine = com::GuidLiteral("{CDD3F42E-F300-42F5-9410-815166B82311}");
inline constexpr char kSkinEngineClassText[] = "{CDD3F42E-F300-42F5-9410-815166B82311}";

// Events fired to the container's sink, synchronously on the UI thread.
inline constexpr DISPID kSkinEventClick = 20;   // (IUnknown* object): press and release on one enabled button
inline constexpr DISPID kSkinEventSlider = 30;  // (IUnknown* slider, LONG position): each change of a drag

struct COM_INTERFACE(ISkinForm, IUnknown, "{5AEBBC29-1DE0-4781-8FD7-89BD63CA217B}") {
    // The object's IUnknown, or S_FALSE and null when the form has no object of that name.
    virtual HRESULT FindObject(LPCOLESTR name, IUnknown** object) = 0;
};

struct COM_INTERFACE(ISkinEngine, IUnknown, "{92AEA298-248E-45DB-97B6-A8C7CD5892E7}") {
    // Reads a skin file; a missing file or a statement in error answers E_FAIL and logs "file:line: reason".
    virtual HRESULT LoadSkin(LPCOLESTR path) = 0;
    // Gives the window the form's look, size rule and shape; E_INVALIDARG for a form the skin lacks.
    virtual HRESULT ApplyForm(HWND window, LPCOLESTR formName) = 0;
    // The form applied to the window; E_FAIL before ApplyForm.
    virtual HRESULT GetForm(HWND window, ISkinForm** form) = 0;
};

// Every object and the form answer it. Rectangles are in the host window's client coordinates. Once the
// host window is gone every operation answers E_FAIL.
struct COM_INTERFACE(ISkinObject, IUnknown, "{7DF90993-429D-41C3-BA1D-DB8B619D332E}") {
    virtual HRESULT GetRect(RECT* rect) = 0;
    virtual HRESULT SetRect(const RECT* rect) = 0;
    virtual HRESULT Show(BOOL show) = 0;
    virtual HRESULT Redraw() = 0;
    // A font height as LOGFONT takes it (negative: character height in pixels); texts only.
    virtual HRESULT SetFontHeight(LONG height) = 0;
};

struct COM_INTERFACE(ISkinNamed, IUnknown, "{5483984C-BFEC-4B7B-8F0A-849B8E743EE3}") {
    virtual HRESULT GetName(BSTR* name) = 0;
};

struct COM_INTERFACE(ISkinButton, IUnknown, "{0AD09E9E-052E-499C-8B0D-6BBEE2645992}") {
    // Nonzero: drawn greyed (its disabled cell) and not clickable.
    virtual HRESULT SetDisabled(BOOL disabled) = 0;
};

struct COM_INTERFACE(ISkinSlider, IUnknown, "{0B502553-0E1F-42C4-8077-644877E8039F}") {
    virtual HRESULT GetPosition(LONG* position) = 0;
    // Held within 0 and the slider's range; fires no event.
    virtual HRESULT SetPosition(LONG position) = 0;
};

struct COM_INTERFACE(ISkinText, IUnknown, "{D95D2592-6185-4620-B1D5-FA9CB5DCD4DF}") {
    virtual HRESULT SetText(LPCOLESTR text) = 0;
};

// What an object shows now, for tests (skin::testing::State).
struct SkinObjectState {
    BOOL visible;
    BOOL disabled;
    LONG fontHeight;  // 0 for objects without text
    RECT rect;        // host client coordinates
    BSTR text;        // the caller frees it; null for objects without text
};

struct COM_INTERFACE(ISkinInspect, IUnknown, "{7E8F3881-3A05-4716-A404-544C7E00B340}") {
    virtual HRESULT GetState(SkinObjectState* state) = 0;
};
