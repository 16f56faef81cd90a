/*
 * Declares the contract between an object and the stream that holds its saved state, with no code
 * of its own. An IPersistStream is handed an IStream in Load and Save, and IStream adds position,
 * size and copying to the plain reads and writes of ISequentialStream.
 */
#pragma once
// Byte streams and objects that persist themselves into them.

#include "platform/com/interface.h"

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;
inline constexpr DWORD STATFLAG_DEFAULT = 0;
inline constexpr DWORD STATFLAG_NONAME = 1;
inline constexpr DWORD STGTY_STREAM = 2;

// When Stat fills in pwcsName, the caller frees it with CoTaskMemFree. STATFLAG_NONAME asks for
// the record without the name.
struct STATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct COM_INTERFACE(ISequentialStream, IUnknown, "{0C733A30-2A1C-11CE-ADE5-00AA0044773D}") {
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
};

struct COM_INTERFACE(IStream, ISequentialStream, "{0000000C-0000-0000-C000-000000000046}") {
    // The move is signed, so it can go backwards from the current position or the end; the
    // resulting position is unsigned.
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                           ULARGE_INTEGER* written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
    virtual HRESULT Clone(IStream** copy) = 0;
};

struct COM_INTERFACE(IPersist, IUnknown, "{0000010C-0000-0000-C000-000000000046}") {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

struct COM_INTERFACE(IPersistStream, IPersist, "{00000109-0000-0000-C000-000000000046}") {
    // Answers S_OK when there are unsaved changes and S_FALSE when there are none. Both pass
    // SUCCEEDED, so compare with S_OK.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
};
