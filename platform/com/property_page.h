/*
 * Declares the contracts between an object with settings, the pages that edit them and the frame
 * that shows the pages. The frame asks the object for page ids through GetPages, creates each
 * page, gives it a site and the objects to edit, then activates it; the page reports changes to
 * its site, and Apply writes them to the objects.
 */
#pragma once
// Property pages, the objects that name them, and service lookup.

#include "platform/com/interface.h"

// Bit flags for OnStatusChange, so they can be combined.
inline constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
inline constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
inline constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

// A counted array of GUIDs; pElems is task memory the receiver frees.
struct CAUUID {
    // Number of GUIDs in pElems, not its size in bytes.
    ULONG cElems;
    GUID* pElems;
};

struct COM_INTERFACE(IPropertyPageSite, IUnknown, "{B196B28C-BAB4-101A-B69C-00AA00341D07}") {
    virtual HRESULT OnStatusChange(DWORD flags) = 0;
    virtual HRESULT GetLocaleID(LCID* locale) = 0;
    virtual HRESULT GetPageContainer(IUnknown** container) = 0;
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;
};

// SetPageSite and SetObjects come before Activate; a null site, or a count of 0, makes the page
// let go of what it holds.
struct COM_INTERFACE(IPropertyPage, IUnknown, "{B196B28D-BAB4-101A-B69C-00AA00341D07}") {
    virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
    virtual HRESULT Activate(HWND parent, LPCRECT rect, BOOL modal) = 0;
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
    virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
    virtual HRESULT Show(UINT command) = 0;
    virtual HRESULT Move(LPCRECT rect) = 0;
    virtual HRESULT IsPageDirty() = 0;
    virtual HRESULT Apply() = 0;
    virtual HRESULT Help(LPCOLESTR helpDirectory) = 0;
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;
};

struct COM_INTERFACE(ISpecifyPropertyPages, IUnknown, "{B196B28B-BAB4-101A-B69C-00AA00341D07}") {
    virtual HRESULT GetPages(CAUUID* pages) = 0;
};

struct COM_INTERFACE(IServiceProvider, IUnknown, "{6D5140C1-7436-11CE-8034-00AA006009FA}") {
    virtual HRESULT QueryService(REFGUID service, REFIID iid, void** object) = 0;
};
