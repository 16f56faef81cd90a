/*
 * Declares the binary contracts by which an object is published under a name and found again. A
 * server creates an item moniker, registers it with its object in the running-object table and
 * keeps the cookie for the later revoke; a client creates a moniker with an equal display name and
 * either binds it or asks the table. The bind context travels with moniker calls and carries
 * options, bound objects and named parameters. The order of the virtual methods fixes the vtable
 * slots, so reordering or inserting one breaks callers built against the COM layout.
 */
#pragma once
// Monikers, bind contexts and the running-object table.

#include "platform/com/stream.h"

// Declared ahead because IMoniker takes pointers to both, while their own methods lead back to
// IMoniker.
struct IBindCtx;
struct IEnumMoniker;

inline constexpr DWORD MKSYS_NONE = 0;
inline constexpr DWORD MKSYS_ITEMMONIKER = 4;
inline constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;

inline constexpr CLSID CLSID_ItemMoniker = com::GuidLiteral("{00000304-0000-0000-C000-000000000046}");

// In these calls left is the moniker that precedes this one in a composite, or null when it stands
// alone. Being an IPersistStream, a moniker also has to answer the persistence calls.
struct COM_INTERFACE(IMoniker, IPersistStream, "{0000000F-0000-0000-C000-000000000046}") {
    virtual HRESULT BindToObject(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
    virtual HRESULT BindToStorage(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
    virtual HRESULT Reduce(IBindCtx* context, DWORD howFar, IMoniker** left, IMoniker** reduced) = 0;
    virtual HRESULT ComposeWith(IMoniker* right, BOOL onlyIfNotGeneric, IMoniker** composite) = 0;
    virtual HRESULT Enum(BOOL forward, IEnumMoniker** monikers) = 0;
    virtual HRESULT IsEqual(IMoniker* other) = 0;
    virtual HRESULT Hash(DWORD* hash) = 0;
    virtual HRESULT IsRunning(IBindCtx* context, IMoniker* left, IMoniker* newlyRunning) = 0;
    virtual HRESULT GetTimeOfLastChange(IBindCtx* context, IMoniker* left, FILETIME* time) = 0;
    virtual HRESULT Inverse(IMoniker** inverse) = 0;
    virtual HRESULT CommonPrefixWith(IMoniker* other, IMoniker** prefix) = 0;
    virtual HRESULT RelativePathTo(IMoniker* other, IMoniker** path) = 0;
    virtual HRESULT GetDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR* name) = 0;
    virtual HRESULT ParseDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR name, ULONG* eaten,
                                     IMoniker** parsed) = 0;
    virtual HRESULT IsSystemMoniker(DWORD* kind) = 0;
};

// Next answers S_OK when it delivers the full count and S_FALSE when it delivers fewer, so a
// caller must compare with S_OK; SUCCEEDED accepts both.
struct COM_INTERFACE(IEnumMoniker, IUnknown, "{00000102-0000-0000-C000-000000000046}") {
    virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMoniker** copy) = 0;
};

struct COM_INTERFACE(IEnumString, IUnknown, "{00000101-0000-0000-C000-000000000046}") {
    virtual HRESULT Next(ULONG count, LPOLESTR* strings, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumString** copy) = 0;
};

// Changes to a registration go by the cookie from Register, lookups go by moniker. The cookie must
// be kept, as Revoke accepts nothing else.
struct COM_INTERFACE(IRunningObjectTable, IUnknown, "{00000010-0000-0000-C000-000000000046}") {
    virtual HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
    virtual HRESULT Revoke(DWORD cookie) = 0;
    virtual HRESULT IsRunning(IMoniker* name) = 0;
    virtual HRESULT GetObject(IMoniker* name, IUnknown** object) = 0;
    virtual HRESULT NoteChangeTime(DWORD cookie, FILETIME* time) = 0;
    virtual HRESULT GetTimeOfLastChange(IMoniker* name, FILETIME* time) = 0;
    virtual HRESULT EnumRunning(IEnumMoniker** monikers) = 0;
};

// The caller sets cbStruct before both SetBindOptions and GetBindOptions. The four DWORDs make 16
// bytes, and the bind context rejects a smaller size.
struct BIND_OPTS {
    DWORD cbStruct;
    DWORD grfFlags;
    DWORD grfMode;
    DWORD dwTickCountDeadline;
};

struct COM_INTERFACE(IBindCtx, IUnknown, "{0000000E-0000-0000-C000-000000000046}") {
    virtual HRESULT RegisterObjectBound(IUnknown* object) = 0;
    virtual HRESULT RevokeObjectBound(IUnknown* object) = 0;
    virtual HRESULT ReleaseBoundObjects() = 0;
    virtual HRESULT SetBindOptions(BIND_OPTS* options) = 0;
    virtual HRESULT GetBindOptions(BIND_OPTS* options) = 0;
    virtual HRESULT GetRunningObjectTable(IRunningObjectTable** table) = 0;
    virtual HRESULT RegisterObjectParam(LPOLESTR key, IUnknown* object) = 0;
    virtual HRESULT GetObjectParam(LPOLESTR key, IUnknown** object) = 0;
    virtual HRESULT EnumObjectParam(IEnumString** keys) = 0;
    virtual HRESULT RevokeObjectParam(LPOLESTR key) = 0;
};

// The reserved arguments here and in CreateBindCtx must be 0; another value answers E_INVALIDARG.
HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table);
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker);
HRESULT CreateBindCtx(DWORD reserved, IBindCtx** context);
