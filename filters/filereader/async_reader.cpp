/*
 * The output pin turns IAsyncReader calls on media samples into byte ranges for the reader engine,
 * and turns the engine's results back into sample lengths. A connection holds only if the peer
 * queried IAsyncReader between CheckConnect and CompleteConnect. The media type offered and
 * checked is the one the filter's last load stored, read under the filter lock. Allocators are
 * accepted only when their buffers suit the stream's alignment, since sample reads go to the
 * engine as aligned ones.
 */
#include "filters/filereader/async_reader.h"

#include <new>

#include "platform/dshow/base/allocator.h"

namespace qnfilereader {
namespace {

// Pull-model samples carry byte positions in their times.
constexpr LONGLONG kUnitsPerByte = 10'000'000;

}  // namespace

CQnAsyncOutputPin::CQnAsyncOutputPin(CQnAsyncReader* reader, CCritSec* lock)
    : CBasePin(L"Async output pin", reader, lock, nullptr, L"Output", PINDIR_OUTPUT), reader_(reader) {}

// Besides handing out the interface, the query leaves the mark that CompleteConnect tests.
HRESULT CQnAsyncOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IAsyncReader) {
        askedForReader_ = true;
        return GetInterface(static_cast<IAsyncReader*>(this), object);
    }
    return CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CQnAsyncOutputPin::CheckConnect(IPin* pin) {
    // Forgets queries made before this attempt, so that only one made during it counts.
    askedForReader_ = false;
    return CBasePin::CheckConnect(pin);
}

HRESULT CQnAsyncOutputPin::CompleteConnect(IPin* receivePin) {
    // Only a pulling peer: one that never asked for IAsyncReader would wait for samples never pushed.
    return askedForReader_ ? CBasePin::CompleteConnect(receivePin) : VFW_E_NO_TRANSPORT;
}

HRESULT CQnAsyncOutputPin::BreakConnect() {
    askedForReader_ = false;
    return CBasePin::BreakConnect();
}

HRESULT CQnAsyncOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) {
        return E_INVALIDARG;
    }
    if (position > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    // A load replaces the type under this same lock, so the copy cannot mix two types.
    CAutoLock lock(reader_->FilterLock());
    *mt = reader_->LoadType();
    return S_OK;
}

HRESULT CQnAsyncOutputPin::CheckMediaType(const CMediaType* mt) {
    CAutoLock lock(reader_->FilterLock());
    const CMediaType& loaded = reader_->LoadType();
    // A loaded subtype of GUID_NULL means the content was not recognised; the peer may then
    // propose any subtype of the same major type.
    return mt->majortype == loaded.majortype && (loaded.subtype == GUID_NULL || loaded.subtype == mt->subtype)
               ? S_OK
               : S_FALSE;
}

HRESULT CQnAsyncOutputPin::TryAllocator(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props,
                                        IMemAllocator** actual) {
    ALLOCATOR_PROPERTIES got{};
    const HRESULT hr = allocator->SetProperties(props, &got);
    if (FAILED(hr)) {
        return hr;
    }
    // Judges what the allocator granted, not what was asked: with a stream alignment of 512, a
    // grant of 4096 passes and a grant of 1 is refused.
    if (got.cbAlign <= 0 || got.cbAlign % static_cast<LONG>(reader_->Io().Alignment()) != 0) {
        return VFW_E_BADALIGN;
    }
    allocator->AddRef();
    *actual = allocator;
    return S_OK;
}

HRESULT CQnAsyncOutputPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                            IMemAllocator** actual) {
    if (!props || !actual) {
        return E_POINTER;
    }
    *actual = nullptr;
    const auto alignment = static_cast<LONG>(reader_->Io().Alignment());
    // An unsuitable wish is replaced by the stream's alignment, not rounded up: with 512, a wish
    // of 700 becomes 512 and 1024 stays.
    if (props->cbAlign == 0 || props->cbAlign % alignment != 0) {
        props->cbAlign = alignment;
    }
    // Any answer but S_OK, S_FALSE included, drops the peer's allocator and falls through to one
    // made here.
    if (preferred && TryAllocator(preferred, props, actual) == S_OK) {
        return S_OK;
    }
    HRESULT hr = S_OK;
    auto* created = new (std::nothrow) CMemAllocator(L"File reader allocator", nullptr, &hr);
    if (!created) {
        return E_OUTOFMEMORY;
    }
    IMemAllocator* allocator = nullptr;
    // This reference is given back by the Release below; the one that TryAllocator adds on success
    // belongs to the caller.
    created->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
    hr = TryAllocator(allocator, props, actual);
    allocator->Release();
    return hr;
}

HRESULT CQnAsyncOutputPin::SampleRange(IMediaSample* sample, LONGLONG* position, LONG* length,
                                       BYTE** buffer) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr)) {
        return hr;
    }
    *position = start / kUnitsPerByte;
    LONGLONG bytes = (stop - start) / kUnitsPerByte;
    // The range must fit the sample's buffer. Times of 655,360,000,000 to 1,310,720,000,000 mean
    // position 65536 and 65536 bytes.
    if (*position < 0 || bytes < 0 || bytes > sample->GetSize()) {
        return E_INVALIDARG;
    }
    LONGLONG total = 0;
    LONGLONG available = 0;
    reader_->Io().Length(&total, &available);
    if (*position + bytes > total) {
        const LONGLONG alignment = reader_->Io().Alignment();
        // A range may run to the end of the last aligned block: with a total of 1000 and an
        // alignment of 512 that is 1024, so 512 bytes from 512 stay whole and the read itself
        // comes back short.
        const LONGLONG rounded = (total + alignment - 1) & ~(alignment - 1);
        if (*position + bytes > rounded) {
            bytes = std::max<LONGLONG>(0, total - *position);
            stop = total * kUnitsPerByte;
            sample->SetTime(&start, &stop);
        }
    }
    *length = static_cast<LONG>(bytes);
    return sample->GetPointer(buffer);
}

HRESULT CQnAsyncOutputPin::Request(IMediaSample* sample, DWORD_PTR user) {
    if (!sample) {
        return E_POINTER;
    }
    LONGLONG position = 0;
    LONG length = 0;
    BYTE* buffer = nullptr;
    const HRESULT hr = SampleRange(sample, &position, &length, &buffer);
    // The sample travels as the request's context, which is how WaitForNext can return it.
    return FAILED(hr) ? hr : reader_->Io().Request(position, length, TRUE, buffer, sample, user);
}

HRESULT CQnAsyncOutputPin::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) {
    if (!sample || !user) {
        return E_POINTER;
    }
    LONG actual = 0;
    IMediaSample* context = nullptr;
    // The sample is passed on even with a failure, so the caller gets flushed ones back:
    // VFW_E_TIMEOUT with a sample is a flushed request, without one a real timeout.
    const HRESULT hr = reader_->Io().WaitForNext(timeout, &actual, &context, user);
    if (SUCCEEDED(hr) && context) {
        context->SetActualDataLength(actual);
    }
    *sample = context;
    return hr;
}

HRESULT CQnAsyncOutputPin::SyncReadAligned(IMediaSample* sample) {
    if (!sample) {
        return E_POINTER;
    }
    LONGLONG position = 0;
    LONG length = 0;
    BYTE* buffer = nullptr;
    HRESULT hr = SampleRange(sample, &position, &length, &buffer);
    if (FAILED(hr)) {
        return hr;
    }
    LONG actual = 0;
    // The sample goes along so that a break in the data can be marked on it.
    hr = reader_->Io().SyncReadAligned(position, length, buffer, &actual, sample);
    sample->SetActualDataLength(actual);
    return hr;
}

HRESULT CQnAsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    if (!buffer) {
        return E_POINTER;
    }
    if (position < 0 || length < 0) {
        return E_INVALIDARG;
    }
    return reader_->Io().SyncRead(position, length, buffer);
}

HRESULT CQnAsyncOutputPin::Length(LONGLONG* total, LONGLONG* available) {
    if (!total || !available) {
        return E_POINTER;
    }
    return reader_->Io().Length(total, available);
}

HRESULT CQnAsyncOutputPin::BeginFlush() {
    return reader_->Io().BeginFlush();
}

HRESULT CQnAsyncOutputPin::EndFlush() {
    return reader_->Io().EndFlush();
}

// The engine only stores the stream pointer here. That matters because a derived filter may pass
// the address of its own member, which is not constructed until this constructor has returned.
CQnAsyncReader::CQnAsyncReader(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid, CQnAsyncStream* stream,
                               HRESULT* phr)
    : CBaseFilter(name, outer, &lock_, clsid, phr),
      pin_(this, &lock_),
      io_(std::make_unique<CQnAsyncIo>(stream)) {}

// Derived members are gone by now, so a filter that owns its stream has to call StopIo in its own
// destructor.
CQnAsyncReader::~CQnAsyncReader() = default;

}  // namespace qnfilereader
