/*
 * Declares the class id and the interface through which a program turns a locale id into a
 * language tag and back. A caller creates CLSID_CMultiLanguage and asks for IMultiLanguage; of its
 * methods, GetRfc1766FromLcid and GetLcidFromRfc1766 do the work. The unserved methods still have
 * to be declared, since each one holds a vtable slot.
 */
#pragma once
// The multi-language service. Only the language-tag calls are served (a table of locales); the code-page
// and conversion calls answer E_NOTIMPL.

#include "platform/com/bstr.h"
#include "platform/com/interface.h"

// Incomplete types are enough here, as the interface only passes pointers to them.
struct MIMECPINFO;
struct MIMECSETINFO;
struct RFC1766INFO;
struct IEnumCodePage;
struct IEnumRfc1766;
struct IMLangConvertCharset;

inline constexpr CLSID CLSID_CMultiLanguage = com::GuidLiteral("{275C23E2-3747-11D0-9FEA-00AA003F8646}");

// The method order is the vtable layout that clients call through and must stay as it is.
struct COM_INTERFACE(IMultiLanguage, IUnknown, "{275C23E1-3747-11D0-9FEA-00AA003F8646}") {
    virtual HRESULT GetNumberOfCodePageInfo(UINT* count) = 0;
    virtual HRESULT GetCodePageInfo(UINT codePage, MIMECPINFO* info) = 0;
    virtual HRESULT GetFamilyCodePage(UINT codePage, UINT* family) = 0;
    virtual HRESULT EnumCodePages(DWORD flags, IEnumCodePage** pages) = 0;
    virtual HRESULT GetCharsetInfo(BSTR charset, MIMECSETINFO* info) = 0;
    virtual HRESULT IsConvertible(DWORD sourceEncoding, DWORD targetEncoding) = 0;
    virtual HRESULT ConvertString(DWORD* mode, DWORD sourceEncoding, DWORD targetEncoding, BYTE* source,
                                  UINT* sourceSize, BYTE* target, UINT* targetSize) = 0;
    virtual HRESULT ConvertStringToUnicode(DWORD* mode, DWORD encoding, CHAR* source, UINT* sourceSize,
                                           WCHAR* target, UINT* targetSize) = 0;
    virtual HRESULT ConvertStringFromUnicode(DWORD* mode, DWORD encoding, WCHAR* source, UINT* sourceSize,
                                             CHAR* target, UINT* targetSize) = 0;
    virtual HRESULT ConvertStringReset() = 0;
    // The two calls take their arguments in opposite roles: here the tag is the output, while in
    // GetLcidFromRfc1766 the output locale comes first.
    virtual HRESULT GetRfc1766FromLcid(LCID locale, BSTR* tag) = 0;
    virtual HRESULT GetLcidFromRfc1766(LCID* locale, BSTR tag) = 0;
    virtual HRESULT EnumRfc1766(IEnumRfc1766** tags) = 0;
    virtual HRESULT GetRfc1766Info(LCID locale, RFC1766INFO* info) = 0;
    virtual HRESULT CreateConvertCharset(UINT sourceCodePage, UINT targetCodePage, DWORD property,
                                         IMLangConvertCharset** converter) = 0;
};
