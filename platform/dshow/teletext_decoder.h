/*
 * Declares the values, the page record and the COM interface through which a caller reads and sets
 * the state of a teletext decoder. Most settings come as a getter that fills the caller's variable
 * and a setter, while the decoder level and the current service can only be read.
 */
#pragma once
// The teletext (WST) decoder's control interface.

#include "platform/com/interface.h"
#include "platform/dshow/records.h"

// The teletext decoder's controls.
enum AM_WST_LEVEL { AM_WST_LEVEL_1_5 = 0 };
enum AM_WST_SERVICE {
    AM_WST_SERVICE_None = 0,
    AM_WST_SERVICE_Text,
    AM_WST_SERVICE_IDS,
    AM_WST_SERVICE_Invalid
};
enum AM_WST_STATE { AM_WST_STATE_Off = 0, AM_WST_STATE_On };
enum AM_WST_DRAWBGMODE { AM_WST_DRAWBGMODE_Opaque, AM_WST_DRAWBGMODE_Transparent };
// Copying the record copies the address in pucPageData, not the page bytes behind it.
struct AM_WST_PAGE {
    DWORD dwPageNr;
    DWORD dwSubPageNr;
    BYTE* pucPageData;
};

// The order of the methods fixes the vtable layout that callers rely on, so none may be moved or
// inserted.
struct COM_INTERFACE(IAMWstDecoder, IUnknown, "{C056DE21-75C2-11D3-A184-00105AEF9F33}") {
    virtual HRESULT GetDecoderLevel(AM_WST_LEVEL* level) = 0;
    virtual HRESULT GetCurrentService(AM_WST_SERVICE* service) = 0;
    virtual HRESULT GetServiceState(AM_WST_STATE* state) = 0;
    virtual HRESULT SetServiceState(AM_WST_STATE state) = 0;
    virtual HRESULT GetOutputFormat(BITMAPINFOHEADER* format) = 0;
    virtual HRESULT SetOutputFormat(BITMAPINFO* format) = 0;
    virtual HRESULT GetBackgroundColor(DWORD* color) = 0;
    virtual HRESULT SetBackgroundColor(DWORD color) = 0;
    virtual HRESULT GetRedrawAlways(BOOL* always) = 0;
    virtual HRESULT SetRedrawAlways(BOOL always) = 0;
    virtual HRESULT GetDrawBackgroundMode(AM_WST_DRAWBGMODE* mode) = 0;
    virtual HRESULT SetDrawBackgroundMode(AM_WST_DRAWBGMODE mode) = 0;
    virtual HRESULT SetAnswerMode(BOOL answer) = 0;
    virtual HRESULT GetAnswerMode(BOOL* answer) = 0;
    virtual HRESULT SetHoldPage(BOOL hold) = 0;
    virtual HRESULT GetHoldPage(BOOL* hold) = 0;
    virtual HRESULT GetCurrentPage(AM_WST_PAGE* page) = 0;
    virtual HRESULT SetCurrentPage(AM_WST_PAGE page) = 0;
};
