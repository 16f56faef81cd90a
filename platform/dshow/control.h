/*
 * Fixes the binary contracts through which a client runs a filter graph, drains its events, seeks
 * it and steers sound and picture. Calls travel by vtable slot, so the order of the pure virtual
 * methods is part of each contract: moving one or inserting another in the middle would send
 * callers to the wrong function. A derived interface appends its slots to those of its base.
 * NoDispatch sits between an interface and its implementation and fills the IDispatch slots,
 * leaving IUnknown and the interface's own methods to write.
 */
#pragma once
// The automation-style control interfaces the graph manager and renderers offer. They derive from IDispatch,
// whose four methods answer E_NOTIMPL here.

#include "platform/dshow/interfaces.h"

struct COM_INTERFACE(IMediaControl, IDispatch, "{56A868B1-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    // A state change may still be under way when Run, Pause or Stop returns, so a caller that
    // depends on the new state waits for it here. The timeout is in milliseconds.
    virtual HRESULT GetState(LONG timeout, OAFilterState* state) = 0;
    virtual HRESULT RenderFile(BSTR file) = 0;
    virtual HRESULT AddSourceFilter(BSTR file, IDispatch** filter) = 0;
    virtual HRESULT get_FilterCollection(IDispatch** collection) = 0;
    virtual HRESULT get_RegFilterCollection(IDispatch** collection) = 0;
    virtual HRESULT StopWhenReady() = 0;
};

struct COM_INTERFACE(IMediaEvent, IDispatch, "{56A868B6-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT GetEventHandle(OAEVENT* event) = 0;
    // The meaning of the two parameters depends on the code, and some codes carry a BSTR or an
    // interface pointer in them, hence the LONG_PTR width. After each successful call the same
    // three values go to FreeEventParams, or those resources leak.
    virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) = 0;
    virtual HRESULT WaitForCompletion(LONG timeout, LONG* code) = 0;
    virtual HRESULT CancelDefaultHandling(LONG code) = 0;
    virtual HRESULT RestoreDefaultHandling(LONG code) = 0;
    virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct COM_INTERFACE(IMediaEventEx, IMediaEvent, "{56A868C0-0AD4-11CE-B03A-0020AF0BA770}") {
    // Events are announced by posting the given message, with instanceData as its lParam. Several
    // events may be queued by the time it is handled, so the handler calls GetEvent with a zero
    // timeout until it fails. A null window ends the posting and must be set before the window is
    // destroyed.
    virtual HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) = 0;
    virtual HRESULT SetNotifyFlags(LONG flags) = 0;
    virtual HRESULT GetNotifyFlags(LONG* flags) = 0;
};
inline constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

// REFTIME is a double counting seconds, unlike REFERENCE_TIME with its 100-nanosecond units: a
// position of 1.5 here is 15,000,000 there.
struct COM_INTERFACE(IMediaPosition, IDispatch, "{56A868B2-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT get_Duration(REFTIME* length) = 0;
    virtual HRESULT put_CurrentPosition(REFTIME time) = 0;
    virtual HRESULT get_CurrentPosition(REFTIME* time) = 0;
    virtual HRESULT get_StopTime(REFTIME* time) = 0;
    virtual HRESULT put_StopTime(REFTIME time) = 0;
    virtual HRESULT get_PrerollTime(REFTIME* time) = 0;
    virtual HRESULT put_PrerollTime(REFTIME time) = 0;
    virtual HRESULT put_Rate(double rate) = 0;
    virtual HRESULT get_Rate(double* rate) = 0;
    virtual HRESULT CanSeekForward(LONG* can) = 0;
    virtual HRESULT CanSeekBackward(LONG* can) = 0;
};

// Volume is in hundredths of a decibel from -10000 (silence) to 0 (full), so -600 attenuates by 6
// dB. Balance runs from -10000 to 10000 with 0 in the centre.
struct COM_INTERFACE(IBasicAudio, IDispatch, "{56A868B3-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT put_Volume(LONG volume) = 0;
    virtual HRESULT get_Volume(LONG* volume) = 0;
    virtual HRESULT put_Balance(LONG balance) = 0;
    virtual HRESULT get_Balance(LONG* balance) = 0;
};

struct COM_INTERFACE(IVideoWindow, IDispatch, "{56A868B4-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT put_Caption(BSTR caption) = 0;
    virtual HRESULT get_Caption(BSTR* caption) = 0;
    virtual HRESULT put_WindowStyle(LONG style) = 0;
    virtual HRESULT get_WindowStyle(LONG* style) = 0;
    virtual HRESULT put_WindowStyleEx(LONG style) = 0;
    virtual HRESULT get_WindowStyleEx(LONG* style) = 0;
    virtual HRESULT put_AutoShow(LONG autoShow) = 0;
    virtual HRESULT get_AutoShow(LONG* autoShow) = 0;
    virtual HRESULT put_WindowState(LONG state) = 0;
    virtual HRESULT get_WindowState(LONG* state) = 0;
    virtual HRESULT put_BackgroundPalette(LONG palette) = 0;
    virtual HRESULT get_BackgroundPalette(LONG* palette) = 0;
    virtual HRESULT put_Visible(LONG visible) = 0;
    virtual HRESULT get_Visible(LONG* visible) = 0;
    virtual HRESULT put_Left(LONG left) = 0;
    virtual HRESULT get_Left(LONG* left) = 0;
    virtual HRESULT put_Width(LONG width) = 0;
    virtual HRESULT get_Width(LONG* width) = 0;
    virtual HRESULT put_Top(LONG top) = 0;
    virtual HRESULT get_Top(LONG* top) = 0;
    virtual HRESULT put_Height(LONG height) = 0;
    virtual HRESULT get_Height(LONG* height) = 0;
    virtual HRESULT put_Owner(OAHWND owner) = 0;
    virtual HRESULT get_Owner(OAHWND* owner) = 0;
    virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
    virtual HRESULT get_MessageDrain(OAHWND* drain) = 0;
    // The getter comes before the setter for this property and for FullScreenMode, the reverse of
    // the pairs above. The order must stay, since it decides the slots.
    virtual HRESULT get_BorderColor(LONG* color) = 0;
    virtual HRESULT put_BorderColor(LONG color) = 0;
    virtual HRESULT get_FullScreenMode(LONG* mode) = 0;
    virtual HRESULT put_FullScreenMode(LONG mode) = 0;
    virtual HRESULT SetWindowForeground(LONG focus) = 0;
    virtual HRESULT NotifyOwnerMessage(OAHWND window, LONG message, LONG_PTR wParam, LONG_PTR lParam) = 0;
    virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
    virtual HRESULT GetMinIdealImageSize(LONG* width, LONG* height) = 0;
    virtual HRESULT GetMaxIdealImageSize(LONG* width, LONG* height) = 0;
    virtual HRESULT GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
    virtual HRESULT HideCursor(LONG hide) = 0;
    virtual HRESULT IsCursorHidden(LONG* hidden) = 0;
};

struct COM_INTERFACE(IBasicVideo, IDispatch, "{56A868B5-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT get_AvgTimePerFrame(REFTIME* time) = 0;
    virtual HRESULT get_BitRate(LONG* rate) = 0;
    virtual HRESULT get_BitErrorRate(LONG* rate) = 0;
    virtual HRESULT get_VideoWidth(LONG* width) = 0;
    virtual HRESULT get_VideoHeight(LONG* height) = 0;
    virtual HRESULT put_SourceLeft(LONG value) = 0;
    virtual HRESULT get_SourceLeft(LONG* value) = 0;
    virtual HRESULT put_SourceWidth(LONG value) = 0;
    virtual HRESULT get_SourceWidth(LONG* value) = 0;
    virtual HRESULT put_SourceTop(LONG value) = 0;
    virtual HRESULT get_SourceTop(LONG* value) = 0;
    virtual HRESULT put_SourceHeight(LONG value) = 0;
    virtual HRESULT get_SourceHeight(LONG* value) = 0;
    virtual HRESULT put_DestinationLeft(LONG value) = 0;
    virtual HRESULT get_DestinationLeft(LONG* value) = 0;
    virtual HRESULT put_DestinationWidth(LONG value) = 0;
    virtual HRESULT get_DestinationWidth(LONG* value) = 0;
    virtual HRESULT put_DestinationTop(LONG value) = 0;
    virtual HRESULT get_DestinationTop(LONG* value) = 0;
    virtual HRESULT put_DestinationHeight(LONG value) = 0;
    virtual HRESULT get_DestinationHeight(LONG* value) = 0;
    virtual HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
    virtual HRESULT SetDefaultSourcePosition() = 0;
    virtual HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
    virtual HRESULT SetDefaultDestinationPosition() = 0;
    virtual HRESULT GetVideoSize(LONG* width, LONG* height) = 0;
    virtual HRESULT GetVideoPaletteEntries(LONG start, LONG count, LONG* retrieved, LONG* palette) = 0;
    // Takes two calls: with a null image it reports the bytes needed in bufferSize, and with a
    // buffer of that size it fills in the bitmap header and pixels.
    virtual HRESULT GetCurrentImage(LONG* bufferSize, LONG* image) = 0;
    // The answer is the HRESULT itself, S_OK for yes and S_FALSE for no. Both count as success, so
    // compare with S_OK instead of using SUCCEEDED.
    virtual HRESULT IsUsingDefaultSource() = 0;
    virtual HRESULT IsUsingDefaultDestination() = 0;
};

struct COM_INTERFACE(IBasicVideo2, IBasicVideo, "{329BB360-F6EA-11D1-9038-00A0C9697298}") {
    virtual HRESULT GetPreferredAspectRatio(LONG* x, LONG* y) = 0;
};

// IDispatch for the control interfaces: no type information, no late binding.
template <typename Base>
struct NoDispatch : Base {
    // These bodies leave their out parameters untouched, so a caller must check the result before
    // reading what it passed in.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
};
