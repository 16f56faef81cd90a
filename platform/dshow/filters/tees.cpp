// The Smart Tee ("Input"; "Capture" gets each sample, "Preview" a copy without times, dropped when the
// preview is behind) and the Infinite Pin Tee ("Input"; the same sample to "Output1".."OutputN", with a new
// free output whenever the last one connects).

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/filters/system_filters.h"

namespace dshow::filters {
namespace {

class TeeFilter;

// Takes the stream in and hands samples, end of stream, flushes and segments to the outputs by way
// of tee_. That is a plain back pointer: the filter holds this pin as a member and so outlives it.
class TeeInputPin final : public CBaseInputPin {
  public:
    TeeInputPin(TeeFilter* tee, CCritSec* lock);
    HRESULT CheckMediaType(const CMediaType* mt) override { return mt->IsValid() ? S_OK : S_FALSE; }
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT BreakConnect() override;

  private:
    TeeFilter* tee_;
};

// Offers downstream just the type the input is connected with, so an output can agree on a type
// only once the input is connected.
class TeeOutputPin final : public CBaseOutputPin {
  public:
    TeeOutputPin(TeeFilter* tee, CCritSec* lock, const std::wstring& name);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT CompleteConnect(IPin* receivePin) override;

  private:
    TeeFilter* tee_;
};

// The shared half of both tees: one input, a list of outputs and the lock over them. A sample
// enters at TeeInputPin::Receive, goes to the derived class's Deliver and from there to the output
// pins.
class TeeFilter : public CBaseFilter {
  public:
    TeeFilter(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr)
        : CBaseFilter(name, outer, &lock_, clsid, phr), input_(this, &lock_) {}

    int GetPinCount() override {
        CAutoLock lock(&lock_);
        return 1 + static_cast<int>(outputs_.size());
    }
    CBasePin* GetPin(int n) override {
        CAutoLock lock(&lock_);
        if (n == 0) {
            return &input_;
        }
        // Pin 0 is the input, so outputs count from 1: with two outputs, n = 2 gives outputs_[1]
        // and n = 3 gives null.
        return n > 0 && n <= static_cast<int>(outputs_.size()) ? outputs_[n - 1].get() : nullptr;
    }

    TeeInputPin& Input() { return input_; }
    virtual HRESULT Deliver(IMediaSample* sample) = 0;
    // Called by an output pin once its connection is complete; a tee with a fixed set of outputs
    // leaves it empty.
    virtual void OutputConnected(TeeOutputPin*) {}

    // Collects the connected outputs under the lock and calls f after letting it go, so a
    // downstream call that blocks or comes back into the filter does not find it held from here.
    // The raw pointers stay good because outputs_ only grows while the filter lives.
    template <typename F>
    void ForConnectedOutputs(F&& f) {
        std::vector<TeeOutputPin*> connected;
        {
            CAutoLock lock(&lock_);
            for (auto& out : outputs_) {
                if (out->IsConnected()) {
                    connected.push_back(out.get());
                }
            }
        }
        for (TeeOutputPin* out : connected) {
            f(out);
        }
    }

  protected:
    // The new version tells existing pin enumerators that they are out of date. Callers hold
    // lock_, except the constructors, where no other thread knows the filter yet.
    void AddOutput(const std::wstring& name) {
        outputs_.push_back(std::make_unique<TeeOutputPin>(this, &lock_, name));
        IncrementPinVersion();
    }
    // Declared before the pins, which are given its address, so it is built before them and
    // destroyed after them.
    CCritSec lock_;
    TeeInputPin input_;
    std::vector<std::unique_ptr<TeeOutputPin>> outputs_;
};

TeeInputPin::TeeInputPin(TeeFilter* tee, CCritSec* lock)
    : CBaseInputPin(L"Tee input", tee, lock, nullptr, L"Input"), tee_(tee) {}

HRESULT TeeInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE is a success code that still means the sample is not to be taken, so the test is
    // against S_OK and not SUCCEEDED.
    if (hr != S_OK) {
        return hr;
    }
    return tee_->Deliver(sample);
}

// The outputs' results are not passed back, and a branch that fails does not keep the end of
// stream from the others.
HRESULT TeeInputPin::EndOfStream() {
    tee_->ForConnectedOutputs([](TeeOutputPin* out) { out->DeliverEndOfStream(); });
    return S_OK;
}

// The input enters its flush before downstream does, and EndFlush goes the other way round, so the
// input is the last to take samples again.
HRESULT TeeInputPin::BeginFlush() {
    CBaseInputPin::BeginFlush();
    tee_->ForConnectedOutputs([](TeeOutputPin* out) { out->DeliverBeginFlush(); });
    return S_OK;
}

HRESULT TeeInputPin::EndFlush() {
    tee_->ForConnectedOutputs([](TeeOutputPin* out) { out->DeliverEndFlush(); });
    return CBaseInputPin::EndFlush();
}

HRESULT TeeInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    tee_->ForConnectedOutputs([&](TeeOutputPin* out) { out->DeliverNewSegment(start, stop, rate); });
    return S_OK;
}

HRESULT TeeInputPin::BreakConnect() {
    return CBaseInputPin::BreakConnect();
}

TeeOutputPin::TeeOutputPin(TeeFilter* tee, CCritSec* lock, const std::wstring& name)
    : CBaseOutputPin(L"Tee output", tee, lock, nullptr, name.c_str()), tee_(tee) {}

HRESULT TeeOutputPin::CheckMediaType(const CMediaType* mt) {
    if (!tee_->Input().IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    return *mt == tee_->Input().CurrentMediaType() ? S_OK : S_FALSE;
}

HRESULT TeeOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) {
        return E_INVALIDARG;
    }
    if (!tee_->Input().IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    // One type is offered, at position 0; the answer here is a success code that ends the
    // enumeration.
    if (position > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    *mt = tee_->Input().CurrentMediaType();
    return S_OK;
}

// Raises the request to what the upstream allocator uses, so that a full input sample fits. A
// request of 1 buffer of 0 bytes, upstream buffers of 4 times 65536 and a sample size of 1000 give
// 4 buffers of 65536. Without an upstream allocator its values stay zero, and the closing 1 in
// each maximum keeps the request valid.
HRESULT TeeOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    ALLOCATOR_PROPERTIES wanted = *request;
    ALLOCATOR_PROPERTIES upstream{};
    IMemAllocator* inputAllocator = nullptr;
    if (SUCCEEDED(tee_->Input().GetAllocator(&inputAllocator)) && inputAllocator) {
        inputAllocator->GetProperties(&upstream);
        // GetAllocator handed out a reference of its own, which is given back here.
        inputAllocator->Release();
    }
    wanted.cBuffers = std::max<LONG>({wanted.cBuffers, upstream.cBuffers, 1});
    wanted.cbBuffer =
        std::max<LONG>({wanted.cbBuffer, upstream.cbBuffer,
                        static_cast<LONG>(tee_->Input().CurrentMediaType().GetSampleSize()), 1});
    wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(&wanted, &actual);
}

HRESULT TeeOutputPin::CompleteConnect(IPin* receivePin) {
    const HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
    // Told only after success, so a failed connection adds no spare output.
    if (SUCCEEDED(hr)) {
        tee_->OutputConnected(this);
    }
    return hr;
}

// A copy of the sample's bytes in one of the pin's own buffers; null when none is free.
com::ComPtr<IMediaSample> CopyWithoutTimes(TeeOutputPin* out, IMediaSample* sample) {
    IMediaSample* copy = nullptr;
    // Does not wait: a preview that still holds all its buffers loses this picture instead of
    // stalling the capture branch, which is served by the same thread.
    if (FAILED(out->GetDeliveryBuffer(&copy, nullptr, nullptr, AM_GBF_NOWAIT)) || !copy) {
        return nullptr;
    }
    // From here each early return gives the buffer back through owned.
    auto owned = com::ComPtr<IMediaSample>::Attach(copy);
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&from)) || FAILED(copy->GetPointer(&to)) || length > copy->GetSize()) {
        return nullptr;
    }
    std::memcpy(to, from, static_cast<size_t>(length));
    copy->SetActualDataLength(length);
    // A sample without times is shown on arrival, so a late preview does not wait for or drop
    // pictures by the clock.
    copy->SetTime(nullptr, nullptr);
    copy->SetSyncPoint(sample->IsSyncPoint() == S_OK);
    copy->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
    return owned;
}

class SmartTee final : public TeeFilter {
  public:
    SmartTee(LPUNKNOWN outer, HRESULT* phr) : TeeFilter(L"Smart Tee", outer, CLSID_SmartTee, phr) {
        AddOutput(L"Capture");
        AddOutput(L"Preview");
    }
    HRESULT Deliver(IMediaSample* sample) override {
        // Read without the lock, since the two outputs are made in the constructor and the list
        // does not change afterwards; their order there fixes these indexes.
        TeeOutputPin* capture = outputs_[0].get();
        TeeOutputPin* preview = outputs_[1].get();
        HRESULT hr = S_OK;
        if (capture->IsConnected()) {
            // Capture is served first and its result alone goes back upstream; a preview that
            // fails does not stop the stream.
            hr = capture->Deliver(sample);
        }
        if (preview->IsConnected() && m_State == State_Running) {
            if (auto copy = CopyWithoutTimes(preview, sample)) {
                preview->Deliver(copy.get());
            }
        }
        return hr;
    }
};

class InfTee final : public TeeFilter {
  public:
    InfTee(LPUNKNOWN outer, HRESULT* phr) : TeeFilter(L"Infinite Pin Tee Filter", outer, CLSID_InfTee, phr) {
        AddOutput(L"Output1");
    }
    // Goes on after a failure so that one branch does not starve the rest, and returns the first
    // one: S_OK, E_FAIL and E_ABORT from three outputs give E_FAIL.
    HRESULT Deliver(IMediaSample* sample) override {
        HRESULT result = S_OK;
        ForConnectedOutputs([&](TeeOutputPin* out) {
            const HRESULT hr = out->Deliver(sample);
            if (FAILED(hr) && SUCCEEDED(result)) {
                result = hr;
            }
        });
        return result;
    }
    void OutputConnected(TeeOutputPin* pin) override {
        CAutoLock lock(&lock_);
        // Only a connection of the last pin adds another, which keeps one free output at the end.
        // With Output1 and Output2 present, connecting Output1 adds nothing; connecting Output2
        // adds Output3, from a size of 2 plus 1.
        if (pin == outputs_.back().get()) {
            AddOutput(L"Output" + std::to_wstring(outputs_.size() + 1));
        }
    }
};

}  // namespace

CUnknown* CreateSmartTee(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) SmartTee(outer, phr);
}

CUnknown* CreateInfTee(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) InfTee(outer, phr);
}

}  // namespace dshow::filters
