/*
 * Finds interfaces by following pin connections outward from one filter, and holds the graph a
 * capture application works on. FindInterface turns the category into a starting point and a
 * direction, then an InterfaceSearch asks pins, peers and filters until one answers, writing the
 * answer straight into the caller's pointer. ControlStream builds on that lookup and passes start
 * and stop times to the stream control it finds. The graph is set once, or created on first
 * request, under the lock; the searches use neither the graph nor the lock.
 */
#include "platform/dshow/system/capture_graph_builder.h"

#include <new>
#include <set>
#include <vector>

#include "platform/dshow/base/sync.h"

namespace dshow {
namespace {

// A filter that cannot enumerate its pins gives an empty list, so callers see "no pins" and not an
// error. Pins that fail to report a direction are left out.
std::vector<com::ComPtr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION wanted) {
    std::vector<com::ComPtr<IPin>> pins;
    com::ComPtr<IEnumPins> pinEnum;
    if (FAILED(filter->EnumPins(pinEnum.Receive())) || !pinEnum) {
        return pins;
    }
    com::ComPtr<IPin> pin;
    while (pinEnum->Next(1, pin.Receive(), nullptr) == S_OK) {
        PIN_DIRECTION direction{};
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) {
            pins.push_back(pin);
        }
    }
    return pins;
}

com::ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) {
        return nullptr;
    }
    // QueryPinInfo hands out pFilter with a reference already added; Attach takes that reference
    // over instead of adding a second one.
    return com::ComPtr<IBaseFilter>::Attach(info.pFilter);
}

// A connected pin is judged by its connection's type alone. An unconnected pin matches when one of
// the types it offers has the major type.
bool PinHasMajorType(IPin* pin, const GUID& major) {
    AM_MEDIA_TYPE connected{};
    if (SUCCEEDED(pin->ConnectionMediaType(&connected))) {
        const bool same = connected.majortype == major;
        // The structure lives on the stack, so just its contents are freed, after the comparison
        // has read it.
        FreeMediaType(connected);
        return same;
    }
    com::ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.Receive())) || !types) {
        return false;
    }
    AM_MEDIA_TYPE* type = nullptr;
    bool found = false;
    while (!found && types->Next(1, &type, nullptr) == S_OK) {
        found = type->majortype == major;
        // Here the enumerator allocated the structure too, so it goes along with its contents.
        DeleteMediaType(type);
    }
    return found;
}

// Walks filters and pins in one direction from a filter, asking each for the interface.
class InterfaceSearch {
  public:
    InterfaceSearch(REFIID iid, void** object) : iid_(iid), object_(object) {}

    // Success leaves a reference in the caller's pointer, so a search must stop at the first true;
    // asking again would overwrite it.
    bool Ask(IUnknown* unknown) { return unknown && SUCCEEDED(unknown->QueryInterface(iid_, object_)); }

    bool AskFilter(IBaseFilter* filter) {
        // The filter is marked before it is asked, so it is asked at most once per search whatever
        // it answers.
        if (!visited_.insert(filter).second) {
            return false;
        }
        return Ask(filter);
    }

    // The pins of `from` in `direction`, their peers and the peers' filters, then further on.
    bool Beyond(IBaseFilter* from, PIN_DIRECTION direction) {
        // Depth first: for A -> B -> C, going downstream from A asks A's output pin, B's input
        // pin, B, B's output pin, C's input pin, then C. The filter passed in is not asked here;
        // callers that want it use AskFilter first.
        for (const auto& pin : Pins(from, direction)) {
            com::ComPtr<IPin> peer;
            if (FAILED(pin->ConnectedTo(peer.Receive())) || !peer) {
                continue;
            }
            if (Ask(pin.get()) || Ask(peer.get())) {
                return true;
            }
            com::ComPtr<IBaseFilter> next = OwnerOf(peer.get());
            // Where branches meet again or connections form a loop, the filter is not entered
            // twice, which is what ends the recursion.
            if (!next || visited_.count(next.get())) {
                continue;
            }
            if (AskFilter(next.get()) || Beyond(next.get(), direction)) {
                return true;
            }
        }
        return false;
    }

  private:
    REFIID iid_;
    void** object_;
    std::set<IBaseFilter*> visited_;
};

}  // namespace

std::optional<GUID> PinCategory(IPin* pin) {
    com::ComPtr<IKsPropertySet> properties;
    if (FAILED(pin->QueryInterface(IID_IKsPropertySet, properties.ReceiveVoid())) || !properties) {
        return std::nullopt;
    }
    GUID category{};
    DWORD returned = 0;
    // A short answer counts as no category, so a partly filled GUID is never compared.
    if (FAILED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                               sizeof(category), &returned)) ||
        returned < sizeof(category)) {
        return std::nullopt;
    }
    return category;
}

}  // namespace dshow

CUnknown* CCaptureGraphBuilder2::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) CCaptureGraphBuilder2(outer, phr);
}

HRESULT CCaptureGraphBuilder2::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_ICaptureGraphBuilder2) {
        return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), object);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CCaptureGraphBuilder2::SetFiltergraph(IGraphBuilder* graph) {
    if (!graph) {
        return E_POINTER;
    }
    CAutoLock lock(&m_lock);
    // A graph cannot be replaced, whether it came from an earlier call or was created by
    // GetFiltergraph.
    if (m_graph) {
        return E_UNEXPECTED;
    }
    m_graph = com::ComPtr<IGraphBuilder>(graph);
    return S_OK;
}

HRESULT CCaptureGraphBuilder2::GetFiltergraph(IGraphBuilder** graph) {
    if (!graph) {
        return E_POINTER;
    }
    // Held across the creation, so two threads asking at once get the same graph.
    CAutoLock lock(&m_lock);
    if (!m_graph) {
        const HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IGraphBuilder, m_graph.ReceiveVoid());
        if (FAILED(hr)) {
            *graph = nullptr;
            return hr;
        }
    }
    *graph = m_graph.CopyOut();
    return S_OK;
}

HRESULT CCaptureGraphBuilder2::SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** mux,
                                                 IFileSinkFilter** sink) {
    if (!type || !file || !mux) {
        return E_POINTER;
    }
    *mux = nullptr;
    // The sink is optional, unlike the mux. Both are cleared before the failure is returned, so
    // the caller is not left with stale pointers.
    if (sink) {
        *sink = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT CCaptureGraphBuilder2::FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter,
                                             REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (!filter) {
        return E_POINTER;
    }
    return com::Guard([&]() -> HRESULT {
        dshow::InterfaceSearch search(iid, object);
        // The two LOOK_ values are directions and not pin categories; the filter itself is not
        // asked first, and the type is ignored.
        if (category && *category == LOOK_UPSTREAM_ONLY) {
            return search.Beyond(filter, PINDIR_INPUT) ? S_OK : E_NOINTERFACE;
        }
        if (category && *category == LOOK_DOWNSTREAM_ONLY) {
            return search.Beyond(filter, PINDIR_OUTPUT) ? S_OK : E_NOINTERFACE;
        }
        if (category && *category != GUID_NULL) {
            for (const auto& pin : dshow::Pins(filter, PINDIR_OUTPUT)) {
                const auto pinCategory = dshow::PinCategory(pin.get());
                // A null type or GUID_NULL accepts any major type.
                if (!pinCategory || *pinCategory != *category ||
                    (type && *type != GUID_NULL && !dshow::PinHasMajorType(pin.get(), *type))) {
                    continue;
                }
                // The first matching pin settles the result: if it, the filter and everything
                // upstream refuse, later pins of the same category are not tried.
                if (search.Ask(pin.get()) || search.AskFilter(filter) ||
                    search.Beyond(filter, PINDIR_INPUT)) {
                    return S_OK;
                }
                return E_NOINTERFACE;
            }
            // No pin matched, which callers can tell from E_NOINTERFACE, where a pin matched but
            // nothing had the interface.
            return E_FAIL;
        }
        // Both walks share one visited set, so the downstream walk does not ask again what the
        // upstream walk has reached.
        if (search.AskFilter(filter) || search.Beyond(filter, PINDIR_INPUT) ||
            search.Beyond(filter, PINDIR_OUTPUT)) {
            return S_OK;
        }
        return E_NOINTERFACE;
    });
}

HRESULT CCaptureGraphBuilder2::ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter,
                                             REFERENCE_TIME* start, REFERENCE_TIME* stop, WORD startCookie,
                                             WORD stopCookie) {
    if (!filter) {
        return E_NOTIMPL;
    }
    // The pin found the way FindInterface finds it, told through its stream control.
    com::ComPtr<IAMStreamControl> control;
    const HRESULT hr = FindInterface(category, type, filter, IID_IAMStreamControl, control.ReceiveVoid());
    if (FAILED(hr)) {
        return hr;
    }
    HRESULT result = S_OK;
    // A null time leaves that end of the stream alone; with both null the call just reports
    // whether a stream control was found.
    if (start) {
        result = control->StartAt(start, startCookie);
    }
    if (SUCCEEDED(result) && stop) {
        // FALSE asks for no extra sample after the stop time.
        result = control->StopAt(stop, FALSE, stopCookie);
    }
    return result;
}
