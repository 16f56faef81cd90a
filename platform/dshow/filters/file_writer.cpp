// The File Writer ("In", IFileSinkFilter2): each sample goes to the byte offset its start time carries (a
// sample without times follows the one before). A sample whose offset is negative or past the end of the
// file is refused with EC_ERRORABORT and nothing written, so a bad time never leaves a hole. The dump filter
// ("Input", IFileSinkFilter) writes every sample one after the other.

#include <cstring>
#include <new>
#include <string>

#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/filters/system_filters.h"
#include "platform/win32/windows.h"

namespace dshow::filters {
namespace {

// Writes incoming samples to a file, with one class serving as two filters that byOffset_ tells
// apart. The pin passes each sample it accepts to Write, which picks the position, checks it
// against the known size and writes. Pause opens the file when leaving the stopped state and Stop
// closes it, so a file name must be set before Pause. End of stream is reported at once while
// running and otherwise held until Run. lock_ guards the state and the name, writeLock_ the handle
// and positions; Pause and Stop take lock_ first, then writeLock_.
class FileSink;

class FileSinkPin final : public CBaseInputPin {
  public:
    FileSinkPin(FileSink* sink, CCritSec* lock, LPCWSTR name);
    // The bytes are stored without being interpreted, so any valid type will do; S_FALSE counts as
    // a refusal.
    HRESULT CheckMediaType(const CMediaType* mt) override { return mt->IsValid() ? S_OK : S_FALSE; }
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT ReceiveCanBlock() override { return S_FALSE; }

  private:
    // Not a counted reference: the pin is a member of the sink and cannot outlive it.
    FileSink* sink_;
};

class FileSink final : public CBaseFilter, public IFileSinkFilter2, public IAMFilterMiscFlags {
  public:
    FileSink(REFCLSID clsid, LPCTSTR name, LPCWSTR pinName, bool byOffset, LPUNKNOWN outer, HRESULT* phr)
        : CBaseFilter(name, outer, &lock_, clsid, phr), pin_(this, &lock_, pinName), byOffset_(byOffset) {}
    ~FileSink() override { CloseFile(); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // The second interface, which adds the mode, is offered only when writing by offset. One
        // pointer serves both ids because IFileSinkFilter2 derives from IFileSinkFilter.
        if (iid == IID_IFileSinkFilter || (iid == IID_IFileSinkFilter2 && byOffset_)) {
            return GetInterface(static_cast<IFileSinkFilter2*>(this), object);
        }
        if (iid == IID_IAMFilterMiscFlags) {
            return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
        }
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    // Tells the graph that streams end here, so it waits for this filter's EC_COMPLETE.
    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    HRESULT Pause() override {
        CAutoLock lock(&lock_);
        // Going from running to paused must not reopen the file, which could truncate it, nor
        // forget a pending end of stream. If opening fails the filter stays stopped.
        if (m_State == State_Stopped) {
            const HRESULT hr = OpenFile();
            if (FAILED(hr)) {
                return hr;
            }
            eosPending_ = false;
        }
        return CBaseFilter::Pause();
    }
    HRESULT Run(REFERENCE_TIME start) override {
        CAutoLock lock(&lock_);
        const HRESULT hr = CBaseFilter::Run(start);
        // An end of stream that came before running is reported now, and the flag is cleared so
        // that it is sent once.
        if (SUCCEEDED(hr) && eosPending_) {
            eosPending_ = false;
            NotifyEvent(EC_COMPLETE, S_OK, 0);
        }
        return hr;
    }
    HRESULT Stop() override {
        CAutoLock lock(&lock_);
        const HRESULT hr = CBaseFilter::Stop();
        // Taking the write lock waits for a Write in progress before the handle is closed. A later
        // Write finds no open file and returns VFW_E_WRONG_STATE.
        CAutoLock write(&writeLock_);
        CloseFile();
        return hr;
    }

    // Only stores the name; the file is not touched until Pause, so a bad path shows up there. The
    // media type is ignored.
    HRESULT SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
        if (!file) {
            return E_POINTER;
        }
        CAutoLock lock(&lock_);
        if (m_State != State_Stopped) {
            return VFW_E_NOT_STOPPED;
        }
        fileName_ = file;
        return S_OK;
    }
    HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override {
        if (!file) {
            return E_POINTER;
        }
        CAutoLock lock(&lock_);
        *file = nullptr;
        if (mt) {
            *mt = AM_MEDIA_TYPE{};
        }
        if (fileName_.empty()) {
            return E_FAIL;
        }
        // Counts the terminator too: a five-character name takes 6 * 2 = 12 bytes. The caller
        // frees the block with CoTaskMemFree.
        const size_t bytes = (fileName_.size() + 1) * sizeof(OLECHAR);
        *file = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*file) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(*file, fileName_.c_str(), bytes);
        return S_OK;
    }
    HRESULT SetMode(DWORD flags) override {
        // Overwrite is the one flag known here; any other bit is refused and the old mode kept.
        // OpenFile reads the mode, so a change takes effect at the next opening.
        if (flags & ~AM_FILE_OVERWRITE) {
            return E_INVALIDARG;
        }
        mode_ = flags;
        return S_OK;
    }
    HRESULT GetMode(DWORD* flags) override {
        if (!flags) {
            return E_POINTER;
        }
        *flags = mode_;
        return S_OK;
    }

    HRESULT Write(IMediaSample* sample) {
        CAutoLock write(&writeLock_);
        if (file_ == INVALID_HANDLE_VALUE) {
            return VFW_E_WRONG_STATE;
        }
        BYTE* data = nullptr;
        const LONG length = sample->GetActualDataLength();
        if (FAILED(sample->GetPointer(&data)) || length < 0) {
            return E_POINTER;
        }
        LONGLONG offset = next_;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        // The start time is a byte position here, not a time, and the stop time is not used.
        // Without times the write continues at next_.
        if (byOffset_ && SUCCEEDED(sample->GetTime(&start, &stop))) {
            offset = start;
        }
        // An offset equal to the size is allowed, as it appends. With 100 bytes in the file, 40
        // rewrites, 100 appends and 101 is refused.
        if (offset < 0 || offset > size_) {
            // A hole or a write before the file: nothing is written, the graph learns of it.
            pin_.RaiseRunTimeError();
            NotifyEvent(EC_ERRORABORT, VFW_E_INVALID_FILE_FORMAT, 0);
            return VFW_E_INVALID_FILE_FORMAT;
        }
        LARGE_INTEGER at{};
        at.QuadPart = offset;
        DWORD written = 0;
        // The file is positioned before each write, and a short write counts as a failure. next_
        // and size_ then keep their old values.
        if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) ||
            !WriteFile(file_, data, static_cast<DWORD>(length), &written, nullptr) ||
            written != static_cast<DWORD>(length)) {
            pin_.RaiseRunTimeError();
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
            return E_FAIL;
        }
        next_ = offset + length;
        // Rewriting inside the file must not shrink the known size: at size 100, 10 bytes at 40
        // give next_ 50 and size_ 100, while 10 bytes at 95 make both 105.
        size_ = std::max(size_, next_);
        return S_OK;
    }

    void EndOfStream() {
        CAutoLock lock(&lock_);
        // lock_ keeps the state from changing between this test and the action, so Run cannot miss
        // the pending flag.
        if (m_State == State_Running) {
            NotifyEvent(EC_COMPLETE, S_OK, 0);
        } else {
            eosPending_ = true;
        }
    }

  private:
    HRESULT OpenFile() {
        CAutoLock write(&writeLock_);
        if (fileName_.empty()) {
            return E_FAIL;
        }
        // Writing in sequence always starts from an empty file. Writing by offset keeps existing
        // contents unless the overwrite mode is set.
        const bool overwrite = !byOffset_ || (mode_ & AM_FILE_OVERWRITE);
        file_ = CreateFileW(fileName_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            overwrite ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        LARGE_INTEGER size{};
        GetFileSizeEx(file_, &size);
        // With kept contents this is the old length, so samples may rewrite any part of the file
        // or continue at its end.
        size_ = size.QuadPart;
        next_ = byOffset_ ? 0 : size_;
        return S_OK;
    }
    // Does nothing when no file is open, so Stop and then the destructor can both call it.
    void CloseFile() {
        if (file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(file_);
            file_ = INVALID_HANDLE_VALUE;
        }
    }

    CCritSec lock_;
    CCritSec writeLock_;  // the file, taken by the streaming thread
    FileSinkPin pin_;
    bool byOffset_;
    std::wstring fileName_;
    DWORD mode_ = 0;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    LONGLONG size_ = 0;
    // The end of the last successful write, where a sample without times goes.
    LONGLONG next_ = 0;
    bool eosPending_ = false;
};

FileSinkPin::FileSinkPin(FileSink* sink, CCritSec* lock, LPCWSTR name)
    : CBaseInputPin(L"File sink input", sink, lock, nullptr, name), sink_(sink) {}

HRESULT FileSinkPin::Receive(IMediaSample* sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE, as returned during a flush, also stops here: the sample is not written and the code
    // goes back upstream.
    if (hr != S_OK) {
        return hr;
    }
    return sink_->Write(sample);
}

HRESULT FileSinkPin::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) {
        return hr;
    }
    sink_->EndOfStream();
    return S_OK;
}

}  // namespace

// Passing true makes start times act as byte offsets and exposes IFileSinkFilter2.
CUnknown* CreateFileWriter(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) FileSink(CLSID_FileWriter, L"File writer", L"In", true, outer, phr);
}

// Passing false ignores sample times and appends in order of arrival.
CUnknown* CreateFileDump(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) FileSink(CLSID_Dump, L"Dump", L"Input", false, outer, phr);
}

}  // namespace dshow::filters
