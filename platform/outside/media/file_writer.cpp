// The file writer ("Input", IQnFileWriter). Samples go to a plain file that stops at its limit, to a ring
// file of limit bytes (time shift), or to a file that keeps growing; an optional memory ring keeps the
// newest bytes for a reader in the same process. Samples arrive on the upstream thread; the getters are
// called from monitor threads, so every value lives under one state lock, except the memory ring, which
// readers peek without it.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/dshow/base/base_pin.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/filters.h"
#include "platform/outside/media/memory_ring.h"
#include "platform/outside/media/module.h"

namespace outside {
namespace {

class FileWriter;

// Accepts any valid media type, because the writer stores bytes without interpreting them.
class WriterPin final : public CBaseInputPin {
  public:
    WriterPin(FileWriter* writer, CCritSec* lock);
    HRESULT CheckMediaType(const CMediaType* mt) override { return mt->IsValid() ? S_OK : S_FALSE; }
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT ReceiveCanBlock() override { return S_FALSE; }

  private:
    FileWriter* writer_;
};

// Each sample goes from the pin to Write, which fills the memory ring first and the file second.
// written_ counts file bytes only, and both the place of the next write and the reported lengths
// derive from it. Where both locks are needed, lock_ is taken before state_.
class FileWriter final : public CBaseFilter, public IQnFileWriter {
  public:
    FileWriter(LPUNKNOWN outer, HRESULT* phr)
        : CBaseFilter(L"Quenlor File Writer", outer, &lock_, CLSID_QnFileWriter, phr), pin_(this, &lock_) {}
    ~FileWriter() override { CloseFile(); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IQnFileWriter) {
            return GetInterface(static_cast<IQnFileWriter*>(this), object);
        }
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

    HRESULT Pause() override {
        CAutoLock lock(&lock_);
        // Leaving the stopped state begins a new run, so a leftover end of stream is forgotten and
        // errors may be reported again. A pause from running keeps both flags.
        if (m_State == State_Stopped) {
            eosPending_ = false;
            std::lock_guard guard(state_);
            errorSent_ = false;
        }
        return CBaseFilter::Pause();
    }
    HRESULT Run(REFERENCE_TIME start) override {
        CAutoLock lock(&lock_);
        const HRESULT hr = CBaseFilter::Run(start);
        // An end of stream that arrived while paused is announced now, since completion is
        // signalled only by a running filter.
        if (SUCCEEDED(hr) && eosPending_) {
            eosPending_ = false;
            NotifyEvent(EC_COMPLETE, S_OK, 0);
        }
        return hr;
    }

    // IQnFileWriter
    HRESULT GetWrittenLength(LONGLONG* bytes) override {
        return Read(bytes, [this] { return written_; });
    }
    HRESULT GetRecordedAmount(LONGLONG* milliseconds) override {
        // Bytes times 8 bits times 1000 ms, divided by bits per second: 750,000 bytes at 6,000,000
        // bit/s give 1000 ms. With no rate set the answer is 0.
        return Read(milliseconds, [this] { return rate_ > 0 ? written_ * 8000 / rate_ : 0; });
    }
    HRESULT SetFileName(LPCWSTR path) override;
    HRESULT GetWriteOffset(LONGLONG* offset) override {
        // In a ring of 1000 bytes, 2500 bytes written put the next write at offset 500.
        return Read(offset, [this] { return RingFile() ? written_ % limit_ : written_; });
    }
    HRESULT SetLimit(DWORD low, LONG high) override {
        if (high < 0) {
            return E_INVALIDARG;
        }
        // Widened before the shift, because LONG has only 32 bits. A high part of 1 and a low part
        // of 0 make 4,294,967,296.
        const LONGLONG limit = (static_cast<LONGLONG>(high) << 32) | low;
        std::lock_guard guard(state_);
        if (limit == 0 && !timeShiftOff_) {
            return E_INVALIDARG;  // a ring of no bytes
        }
        limit_ = limit;
        return S_OK;
    }
    HRESULT GetCurrentLength(LONGLONG* bytes) override {
        // A ring file grows until it is full and then keeps its size: 400 bytes written give 400,
        // and 2500 in a ring of 1000 give 1000.
        return Read(bytes, [this] { return RingFile() ? std::min(written_, limit_) : written_; });
    }
    // Reports whether a memory ring exists. It reads the atomic pointer without the state lock, so
    // it does not wait for a disk write.
    HRESULT GetLiveFlag(DWORD* live) override {
        if (!live) {
            return E_POINTER;
        }
        *live = ring_.load(std::memory_order_acquire) ? 1 : 0;
        return S_OK;
    }
    HRESULT SetTimeShiftOff(int off) override {
        std::lock_guard guard(state_);
        // Counterpart of the test in SetLimit: time shift cannot be on with a zero limit,
        // whichever is set first. A client therefore sets the limit before turning time shift on.
        if (!off && limit_ == 0) {
            return E_INVALIDARG;
        }
        timeShiftOff_ = off != 0;
        return S_OK;
    }
    // The written count is kept, so the lengths can still be read after closing.
    HRESULT Close() override {
        std::lock_guard guard(state_);
        CloseFile();
        return S_OK;
    }
    HRESULT Enable(int enable) override {
        // Atomic and outside the state lock, so the call returns even during a write; a sample
        // already past the test in Write is still stored.
        enabled_ = enable != 0;
        return S_OK;
    }
    HRESULT GetBitRate(LONGLONG* bitsPerSecond) override {
        return Read(bitsPerSecond, [this] { return rate_; });
    }
    // The address stays valid as long as the writer does, so the caller must hold a reference to
    // the filter while using it.
    HRESULT PeekBuffer(BYTE** base, DWORD* size, DWORD* writeOffset, DWORD* guard) override {
        if (!base || !size || !writeOffset || !guard) {
            return E_POINTER;
        }
        const MemoryRing* ring = ring_.load(std::memory_order_acquire);
        if (!ring) {
            *base = nullptr;
            *size = *writeOffset = *guard = 0;
            return S_FALSE;
        }
        const MemoryRing::View view = ring->Peek();
        *base = view.base;
        *size = view.size;
        *writeOffset = view.writeOffset;
        *guard = view.guard;
        return S_OK;
    }
    HRESULT Reserved13() override { return E_NOTIMPL; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    // Any value is stored, but only the growing mode changes behaviour: it turns off both the ring
    // file and the limit.
    HRESULT SetMode(int mode) override {
        std::lock_guard guard(state_);
        mode_ = mode;
        return S_OK;
    }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT SetParameter(int key, int* value) override;

    HRESULT Write(IMediaSample* sample);
    void EndOfStream() {
        CAutoLock lock(&lock_);
        if (m_State == State_Running) {
            NotifyEvent(EC_COMPLETE, S_OK, 0);
        } else {
            eosPending_ = true;
        }
    }

  private:
    // Runs the getter's expression under the state lock, so values such as written_ and limit_
    // belong together. The expression must not lock state_ again.
    template <typename Value>
    HRESULT Read(LONGLONG* out, Value value) {
        if (!out) {
            return E_POINTER;
        }
        std::lock_guard guard(state_);
        *out = value();
        return S_OK;
    }
    // Callers hold state_. The test for a positive limit also protects the modulo operations from
    // dividing by zero.
    bool RingFile() const { return !timeShiftOff_ && mode_ != kQnWriterModeGrowing && limit_ > 0; }
    // May be called repeatedly. Resetting the handle is what makes Write skip the file afterwards.
    void CloseFile() {
        if (file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(file_);
            file_ = INVALID_HANDLE_VALUE;
        }
    }
    HRESULT WriteAt(LONGLONG offset, const BYTE* data, DWORD length);
    HRESULT WriteFileBytes(const BYTE* data, DWORD length);
    HRESULT Fail(HRESULT hr);

    CCritSec lock_;
    WriterPin pin_;
    bool eosPending_ = false;
    std::atomic<bool> enabled_{true};

    std::mutex state_;  // everything below; held by the streaming thread while it writes
    std::wstring fileName_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    LONGLONG limit_ = 0;  // 0: no limit for a plain file
    bool timeShiftOff_ = true;
    int mode_ = 0;
    LONGLONG rate_ = 0;
    // For a ring file this is the running total and goes on past the limit; it restarts at 0 with
    // SetFileName.
    LONGLONG written_ = 0;
    bool errorSent_ = false;
    std::unique_ptr<MemoryRing> ownedRing_;
    std::atomic<MemoryRing*> ring_{nullptr};  // published once, kept for the writer's lifetime
};

// Starts a new recording: the old file is closed and the count reset before anything can fail. An
// empty name stops there, leaving no file open, and samples then reach only the memory ring, if
// there is one.
HRESULT FileWriter::SetFileName(LPCWSTR path) {
    if (!path) {
        return E_POINTER;
    }
    std::lock_guard guard(state_);
    CloseFile();
    written_ = 0;
    fileName_ = path;
    if (fileName_.empty()) {
        return S_OK;
    }
    // Tested before the file is created, so an injected failure leaves an existing file untouched;
    // CREATE_ALWAYS below would empty it.
    if (const HRESULT injected = CurrentWriterFaults().failOpen; FAILED(injected)) {
        return injected;
    }
    // Readers follow the file while it is written.
    file_ = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_ == INVALID_HANDLE_VALUE ? HRESULT_FROM_WIN32(GetLastError()) : S_OK;
}

HRESULT FileWriter::SetParameter(int key, int* value) {
    if (!value) {
        return E_POINTER;
    }
    std::lock_guard guard(state_);
    switch (key) {
        case kQnWriterParamBitRate:
            if (*value < 0) {
                return E_INVALIDARG;
            }
            rate_ = *value;
            return S_OK;
        case kQnWriterParamMemoryRing:
            if (*value <= 0) {
                return E_INVALIDARG;
            }
            // Asking again for the same size succeeds and changes nothing; another size is
            // refused.
            if (ownedRing_) {
                // Readers hold the ring's address without a reference: it never moves.
                return ownedRing_->Size() == static_cast<DWORD>(*value) ? S_OK : VFW_E_WRONG_STATE;
            }
            ownedRing_ = std::make_unique<MemoryRing>(static_cast<DWORD>(*value));
            // Published only after the ring is fully built. The release store pairs with the
            // acquire loads in the getters that run without the lock.
            ring_.store(ownedRing_.get(), std::memory_order_release);
            return S_OK;
        default:
            return E_INVALIDARG;
    }
}

// Writes all bytes at the given offset or fails; it leaves written_ to the caller.
HRESULT FileWriter::WriteAt(LONGLONG offset, const BYTE* data, DWORD length) {
    const WriterFaults faults = CurrentWriterFaults();
    // A negative threshold disables the injected fault. With a threshold of 1000, 100 bytes at
    // offset 900 pass and 101 fail.
    if (faults.failWriteAfter >= 0 && offset + length > faults.failWriteAfter) {
        return E_FAIL;
    }
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    DWORD done = 0;
    // A write that stores fewer bytes than asked counts as a failure too.
    if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) ||
        !WriteFile(file_, data, length, &done, nullptr) || done != length) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT FileWriter::WriteFileBytes(const BYTE* data, DWORD length) {
    if (!RingFile()) {
        // A plain file stops at its limit; what goes past it is dropped.
        DWORD take = length;
        if (limit_ > 0 && mode_ != kQnWriterModeGrowing) {
            // With a limit of 1000 and 900 bytes written, a sample of 300 is cut to 100. If the
            // limit was lowered below the written count the difference is negative and clamps to
            // 0.
            take = static_cast<DWORD>(std::clamp<LONGLONG>(limit_ - written_, 0, length));
        }
        if (take == 0) {
            return S_OK;
        }
        const HRESULT hr = WriteAt(written_, data, take);
        if (SUCCEEDED(hr)) {
            written_ += take;
        }
        return hr;
    }
    if (length > limit_) {
        return E_FAIL;  // one sample larger than the whole ring
    }
    // A sample that crosses the end of the ring is split. With a limit of 1000, 2900 bytes written
    // and a sample of 300, 100 bytes go to offset 900 and 200 to offset 0.
    const LONGLONG offset = written_ % limit_;
    const DWORD first = static_cast<DWORD>(std::min<LONGLONG>(length, limit_ - offset));
    HRESULT hr = WriteAt(offset, data, first);
    if (SUCCEEDED(hr) && first < length) {
        hr = WriteAt(0, data + first, length - first);
    }
    // The count moves only when both parts are stored, so after a failure the next sample starts
    // at the same offset.
    if (SUCCEEDED(hr)) {
        written_ += length;
    }
    return hr;
}

// Called with state_ held. The graph hears of the first failure in a run only; later ones just
// return the code upstream.
HRESULT FileWriter::Fail(HRESULT hr) {
    if (!errorSent_) {
        errorSent_ = true;
        pin_.RaiseRunTimeError();
        NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return hr;
}

HRESULT FileWriter::Write(IMediaSample* sample) {
    // A dropped sample reaches neither the memory ring nor the file, and S_OK keeps the upstream
    // filter delivering.
    if (!enabled_) {
        return S_OK;  // held: the sample is dropped
    }
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&data)) || length < 0) {
        return E_POINTER;
    }
    std::lock_guard guard(state_);
    // Filled before the file is considered, so the ring works with no file open and gets the
    // sample even if the disk write then fails.
    if (ownedRing_) {
        if (static_cast<DWORD>(length) > ownedRing_->Size()) {
            return Fail(E_FAIL);
        }
        ownedRing_->Write(data, static_cast<size_t>(length));
    }
    if (file_ == INVALID_HANDLE_VALUE) {
        return S_OK;
    }
    const HRESULT hr = WriteFileBytes(data, static_cast<DWORD>(length));
    return FAILED(hr) ? Fail(E_FAIL) : S_OK;
}

WriterPin::WriterPin(FileWriter* writer, CCritSec* lock)
    : CBaseInputPin(L"Writer input", writer, lock, nullptr, L"Input"), writer_(writer) {}

HRESULT WriterPin::Receive(IMediaSample* sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // Anything but S_OK is passed back, including the success code S_FALSE, which the base class
    // returns while flushing.
    if (hr != S_OK) {
        return hr;
    }
    return writer_->Write(sample);
}

HRESULT WriterPin::EndOfStream() {
    // An end of stream is refused while the pin is stopped or flushing, so it cannot leave a
    // completion pending.
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) {
        return hr;
    }
    writer_->EndOfStream();
    return S_OK;
}

}  // namespace

CUnknown* CreateFileWriter(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) FileWriter(outer, phr);
}

}  // namespace outside
