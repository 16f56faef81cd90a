/*
 * Implements a filter with one input and one output pin that turns incoming samples into outgoing
 * ones, and a variant that works on the sample in place. The pins forward connection, type and
 * streaming calls to the filter; samples run from the input pin's Receive through the filter's
 * Receive and Transform to the output pin's Deliver. m_csFilter guards state changes and flushing,
 * m_csReceive the data path, and where both are needed m_csFilter is taken first. The input pin
 * has to be connected before the output pin.
 */
#include "platform/dshow/base/transform.h"

#include <cstring>
#include <cwchar>
#include <new>

// ----- CTransformInputPin -----

CTransformInputPin::CTransformInputPin(LPCTSTR objectName, CTransformFilter* filter, HRESULT* phr,
                                       LPCWSTR name)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, phr, name), m_pTransformFilter(filter) {}

// The filter can veto a connection before the base pin looks at it. CompleteConnect keeps the same
// order, so a failure in the filter keeps the base step from running.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
    if (const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin); FAILED(hr)) {
        return hr;
    }
    return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
    if (const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin); FAILED(hr)) {
        return hr;
    }
    return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mt) {
    HRESULT hr = m_pTransformFilter->CheckInputType(mt);
    // Anything but S_OK is a refusal, so an S_FALSE from CheckInputType is handed back and not
    // taken for success.
    if (hr != S_OK) {
        return hr;
    }
    // With the output connected the pair must still be a valid transform.
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (output && output->IsConnected()) {
        hr = m_pTransformFilter->CheckTransform(mt, &output->MediaType());
    }
    return hr;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
    // The pin stores the type first, so the filter's SetMediaType can already read it from the
    // pin.
    if (const HRESULT hr = CBasePin::SetMediaType(mt); FAILED(hr)) {
        return hr;
    }
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

HRESULT CTransformInputPin::CheckStreaming() {
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    // Samples have nowhere to go without a connected output. EndOfStream asks here first, so it is
    // held back in the same case.
    if (!output || !output->IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    return CBaseInputPin::CheckStreaming();
}

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
    // Held through transform and delivery, so samples are handled one at a time and Stop, which
    // takes the same lock, waits for the current one.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(sample);
    // An S_FALSE from the base pin, as during a flush, goes straight back to the sender and the
    // filter never sees the sample.
    if (hr == S_OK) {
        hr = m_pTransformFilter->Receive(sample);
    }
    return hr;
}

HRESULT CTransformInputPin::EndOfStream() {
    // The receive lock puts the end of the stream behind a sample still being transformed, so
    // downstream cannot see the end before the last data.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    const HRESULT hr = CheckStreaming();
    return hr == S_OK ? m_pTransformFilter->EndOfStream() : hr;
}

HRESULT CTransformInputPin::BeginFlush() {
    // The filter lock is used and not the receive lock: a Receive blocked downstream holds
    // m_csReceive, and this flush is what frees it.
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (!IsConnected() || !output || !output->IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    // The pin starts refusing samples before the flush goes downstream. EndFlush runs the other
    // way round and ends the flush downstream first, so no new sample passes into a pin that is
    // still flushing.
    if (const HRESULT hr = CBaseInputPin::BeginFlush(); FAILED(hr)) {
        return hr;
    }
    return m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (!IsConnected() || !output || !output->IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    if (const HRESULT hr = m_pTransformFilter->EndFlush(); FAILED(hr)) {
        return hr;
    }
    return CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    return m_pTransformFilter->NewSegment(start, stop, rate);
}

// ----- CTransformOutputPin -----

CTransformOutputPin::CTransformOutputPin(LPCTSTR objectName, CTransformFilter* filter, HRESULT* phr,
                                         LPCWSTR name)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, phr, name), m_pTransformFilter(filter) {}

CTransformOutputPin::~CTransformOutputPin() {
    // The helper is aggregated, so the reference taken at its creation is dropped through the
    // non-delegating call; a plain Release would count against the owner instead.
    if (m_pPosition) {
        m_pPosition->NonDelegatingRelease();
    }
}

HRESULT CTransformOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IMediaSeeking || iid == IID_IMediaPosition) {
        // The helper is made on the first request and kept as long as the pin lives. It is given
        // the input pin, so seeking calls travel on to the upstream filter.
        if (!m_pPosition) {
            HRESULT hr = S_OK;
            // Aggregated into this pin, so the pin's identity answers for it.
            m_pPosition = new (std::nothrow)
                CPosPassThru(L"Transform position", GetOwner(), &hr, m_pTransformFilter->InputPin());
            if (!m_pPosition) {
                return E_OUTOFMEMORY;
            }
            m_pPosition->NonDelegatingAddRef();
        }
        return m_pPosition->NonDelegatingQueryInterface(iid, object);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
    // The input must be connected first: the output type follows from it.
    if (!m_pTransformFilter->InputPin()->IsConnected()) {
        return E_UNEXPECTED;
    }
    if (const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin); FAILED(hr)) {
        return hr;
    }
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
    if (const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin); FAILED(hr)) {
        return hr;
    }
    return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return m_pTransformFilter->DecideBufferSize(allocator, request);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mt) {
    CTransformInputPin* input = m_pTransformFilter->InputPin();
    if (!input->IsConnected()) {
        return E_INVALIDARG;
    }
    return m_pTransformFilter->CheckTransform(&input->MediaType(), mt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* mt) {
    if (const HRESULT hr = CBasePin::SetMediaType(mt); FAILED(hr)) {
        return hr;
    }
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, mt);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (!m_pTransformFilter->InputPin()->IsConnected()) {
        return E_UNEXPECTED;
    }
    return m_pTransformFilter->GetMediaType(position, mt);
}

HRESULT CTransformOutputPin::Notify(IBaseFilter*, Quality q) {
    // S_FALSE from AlterQuality means the filter did not deal with the message, which then goes
    // upstream through the input pin. Any other result, success or failure, ends it here.
    if (const HRESULT hr = m_pTransformFilter->AlterQuality(q); hr != S_FALSE) {
        return hr;
    }
    return m_pTransformFilter->InputPin()->PassNotify(q);
}

// ----- CTransformFilter -----

CTransformFilter::CTransformFilter(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    delete m_pOutput;
}

// Makes whichever pin is missing, so a repeated call keeps the pins that exist. InputPin and
// OutputPin call it on first use, which is why the other methods can go through them without a
// creation step.
HRESULT CTransformFilter::CreatePins() {
    HRESULT hr = S_OK;
    if (!m_pInput) {
        m_pInput = new (std::nothrow) CTransformInputPin(L"Transform input pin", this, &hr, L"XForm In");
    }
    if (!m_pOutput) {
        m_pOutput = new (std::nothrow) CTransformOutputPin(L"Transform output pin", this, &hr, L"XForm Out");
    }
    return m_pInput && m_pOutput ? hr : E_OUTOFMEMORY;
}

CTransformInputPin* CTransformFilter::InputPin() {
    if (!m_pInput) {
        CreatePins();
    }
    return m_pInput;
}

CTransformOutputPin* CTransformFilter::OutputPin() {
    if (!m_pOutput) {
        CreatePins();
    }
    return m_pOutput;
}

CBasePin* CTransformFilter::GetPin(int n) {
    if (n == 0) {
        return InputPin();
    }
    if (n == 1) {
        return OutputPin();
    }
    return nullptr;
}

HRESULT CTransformFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) {
        return E_POINTER;
    }
    // The original identifiers "In" and "Out" are accepted beside the pin names.
    CBasePin* found = nullptr;
    if (std::wcscmp(id, L"In") == 0) {
        found = InputPin();
    } else if (std::wcscmp(id, L"Out") == 0) {
        found = OutputPin();
    }
    if (found) {
        *pin = found;
        found->AddRef();
        return S_OK;
    }
    return CBaseFilter::FindPin(id, pin);
}

HRESULT CTransformFilter::Stop() {
    CAutoLock filterLock(&m_csFilter);
    if (m_State == State_Stopped) {
        return S_OK;
    }
    // Pause starts streaming only when both pins are connected, so StopStreaming is skipped here.
    // Clearing m_bEOSDelivered lets the next Pause announce the end of the stream again.
    if (!InputPin()->IsConnected() || !OutputPin()->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
        return S_OK;
    }
    // The input stops first, so no Receive starts; then wait for the one in progress.
    m_pInput->Inactive();
    CAutoLock receiveLock(&m_csReceive);
    m_pOutput->Inactive();
    const HRESULT hr = StopStreaming();
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
    }
    return hr;
}

HRESULT CTransformFilter::Pause() {
    CAutoLock filterLock(&m_csFilter);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) {
        return S_OK;
    }
    if (!InputPin()->IsConnected()) {
        // Nothing will arrive: tell downstream at once.
        if (OutputPin()->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = TRUE;
        }
    } else if (!OutputPin()->IsConnected()) {
        // Data would be thrown away.
    } else if (m_State == State_Stopped) {
        // Streaming starts only on the way out of the stopped state; a pause from running skips
        // it. It comes before CBaseFilter::Pause, so a failure leaves the filter stopped, and
        // whatever StartStreaming sets up is there before the base class goes on.
        CAutoLock receiveLock(&m_csReceive);
        hr = StartStreaming();
    }
    if (SUCCEEDED(hr)) {
        hr = CBaseFilter::Pause();
    }
    m_bSampleSkipped = FALSE;
    m_bQualityChanged = FALSE;
    return hr;
}

// A derived filter overrides this or replaces Receive; otherwise the first sample ends the stream
// with EC_ERRORABORT.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) {
    return E_UNEXPECTED;
}

// Gets a buffer from the output pin and carries over the input's times, sync point, preroll and
// discontinuity marks; filling in the data is left to the caller. On success the caller owns a
// reference to the new sample, on failure the out pointer is not written.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out) {
    IMediaSample* sample = nullptr;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    const bool timed =
        SUCCEEDED(in->GetTime(&start, &stop)) && in->GetTime(&start, &stop) != VFW_E_SAMPLE_TIME_NOT_SET;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, timed ? &start : nullptr, timed ? &stop : nullptr,
                                              m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0);
    if (FAILED(hr)) {
        return hr;
    }
    if (timed) {
        sample->SetTime(&start, &stop);
    }
    sample->SetSyncPoint(in->IsSyncPoint() == S_OK);
    sample->SetPreroll(in->IsPreroll() == S_OK);
    // The sample after a dropped one is marked as a break: if Transform returns S_FALSE for sample
    // 5, the flag is set there, sample 6 gets the mark here, and the flag is cleared for sample 7.
    sample->SetDiscontinuity(m_bSampleSkipped || in->IsDiscontinuity() == S_OK);
    m_bSampleSkipped = FALSE;
    LONGLONG mediaStart = 0;
    LONGLONG mediaEnd = 0;
    if (in->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) {
        sample->SetMediaTime(&mediaStart, &mediaEnd);
    }
    *out = sample;
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr)) {
        return hr;
    }
    hr = Transform(sample, out);
    if (hr == S_OK) {
        // The result of the delivery goes back upstream, so a refusal by the downstream pin
        // reaches the sender.
        hr = m_pOutput->Deliver(out);
        m_bSampleSkipped = FALSE;
    } else if (hr == S_FALSE) {
        // The sample is dropped on purpose.
        m_bSampleSkipped = TRUE;
        // The sender must see success for a dropped sample. An S_FALSE would tell it to stop
        // sending, as CSourceStream does on any result but S_OK.
        hr = S_OK;
    } else {
        // The stream cannot go on: no more samples are taken until the next flush or stop.
        m_pInput->RaiseRunTimeError();
        NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    // Deliver does not take over this reference, so it is dropped here whether the sample was
    // delivered, skipped or failed.
    out->Release();
    return hr;
}

HRESULT CTransformFilter::EndOfStream() {
    return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() {
    return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
    return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return m_pOutput->IsConnected() ? m_pOutput->DeliverNewSegment(start, stop, rate) : S_OK;
}

// ----- In place -----

namespace {

// Input pin of the in-place filter. Once the output is connected it relays allocator and type
// questions to the downstream pin, so that both neighbours can settle on one type and, where they
// agree, on the same buffers.
class CTransInPlaceInputPin final : public CTransformInputPin {
  public:
    CTransInPlaceInputPin(CTransInPlaceFilter* filter, HRESULT* phr)
        : CTransformInputPin(L"In place input pin", filter, phr, L"XForm In"), m_pTIPFilter(filter) {}

    // Upstream gets the downstream allocator, so that samples reach downstream unchanged in place.
    HRESULT GetAllocator(IMemAllocator** allocator) override {
        if (!allocator) {
            return E_POINTER;
        }
        CTransformOutputPin* output = m_pTIPFilter->OutputPin();
        if (output->IsConnected() && output->InputPin()) {
            return output->InputPin()->GetAllocator(allocator);
        }
        return CBaseInputPin::GetAllocator(allocator);
    }
    // Takes the place of the CheckTransform test in the base input pin: data leaves in the type it
    // came in, so the downstream pin itself is asked whether it accepts that type.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        HRESULT hr = m_pTIPFilter->CheckInputType(mt);
        if (hr != S_OK) {
            return hr;
        }
        CTransformOutputPin* output = m_pTIPFilter->OutputPin();
        if (output->IsConnected()) {
            return output->GetConnected()->QueryAccept(mt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        return S_OK;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        // The downstream pin's preferences, as the type passes through.
        CTransformOutputPin* output = m_pTIPFilter->OutputPin();
        if (!output->IsConnected()) {
            return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
        }
        return EnumNth(output->GetConnected(), position, mt);
    }
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }

    // Fetches one type from another pin's enumerator by skipping the entries before it: position 2
    // skips entries 0 and 1 and returns the third. A position past the end and a pin that cannot
    // enumerate both give VFW_S_NO_MORE_ITEMS and leave the target unchanged.
    static HRESULT EnumNth(IPin* pin, int position, CMediaType* mt) {
        if (position < 0) {
            return E_INVALIDARG;
        }
        IEnumMediaTypes* types = nullptr;
        if (FAILED(pin->EnumMediaTypes(&types))) {
            return VFW_S_NO_MORE_ITEMS;
        }
        HRESULT hr = types->Skip(static_cast<ULONG>(position));
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        if (hr == S_OK && types->Next(1, &type, &fetched) == S_OK && fetched == 1) {
            *mt = *type;
            // Next hands over a block it allocated, so it is freed once its contents have been
            // assigned.
            DeleteMediaType(type);
            hr = S_OK;
        } else {
            hr = VFW_S_NO_MORE_ITEMS;
        }
        types->Release();
        return hr;
    }

  private:
    CTransInPlaceFilter* m_pTIPFilter;
};

// Output pin of the in-place filter, the mirror image of the input pin: types and the allocator
// are taken from the upstream side and offered downstream.
class CTransInPlaceOutputPin final : public CTransformOutputPin {
  public:
    CTransInPlaceOutputPin(CTransInPlaceFilter* filter, HRESULT* phr)
        : CTransformOutputPin(L"In place output pin", filter, phr, L"XForm Out"), m_pTIPFilter(filter) {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        CTransformInputPin* input = m_pTIPFilter->InputPin();
        if (!input->IsConnected()) {
            return E_INVALIDARG;
        }
        // The type passes through: it must be the input's, or one the upstream pin accepts.
        if (*mt == input->MediaType()) {
            return m_pTIPFilter->CheckInputType(mt);
        }
        return input->GetConnected()->QueryAccept(mt) == S_OK ? m_pTIPFilter->CheckInputType(mt)
                                                              : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        CTransformInputPin* input = m_pTIPFilter->InputPin();
        if (!input->IsConnected()) {
            return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
        }
        if (position == 0) {
            *mt = input->MediaType();
            return S_OK;
        }
        // Position 0 was the input's current type, so the upstream list is shifted by one:
        // position 3 asks for upstream entry 2. A negative position stays negative and EnumNth
        // rejects it.
        return CTransInPlaceInputPin::EnumNth(input->GetConnected(), position - 1, mt);
    }
    // The allocator upstream already uses is offered downstream first.
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override {
        // The cast holds because CTransInPlaceFilter::CreatePins makes this pin class. A subclass
        // with its own CreatePins must keep to it, as DecideBufferSize and
        // UsingDifferentAllocators cast the same way.
        auto* input = static_cast<CTransInPlaceInputPin*>(m_pTIPFilter->InputPin());
        if (IMemAllocator* shared = input->PeekAllocator()) {
            ALLOCATOR_PROPERTIES props{};
            shared->GetProperties(&props);
            // Downstream also learns whether the buffers are read-only. If it refuses the
            // allocator, the usual negotiation of the base class follows, and with a different
            // allocator Receive has to copy each sample.
            if (SUCCEEDED(pin->NotifyAllocator(shared, input->IsReadOnly()))) {
                // The caller gets a reference of its own, apart from the one the input pin holds.
                shared->AddRef();
                *allocator = shared;
                return S_OK;
            }
        }
        return CTransformOutputPin::DecideAllocator(pin, allocator);
    }

  private:
    CTransInPlaceFilter* m_pTIPFilter;
};

}  // namespace

CTransInPlaceFilter::CTransInPlaceFilter(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT*,
                                         bool modifiesData)
    : CTransformFilter(name, outer, clsid), m_bModifiesData(modifiesData) {}

HRESULT CTransInPlaceFilter::CreatePins() {
    HRESULT hr = S_OK;
    if (!m_pInput) {
        m_pInput = new (std::nothrow) CTransInPlaceInputPin(this, &hr);
    }
    if (!m_pOutput) {
        m_pOutput = new (std::nothrow) CTransInPlaceOutputPin(this, &hr);
    }
    return m_pInput && m_pOutput ? hr : E_OUTOFMEMORY;
}

HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    // Our own allocator downstream: take what upstream agreed on, else at least one byte.
    ALLOCATOR_PROPERTIES wanted = *request;
    if (IMemAllocator* upstream = static_cast<CTransInPlaceInputPin*>(InputPin())->PeekAllocator()) {
        // The upstream figures replace the request as a whole; count, size and alignment are then
        // raised to at least 1. A request of zeros with no upstream allocator ends as one buffer
        // of one byte with alignment 1.
        upstream->GetProperties(&wanted);
    }
    if (wanted.cBuffers < 1) {
        wanted.cBuffers = 1;
    }
    if (wanted.cbBuffer < 1) {
        wanted.cbBuffer = 1;
    }
    if (wanted.cbAlign < 1) {
        wanted.cbAlign = 1;
    }
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(&wanted, &actual);
}

BOOL CTransInPlaceFilter::TypesMatch() {
    return InputPin()->MediaType() == OutputPin()->MediaType();
}

// Compares the two allocators by identity. It reads m_pInput directly because InputPin may create
// pins, which a const method cannot do. A missing input pin counts as different.
BOOL CTransInPlaceFilter::UsingDifferentAllocators() const {
    auto* input = static_cast<CTransInPlaceInputPin*>(m_pInput);
    return !input || input->PeekAllocator() != m_pOutput->Allocator();
}

// Copies a sample into a buffer of the output's allocator, for when the two sides do not share
// one. Times and flags come over through InitializeOutputSample, which also uses up
// m_bSampleSkipped. The caller owns the returned reference; null means that no buffer was
// available or that it was too small.
IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* source) {
    IMediaSample* out = nullptr;
    if (FAILED(InitializeOutputSample(source, &out))) {
        return nullptr;
    }
    const LONG length = source->GetActualDataLength();
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    source->GetPointer(&from);
    out->GetPointer(&to);
    // The output's buffers can be smaller than upstream's: 4096 bytes of data for a buffer of 1024
    // stop here, ahead of the memcpy that would overrun it.
    if (length > out->GetSize()) {
        out->Release();
        return nullptr;
    }
    std::memcpy(to, from, static_cast<size_t>(length));
    out->SetActualDataLength(length);
    AM_MEDIA_TYPE* type = nullptr;
    // A type attached to a sample marks a format change, so the copy has to carry it or downstream
    // would read the data in the old format. GetMediaType allocates the block, hence the delete.
    if (source->GetMediaType(&type) == S_OK) {
        out->SetMediaType(type);
        DeleteMediaType(type);
    }
    return out;
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
    IMediaSample* work = sample;
    // With a shared allocator Transform changes upstream's own buffer and that same sample goes
    // downstream; otherwise it works on a copy and the original keeps its data.
    if (UsingDifferentAllocators()) {
        work = Copy(sample);
        if (!work) {
            return E_UNEXPECTED;
        }
    } else {
        // Balances the Release at the end, so both paths finish with one reference of their own to
        // drop.
        work->AddRef();
    }
    HRESULT hr = Transform(work);
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(work);
    } else if (hr == S_FALSE) {
        // The next Copy turns this mark into a discontinuity, while the sender sees S_OK and keeps
        // sending.
        m_bSampleSkipped = TRUE;
        hr = S_OK;
    } else {
        // After a failed Transform the input pin takes no further samples and the graph is told of
        // the abort; the error also goes back to the sender.
        m_pInput->RaiseRunTimeError();
        NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    work->Release();
    return hr;
}
