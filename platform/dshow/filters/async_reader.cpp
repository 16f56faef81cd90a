// The Async File Reader: "Output" with IAsyncReader over a file, IFileSourceFilter; the output type is the
// loaded type or, without one, major type stream with the sniffed subtype. The length is asked of the file
// each time, so a file still being written can be followed.

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/filters/stream_sniffer.h"
#include "platform/dshow/filters/system_filters.h"
#include "platform/win32/windows.h"

namespace dshow::filters {
namespace {

// Serves the bytes of one file to a downstream peer that pulls them. Load opens the file, settles
// the media type and makes the single output pin appear; from then on the pin turns requests into
// positioned reads of the filter's one file handle. A peer reads at once with SyncRead or
// SyncReadAligned, or queues samples with Request and collects them with WaitForNext, where the
// read runs on the caller's thread. queueLock_ covers the queue and the flush flag, while
// fileLock_ covers the handle and its file pointer, so a read does not need the filter's lock.
class AsyncReader;

class AsyncOutputPin final : public CBasePin, public IAsyncReader {
  public:
    AsyncOutputPin(AsyncReader* reader, CCritSec* lock);
    ~AsyncOutputPin() override { DropPending(); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IAsyncReader) {
            return GetInterface(static_cast<IAsyncReader*>(this), object);
        }
        return CBasePin::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                             IMemAllocator** actual) override {
        if (!props || !actual) {
            return E_POINTER;
        }
        *actual = nullptr;
        // The request is copied, so the caller's structure keeps its values; an alignment of 0 is
        // raised to 1 in the copy.
        ALLOCATOR_PROPERTIES wanted = *props;
        wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
        ALLOCATOR_PROPERTIES got{};
        // The peer's own allocator wins when it accepts the properties, and the added reference
        // belongs to the caller. A null or refusing one leads to an allocator made here.
        if (preferred && SUCCEEDED(preferred->SetProperties(&wanted, &got))) {
            preferred->AddRef();
            *actual = preferred;
            return S_OK;
        }
        HRESULT hr = S_OK;
        auto* allocator = new (std::nothrow) CMemAllocator(L"Async reader allocator", nullptr, &hr);
        if (!allocator) {
            return E_OUTOFMEMORY;
        }
        // Querying the new object for IMemAllocator takes the reference that the caller receives,
        // or that the failure path below gives back.
        IMemAllocator* created = nullptr;
        allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&created));
        hr = created->SetProperties(&wanted, &got);
        if (FAILED(hr)) {
            created->Release();
            return hr;
        }
        *actual = created;
        return S_OK;
    }
    // Only queues the sample; the bytes are read later, in WaitForNext. The queue holds its own
    // reference so that the sample outlives the wait, and the user value travels with it
    // unchanged.
    HRESULT Request(IMediaSample* sample, DWORD_PTR user) override {
        if (!sample) {
            return E_POINTER;
        }
        CAutoLock lock(&queueLock_);
        if (flushing_) {
            return VFW_E_WRONG_STATE;
        }
        sample->AddRef();
        pending_.emplace_back(sample, user);
        return S_OK;
    }
    // Takes the oldest request and reads it on this thread. The timeout is not used: an empty
    // queue answers VFW_E_TIMEOUT at once, or VFW_E_WRONG_STATE during a flush, with a null sample
    // in both cases.
    HRESULT WaitForNext(DWORD, IMediaSample** sample, DWORD_PTR* user) override {
        if (!sample || !user) {
            return E_POINTER;
        }
        *sample = nullptr;
        *user = 0;
        std::pair<IMediaSample*, DWORD_PTR> next;
        {
            // The lock covers the queue alone. It is released before SyncReadAligned, so other
            // threads can queue requests or begin a flush while the file is being read.
            CAutoLock lock(&queueLock_);
            if (pending_.empty()) {
                return flushing_ ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
            }
            next = pending_.front();
            pending_.pop_front();
            // The reader's own reference ends here; the caller's, taken with the buffer, carries the sample
            // on.
            next.first->Release();
            // During a flush the requests come back unread, one for each call, so the peer
            // recovers its samples and user values before it sees the null sample of an empty
            // queue.
            if (flushing_) {
                *sample = next.first;
                *user = next.second;
                return VFW_E_WRONG_STATE;
            }
        }
        *sample = next.first;
        *user = next.second;
        return SyncReadAligned(next.first);
    }
    HRESULT SyncReadAligned(IMediaSample* sample) override;
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT Length(LONGLONG* total, LONGLONG* available) override;
    // Both the pin's and the reader's flush: requests are refused until the end of the flush.
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

  private:
    // Gives back the references of requests that were never collected; the destructor uses it.
    void DropPending() {
        CAutoLock lock(&queueLock_);
        for (auto& [sample, user] : pending_) {
            sample->Release();
        }
        pending_.clear();
    }
    AsyncReader* reader_;
    CCritSec queueLock_;
    std::deque<std::pair<IMediaSample*, DWORD_PTR>> pending_;
    bool flushing_ = false;
};

class AsyncReader final : public CBaseFilter, public IFileSourceFilter, public IAMFilterMiscFlags {
  public:
    AsyncReader(LPUNKNOWN outer, HRESULT* phr)
        : CBaseFilter(L"File Source (Async.)", outer, &lock_, CLSID_AsyncReader, phr), pin_(this, &lock_) {}
    ~AsyncReader() override {
        if (file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(file_);
        }
    }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IFileSourceFilter) {
            return GetInterface(static_cast<IFileSourceFilter*>(this), object);
        }
        if (iid == IID_IAMFilterMiscFlags) {
            return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
        }
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }
    int GetPinCount() override {
        CAutoLock lock(&lock_);
        // The pin exists only while a file is open, so a peer looking for it must call Load first.
        return file_ == INVALID_HANDLE_VALUE ? 0 : 1;
    }
    CBasePin* GetPin(int n) override { return n == 0 && GetPinCount() == 1 ? &pin_ : nullptr; }
    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

    HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) override {
        if (!file) {
            return E_POINTER;
        }
        CAutoLock lock(&lock_);
        // One filter serves one file for its whole life: a second Load is refused and leaves the
        // open file and its type as they are.
        if (file_ != INVALID_HANDLE_VALUE) {
            return E_UNEXPECTED;
        }
        // Sharing for writing lets the file be opened while a recorder still holds it open for
        // writing, which following a growing file depends on.
        HANDLE handle = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        {
            CAutoLock read(&fileLock_);
            file_ = handle;
        }
        name_ = file;
        if (mt) {
            type_ = *mt;
        } else {
            // Without a given type, up to kSniffBudget bytes from the start decide the subtype.
            // The buffer is cut to the count really read, so a short file is not judged by
            // padding; a failed read leaves the count at 0 and the sniffer gets an empty buffer.
            std::vector<BYTE> head(kSniffBudget);
            LONG got = 0;
            Read(0, static_cast<LONG>(head.size()), head.data(), &got);
            head.resize(static_cast<size_t>(got));
            type_.InitMediaType();
            type_.SetType(&MEDIATYPE_Stream);
            const GUID subtype = SniffSubtype(head);
            type_.SetSubtype(&subtype);
        }
        // The pin count has just gone from 0 to 1, and the new version tells pin enumerators made
        // earlier that they are out of date.
        IncrementPinVersion();
        return S_OK;
    }
    HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override {
        if (!file) {
            return E_POINTER;
        }
        CAutoLock lock(&lock_);
        *file = nullptr;
        if (name_.empty()) {
            return E_FAIL;
        }
        // The size includes the terminating null, so a name of 5 characters takes 6 OLECHARs. The
        // block comes from the COM task allocator because the caller has to free it.
        const size_t bytes = (name_.size() + 1) * sizeof(OLECHAR);
        *file = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*file) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(*file, name_.c_str(), bytes);
        return mt ? CopyMediaType(mt, &type_) : S_OK;
    }

    const CMediaType& Type() const { return type_; }

    // Moves the file pointer and reads under one lock, since the handle has a single pointer and
    // two callers would otherwise read from each other's positions. Reaching the end of the file
    // is a success with a smaller count in *read, possibly 0; the callers compare that count with
    // what they asked for.
    HRESULT Read(LONGLONG position, LONG length, BYTE* buffer, LONG* read) {
        *read = 0;
        if (position < 0 || length < 0) {
            return E_INVALIDARG;
        }
        CAutoLock lock(&fileLock_);
        LARGE_INTEGER at{};
        at.QuadPart = position;
        DWORD got = 0;
        if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) ||
            !ReadFile(file_, buffer, static_cast<DWORD>(length), &got, nullptr)) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        *read = static_cast<LONG>(got);
        return S_OK;
    }
    // Asks the file system on each call and keeps no copy, so growth shows up at once. A failed
    // query counts as length 0.
    LONGLONG Size() {
        CAutoLock lock(&fileLock_);
        LARGE_INTEGER size{};
        return GetFileSizeEx(file_, &size) ? size.QuadPart : 0;
    }

  private:
    CCritSec lock_;
    CCritSec fileLock_;  // reads come from the pulling thread
    AsyncOutputPin pin_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::wstring name_;
    CMediaType type_;
};

AsyncOutputPin::AsyncOutputPin(AsyncReader* reader, CCritSec* lock)
    : CBasePin(L"Async output", reader, lock, nullptr, L"Output", PINDIR_OUTPUT), reader_(reader) {}

HRESULT AsyncOutputPin::CheckMediaType(const CMediaType* mt) {
    // Matching in both directions lets either side be the partial one: a peer may propose a stream
    // type with a null subtype, or the loaded type may itself leave fields open.
    return mt->MatchesPartial(&reader_->Type()) || reader_->Type().MatchesPartial(mt) ? S_OK : S_FALSE;
}

HRESULT AsyncOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) {
        return E_INVALIDARG;
    }
    if (position > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    *mt = reader_->Type();
    return S_OK;
}

HRESULT AsyncOutputPin::CheckConnect(IPin* pin) {
    // A pulling peer only: it asks for IAsyncReader, it never gets samples pushed.
    return CBasePin::CheckConnect(pin);
}

HRESULT AsyncOutputPin::SyncReadAligned(IMediaSample* sample) {
    if (!sample) {
        return E_POINTER;
    }
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    // Sample times carry byte positions here, multiplied by kUnitsPerSecond: a start of 4096 *
    // kUnitsPerSecond means byte 4096.
    const LONGLONG position = start / kUnitsPerSecond;
    LONGLONG length = (stop - start) / kUnitsPerSecond;
    if (position < 0 || length < 0) {
        return E_INVALIDARG;
    }
    const LONGLONG total = reader_->Size();
    // An aligned request may run past the end and is cut there, with the stop time rewritten to
    // match. In a file of 1000 bytes, a request for 900 to 1100 becomes 100 bytes with its stop at
    // 1000; one starting at 1200 becomes length 0.
    if (position + length > total) {
        length = std::max<LONGLONG>(0, total - position);
        stop = (position + length) * kUnitsPerSecond;
        sample->SetTime(&start, &stop);
    }
    // Checked after the cut, so only the bytes that will be read have to fit into the sample.
    if (length > sample->GetSize()) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    LONG read = 0;
    const HRESULT hr = reader_->Read(position, static_cast<LONG>(length), buffer, &read);
    if (FAILED(hr)) {
        return hr;
    }
    sample->SetActualDataLength(read);
    return read == length ? S_OK : S_FALSE;
}

// Unlike SyncReadAligned this does not cut the request at the end of the file: a request that
// crosses it fills what there is and returns S_FALSE. Callers that treat anything but S_OK as an
// error must limit the length themselves.
HRESULT AsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    if (!buffer) {
        return E_POINTER;
    }
    LONG read = 0;
    const HRESULT hr = reader_->Read(position, length, buffer, &read);
    if (FAILED(hr)) {
        return hr;
    }
    return read == length ? S_OK : S_FALSE;
}

// Everything in the file can be read at once, so both counts are the current size.
HRESULT AsyncOutputPin::Length(LONGLONG* total, LONGLONG* available) {
    if (!total || !available) {
        return E_POINTER;
    }
    *total = *available = reader_->Size();
    return S_OK;
}

// Only raises the flag. Queued samples stay in the queue until WaitForNext hands them back.
HRESULT AsyncOutputPin::BeginFlush() {
    CAutoLock lock(&queueLock_);
    flushing_ = true;
    return S_OK;
}

HRESULT AsyncOutputPin::EndFlush() {
    CAutoLock lock(&queueLock_);
    flushing_ = false;
    return S_OK;
}

}  // namespace

CUnknown* CreateAsyncReader(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) AsyncReader(outer, phr);
}

}  // namespace dshow::filters
