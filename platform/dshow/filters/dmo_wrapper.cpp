// The DMO Wrapper ("in0" -> "out0"): Init creates the media object aggregated in the filter, and interface
// ids the filter does not know are asked of the object. Types are the object's; each input sample goes to
// ProcessInput and every output the object has is delivered in samples of the output pin.

#include <cstring>
#include <new>

#include "platform/dshow/base/transform.h"
#include "platform/dshow/dmo.h"
#include "platform/dshow/filters/system_filters.h"

namespace dshow::filters {
namespace {

// An IMediaBuffer over the memory of a media sample.
class SampleBuffer final : public com::ObjectBase<SampleBuffer, IMediaBuffer> {
  public:
    explicit SampleBuffer(IMediaSample* sample) : sample_(sample) {}
    // The length is kept on the sample itself, so DeliverOutputs can read back from the sample how
    // much the object wrote. A length above the sample's capacity is refused.
    HRESULT SetLength(DWORD length) override {
        return length > static_cast<DWORD>(sample_->GetSize())
                   ? E_INVALIDARG
                   : sample_->SetActualDataLength(static_cast<LONG>(length));
    }
    HRESULT GetMaxLength(DWORD* maxLength) override {
        if (!maxLength) {
            return E_POINTER;
        }
        *maxLength = static_cast<DWORD>(sample_->GetSize());
        return S_OK;
    }
    // Either pointer may be null when the caller wants just the other value.
    HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override {
        if (buffer && FAILED(sample_->GetPointer(buffer))) {
            return E_FAIL;
        }
        if (length) {
            *length = static_cast<DWORD>(sample_->GetActualDataLength());
        }
        return S_OK;
    }

  private:
    IMediaSample* sample_;  // the caller keeps it alive while the object works on it
};

class DmoWrapper final : public CTransformFilter, public IDMOWrapperFilter {
  public:
    DmoWrapper(LPUNKNOWN outer, HRESULT*)
        : CTransformFilter(L"DMO Wrapper Filter", outer, CLSID_DMOWrapperFilter) {}
    // object_ points into the aggregated object without owning it, so it is cleared before the
    // release that may destroy that object.
    ~DmoWrapper() override {
        object_ = nullptr;
        if (inner_) {
            inner_->Release();
        }
    }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IDMOWrapperFilter) {
            return GetInterface(static_cast<IDMOWrapperFilter*>(this), object);
        }
        const HRESULT hr = CTransformFilter::NonDelegatingQueryInterface(iid, object);
        // The filter's own interfaces win, and only E_NOINTERFACE passes the question on. inner_
        // is the object's own unknown, so asking it does not come back to this filter and loop.
        if (hr == E_NOINTERFACE && inner_) {
            return inner_->QueryInterface(iid, object);
        }
        return hr;
    }

    // Succeeds at most once. A failed attempt leaves inner_ null, so Init can be called again; the
    // second class id is not used.
    HRESULT Init(REFCLSID dmo, REFCLSID) override {
        CAutoLock lock(&m_csFilter);
        if (inner_) {
            return E_UNEXPECTED;
        }
        // COM allows aggregation only when the first interface asked for is IUnknown, which is why
        // IMediaObject is fetched in a separate step.
        HRESULT hr = CoCreateInstance(dmo, GetOwner(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&inner_));
        if (FAILED(hr)) {
            inner_ = nullptr;
            return hr;
        }
        // The object's interface without a reference: it is part of this filter.
        IMediaObject* media = nullptr;
        hr = inner_->QueryInterface(IID_IMediaObject, reinterpret_cast<void**>(&media));
        if (FAILED(hr)) {
            inner_->Release();
            inner_ = nullptr;
            return hr;
        }
        object_ = media;
        // An aggregated object counts its interface references on the owner, so the query above
        // added one to this filter. Giving it back avoids a cycle in which the filter keeps itself
        // alive; object_ stays valid through inner_.
        GetOwner()->Release();
        return S_OK;
    }

    // The test flag asks the object whether it would take the type without changing its state;
    // SetMediaType later makes the choice real. Before Init there is no object to ask, so no type
    // is accepted.
    HRESULT CheckInputType(const CMediaType* in) override {
        return object_ ? object_->SetInputType(0, in, DMO_SET_TYPEF_TEST_ONLY) : E_UNEXPECTED;
    }
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
        return object_ ? object_->SetOutputType(0, out, DMO_SET_TYPEF_TEST_ONLY) : E_UNEXPECTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) {
            return E_INVALIDARG;
        }
        if (!object_) {
            return E_UNEXPECTED;
        }
        AM_MEDIA_TYPE type{};
        const HRESULT hr = object_->GetOutputType(0, static_cast<DWORD>(position), &type);
        // Any failure is treated as the end of the list, whatever the reason the object gave.
        if (FAILED(hr)) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *mt = type;
        // The object allocated the format block for this call, so it is freed once the assignment
        // has taken its copy.
        FreeMediaType(type);
        return S_OK;
    }
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt) override {
        if (!object_) {
            return E_UNEXPECTED;
        }
        // Flags of 0 really set the type, unlike the test calls in CheckInputType and
        // CheckTransform.
        return direction == PINDIR_INPUT ? object_->SetInputType(0, mt, 0) : object_->SetOutputType(0, mt, 0);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        DWORD size = 0;
        DWORD alignment = 1;
        if (!object_ || FAILED(object_->GetOutputSizeInfo(0, &size, &alignment))) {
            return E_UNEXPECTED;
        }
        ALLOCATOR_PROPERTIES wanted = *request;
        wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 4);
        // Takes the largest of the request, the object's minimum and 4096: an object asking for
        // 1000 bytes gets 4096, one asking for 10000 gets 10000, given a smaller request.
        wanted.cbBuffer = std::max<LONG>({wanted.cbBuffer, static_cast<LONG>(size), 4096});
        wanted.cbAlign = std::max<LONG>({wanted.cbAlign, static_cast<LONG>(alignment), 1});
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(&wanted, &actual);
    }
    // Starting without an object is an error, whereas StopStreaming reports success because there
    // is nothing to free.
    HRESULT StartStreaming() override {
        return object_ ? object_->AllocateStreamingResources() : E_UNEXPECTED;
    }
    HRESULT StopStreaming() override { return object_ ? object_->FreeStreamingResources() : S_OK; }
    HRESULT EndFlush() override {
        if (object_) {
            // The object drops the data it holds before the base class finishes the flush, so old
            // input does not turn up in later output.
            object_->Flush();
        }
        return CTransformFilter::EndFlush();
    }

    HRESULT Receive(IMediaSample* sample) override {
        CAutoLock lock(&m_csReceive);
        // IsSyncPoint answers no with S_FALSE, which is also a success code, hence the exact
        // comparison with S_OK.
        DWORD flags = sample->IsSyncPoint() == S_OK ? DMO_INPUT_DATA_BUFFERF_SYNCPOINT : 0;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        // Without times both values stay 0 and the time flags stay clear, so the object does not
        // take 0 for a real time. With start 1000 and stop 1400 the length passed on is 400.
        if (SUCCEEDED(sample->GetTime(&start, &stop))) {
            flags |= DMO_INPUT_DATA_BUFFERF_TIME | DMO_INPUT_DATA_BUFFERF_TIMELENGTH;
        }
        {
            auto input = com::MakeObject<SampleBuffer>(sample);
            const HRESULT hr = object_->ProcessInput(0, input.get(), flags, start, stop - start);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return DeliverOutputs();
    }

  private:
    // Each round takes an output sample, lets the object fill it and delivers it. The sample has
    // to be obtained before it is known whether there is output, so a round that yields nothing
    // simply gives it back.
    HRESULT DeliverOutputs() {
        for (;;) {
            IMediaSample* out = nullptr;
            HRESULT hr = OutputPin()->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                return hr;
            }
            // Takes over the reference GetDeliveryBuffer returned, so each way out of the round
            // releases the sample.
            auto owned = com::ComPtr<IMediaSample>::Attach(out);
            // Starting from zero lets the check after ProcessOutput recognise an object that wrote
            // nothing.
            out->SetActualDataLength(0);
            auto buffer = com::MakeObject<SampleBuffer>(out);
            DMO_OUTPUT_DATA_BUFFER data{buffer.get(), 0, 0, 0};
            DWORD status = 0;
            hr = object_->ProcessOutput(0, 1, &data, &status);
            // S_FALSE or an empty buffer means the object has no output for now; that is normal
            // and becomes S_OK, so upstream keeps sending.
            if (FAILED(hr) || hr == S_FALSE || out->GetActualDataLength() == 0) {
                return FAILED(hr) ? hr : S_OK;
            }
            if (data.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIME) {
                REFERENCE_TIME from = data.rtTimestamp;
                // When the object gives a time but no length, the stop is one unit after the
                // start: 5000 gives 5000 to 5001.
                REFERENCE_TIME to =
                    from + ((data.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH) ? data.rtTimelength : 1);
                out->SetTime(&from, &to);
            }
            // Set in both directions, since samples are reused and could still carry the earlier
            // mark.
            out->SetSyncPoint((data.dwStatus & DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT) != 0);
            hr = OutputPin()->Deliver(out);
            // INCOMPLETE means more output is waiting for the same input, so the loop goes round
            // again. Any result but S_OK, S_FALSE included, ends it and goes back to the caller of
            // Receive.
            if (hr != S_OK || !(data.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE)) {
                return hr;
            }
        }
    }

  protected:
    // Pins that already exist are kept, so a repeated call does not replace them. If either
    // allocation fails the result is E_OUTOFMEMORY, whatever hr holds.
    HRESULT CreatePins() override {
        HRESULT hr = S_OK;
        if (!m_pInput) {
            m_pInput = new (std::nothrow) CTransformInputPin(L"DMO input", this, &hr, L"in0");
        }
        if (!m_pOutput) {
            m_pOutput = new (std::nothrow) CTransformOutputPin(L"DMO output", this, &hr, L"out0");
        }
        return m_pInput && m_pOutput ? hr : E_OUTOFMEMORY;
    }

  private:
    IUnknown* inner_ = nullptr;       // the object's own unknown; one reference
    IMediaObject* object_ = nullptr;  // no reference (it would be one on this filter)
};

}  // namespace

CUnknown* CreateDmoWrapper(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) DmoWrapper(outer, phr);
}

}  // namespace dshow::filters
