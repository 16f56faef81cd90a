// The stream source stand-in: a push source that delivers a local file's bytes on "Kelm Output" as an MPEG
// program stream, and answers as its position the progress through the file: bytes delivered downstream
// x 10000 / file size.

#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "adapter/testing/filter_standins.h"
#include "adapter/testing/standin_classes.h"
#include "filters/interface/filter_classes.h"
#include "platform/com/runtime.h"
#include "platform/dshow/base/source.h"
#include "platform/win32/windows.h"

namespace nuvra::testing {
namespace {

// Streams a loaded file through one output pin and turns the amount delivered into a position.
// Load opens the file; the pin's worker thread then runs FillBuffer, which pulls bytes through the
// filter's Read, and Deliver counts what downstream accepted. GetCurrentPosition combines that
// count with the size noted at Load, unless a module-wide scripted value replaces it. One mutex
// guards the handle, size and name, while the count and the script are atomics shared between
// threads. A file must be loaded before streaming starts, because reads fail without one.
constexpr LONG kChunk = 64 * 1024;
// Marks that no script is set, so this one value cannot itself be scripted as a position.
constexpr LONGLONG kNoScript = -1'000'000;
std::atomic<LONGLONG> gScriptedPosition{kNoScript};
constexpr DWORD kCanPlayBackwards = 0x40;  // the one capability the source reports

// Declared ahead because the pin and the filter refer to each other; pin methods that call into
// the filter are defined below, once its class is complete.
class StreamSourceStandIn;

class KelmOutput final : public CSourceStream {
  public:
    KelmOutput(HRESULT* phr, StreamSourceStandIn* filter);
    HRESULT GetMediaType(CMediaType* mt) override {
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Stream);
        mt->SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
        return S_OK;
    }
    // Any format block goes: the transcoder's input offers its own with the program-stream type.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        // A null subtype counts as unspecified and passes. The refusal is S_FALSE, a success code,
        // so a caller has to compare with S_OK rather than use SUCCEEDED.
        return mt->majortype == MEDIATYPE_Stream &&
                       (mt->subtype == GUID_NULL || mt->subtype == MEDIASUBTYPE_MPEG2_PROGRAM)
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // Downstream's wishes are only ever raised: a request for 1 buffer of 2048 bytes becomes 4
        // of 65536, while a larger request stands.
        request->cBuffers = std::max<LONG>(request->cBuffers, 4);
        request->cbBuffer = std::max<LONG>(request->cbBuffer, kChunk);
        request->cbAlign = std::max<LONG>(request->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = allocator->SetProperties(request, &actual);
        // The allocator may grant something other than what was asked, so success alone is not
        // enough; a buffer without room for a byte fails the connection.
        return FAILED(hr) ? hr : actual.cbBuffer < 1 ? E_FAIL : S_OK;
    }
    HRESULT Deliver(IMediaSample* sample) override {
        const HRESULT hr = CBaseOutputPin::Deliver(sample);
        // Only S_OK counts as delivered. S_FALSE, which downstream returns when it wants no more
        // data, must not advance the position.
        if (hr == S_OK) {
            delivered += sample->GetActualDataLength();
        }
        return hr;
    }
    // Written by the streaming thread and read by whoever asks for the position, hence atomic.
    std::atomic<LONGLONG> delivered{0};

  protected:
    HRESULT FillBuffer(IMediaSample* sample) override;
    // Every start from stopped delivers the file from its beginning.
    HRESULT OnThreadCreate() override;
};

class StreamSourceStandIn final : public CSource, public IFileSourceFilter, public IMediaSeeking {
  public:
    StreamSourceStandIn(LPUNKNOWN outer, HRESULT* phr)
        : CSource(L"Kelm Source", outer, CLSID_KelmSource, phr) {
        output_ = new (std::nothrow) KelmOutput(phr, this);  // the filter owns its pins
    }
    ~StreamSourceStandIn() override {
        if (file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(file_);
        }
    }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IFileSourceFilter) {
            return GetInterface(static_cast<IFileSourceFilter*>(this), object);
        }
        if (iid == IID_IMediaSeeking) {
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        }
        return CSource::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT Load(LPCOLESTR name, const AM_MEDIA_TYPE*) override {
        if (!name) {
            return E_POINTER;
        }
        std::lock_guard lock(fileLock_);
        // Sharing for writing lets a file be loaded while another handle still writes to it. The
        // new file is opened before the old one is closed, so a failed Load leaves the earlier
        // file, size and name in place.
        HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        LARGE_INTEGER size{};
        GetFileSizeEx(file, &size);
        if (file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(file_);
        }
        file_ = file;
        size_ = size.QuadPart;
        name_ = name;
        return S_OK;
    }
    HRESULT GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) override {
        if (!name) {
            return E_POINTER;
        }
        std::lock_guard lock(fileLock_);
        if (name_.empty()) {
            return E_FAIL;
        }
        *name = static_cast<LPOLESTR>(CoTaskMemAlloc((name_.size() + 1) * sizeof(wchar_t)));
        if (!*name) {
            return E_OUTOFMEMORY;
        }
        // The copy includes the terminator, for which the allocation added one character. The
        // caller frees the string with CoTaskMemFree.
        std::wmemcpy(*name, name_.c_str(), name_.size() + 1);
        if (mt) {
            CMediaType type;
            output_->GetMediaType(&type);
            CopyMediaType(mt, &type);
        }
        return S_OK;
    }

    // The file's bytes from where the last read stopped; 0 at the end. Called on the streaming thread, which
    // must never take the filter lock (a stop holds it while it waits for the thread).
    LONG Read(BYTE* buffer, LONG size) {
        // Held across the read so that Load cannot close the handle, nor Rewind move the file
        // pointer, in the middle of it.
        std::lock_guard lock(fileLock_);
        DWORD read = 0;
        // ReadFile succeeds with zero bytes at the end of the file, so -1 is left for a missing
        // file or a real read error.
        if (file_ == INVALID_HANDLE_VALUE ||
            !ReadFile(file_, buffer, static_cast<DWORD>(size), &read, nullptr)) {
            return -1;
        }
        return static_cast<LONG>(read);
    }
    void Rewind() {
        std::lock_guard lock(fileLock_);
        if (file_ != INVALID_HANDLE_VALUE) {
            SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
        }
    }

    // ----- IMediaSeeking: progress through the file, the rest fixed -----
    HRESULT GetCapabilities(DWORD* capabilities) override {
        if (!capabilities) {
            return E_POINTER;
        }
        *capabilities = kCanPlayBackwards;
        return S_OK;
    }
    HRESULT CheckCapabilities(DWORD* capabilities) override { return capabilities ? S_OK : E_POINTER; }
    HRESULT IsFormatSupported(const GUID* format) override {
        return !format ? E_POINTER : *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    // There is no format to switch, so the supported one is also the one in use.
    HRESULT IsUsingTimeFormat(const GUID* format) override { return IsFormatSupported(format); }
    HRESULT GetCurrentPosition(LONGLONG* current) override {
        std::lock_guard lock(fileLock_);
        if (name_.empty()) {
            return E_NOTIMPL;
        }
        if (!current) {
            return S_OK;
        }
        // Checked after the name, so a source without a file answers E_NOTIMPL even while a
        // position is scripted.
        if (const LONGLONG scripted = gScriptedPosition.load(); scripted != kNoScript) {
            *current = scripted;
            return S_OK;
        }
        // Multiplying before dividing keeps the fraction in integer arithmetic: with a whole-file
        // value of 10000, 65536 bytes of a 262144-byte file give 2500. The cap matters when the
        // file has grown since Load, as more bytes can then be delivered than size_ holds; an
        // empty file gives 0 instead of a division by zero.
        const LONGLONG delivered = output_ ? output_->delivered.load() : 0;
        *current = size_ > 0 ? std::min(delivered * kKelmSourceWholeFile / size_, kKelmSourceWholeFile) : 0;
        return S_OK;
    }
    // The rate is only stored for GetRate, which answers 0.0 until one is set; delivery does not
    // consult it.
    HRESULT SetRate(double rate) override {
        rate_ = rate;
        return S_OK;
    }
    HRESULT GetRate(double* rate) override {
        if (!rate) {
            return E_POINTER;
        }
        *rate = rate_;
        return S_OK;
    }
    HRESULT QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT GetTimeFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT GetDuration(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
    HRESULT SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

  private:
    KelmOutput* output_ = nullptr;  // owned by CSource's pin list
    std::mutex fileLock_;           // the file and its name; never held while calling out
    HANDLE file_ = INVALID_HANDLE_VALUE;
    // Taken once in Load and not refreshed, so progress is measured against the length at that
    // moment.
    LONGLONG size_ = 0;
    std::wstring name_;
    std::atomic<double> rate_{0.0};
};

KelmOutput::KelmOutput(HRESULT* phr, StreamSourceStandIn* filter)
    : CSourceStream(L"Kelm output", phr, filter, kKelmSourceOutput) {}

// Count and file pointer are reset together, before the first FillBuffer of the run; otherwise the
// position would include bytes from the previous run.
HRESULT KelmOutput::OnThreadCreate() {
    delivered = 0;
    static_cast<StreamSourceStandIn*>(m_pFilter)->Rewind();
    return S_OK;
}

HRESULT KelmOutput::FillBuffer(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) {
        return E_FAIL;
    }
    // The cast holds because this pin is only ever constructed by StreamSourceStandIn, which
    // passes itself as the filter.
    const LONG read = static_cast<StreamSourceStandIn*>(m_pFilter)->Read(data, sample->GetSize());
    if (read < 0) {
        return E_FAIL;
    }
    if (read == 0) {
        // S_FALSE tells the base class's loop to send end of stream and stop filling, whereas a
        // failure code is treated as an error.
        return S_FALSE;  // the end of the file
    }
    // The last read is usually short, and Deliver adds up this length: with 65536-byte buffers, a
    // 150000-byte file goes out as 65536, 65536 and 18928.
    sample->SetActualDataLength(read);
    sample->SetSyncPoint(TRUE);
    return S_OK;
}

}  // namespace

// Affects every source in the module, including those already running, from their next position
// query.
void ScriptStreamSourcePosition(std::optional<LONGLONG> position) {
    gScriptedPosition = position.value_or(kNoScript);
}

// Returns null when out of memory; errors from the base constructors arrive through phr alongside
// a non-null object, so a caller has to check both.
CUnknown* CreateStreamSourceStandIn(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) StreamSourceStandIn(outer, phr);
}

}  // namespace nuvra::testing
