/*
 * Loads a recording, finished or still being written, and sets up the stream that the base
 * filter's engine reads. Load takes the data from the live writer's memory ring when the live flag
 * is set and the writer has one, and otherwise opens the named file. Either way the first bytes
 * land in head_, from which SniffHead picks the media type if the caller gave none. Load reads the
 * live flag and the live source, so both have to be set before it.
 */
#include "filters/filereader/file_reader.h"

#include <cstring>
#include <new>

#include "platform/outside/interfaces.h"

namespace qnfilereader {
namespace {

// Together with the 1 ms sleep this bounds the wait for the ring's first bytes to about 5 seconds.
constexpr int kHeadPeeks = 5000;  // 1 ms apart
constexpr DWORD kHeadPeekMs = 1;
constexpr DWORD kHeadGraceMs = 100;
constexpr DWORD kReopenMs = 1000;
// 50 tries 100 ms apart: again about 5 seconds, this time for a file.
constexpr int kHeadRetries = 50;  // 100 ms apart
constexpr DWORD kHeadRetryMs = 100;

// Rewinds on each call, so a retry rereads the head from byte 0. A failure counts as 0 bytes,
// which the caller treats like a file still too short.
DWORD ReadHead(HANDLE file, BYTE* head) {
    LARGE_INTEGER start{};
    DWORD got = 0;
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ||
        !ReadFile(file, head, kHeadSize, &got, nullptr)) {
        return 0;
    }
    return got;
}

}  // namespace

CMediaType SniffHead(const BYTE* head, DWORD size) {
    CMediaType mt;
    mt.InitMediaType();
    mt.SetType(&MEDIATYPE_Stream);
    mt.SetSubtype(&GUID_NULL);
    mt.SetSampleSize(1);
    if (size >= 5) {
        // Bytes 00 00 01 BA give 0x000001BA, inside the range; a fifth byte of 0x21 then means
        // MPEG-1 and 0x44 MPEG-2. Data starting with 0x47 falls outside and keeps GUID_NULL.
        const DWORD code = (DWORD{head[0]} << 24) | (DWORD{head[1]} << 16) | (DWORD{head[2]} << 8) | head[3];
        if (code >= 0x000001B9 && code <= 0x000001FF) {
            // The MPEG-1 pack header marks its byte 4 with 0010 in the upper bits.
            mt.SetSubtype((head[4] & 0xF0) == 0x20 ? &MEDIASUBTYPE_MPEG1System : &MEDIASUBTYPE_MPEG2_PROGRAM);
        }
    }
    return mt;
}

CUnknown* CQnFileReader::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) CQnFileReader(outer, phr);
}

CQnFileReader::CQnFileReader(LPUNKNOWN outer, HRESULT* phr)
    : CQnAsyncReader(kQnFileReaderFilterName, outer, CLSID_QnFileReader, &stream_, phr) {}

CQnFileReader::~CQnFileReader() {
    // Joins the worker first, since it may still be reading through stream_ and the file handle.
    StopIo();
    CloseFile();
}

HRESULT CQnFileReader::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IFileSourceFilter) {
        return GetInterface(static_cast<IFileSourceFilter*>(this), object);
    }
    if (iid == com::uuid_of<IQnFileReaderControl>()) {
        return GetInterface(static_cast<IQnFileReaderControl*>(this), object);
    }
    return CQnAsyncReader::NonDelegatingQueryInterface(iid, object);
}

void CQnFileReader::CloseFile() {
    if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }
}

HRESULT CQnFileReader::StartMemoryRing(IQnFileWriter* writer, bool* started) {
    BYTE* base = nullptr;
    DWORD size = 0;
    DWORD write = 0;
    DWORD guard = 0;
    writer->PeekBuffer(&base, &size, &write, &guard);
    // No ring is not an error: `started` stays false and Load goes on to the file.
    if (!base) {
        return S_OK;
    }
    *started = true;
    for (int i = 0; write < kHeadSize && i < kHeadPeeks; ++i) {
        Sleep(kHeadPeekMs);
        writer->PeekBuffer(&base, &size, &write, &guard);
        if (!base) {
            return E_FAIL;  // the writer took its ring away
        }
    }
    // A head still short after the wait is accepted after this last pause, unlike in OpenFile,
    // where it fails the load.
    if (write < kHeadSize) {
        Sleep(kHeadGraceMs);
    }
    // A ring smaller than the head holds no more than itself.
    std::memset(head_, 0, sizeof head_);
    std::memcpy(head_, base, std::min<DWORD>(kHeadSize, size));
    LONGLONG length = 0;
    writer->GetCurrentLength(&length);
    length_.store(length);
    return S_OK;
}

HRESULT CQnFileReader::OpenFile(const std::wstring& name, HANDLE* file, LONGLONG* length) {
    const auto open = [&] {
        // Sharing for write lets the open succeed while a recorder still has the file open for
        // writing.
        return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE handle = open();
    if (handle == INVALID_HANDLE_VALUE) {
        Sleep(kReopenMs);
        handle = open();
        if (handle == INVALID_HANDLE_VALUE) {
            return E_FAIL;
        }
    }
    // A recording just begun may not hold its first bytes yet.
    DWORD got = ReadHead(handle, head_);
    for (int i = 0; got < kHeadSize && i < kHeadRetries; ++i) {
        Sleep(kHeadRetryMs);
        got = ReadHead(handle, head_);
    }
    // A file shorter than kHeadSize is refused, even one that will never grow.
    if (got < kHeadSize) {
        CloseHandle(handle);
        return E_FAIL;
    }
    // A live source is asked for the length whatever the live flag says; the size on disk counts
    // only without one.
    if (IQnFileWriter* writer = liveSource_.load()) {
        writer->GetCurrentLength(length);
    } else {
        LARGE_INTEGER size{};
        GetFileSizeEx(handle, &size);
        *length = size.QuadPart;
    }
    *file = handle;
    return S_OK;
}

HRESULT CQnFileReader::Load(LPCOLESTR name, const AM_MEDIA_TYPE* mt) {
    if (!name) {
        return E_POINTER;
    }
    // Held through all the waits below, so calls that need the filter lock can block for several
    // seconds.
    CAutoLock lock(&lock_);
    const BYTE live = liveFlag_.load();
    bool ring = false;
    if (IQnFileWriter* writer = liveSource_.load(); live != 0 && writer) {
        const HRESULT hr = StartMemoryRing(writer, &ring);
        if (FAILED(hr)) {
            return hr;
        }
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!ring) {
        LONGLONG length = 0;
        if (FAILED(OpenFile(name, &file, &length))) {
            return E_FAIL;
        }
        length_.store(length);
    }
    // The old file is closed only once the new source is ready, so a failed load keeps the
    // previous file, type and name. With a ring, file_ becomes INVALID_HANDLE_VALUE.
    CloseFile();
    file_ = file;
    loadType_ = mt ? CMediaType(*mt) : SniffHead(head_, kHeadSize);
    stream_.SetUp(length_.load(), file_, live);
    name_ = name;
    loaded_ = true;
    // The offered type may have changed, so media type enumerators made earlier have to go out of
    // date.
    IncrementPinVersion();
    return S_OK;
}

HRESULT CQnFileReader::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) {
    if (!name) {
        return E_POINTER;
    }
    CAutoLock lock(&lock_);
    *name = nullptr;
    if (loaded_) {
        // Counts the terminator: a name of 5 characters takes 6 * 2 = 12 bytes. The caller frees
        // them with CoTaskMemFree. Before the first load the name stays null.
        const size_t bytes = (name_.size() + 1) * sizeof(OLECHAR);
        *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*name) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(*name, name_.c_str(), bytes);
    }
    return mt ? CopyMediaType(mt, &loadType_) : S_OK;
}

HRESULT CQnFileReader::GetPosition(LONGLONG* position) {
    if (!position) {
        return E_POINTER;
    }
    *position = stream_.Position();
    return S_OK;
}

HRESULT CQnFileReader::SetPosition(LONGLONG position) {
    stream_.SetPosition(position);
    return S_OK;
}

HRESULT CQnFileReader::GetFileName(LPWSTR name) {
    if (!name) {
        return E_POINTER;
    }
    CAutoLock lock(&lock_);
    // The caller's buffer must have room for the name and its terminator.
    std::memcpy(name, name_.c_str(), (name_.size() + 1) * sizeof(wchar_t));
    return S_OK;
}

HRESULT CQnFileReader::GetLength(LONGLONG* length) {
    if (!length) {
        return E_POINTER;
    }
    *length = length_.load();
    return S_OK;
}

HRESULT CQnFileReader::GetLiveFlag(BYTE* live) {
    if (!live) {
        return E_POINTER;
    }
    *live = liveFlag_.load();
    return S_OK;
}

HRESULT CQnFileReader::SetLiveFlag(DWORD live) {
    const auto flag = static_cast<BYTE>(live & 0xFF);
    // The exchange yields the old flag in one step, so only a change from 0 to nonzero reports the
    // stop; setting 1 twice reports it once. Only the low byte counts: 0x100 is stored as 0.
    const BYTE before = liveFlag_.exchange(flag);
    // The library turns the flag to 1 when the recording a ring file follows has stopped: the data then
    // ends where the writer ended instead of waiting for more.
    if (before == 0 && flag != 0) {
        stream_.WriterStopped();
    }
    return S_OK;
}

HRESULT CQnFileReader::SetLiveSource(IQnFileWriter* writer) {
    // No reference is taken here, so the writer has to outlive its use. A null clears this pointer
    // but is not passed to the stream.
    liveSource_.store(writer);
    if (writer) {
        stream_.SetLiveSource(writer);
    }
    return S_OK;
}

HRESULT CQnFileReader::SetValue64(LONGLONG value) {
    // Zero is refused and the earlier value stays.
    if (value == 0) {
        return E_FAIL;
    }
    value64_.store(value);
    return S_OK;
}

HRESULT CQnFileReader::GetLiveSource(IQnFileWriter** writer) {
    // The pointer is handed out without an AddRef, so the caller owes no Release. Having no source
    // answers E_POINTER, the same as a null argument.
    IQnFileWriter* source = liveSource_.load();
    if (!writer || !source) {
        return E_POINTER;
    }
    *writer = source;
    return S_OK;
}

}  // namespace qnfilereader
