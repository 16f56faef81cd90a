/*
 * Implements a DirectShow filter graph: it holds filters, connects their pins, moves them together
 * between stopped, paused and running, and queues their events for the application. Building steps
 * beyond a direct pin connection go to replaceable callbacks. State changes walk from the sinks
 * back to the sources, seeks go to the sinks, and the playback position is computed from clock,
 * start time and rate. The graph lock covers the filter list and state changes, the time lock the
 * clock and stream times, the event lock the queue and completion count. The graph lock must be
 * taken before the time lock.
 */
#include "platform/dshow/graph/filter_graph.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <new>

#include "platform/dshow/graph/system_clock.h"

namespace dshow {
namespace {

// Function-local statics are built on first use, and thread-safely, so services can be set during
// static initialisation without depending on construction order.
std::mutex& ServicesLock() {
    static std::mutex lock;
    return lock;
}

// Callers must hold ServicesLock(), because the reference leads to the one shared instance.
GraphBuildingServices& Services() {
    static GraphBuildingServices services;
    return services;
}

}  // namespace

void SetGraphBuildingServices(GraphBuildingServices services) {
    std::lock_guard guard(ServicesLock());
    Services() = std::move(services);
}

// Returns a copy so that the lock is free again before a callback runs. A callback can then use
// the graph, or even set new services, without deadlocking on this non-recursive mutex.
GraphBuildingServices CurrentGraphBuildingServices() {
    std::lock_guard guard(ServicesLock());
    return Services();
}

}  // namespace dshow

namespace {

// Turns a failed QueryInterface into nullptr. A non-null result carries a reference that the
// caller must release; object itself must not be null.
template <typename I>
I* Query(IUnknown* object) {
    I* result = nullptr;
    if (FAILED(object->QueryInterface(com::uuid_of<I>(), reinterpret_cast<void**>(&result)))) {
        return nullptr;
    }
    return result;
}

IBaseFilter* OwnerOf(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) {
        return nullptr;
    }
    return info.pFilter;  // with a reference
}

// Lends each pin to visit for the length of the call only; a visitor that keeps one must AddRef
// it. A filter that can't enumerate its pins counts as having none, and any result but S_OK ends
// the walk.
template <typename F>
void ForEachPin(IBaseFilter* filter, F&& visit) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) {
        return;
    }
    IPin* pin = nullptr;
    ULONG fetched = 0;
    while (pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
        visit(pin);
        pin->Release();
    }
    pins->Release();
}

// Snapshot enumerator of the graph's filters.
class CEnumFilters final : public IEnumFilters, public CBaseObject {
  public:
    // Takes a reference on each filter, so one that is removed from the graph during the
    // enumeration stays valid. m_refs starts at 1, and that reference belongs to whoever called
    // new.
    CEnumFilters(std::vector<IBaseFilter*> filters, size_t position)
        : CBaseObject(L"Filter enumerator"), m_filters(std::move(filters)), m_position(position) {
        for (IBaseFilter* f : m_filters) {
            f->AddRef();
        }
    }
    ~CEnumFilters() override {
        for (IBaseFilter* f : m_filters) {
            f->Release();
        }
    }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IEnumFilters) {
            return GetInterface(static_cast<IEnumFilters*>(this), object);
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG Release() override {
        // Kept in a local because m_refs no longer exists after delete this.
        const LONG left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
        // A caller asking for several filters needs fetched to know how many slots were filled, so
        // it may be null only for a count of 0 or 1.
        if (!filters || (count > 1 && !fetched)) {
            return E_POINTER;
        }
        // With three filters, Next(2) gives two and S_OK; the following Next(2) gives one and
        // S_FALSE. Each pointer handed out has its own reference for the caller.
        ULONG n = 0;
        while (n < count && m_position < m_filters.size()) {
            filters[n] = m_filters[m_position++];
            filters[n]->AddRef();
            ++n;
        }
        if (fetched) {
            *fetched = n;
        }
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // Clamping to what is left keeps m_position within the list, which this unsigned
        // subtraction relies on. At position 3 of 5, Skip(4) finds 2 left, moves to 5 and returns
        // S_FALSE.
        const size_t left = m_filters.size() - m_position;
        m_position += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumFilters** copy) override {
        // The copy starts at the current position with its own filter references, so both
        // enumerators then move independently.
        if (!copy) {
            return E_POINTER;
        }
        *copy = new (std::nothrow) CEnumFilters(m_filters, m_position);
        return *copy ? S_OK : E_OUTOFMEMORY;
    }

  private:
    std::vector<IBaseFilter*> m_filters;
    size_t m_position;
    std::atomic<LONG> m_refs{1};
};

// REFERENCE_TIME counts units of 100 ns, so 10'000 of them are 1 ms and the delay is 10 ms.
constexpr REFERENCE_TIME kStartDelay = 10 * 10'000;  // lets the filters settle before stream time 0

}  // namespace

// The event is manual-reset: it stays signalled across waits until GetEvent has drained the queue
// or SetNotifyFlags clears it.
CFilterGraph::CFilterGraph(LPUNKNOWN outer, HRESULT* phr)
    : CUnknown(L"Filter graph", outer), m_eventHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    if (!m_eventHandle && phr) {
        *phr = E_OUTOFMEMORY;
    }
}

CFilterGraph::~CFilterGraph() {
    // Releasing the graph stops it and takes out every filter.
    Stop();
    {
        CAutoLock lock(&m_graphLock);
        // Connections are undone across the whole graph before the first filter is released, so no
        // filter goes while a neighbour is still connected to it.
        for (const Entry& entry : m_filters) {
            DisconnectFilter(entry.filter);
        }
        // With the list swapped out first, a filter that calls back into the graph while it leaves
        // finds no filters there.
        std::vector<Entry> filters;
        filters.swap(m_filters);
        for (Entry& entry : filters) {
            entry.filter->SetSyncSource(nullptr);
            // A DirectShow filter keeps its graph pointer without a reference, so it has to be
            // cleared before the graph goes away. The Release below gives back the reference taken
            // in AddFilter.
            entry.filter->JoinFilterGraph(nullptr, nullptr);
            entry.filter->Release();
        }
    }
    if (m_clock) {
        m_clock->Release();
    }
    if (m_eventHandle) {
        CloseHandle(m_eventHandle);
    }
}

CUnknown* CFilterGraph::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) CFilterGraph(outer, phr);
}

// Each cast picks the base whose vtable matches the requested interface. IDispatch is a base of
// several of the interfaces here, so the cast has to settle on one, and IMediaControl stands for
// it.
HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IFilterGraph || iid == IID_IGraphBuilder || iid == IID_IFilterGraph2) {
        return GetInterface(static_cast<IFilterGraph2*>(this), object);
    }
    if (iid == IID_IMediaControl || iid == IID_IDispatch) {
        return GetInterface(static_cast<IMediaControl*>(this), object);
    }
    if (iid == IID_IMediaEvent || iid == IID_IMediaEventEx) {
        return GetInterface(static_cast<IMediaEventEx*>(this), object);
    }
    if (iid == IID_IMediaEventSink) {
        return GetInterface(static_cast<IMediaEventSink*>(this), object);
    }
    if (iid == IID_IMediaSeeking) {
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    }
    if (iid == IID_IMediaPosition) {
        return GetInterface(static_cast<IMediaPosition*>(this), object);
    }
    if (iid == IID_IMediaFilter || iid == IID_IPersist) {
        return GetInterface(static_cast<IMediaFilter*>(this), object);
    }
    if (iid == IID_IVideoWindow) {
        return GetInterface(static_cast<IVideoWindow*>(this), object);
    }
    if (iid == IID_IBasicAudio) {
        return GetInterface(static_cast<IBasicAudio*>(this), object);
    }
    if (iid == IID_IBasicVideo || iid == IID_IBasicVideo2) {
        return GetInterface(static_cast<IBasicVideo2*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// ----- Filters and names -----

bool CFilterGraph::HasName(const std::wstring& name) const {
    // The comparison is exact and case-sensitive. The caller must hold the graph lock, as for
    // Contains and PinInGraph.
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == name; });
}

bool CFilterGraph::Contains(IBaseFilter* filter) const {
    return std::any_of(m_filters.begin(), m_filters.end(),
                       [&](const Entry& e) { return e.filter == filter; });
}

bool CFilterGraph::PinInGraph(IPin* pin) const {
    // A pin that can't name its filter counts as outside the graph.
    IBaseFilter* owner = OwnerOf(pin);
    if (!owner) {
        return false;
    }
    const bool inGraph = Contains(owner);
    owner->Release();
    return inGraph;
}

// The graph takes its own reference and leaves the caller's alone. A filter already present is
// refused, but a mere name clash is not: the filter goes in under a changed name and the result is
// VFW_S_DUPLICATE_NAME.
HRESULT CFilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
    if (!filter) {
        return E_POINTER;
    }
    CAutoLock lock(&m_graphLock);
    if (Contains(filter)) {
        return VFW_E_DUPLICATE_NAME;
    }
    HRESULT result = S_OK;
    // Six characters stay free for a space, four digits and the terminating null. With the SDK's
    // MAX_FILTER_NAME of 128 the name is cut to 122, and 122 + 5 + 1 is 128 again.
    std::wstring chosen = name ? std::wstring(name).substr(0, MAX_FILTER_NAME - 6) : L"";
    if (chosen.empty() || HasName(chosen)) {
        // "0001" for a filter without a name; " 0001" after a name that is taken.
        const std::wstring stem = chosen.empty() ? L"" : chosen + L" ";
        if (!chosen.empty()) {
            result = VFW_S_DUPLICATE_NAME;
        }
        // With "Video" taken, this tries "Video 0001", then "Video 0002" and so on. It ends at
        // 9999 because a fifth digit would not fit in the space kept free above.
        for (int n = 1;; ++n) {
            wchar_t digits[16];
            std::swprintf(digits, 16, L"%04d", n);
            if (!HasName(stem + digits)) {
                chosen = stem + digits;
                break;
            }
            if (n == 9999) {
                return VFW_E_DUPLICATE_NAME;
            }
        }
    }
    // The filter joins before it enters the list, so one that refuses never appears there and
    // nothing has to be undone.
    if (const HRESULT hr = filter->JoinFilterGraph(static_cast<IFilterGraph2*>(this), chosen.c_str());
        FAILED(hr)) {
        return hr;
    }
    filter->AddRef();
    // Inserting at the front makes the newest filter the first one that EnumFilters,
    // SelectDefaultClock and ForFirst come to.
    m_filters.insert(m_filters.begin(), Entry{filter, chosen});
    {
        CAutoLock time(&m_timeLock);
        // ApplySyncSource reaches only the filters present when it runs, so a later one has to be
        // given the clock here.
        if (m_clock) {
            filter->SetSyncSource(m_clock);
        }
    }
    return result;
}

void CFilterGraph::DisconnectFilter(IBaseFilter* filter) {
    // In DirectShow each end of a connection keeps its own state, so both are told; otherwise the
    // peer would still believe it is connected. The peer is fetched first because a disconnected
    // pin can no longer name it.
    ForEachPin(filter, [](IPin* pin) {
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
            peer->Disconnect();
            peer->Release();
        }
        pin->Disconnect();
    });
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* filter) {
    if (!filter) {
        return E_POINTER;
    }
    CAutoLock lock(&m_graphLock);
    auto it =
        std::find_if(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter == filter; });
    // This test comes before the state test, so an unknown filter is reported as not found even
    // while the graph runs.
    if (it == m_filters.end()) {
        return VFW_E_NOT_FOUND;
    }
    if (m_state != State_Stopped) {
        return VFW_E_NOT_STOPPED;
    }
    // The graph's reference is dropped last, after the filter has lost its connections, clock and
    // graph pointer, so that none of these calls can meet a destroyed filter.
    DisconnectFilter(filter);
    filter->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
    m_filters.erase(it);
    filter->Release();
    return S_OK;
}

HRESULT CFilterGraph::EnumFilters(IEnumFilters** filters) {
    if (!filters) {
        return E_POINTER;
    }
    CAutoLock lock(&m_graphLock);
    // The enumerator works on this copy, so filters added or removed later neither disturb it nor
    // show up in it.
    std::vector<IBaseFilter*> snapshot;
    for (const Entry& e : m_filters) {
        snapshot.push_back(e.filter);
    }
    *filters = new (std::nothrow) CEnumFilters(std::move(snapshot), 0);
    return *filters ? S_OK : E_OUTOFMEMORY;
}

HRESULT CFilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
    if (!name || !filter) {
        return E_POINTER;
    }
    *filter = nullptr;
    CAutoLock lock(&m_graphLock);
    for (const Entry& e : m_filters) {
        if (e.name == name) {
            *filter = e.filter;
            // Taken under the lock, so the filter can't be removed and destroyed between being
            // found and being returned.
            e.filter->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// ----- Connections -----

HRESULT CFilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
    // A null mt leaves the choice of media type to the pins. The directions are checked so that
    // Connect is called on the output pin, as DirectShow expects.
    if (!out || !in) {
        return E_POINTER;
    }
    CAutoLock lock(&m_graphLock);
    if (m_state != State_Stopped) {
        return VFW_E_NOT_STOPPED;
    }
    if (!PinInGraph(out) || !PinInGraph(in)) {
        return VFW_E_NOT_IN_GRAPH;
    }
    PIN_DIRECTION outDir;
    PIN_DIRECTION inDir;
    if (FAILED(out->QueryDirection(&outDir)) || FAILED(in->QueryDirection(&inDir)) ||
        outDir != PINDIR_OUTPUT || inDir != PINDIR_INPUT) {
        return VFW_E_INVALID_DIRECTION;
    }
    return out->Connect(in, mt);
}

HRESULT CFilterGraph::Connect(IPin* out, IPin* in) {
    // The errors listed below go straight back, because inserting filters would not mend a running
    // graph, a foreign pin or a wrong direction. Other failures, such as two pins without a common
    // media type, go to intelligentConnect, after ConnectDirect has given up its hold on the graph
    // lock.
    const HRESULT direct = ConnectDirect(out, in, nullptr);
    if (SUCCEEDED(direct) || direct == VFW_E_NOT_STOPPED || direct == VFW_E_NOT_IN_GRAPH ||
        direct == VFW_E_INVALID_DIRECTION || direct == VFW_E_ALREADY_CONNECTED || direct == E_POINTER) {
        return direct;
    }
    const auto services = dshow::CurrentGraphBuildingServices();
    if (!services.intelligentConnect) {
        return direct;
    }
    return services.intelligentConnect(static_cast<IGraphBuilder*>(this), out, in);
}

HRESULT CFilterGraph::Reconnect(IPin* pin) {
    return ReconnectEx(pin, nullptr);
}

HRESULT CFilterGraph::ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* mt) {
    if (!pin) {
        return E_POINTER;
    }
    CAutoLock lock(&m_graphLock);
    if (m_state != State_Stopped) {
        return VFW_E_NOT_STOPPED;
    }
    // ConnectedTo returns the peer with a reference, which keeps it alive through the disconnect
    // and is released at the end.
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)) || !peer) {
        return VFW_E_NOT_CONNECTED;
    }
    PIN_DIRECTION dir;
    pin->QueryDirection(&dir);
    // The caller may pass either end of the connection, so the roles are sorted out here.
    IPin* out = dir == PINDIR_OUTPUT ? pin : peer;
    IPin* in = dir == PINDIR_OUTPUT ? peer : pin;
    // The type must be read before disconnecting, because it goes with the connection. An explicit
    // mt wins over it; if there is neither, null lets the pins negotiate afresh. The copy owns
    // memory, hence FreeMediaType.
    AM_MEDIA_TYPE current{};
    const bool haveType = SUCCEEDED(out->ConnectionMediaType(&current));
    out->Disconnect();
    in->Disconnect();
    HRESULT hr = out->Connect(in, mt ? mt : (haveType ? &current : nullptr));
    if (haveType) {
        FreeMediaType(current);
    }
    peer->Release();
    return hr;
}

HRESULT CFilterGraph::Disconnect(IPin* pin) {
    if (!pin) {
        return E_POINTER;
    }
    CAutoLock lock(&m_graphLock);
    if (m_state != State_Stopped) {
        return VFW_E_NOT_STOPPED;
    }
    // Only this end is disconnected; in DirectShow the other pin needs a call of its own.
    return pin->Disconnect();
}

HRESULT CFilterGraph::Render(IPin* out) {
    // Rendering is done by the callback alone, so without one the answer is VFW_E_CANNOT_RENDER.
    const auto services = dshow::CurrentGraphBuildingServices();
    return services.render ? services.render(static_cast<IGraphBuilder*>(this), out) : VFW_E_CANNOT_RENDER;
}

HRESULT CFilterGraph::RenderEx(IPin* out, DWORD, DWORD*) {
    return Render(out);
}

HRESULT CFilterGraph::RenderFile(LPCWSTR file, LPCWSTR) {
    if (!file) {
        return E_POINTER;
    }
    const auto services = dshow::CurrentGraphBuildingServices();
    return services.renderFile ? services.renderFile(static_cast<IGraphBuilder*>(this), file)
                               : VFW_E_UNKNOWN_FILE_TYPE;
}

HRESULT CFilterGraph::AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) {
    if (!file || !filter) {
        return E_POINTER;
    }
    *filter = nullptr;
    const auto services = dshow::CurrentGraphBuildingServices();
    return services.addSourceFilter
               ? services.addSourceFilter(static_cast<IGraphBuilder*>(this), file, filterName, filter)
               : VFW_E_UNKNOWN_FILE_TYPE;
}

HRESULT CFilterGraph::AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context, LPCWSTR filterName,
                                                IBaseFilter** filter) {
    if (!moniker || !filter) {
        return E_POINTER;
    }
    *filter = nullptr;
    // The bind leaves one reference in *filter and AddFilter takes another, so after success the
    // caller and the graph own one each. After a failed add the caller's is released and the
    // pointer cleared.
    HRESULT hr = moniker->BindToObject(context, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
    if (FAILED(hr)) {
        return hr;
    }
    hr = AddFilter(*filter, filterName);
    if (FAILED(hr)) {
        (*filter)->Release();
        *filter = nullptr;
    }
    return hr;
}

HRESULT CFilterGraph::RenderFile(BSTR file) {
    return RenderFile(static_cast<LPCWSTR>(file), nullptr);
}

HRESULT CFilterGraph::AddSourceFilter(BSTR, IDispatch**) {
    return E_NOTIMPL;
}

// ----- Order of the filters -----

std::vector<IBaseFilter*> CFilterGraph::DownstreamFirst() const {
    // A depth-first walk that appends a filter after everything its output pins feed. A source,
    // decoder and renderer in a chain come out as renderer, decoder, source, whichever is visited
    // first. The pointers carry no references, so use them under the graph lock.
    std::vector<IBaseFilter*> order;
    std::map<IBaseFilter*, int> mark;  // 1 visiting, 2 done
    std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* filter) {
        // Both marks stop the walk: 2 means another branch got here already, as when two paths
        // meet again, and 1 means a loop in the connections, which would otherwise recurse without
        // end.
        if (mark[filter] != 0) {
            return;
        }
        mark[filter] = 1;
        ForEachPin(filter, [&](IPin* pin) {
            PIN_DIRECTION dir;
            IPin* peer = nullptr;
            if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT ||
                FAILED(pin->ConnectedTo(&peer)) || !peer) {
                return;
            }
            if (IBaseFilter* next = OwnerOf(peer)) {
                // A pin may be connected to a filter that was never added, and the graph must not
                // change the state of that one.
                if (Contains(next)) {
                    visit(next);
                }
                next->Release();
            }
            peer->Release();
        });
        mark[filter] = 2;
        order.push_back(filter);
    };
    for (const Entry& e : m_filters) {
        visit(e.filter);
    }
    return order;
}

std::vector<IBaseFilter*> CFilterGraph::Sinks() const {
    std::vector<IBaseFilter*> sinks;
    for (const Entry& e : m_filters) {
        // A sink is a filter that declares itself a renderer, connected or not, or one that takes
        // data in and passes none on. A file writer without the flag therefore counts, while an
        // unconnected transform does not. Sinks are the ones that get the seeks and whose
        // completions are counted.
        bool renderer = false;
        if (auto* flags = Query<IAMFilterMiscFlags>(e.filter)) {
            renderer = (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
            flags->Release();
        }
        bool connectedIn = false;
        bool connectedOut = false;
        ForEachPin(e.filter, [&](IPin* pin) {
            PIN_DIRECTION dir;
            IPin* peer = nullptr;
            if (SUCCEEDED(pin->QueryDirection(&dir)) && SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                (dir == PINDIR_INPUT ? connectedIn : connectedOut) = true;
                peer->Release();
            }
        });
        if (renderer || (connectedIn && !connectedOut)) {
            sinks.push_back(e.filter);
        }
    }
    return sinks;
}

// ----- States -----

REFERENCE_TIME CFilterGraph::ClockNow() {
    // Call this with the time lock held, so that m_clock can't be replaced and released meanwhile.
    // Without a clock the system clock steps in, its nanoseconds divided by 100: 3,000,000,000 ns
    // become 30,000,000 units, or 3 s.
    REFERENCE_TIME now = 0;
    if (m_clock) {
        m_clock->GetTime(&now);
    } else {
        now = base::SystemClock().Now().count() / 100;
    }
    return now;
}

HRESULT CFilterGraph::ChooseClockIfNone() {
    {
        // The flag is tested and not m_clock, because a null clock set on purpose is a choice too
        // and must not be overridden. The time lock is let go before SelectDefaultClock, which
        // takes the graph lock.
        CAutoLock time(&m_timeLock);
        if (m_clockChosen) {
            return S_OK;
        }
    }
    // Chosen by the graph itself, not asked for: no clock-change event.
    return SelectDefaultClock();
}

HRESULT CFilterGraph::SetDefaultSyncSource() {
    const HRESULT hr = SelectDefaultClock();
    if (SUCCEEDED(hr)) {
        Notify(EC_CLOCK_CHANGED, 0, 0);
    }
    return hr;
}

HRESULT CFilterGraph::SelectDefaultClock() {
    // The most recently added filter that offers IReferenceClock wins, and a new system clock is
    // the fallback. Either way chosen holds one reference, released after ApplySyncSource has
    // taken its own.
    IReferenceClock* chosen = nullptr;
    {
        CAutoLock lock(&m_graphLock);
        for (const Entry& e : m_filters) {
            if ((chosen = Query<IReferenceClock>(e.filter))) {
                break;
            }
        }
    }
    if (!chosen) {
        HRESULT hr = S_OK;
        CSystemClock* clock = new (std::nothrow) CSystemClock(nullptr, &hr);
        if (!clock) {
            return E_OUTOFMEMORY;
        }
        clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&chosen));
    }
    const HRESULT hr = ApplySyncSource(chosen);
    chosen->Release();
    return hr;
}

HRESULT CFilterGraph::SetSyncSource(IReferenceClock* clock) {
    const HRESULT hr = ApplySyncSource(clock);
    if (SUCCEEDED(hr)) {
        Notify(EC_CLOCK_CHANGED, 0, 0);
    }
    return hr;
}

HRESULT CFilterGraph::ApplySyncSource(IReferenceClock* clock) {
    CAutoLock lock(&m_graphLock);
    if (m_state != State_Stopped) {
        return VFW_E_NOT_STOPPED;
    }
    for (const Entry& e : m_filters) {
        e.filter->SetSyncSource(clock);
    }
    CAutoLock time(&m_timeLock);
    // Taking the new reference before dropping the old one keeps the clock alive when the same
    // clock is set again.
    if (clock) {
        clock->AddRef();
    }
    if (m_clock) {
        m_clock->Release();
    }
    m_clock = clock;
    m_clockChosen = true;  // also a deliberate "no clock"
    return S_OK;
}

HRESULT CFilterGraph::GetSyncSource(IReferenceClock** clock) {
    if (!clock) {
        return E_POINTER;
    }
    CAutoLock time(&m_timeLock);
    *clock = m_clock;
    // A graph without a clock answers with a null pointer and S_FALSE, which is a success code.
    if (m_clock) {
        m_clock->AddRef();
    }
    return m_clock ? S_OK : S_FALSE;
}

void CFilterGraph::ResetCompletion(LONG expected) {
    CAutoLock events(&m_eventLock);
    // From here on, this many completions have to arrive before one EC_COMPLETE is queued for the
    // application.
    m_completeExpected = expected;
    m_completeReceived = 0;
    m_completeSent = false;
}

HRESULT CFilterGraph::ChangeState(FILTER_STATE target, REFERENCE_TIME start) {
    HRESULT result = S_OK;
    // Downstream filters change first, so they are ready to take samples when a source begins to
    // send. start matters only for State_Running. The first success code other than S_OK, such as
    // S_FALSE from a renderer still waiting for data, becomes the result.
    for (IBaseFilter* filter : DownstreamFirst()) {
        HRESULT hr = S_OK;
        switch (target) {
            case State_Stopped:
                hr = filter->Stop();
                break;
            case State_Paused:
                hr = filter->Pause();
                break;
            case State_Running:
                hr = filter->Run(start);
                break;
        }
        // The first failure is the answer; the filters already changed stay changed.
        if (FAILED(hr)) {
            return hr;
        }
        if (hr != S_OK && result == S_OK) {
            result = hr;
        }
    }
    return result;
}

HRESULT CFilterGraph::Pause() {
    CAutoLock lock(&m_graphLock);
    if (m_state == State_Paused) {
        return S_OK;
    }
    if (const HRESULT hr = ChooseClockIfNone(); FAILED(hr)) {
        return hr;
    }
    if (m_state == State_Stopped) {
        // Set before the filters pause, because streaming may begin during ChangeState and
        // completions arriving then must meet the new count. A pause out of running keeps the
        // count, as playback is merely held.
        ResetCompletion(static_cast<LONG>(Sinks().size()));
    }
    const HRESULT hr = ChangeState(State_Paused, 0);
    if (FAILED(hr)) {
        return hr;
    }
    {
        CAutoLock time(&m_timeLock);
        if (m_state == State_Running) {
            // Freezes stream time: with m_startTime at 30,100,000 and the clock at 80,100,000, the
            // stream stands at 50,000,000, or 5 s. Run() later continues from this value.
            m_pausedStream = ClockNow() - m_startTime;
        } else {
            m_pausedStream = 0;
        }
        m_state = State_Paused;
    }
    AnnounceState(State_Paused);
    return hr;
}

HRESULT CFilterGraph::Run() {
    CAutoLock lock(&m_graphLock);
    if (m_state == State_Running) {
        return S_OK;
    }
    if (m_state == State_Stopped) {
        // Going through Pause first chooses a clock, sets the completion count and zeroes
        // m_pausedStream. Pause takes the graph lock again on this thread, so that lock has to be
        // re-entrant.
        if (const HRESULT hr = Pause(); FAILED(hr)) {
            return hr;
        }
    }
    REFERENCE_TIME start;
    {
        // With the clock at 50,000,000 and a pause at 20,000,000, start becomes 30,100,000. When
        // the clock reaches 50,100,000, 10 ms later, stream time is 20,000,000 again.
        CAutoLock time(&m_timeLock);
        // Stream time goes on from where the pause froze it.
        start = ClockNow() + kStartDelay - m_pausedStream;
    }
    return Run(start);
}

// start is the clock time at which stream time is 0. Unlike Run(), this passes it to the filters
// even when the graph is already running.
HRESULT CFilterGraph::Run(REFERENCE_TIME start) {
    CAutoLock lock(&m_graphLock);
    if (m_state == State_Stopped) {
        if (const HRESULT hr = Pause(); FAILED(hr)) {
            return hr;
        }
    }
    const HRESULT hr = ChangeState(State_Running, start);
    if (FAILED(hr)) {
        return hr;
    }
    {
        // State and start time change together under the time lock, because GetCurrentPosition
        // reads them under that lock alone and must not pair a new state with an old start.
        CAutoLock time(&m_timeLock);
        m_startTime = start;
        m_state = State_Running;
    }
    AnnounceState(State_Running);
    return hr;
}

HRESULT CFilterGraph::Stop() {
    CAutoLock lock(&m_graphLock);
    if (m_state == State_Stopped) {
        return S_OK;
    }
    const HRESULT hr = ChangeState(State_Stopped, 0);
    {
        CAutoLock time(&m_timeLock);
        // A stop always ends in the stopped state: a filter that failed to stop cleanly is stopped all the
        // same.
        m_state = State_Stopped;
        // m_segmentStart is left as it is, so a stopped graph reports the position last sought.
        m_pausedStream = 0;
    }
    AnnounceState(State_Stopped);
    return hr;
}

HRESULT CFilterGraph::StopWhenReady() {
    if (const HRESULT hr = Pause(); FAILED(hr)) {
        return hr;
    }
    return Stop();
}

HRESULT CFilterGraph::GetState(DWORD milliseconds, FILTER_STATE* state) {
    if (!state) {
        return E_POINTER;
    }
    // The references taken under the lock keep the filters alive if they are removed while they
    // are being asked.
    std::vector<IBaseFilter*> filters;
    {
        CAutoLock lock(&m_graphLock);
        *state = m_state;
        for (const Entry& e : m_filters) {
            e.filter->AddRef();
            filters.push_back(e.filter);
        }
    }
    // Asked outside the graph lock: a renderer may wait up to the time-out for its first sample.
    HRESULT result = S_OK;
    for (IBaseFilter* filter : filters) {
        FILTER_STATE fs;
        const HRESULT hr = filter->GetState(milliseconds, &fs);
        if (hr == VFW_S_STATE_INTERMEDIATE) {
            result = hr;
        } else if (hr == VFW_S_CANT_CUE && result != VFW_S_STATE_INTERMEDIATE) {
            result = hr;
        } else if (FAILED(hr) && SUCCEEDED(result)) {
            result = hr;
        }
        filter->Release();
    }
    return result;
}

HRESULT CFilterGraph::GetState(LONG timeout, OAFilterState* state) {
    if (!state) {
        return E_POINTER;
    }
    FILTER_STATE fs;
    // A time-out of -1 becomes 0xFFFFFFFF in the cast, which is INFINITE.
    const HRESULT hr = GetState(static_cast<DWORD>(timeout), &fs);
    *state = fs;
    return hr;
}

HRESULT CFilterGraph::GetClassID(CLSID* clsid) {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_FilterGraph;
    return S_OK;
}

// ----- Events -----

void CFilterGraph::QueueEvent(const Event& event) {
    // The event lock must be held, so that queueing and signalling are one step as GetEvent sees
    // it. With AM_MEDIAEVENT_NONOTIFY the event is still stored, but the handle is not signalled.
    m_events.push_back(event);
    if (!(m_notifyFlags & AM_MEDIAEVENT_NONOTIFY)) {
        SetEvent(m_eventHandle);
    }
}

HRESULT CFilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // Streaming threads call this while the application may hold the graph lock in a state change: nothing
    // here waits for the graph lock.
    if (code == EC_REPAINT && !DefaultHandlingCancelled(EC_REPAINT)) {
        // The filter upstream of the renderer may send its last sample again; a running graph needs
        // nothing, the renderer gets the next sample anyway.
        RepaintThroughUpstreamPin(reinterpret_cast<IUnknown*>(param1));
        return S_OK;
    }
    if (code == EC_CLOCK_UNSET && !DefaultHandlingCancelled(EC_CLOCK_UNSET)) {
        // The clock's provider left: choose again at the next pause or run, and tell the application.
        CAutoLock time(&m_timeLock);
        m_clockChosen = false;
    }
    CAutoLock events(&m_eventLock);
    if (code == EC_STATE_CHANGE && !m_noDefault.count(EC_STATE_CHANGE)) {
        return S_OK;  // for the graph's own use; applications ask for it by cancelling the default
    }
    if (code == EC_COMPLETE && !m_noDefault.count(EC_COMPLETE)) {
        // One completion for the graph, once every sink has reported its own.
        ++m_completeReceived;
        if (!m_completeSent && m_completeReceived >= m_completeExpected) {
            m_completeSent = true;
            QueueEvent(Event{EC_COMPLETE, S_OK, 0});
        }
        return S_OK;
    }
    QueueEvent(Event{code, param1, param2});
    return S_OK;
}

bool CFilterGraph::DefaultHandlingCancelled(LONG code) {
    // The lock is dropped again on return, so Notify can act on the answer and call into a pin
    // without holding it.
    CAutoLock events(&m_eventLock);
    return m_noDefault.count(code) != 0;
}

void CFilterGraph::RepaintThroughUpstreamPin(IUnknown* rendererPin) {
    if (!rendererPin) {
        return;
    }
    // Goes from the renderer's pin to its peer and on to the peer's IMediaEventSink. If any of
    // these is not there, the request ends quietly.
    IPin* pin = Query<IPin>(rendererPin);
    if (!pin) {
        return;
    }
    IPin* upstream = nullptr;
    if (SUCCEEDED(pin->ConnectedTo(&upstream)) && upstream) {
        if (auto* sink = Query<IMediaEventSink>(upstream)) {
            sink->Notify(EC_REPAINT, 0, 0);
            sink->Release();
        }
        upstream->Release();
    }
    pin->Release();
}

// Hands out the graph's own handle, which the destructor closes; the caller may wait on it but
// must not close it.
HRESULT CFilterGraph::GetEventHandle(OAEVENT* event) {
    if (!event) {
        return E_POINTER;
    }
    *event = reinterpret_cast<OAEVENT>(m_eventHandle);
    return S_OK;
}

HRESULT CFilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) {
    if (!code || !param1 || !param2) {
        return E_POINTER;
    }
    *code = 0;
    *param1 = *param2 = 0;
    const DWORD deadlineMs = static_cast<DWORD>(timeout);
    for (;;) {
        {
            CAutoLock events(&m_eventLock);
            if (!m_events.empty()) {
                const Event e = m_events.front();
                m_events.pop_front();
                // Tested and reset under the event lock, so Notify can't add an event in between
                // and have its signal wiped out.
                if (m_events.empty()) {
                    ResetEvent(m_eventHandle);
                }
                *code = e.code;
                *param1 = e.param1;
                *param2 = e.param2;
                return S_OK;
            }
            if (timeout == 0) {
                return E_ABORT;
            }
        }
        // The wait runs without the event lock, or Notify could not queue anything. After a
        // time-out the queue is checked once more, and an event that came in meanwhile sends the
        // loop round to fetch it.
        if (WaitForSingleObject(m_eventHandle, deadlineMs) != WAIT_OBJECT_0) {
            CAutoLock events(&m_eventLock);
            if (m_events.empty()) {
                return E_ABORT;
            }
        }
    }
}

HRESULT CFilterGraph::WaitForCompletion(LONG timeout, LONG* code) {
    if (!code) {
        return E_POINTER;
    }
    *code = 0;
    // A fixed end time keeps unrelated events from stretching the wait: of 1000 ms, with such an
    // event after 300, the next GetEvent is given 700. A negative time-out waits without limit.
    const base::Duration end =
        timeout < 0 ? base::Duration::max() : base::SystemClock().Now() + std::chrono::milliseconds(timeout);
    for (;;) {
        LONG left = -1;
        if (timeout >= 0) {
            const auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - base::SystemClock().Now());
            left = static_cast<LONG>(std::max<long long>(0, rest.count()));
        }
        LONG_PTR p1 = 0;
        LONG_PTR p2 = 0;
        LONG event = 0;
        // Events other than the three tested below are taken off the queue and dropped, so a later
        // GetEvent will not see them.
        if (FAILED(GetEvent(&event, &p1, &p2, left))) {
            return E_ABORT;
        }
        if (event == EC_COMPLETE || event == EC_ERRORABORT || event == EC_USERABORT) {
            *code = event;
            return S_OK;
        }
    }
}

HRESULT CFilterGraph::CancelDefaultHandling(LONG code) {
    CAutoLock events(&m_eventLock);
    // Notify looks codes up here. With EC_COMPLETE listed, for instance, each sink's completion is
    // queued with its own parameters and no longer merged into one.
    m_noDefault.insert(code);
    return S_OK;
}

HRESULT CFilterGraph::RestoreDefaultHandling(LONG code) {
    CAutoLock events(&m_eventLock);
    m_noDefault.erase(code);
    return S_OK;
}

HRESULT CFilterGraph::SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) {
    CAutoLock events(&m_eventLock);
    m_notifyWindow = window;
    m_notifyMessage = message;
    m_notifyData = instanceData;
    return S_OK;
}

HRESULT CFilterGraph::SetNotifyFlags(LONG flags) {
    if (flags & ~AM_MEDIAEVENT_NONOTIFY) {
        return E_INVALIDARG;
    }
    CAutoLock events(&m_eventLock);
    m_notifyFlags = flags;
    // Switching notification off also discards what is queued and clears the handle, so no waiting
    // thread wakes for leftovers.
    if (flags & AM_MEDIAEVENT_NONOTIFY) {
        m_events.clear();
        ResetEvent(m_eventHandle);
    }
    return S_OK;
}

HRESULT CFilterGraph::GetNotifyFlags(LONG* flags) {
    if (!flags) {
        return E_POINTER;
    }
    CAutoLock events(&m_eventLock);
    *flags = m_notifyFlags;
    return S_OK;
}

// ----- Seeking -----

std::vector<IMediaSeeking*> CFilterGraph::Seekers() {
    // Sinks are asked because a DirectShow renderer passes seeking calls upstream towards the
    // source. Each pointer carries a reference, so it can be used after the graph lock is
    // released; the caller has to release it, which SeekerSet does.
    std::vector<IMediaSeeking*> seekers;
    CAutoLock lock(&m_graphLock);
    for (IBaseFilter* sink : Sinks()) {
        if (auto* seeking = Query<IMediaSeeking>(sink)) {
            seekers.push_back(seeking);
        }
    }
    return seekers;
}

namespace {

// Owns the references from Seekers() and releases them on whichever path a method returns. A copy
// would release them a second time, so don't copy it.
struct SeekerSet {
    std::vector<IMediaSeeking*> list;
    ~SeekerSet() {
        for (IMediaSeeking* s : list) {
            s->Release();
        }
    }
};

}  // namespace

HRESULT CFilterGraph::GetCapabilities(DWORD* capabilities) {
    if (!capabilities) {
        return E_POINTER;
    }
    SeekerSet set{Seekers()};
    if (set.list.empty()) {
        return E_NOTIMPL;
    }
    // Starting from all bits, each sink that answers takes away what it lacks, which leaves the
    // abilities they share. Reading the position is added back because the graph computes that
    // itself.
    DWORD all = ~DWORD{0};
    for (IMediaSeeking* s : set.list) {
        DWORD caps = 0;
        if (SUCCEEDED(s->GetCapabilities(&caps))) {
            all &= caps;
        }
    }
    *capabilities = all | AM_SEEKING_CanGetCurrentPos;
    return S_OK;
}

HRESULT CFilterGraph::CheckCapabilities(DWORD* capabilities) {
    if (!capabilities) {
        return E_POINTER;
    }
    DWORD have = 0;
    if (const HRESULT hr = GetCapabilities(&have); FAILED(hr)) {
        return hr;
    }
    // The caller's mask is narrowed in place. Asking for forwards and backwards where only
    // forwards works leaves forwards and returns S_FALSE; if nothing asked for is left, the result
    // is E_FAIL.
    const DWORD asked = *capabilities;
    *capabilities &= have;
    return *capabilities == asked ? S_OK : (*capabilities ? S_FALSE : E_FAIL);
}

HRESULT CFilterGraph::IsFormatSupported(const GUID* format) {
    if (!format) {
        return E_POINTER;
    }
    // The "no" here is S_FALSE, a success code, so callers must compare with S_OK and not use
    // SUCCEEDED.
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CFilterGraph::QueryPreferredFormat(GUID* format) {
    return GetTimeFormat(format);
}

HRESULT CFilterGraph::GetTimeFormat(GUID* format) {
    if (!format) {
        return E_POINTER;
    }
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT CFilterGraph::IsUsingTimeFormat(const GUID* format) {
    return IsFormatSupported(format);
}

HRESULT CFilterGraph::SetTimeFormat(const GUID* format) {
    if (!format) {
        return E_POINTER;
    }
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT CFilterGraph::GetDuration(LONGLONG* duration) {
    if (!duration) {
        return E_POINTER;
    }
    SeekerSet set{Seekers()};
    if (set.list.empty()) {
        return E_NOTIMPL;
    }
    // The longest stream counts: 60 s of audio with 58 s of video gives 60 s. Sinks that fail are
    // passed over, and E_NOTIMPL remains only if none answers.
    HRESULT result = E_NOTIMPL;
    LONGLONG longest = 0;
    for (IMediaSeeking* s : set.list) {
        LONGLONG d = 0;
        if (SUCCEEDED(s->GetDuration(&d))) {
            longest = std::max(longest, d);
            result = S_OK;
        }
    }
    *duration = longest;
    return result;
}

HRESULT CFilterGraph::GetStopPosition(LONGLONG* stop) {
    if (!stop) {
        return E_POINTER;
    }
    SeekerSet set{Seekers()};
    if (set.list.empty()) {
        return E_NOTIMPL;
    }
    for (IMediaSeeking* s : set.list) {
        if (SUCCEEDED(s->GetStopPosition(stop))) {
            return S_OK;
        }
    }
    return E_NOTIMPL;
}

HRESULT CFilterGraph::GetCurrentPosition(LONGLONG* current) {
    if (!current) {
        return E_POINTER;
    }
    // Asked before the time lock is taken, because GetDuration needs the graph lock. The reverse
    // order could deadlock with Pause, which holds the graph lock and then takes the time lock.
    LONGLONG duration = 0;
    const bool haveDuration = SUCCEEDED(GetDuration(&duration));
    CAutoLock time(&m_timeLock);
    REFERENCE_TIME stream = 0;
    if (m_state == State_Running) {
        // During the start delay the clock is still short of m_startTime, and the difference would
        // be negative.
        stream = std::max<REFERENCE_TIME>(0, ClockNow() - m_startTime);
    } else if (m_state == State_Paused) {
        stream = m_pausedStream;
    }
    // A segment start of 100,000,000, stream time 20,000,000 and rate 1.5 give 130,000,000, or 13
    // s. The clock runs on past the end of the media, so the result is cut to the duration when
    // that is known.
    LONGLONG position = m_segmentStart + static_cast<LONGLONG>(static_cast<double>(stream) * m_rate);
    if (haveDuration) {
        position = std::min(position, duration);
    }
    *current = std::max<LONGLONG>(0, position);
    return S_OK;
}

HRESULT CFilterGraph::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                        const GUID* sourceFormat) {
    if (!target) {
        return E_POINTER;
    }
    // A null format stands for the current one, which is media time, so the conversion comes down
    // to a copy.
    if ((targetFormat && *targetFormat != TIME_FORMAT_MEDIA_TIME) ||
        (sourceFormat && *sourceFormat != TIME_FORMAT_MEDIA_TIME)) {
        return E_INVALIDARG;
    }
    *target = source;
    return S_OK;
}

HRESULT CFilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    // One seek or state change at a time, also when monitor threads seek.
    CAutoLock lock(&m_graphLock);
    SeekerSet set{Seekers()};
    if (set.list.empty()) {
        return E_NOTIMPL;
    }
    const DWORD positioning = currentFlags & AM_SEEKING_PositioningBitsMask;
    LONGLONG wanted = 0;
    if (positioning) {
        if (!current) {
            return E_POINTER;
        }
        LONGLONG now = 0;
        GetCurrentPosition(&now);
        // A relative move is resolved once against the graph's position: at 13 s, an offset of -5
        // s gives 80,000,000. The sinks then get one absolute target and don't each add the offset
        // to a position of their own.
        wanted = positioning == AM_SEEKING_RelativePositioning ? now + *current : *current;
    }
    // A running graph pauses for a new position: the sources flush what is on its way and start again
    // there, and the renderers wait for the new first samples instead of judging them by the old times.
    const bool rerun = positioning && m_state == State_Running;
    if (rerun) {
        // Only the filters pause: m_state stays at running and AnnounceState is not called.
        if (const HRESULT hr = ChangeState(State_Paused, 0); FAILED(hr)) {
            return hr;
        }
    }
    HRESULT result = S_OK;
    for (IMediaSeeking* s : set.list) {
        // Each sink gets fresh copies, because SetPositions can write back through its pointers
        // and would change the target for the next one. A null pointer means that position is left
        // alone.
        LONGLONG c = wanted;
        LONGLONG e = stop ? *stop : 0;
        DWORD flags =
            positioning ? ((currentFlags & ~AM_SEEKING_PositioningBitsMask) | AM_SEEKING_AbsolutePositioning)
                        : currentFlags;
        const HRESULT hr = s->SetPositions(positioning ? &c : nullptr, flags, stop ? &e : nullptr, stopFlags);
        if (FAILED(hr) && SUCCEEDED(result)) {
            result = hr;
        }
    }
    if (SUCCEEDED(result) && positioning) {
        // Stream time starts again at 0 on the new position.
        CAutoLock time(&m_timeLock);
        m_segmentStart = wanted;
        m_pausedStream = 0;
        if (current && (currentFlags & AM_SEEKING_ReturnTime)) {
            *current = wanted;
        }
    }
    if (SUCCEEDED(result) && positioning) {
        // The sinks will play to an end once more. Without the reset, an EC_COMPLETE already sent
        // would suppress the next one.
        ResetCompletion(static_cast<LONG>(Sinks().size()));
    }
    if (rerun) {
        // Back to running also when the seek failed: the graph stays in the state the application chose.
        REFERENCE_TIME start;
        {
            CAutoLock time(&m_timeLock);
            // After a successful seek m_pausedStream is 0, so with the clock at 200,000,000 the
            // new position starts at 200,100,000.
            start = ClockNow() + kStartDelay - m_pausedStream;
        }
        const HRESULT hr = ChangeState(State_Running, start);
        CAutoLock time(&m_timeLock);
        m_startTime = start;
        if (FAILED(hr) && SUCCEEDED(result)) {
            result = hr;
        }
    }
    return result;
}

HRESULT CFilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) {
    if (current) {
        if (const HRESULT hr = GetCurrentPosition(current); FAILED(hr)) {
            return hr;
        }
    }
    if (stop) {
        return GetStopPosition(stop);
    }
    return S_OK;
}

HRESULT CFilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    SeekerSet set{Seekers()};
    if (set.list.empty()) {
        return E_NOTIMPL;
    }
    // The first seekable sink answers for the whole graph.
    return set.list.front()->GetAvailable(earliest, latest);
}

HRESULT CFilterGraph::SetRate(double rate) {
    if (rate == 0.0) {
        return E_INVALIDARG;
    }
    SeekerSet set{Seekers()};
    if (set.list.empty()) {
        return E_NOTIMPL;
    }
    LONGLONG position = 0;
    const bool streaming = m_state != State_Stopped;
    if (streaming) {
        // Read before m_rate changes, because the position formula applies the current rate to the
        // whole stream time: 4 s into a segment at rate 1 would read as 8 s once the rate is 2.
        GetCurrentPosition(&position);
    }
    for (IMediaSeeking* s : set.list) {
        if (const HRESULT hr = s->SetRate(rate); FAILED(hr)) {
            return hr;
        }
    }
    {
        CAutoLock time(&m_timeLock);
        m_rate = rate;
    }
    // A source restarts its stream for a new rate from where it was last sought; seeking it to the position
    // reached keeps playback going on from there instead of jumping back.
    return streaming
               ? SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)
               : S_OK;
}

HRESULT CFilterGraph::GetRate(double* rate) {
    if (!rate) {
        return E_POINTER;
    }
    CAutoLock time(&m_timeLock);
    *rate = m_rate;
    return S_OK;
}

HRESULT CFilterGraph::GetPreroll(LONGLONG* preroll) {
    if (!preroll) {
        return E_POINTER;
    }
    *preroll = 0;
    return S_OK;
}

namespace {
// The number of 100 ns units in a second, kept as a double so that dividing by it preserves
// fractions.
constexpr double kSecond = 10'000'000.0;

template <typename F>
HRESULT InSeconds(REFTIME* out, F&& get) {
    if (!out) {
        return E_POINTER;
    }
    // *out is written only on success; 25,000,000 units come out as 2.5.
    LONGLONG t = 0;
    const HRESULT hr = get(&t);
    if (SUCCEEDED(hr)) {
        *out = static_cast<double>(t) / kSecond;
    }
    return hr;
}
}  // namespace

HRESULT CFilterGraph::get_Duration(REFTIME* length) {
    return InSeconds(length, [&](LONGLONG* t) { return GetDuration(t); });
}
HRESULT CFilterGraph::get_CurrentPosition(REFTIME* time) {
    return InSeconds(time, [&](LONGLONG* t) { return GetCurrentPosition(t); });
}
HRESULT CFilterGraph::get_StopTime(REFTIME* time) {
    return InSeconds(time, [&](LONGLONG* t) { return GetStopPosition(t); });
}
HRESULT CFilterGraph::get_PrerollTime(REFTIME* time) {
    return InSeconds(time, [&](LONGLONG* t) { return GetPreroll(t); });
}
HRESULT CFilterGraph::put_CurrentPosition(REFTIME time) {
    // 2.5 s become 25,000,000 units, and the cast drops any fraction of a unit.
    LONGLONG t = static_cast<LONGLONG>(time * kSecond);
    return SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}
HRESULT CFilterGraph::put_StopTime(REFTIME time) {
    LONGLONG t = static_cast<LONGLONG>(time * kSecond);
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}
HRESULT CFilterGraph::CanSeekForward(LONG* can) {
    if (!can) {
        return E_POINTER;
    }
    // Only one bit is asked for, so S_OK means the ability is there. Errors, including a graph
    // without a seekable sink, read as "no"; -1 is Automation's value for true.
    DWORD caps = AM_SEEKING_CanSeekForwards;
    *can = CheckCapabilities(&caps) == S_OK ? -1 : 0;
    return S_OK;
}
HRESULT CFilterGraph::CanSeekBackward(LONG* can) {
    if (!can) {
        return E_POINTER;
    }
    DWORD caps = AM_SEEKING_CanSeekBackwards;
    *can = CheckCapabilities(&caps) == S_OK ? -1 : 0;
    return S_OK;
}

// ----- Forwarders -----

template <typename I, typename F>
HRESULT CFilterGraph::ForFirst(F&& call) {
    // Picks the newest filter that has the interface. The search runs under the graph lock but the
    // call does not, so a slow call doesn't hold up the graph; the reference keeps the target
    // alive.
    I* target = nullptr;
    {
        CAutoLock lock(&m_graphLock);
        for (const Entry& e : m_filters) {
            if ((target = Query<I>(e.filter))) {
                break;
            }
        }
    }
    if (!target) {
        return E_NOINTERFACE;
    }
    const HRESULT hr = call(target);
    target->Release();
    return hr;
}

// Calls each filter that has the interface, going on after a failure, and returns the first
// failure. Success codes other than S_OK are not passed on, and E_NOINTERFACE means that no filter
// has it.
template <typename I, typename F>
HRESULT CFilterGraph::ForAll(F&& call) {
    std::vector<I*> targets;
    {
        CAutoLock lock(&m_graphLock);
        for (const Entry& e : m_filters) {
            if (I* target = Query<I>(e.filter)) {
                targets.push_back(target);
            }
        }
    }
    if (targets.empty()) {
        return E_NOINTERFACE;
    }
    HRESULT result = S_OK;
    for (I* target : targets) {
        const HRESULT hr = call(target);
        if (FAILED(hr) && SUCCEEDED(result)) {
            result = hr;
        }
        target->Release();
    }
    return result;
}

#include "platform/dshow/graph/forwarders.inc"
