/*
 * Negotiates a connection between two filter pins, then carries samples and stream signals across
 * it. The connecting side walks candidate media types; for each it checks the peer, sets the type,
 * asks the peer to accept and completes its own half, which on an output pin settles the shared
 * allocator. A failed attempt is undone through the virtual BreakConnect. Streaming relies on what
 * the connection left behind: the output pin takes buffers from the allocator and hands them to
 * the peer's IMemInputPin, which tests its state, flush and error flags first. Connecting and
 * disconnecting hold the lock given at construction; delivery and Receive do not.
 */
#include "platform/dshow/base/base_pin.h"

#include <cwchar>
#include <new>

// ----- CBasePin -----

CBasePin::CBasePin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT*, LPCWSTR name,
                   PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr),
      m_pName(name ? name : L""),
      m_dir(direction),
      m_pLock(lock),
      m_pFilter(filter) {}

// Drops the reference on a peer that is still connected. The peer is not told and BreakConnect is
// not run; derived destructors release what their own classes hold.
CBasePin::~CBasePin() {
    if (m_Connected) {
        m_Connected->Release();
    }
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IPin) {
        return GetInterface(static_cast<IPin*>(this), object);
    }
    if (iid == IID_IQualityControl) {
        return GetInterface(static_cast<IQualityControl*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// The pin has no count of its own. A client that holds only a pin keeps the whole filter alive,
// and the pin is not destroyed by its own last Release.
ULONG CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

ULONG CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    if (!receivePin) {
        return E_POINTER;
    }
    // Held for the whole negotiation, including the calls into the peer.
    CAutoLock lock(m_pLock);
    if (m_Connected) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsStopped() && !m_bCanReconnectWhenActive) {
        return VFW_E_NOT_STOPPED;
    }
    CMediaType wanted;
    if (mt) {
        wanted = *mt;
    }
    return AgreeMediaType(receivePin, &wanted);
}

// Tries the peer's list and this pin's own list in turn, with mt as a filter on the candidates
// when it is only partly given. The first type that connects ends the search.
HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* mt) {
    // A fully given type is the only one tried.
    if (mt && !mt->IsPartiallySpecified()) {
        return AttemptConnection(receivePin, mt);
    }
    HRESULT lastError = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; ++pass) {
        // With m_bTryMyTypesFirst FALSE, pass 0 gives true != false, so the peer's list goes
        // first, and pass 1 gives false != false, this pin's own. TRUE swaps the two. The cast
        // matters because BOOL is an int and could hold a nonzero value other than 1.
        const bool peersTurn = (pass == 0) != static_cast<bool>(m_bTryMyTypesFirst);
        IEnumMediaTypes* types = nullptr;
        const HRESULT hr = peersTurn ? receivePin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
        // A side that cannot list its types is passed over, so the other list still gets its turn.
        if (FAILED(hr) || !types) {
            continue;
        }
        const HRESULT tried = TryMediaTypes(receivePin, mt, types);
        types->Release();
        if (SUCCEEDED(tried)) {
            return tried;
        }
        // The general "nothing fitted" result must not overwrite a more telling error from the
        // earlier pass.
        if (tried != VFW_E_NO_ACCEPTABLE_TYPES) {
            lastError = tried;
        }
    }
    return lastError;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types) {
    HRESULT lastError = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* next = nullptr;
        ULONG fetched = 0;
        // Anything but one fetched type ends the walk, so the end of the list and an enumerator
        // gone out of sync both return the error kept so far.
        if (types->Next(1, &next, &fetched) != S_OK || fetched != 1) {
            return lastError;
        }
        // The enumerator hands over ownership of next. It is copied and freed at once so that none
        // of the exits below can leak it.
        CMediaType candidate(*next);
        DeleteMediaType(next);
        if (partial && !candidate.MatchesPartial(partial)) {
            continue;
        }
        const HRESULT hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr)) {
            return hr;
        }
        // Keep an error that says more than "this type did not fit".
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) {
            lastError = hr;
        }
    }
}

// Makes one attempt with one type. The caller must hold the lock and have checked that m_Connected
// is null, since it is overwritten here. Each failure leaves the pin unconnected again, which lets
// TryMediaTypes call this repeatedly.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* mt) {
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(mt);
    // Only S_OK accepts the type. S_FALSE is a success code but means no, so it is turned into a
    // real failure; otherwise the caller would take the pin for connected.
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    // The peer is recorded before SetMediaType and the later steps, so overrides of them can
    // already reach it through m_Connected.
    m_Connected = receivePin;
    m_Connected->AddRef();
    hr = SetMediaType(mt);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(this, mt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) {
                return hr;
            }
            // The peer has already accepted, so its half must be undone as well. A peer left
            // connected would answer the next candidate type with VFW_E_ALREADY_CONNECTED.
            receivePin->Disconnect();
        }
    }
    BreakConnect();
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    return hr;
}

// The accepting half of a connection, called by the peer's AttemptConnection. It makes the same
// checks in the same order but tries only the type it is given, and it does not call
// ReceiveConnection back.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
    if (!connector || !mt) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (m_Connected) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsStopped() && !m_bCanReconnectWhenActive) {
        return VFW_E_NOT_STOPPED;
    }
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType type(*mt);
    hr = CheckMediaType(&type);
    if (hr != S_OK) {
        BreakConnect();
        // Vague refusals become VFW_E_TYPE_NOT_ACCEPTED, which tells the connecting pin to go on
        // to its next type. A specific error such as E_OUTOFMEMORY passes through unchanged.
        return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = connector;
    m_Connected->AddRef();
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(connector);
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
    }
    // Here m_Connected is already null when BreakConnect runs, while DisconnectInternal calls it
    // with the peer still set. Overrides must cope with both.
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return hr;
}

// Undoes this pin's half only; the peer keeps its reference until its own Disconnect is called.
// Unlike connecting, this is refused on an active filter even when m_bCanReconnectWhenActive is
// set.
HRESULT CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
    if (!m_Connected) {
        return S_FALSE;
    }
    // If BreakConnect fails, the peer stays recorded and the pin still counts as connected.
    if (const HRESULT hr = BreakConnect(); FAILED(hr)) {
        return hr;
    }
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    *pin = m_Connected;
    if (!m_Connected) {
        return VFW_E_NOT_CONNECTED;
    }
    // The caller gets its own reference and must release it.
    m_Connected->AddRef();
    return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        *mt = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    // The caller owns the copy and must free its format block.
    return CopyMediaType(mt, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) {
        return E_POINTER;
    }
    info->pFilter = m_pFilter;
    // This reference goes to the caller, who releases info->pFilter.
    m_pFilter->AddRef();
    info->dir = m_dir;
    // Cuts a long name to leave room for the terminator: with MAX_PIN_NAME at 128, a name of 200
    // characters keeps its first 127.
    const size_t n = std::min<size_t>(m_pName.size(), MAX_PIN_NAME - 1);
    std::wmemcpy(info->achName, m_pName.c_str(), n);
    info->achName[n] = L'\0';
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) {
        return E_POINTER;
    }
    *direction = m_dir;
    return S_OK;
}

// The pin's name doubles as its id. It is returned uncut, unlike in QueryPinInfo, and the caller
// frees the string.
HRESULT CBasePin::QueryId(LPWSTR* id) {
    if (!id) {
        return E_POINTER;
    }
    *id = com::TaskMemString(m_pName);
    return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) {
        return E_POINTER;
    }
    CMediaType type(*mt);
    const HRESULT hr = CheckMediaType(&type);
    // Each refusal or error from CheckMediaType is reported as S_FALSE, so the caller cannot tell
    // them apart.
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) {
        return E_POINTER;
    }
    *types = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    return *types ? S_OK : E_OUTOFMEMORY;
}

// Only stores the values, for the Current... getters. An upstream pin's DeliverNewSegment arrives
// here.
HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}

// A pin that can act on quality messages overrides this. Otherwise the downstream pin's PassNotify
// returns this E_NOTIMPL.
HRESULT CBasePin::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

HRESULT CBaseInputPin::PassNotify(Quality& q) {
    IQualityControl* sink = nullptr;
    IPin* connected = nullptr;
    {
        CAutoLock lock(m_pLock);
        // The reference is taken under the lock so that the target outlives the unlocked call
        // below, even if another thread disconnects the pin meanwhile. A sink, when set, replaces
        // the upstream route: its failure does not fall back to the peer.
        if ((sink = m_pQSink)) {
            sink->AddRef();
        } else if ((connected = m_Connected)) {
            connected->AddRef();
        }
    }
    // Called outside the pin lock: the message travels upstream, whose filters take their own locks.
    if (sink) {
        const HRESULT hr = sink->Notify(m_pFilter, q);
        sink->Release();
        return hr;
    }
    if (!connected) {
        return VFW_E_NOT_FOUND;
    }
    IQualityControl* upstream = nullptr;
    HRESULT hr = connected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&upstream));
    // The peer can go now, because upstream holds a reference of its own.
    connected->Release();
    if (FAILED(hr)) {
        return VFW_E_NOT_FOUND;
    }
    hr = upstream->Notify(m_pFilter, q);
    upstream->Release();
    return hr;
}

// No reference is taken, so the sink has to stay alive while it is set here; passing null removes
// it.
HRESULT CBasePin::SetSink(IQualityControl* sink) {
    CAutoLock lock(m_pLock);
    m_pQSink = sink;
    return S_OK;
}

// The default list is empty: CEnumMediaTypes stops at the first result other than S_OK. A pin that
// does not override this connects by the peer's types or by a fully given one.
HRESULT CBasePin::GetMediaType(int position, CMediaType*) {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const CMediaType* mt) {
    return m_mt.Set(*mt);
}

// Two pins of the same direction cannot connect. Overrides add their own demands to this test.
HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION peer;
    if (const HRESULT hr = pin->QueryDirection(&peer); FAILED(hr)) {
        return hr;
    }
    return peer == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Overrides also run after attempts that failed early, even when CheckConnect refused the peer, so
// they must tolerate a connection that was never built up.
HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) {
    return S_OK;
}

// ----- CEnumMediaTypes -----

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* from)
    : CBaseObject(L"Media type enumerator"),
      m_pPin(pin),
      m_Position(from ? from->m_Position : 0),
      m_Version(from ? from->m_Version : pin->GetMediaTypeVersion()) {
    // Keeps the pin, and through it the filter, alive while a client holds the enumerator.
    m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() {
    m_pPin->Release();
}

HRESULT CEnumMediaTypes::QueryInterface(REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IEnumMediaTypes) {
        return GetInterface(static_cast<IEnumMediaTypes*>(this), object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CEnumMediaTypes::Release() {
    // The count is kept in a local because the member is gone after the delete.
    const LONG left = --m_cRef;
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}

// Returns up to count types that the caller must free. With two types left and count 3, it fills
// types[0] and types[1], sets fetched to 2 and returns S_FALSE. The fetched pointer may be null
// only when count is at most 1. After a version change each call fails until Reset.
HRESULT CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types || (count > 1 && !fetched)) {
        return E_POINTER;
    }
    if (fetched) {
        *fetched = 0;
    }
    if (m_Version != m_pPin->GetMediaTypeVersion()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    ULONG n = 0;
    while (n < count) {
        CMediaType type;
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK) {
            break;
        }
        ++m_Position;
        types[n] = CreateMediaType(&type);
        if (!types[n]) {
            break;
        }
        ++n;
    }
    if (fetched) {
        *fetched = n;
    }
    return n == count ? S_OK : S_FALSE;
}

// Steps one type at a time, since only GetMediaType knows where the list ends. With two types left
// and count 5, the position moves by 2 and the result is S_FALSE.
HRESULT CEnumMediaTypes::Skip(ULONG count) {
    while (count--) {
        CMediaType type;
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK) {
            return S_FALSE;
        }
        ++m_Position;
    }
    return S_OK;
}

HRESULT CEnumMediaTypes::Reset() {
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

// The copy takes over position and version, so a clone of an out-of-sync enumerator is out of sync
// too.
HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** copy) {
    if (!copy) {
        return E_POINTER;
    }
    *copy = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    return *copy ? S_OK : E_OUTOFMEMORY;
}

// ----- CBaseOutputPin -----

CBaseOutputPin::CBaseOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                               LPCWSTR name)
    : CBasePin(objectName, filter, lock, phr, name, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (m_pAllocator) {
        m_pAllocator->Release();
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
    }
}

// Besides checking, this fetches the peer's IMemInputPin, which CompleteConnect and Deliver depend
// on. An override must therefore call it. It runs once per candidate type, so a pointer left from
// before is released first.
HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    if (const HRESULT hr = CBasePin::CheckConnect(pin); FAILED(hr)) {
        return hr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    if (FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin)))) {
        m_pInputPin = nullptr;
        return VFW_E_NO_TRANSPORT;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        // Decommitting before the release lets a thread waiting in GetBuffer return.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

// Settles on an allocator and leaves one reference to it in *allocator, or null on failure. The
// peer is notified last, once DecideBufferSize has succeeded, so it does not hear of an allocator
// whose buffers were not agreed.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES props{};
    // The result is not needed: a peer without wishes, such as a CBaseInputPin answering
    // E_NOTIMPL, leaves the properties zero. Alignment is then raised to 1, as zero is not a
    // usable alignment.
    pin->GetAllocatorRequirements(&props);
    if (props.cbAlign == 0) {
        props.cbAlign = 1;
    }
    // The peer's allocator first.
    HRESULT hr = pin->GetAllocator(allocator);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*allocator, &props);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr)) {
                return S_OK;
            }
        }
    }
    // The peer's allocator may have been obtained and then rejected. Its reference has to go
    // before the pointer is reused, and the error from this first try is replaced by the outcome
    // of the second.
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    hr = InitAllocator(allocator);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*allocator, &props);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr)) {
                return S_OK;
            }
        }
    }
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
    HRESULT hr = S_OK;
    auto* created = new (std::nothrow) CMemAllocator(L"Output allocator", nullptr, &hr);
    if (!created) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        // No reference has been handed out yet, so the object is deleted directly.
        delete created;
        return hr;
    }
    return created->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}

// Commits the allocator, without which GetDeliveryBuffer gets no buffers.
HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    m_bRunTimeError = FALSE;
    if (!m_pAllocator) {
        return VFW_E_NO_ALLOCATOR;
    }
    // Also wakes a streaming thread that is blocked waiting for a buffer, so that it can finish.
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          DWORD flags) {
    if (!m_pAllocator) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->GetBuffer(sample, start, end, flags);
}

// Hands the sample to the peer and returns the peer's answer. S_FALSE from a flushing input pin
// means that sending should stop, though it is not a failure code.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!m_pInputPin) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_pInputPin->Receive(sample);
}

// Stream signals travel through the peer's IPin, while samples go through its IMemInputPin.
HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (!m_Connected) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (!m_Connected) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (!m_Connected) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!m_Connected) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->NewSegment(start, stop, rate);
}

// ----- CBaseInputPin -----

CBaseInputPin::CBaseInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                             LPCWSTR name)
    : CBasePin(objectName, filter, lock, phr, name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator) {
        m_pAllocator->Release();
    }
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IMemInputPin) {
        return GetInterface(static_cast<IMemInputPin*>(this), object);
    }
    return CBasePin::NonDelegatingQueryInterface(iid, object);
}

// Creates the allocator on first request and keeps it, so later calls return the same one. The pin
// holds one reference and the caller gets another.
HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        HRESULT hr = S_OK;
        auto* created = new (std::nothrow) CMemAllocator(L"Input allocator", nullptr, &hr);
        if (!created) {
            return E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            delete created;
            return hr;
        }
        created->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
    }
    *allocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    // Referenced before the old one is released, because both may be the same object: an output
    // pin that takes the allocator offered by GetAllocator passes it straight back here.
    allocator->AddRef();
    if (m_pAllocator) {
        m_pAllocator->Release();
    }
    m_pAllocator = allocator;
    m_bReadOnly = readOnly;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

// The order decides the answer when several conditions hold: stopped comes before flushing, and
// flushing before an earlier error, so during a flush the sender sees S_FALSE rather than a
// failure.
HRESULT CBaseInputPin::CheckStreaming() {
    if (IsStopped()) {
        return VFW_E_WRONG_STATE;
    }
    if (m_bFlushing) {
        return S_FALSE;
    }
    if (m_bRunTimeError) {
        return VFW_E_RUNTIME_ERROR;
    }
    return S_OK;
}

// Gatekeeper for a derived pin, which should process the sample only on S_OK and can then read
// m_SampleProps. Runs without taking the pin lock.
HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) {
        return E_POINTER;
    }
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) {
        return hr;
    }
    // The sample's properties, for the derived pin; a changed type must still be acceptable.
    m_SampleProps = AM_SAMPLE2_PROPERTIES{};
    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
        sample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
        sample2->Release();
    } else {
        m_SampleProps.cbData = sizeof(m_SampleProps);
        m_SampleProps.lActual = sample->GetActualDataLength();
        m_SampleProps.cbBuffer = sample->GetSize();
        sample->GetPointer(&m_SampleProps.pbBuffer);
        if (sample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop) != VFW_E_SAMPLE_TIME_NOT_SET) {
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
        }
        AM_MEDIA_TYPE* type = nullptr;
        if (sample->GetMediaType(&type) == S_OK) {
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
            DeleteMediaType(type);
        }
    }
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        CMediaType type(*m_SampleProps.pMediaType);
        if (CheckMediaType(&type) != S_OK) {
            // The flag is set first, so that CheckStreaming refuses later samples. The stream is
            // then ended on this pin and the graph told to abort.
            m_bRunTimeError = TRUE;
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

// Stops at the first sample not taken with S_OK and returns that result. If the second of three is
// refused, processed is 1.
HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (!samples || !processed) {
        return E_POINTER;
    }
    HRESULT hr = S_OK;
    *processed = 0;
    while (count-- > 0) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) {
            break;
        }
        ++*processed;
    }
    return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock() {
    // Blocks when any connected output of the filter's peers can block; a renderer answers S_OK itself.
    for (int i = 0, n = m_pFilter->GetPinCount(); i < n; ++i) {
        CBasePin* pin = m_pFilter->GetPin(i);
        PIN_DIRECTION dir;
        if (!pin || FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT || !pin->GetConnected()) {
            continue;
        }
        IMemInputPin* input = nullptr;
        // A peer that offers no IMemInputPin is assumed to block, and so is one that answers with
        // an error below. S_FALSE needs a clear "no" from each connected output, or no connected
        // outputs.
        if (FAILED(pin->GetConnected()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) {
            return S_OK;
        }
        const HRESULT hr = input->ReceiveCanBlock();
        input->Release();
        if (hr != S_FALSE) {
            return S_OK;
        }
    }
    return S_FALSE;
}

// Only raises the flag that makes CheckStreaming answer S_FALSE. Passing the flush downstream is
// left to the derived pin.
HRESULT CBaseInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = TRUE;
    return S_OK;
}

// Also forgets an earlier runtime error, so samples are accepted again after the flush.
HRESULT CBaseInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = FALSE;
    m_bRunTimeError = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = FALSE;
    if (!m_pAllocator) {
        return VFW_E_NO_ALLOCATOR;
    }
    m_bFlushing = FALSE;
    return m_pAllocator->Decommit();
}
