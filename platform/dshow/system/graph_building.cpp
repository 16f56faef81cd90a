/*
 * Builds graphs automatically: connects two pins through intermediate filters, renders a pin or a
 * file, and adds a source for a file. The searches are depth first: Candidates asks the mapper for
 * filters that accept a pin's types, AddCandidate puts one into the graph, ConnectToFilter links
 * it, and the search goes on from its outputs. A candidate that leads nowhere is removed before
 * the next is tried. RenderPin and RenderOutputs call each other down the stream.
 * InstallGraphBuildingServices hands these functions to the filter graph.
 */
#include "platform/dshow/system/graph_building.h"

#include <string>
#include <vector>

#include "platform/dshow/base/media_type.h"
#include "platform/dshow/filters/system_filters.h"
#include "platform/dshow/graph/filter_graph.h"
#include "platform/dshow/system/device_moniker.h"
#include "platform/dshow/system/filter_mapper.h"

namespace dshow::detail {
namespace {

// Filters above this merit are tried by intelligent connect and rendering.
constexpr DWORD kMinimumMerit = MERIT_DO_NOT_USE + 1;
// At most this many filters go between the two pins of one connection.
constexpr int kMaxInserted = 2;
// Rendering follows a stream through at most this many filters.
constexpr int kMaxRenderDepth = 4;

// A pin that lists no types gives an empty result, which the mapper takes as any type, so the
// search then widens instead of failing.
std::vector<std::pair<GUID, GUID>> OfferedTypes(IPin* pin) {
    std::vector<std::pair<GUID, GUID>> types;
    com::ComPtr<IEnumMediaTypes> list;
    if (FAILED(pin->EnumMediaTypes(list.Receive())) || !list) {
        return types;
    }
    AM_MEDIA_TYPE* mt = nullptr;
    while (list->Next(1, &mt, nullptr) == S_OK) {
        types.emplace_back(mt->majortype, mt->subtype);
        // Each media type from the enumerator belongs to the caller and is freed once its two
        // GUIDs are copied.
        DeleteMediaType(mt);
    }
    return types;
}

// Collects the pins into a list first, so the callers can connect them without an enumerator still
// open.
std::vector<com::ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION wanted) {
    std::vector<com::ComPtr<IPin>> pins;
    com::ComPtr<IEnumPins> list;
    if (FAILED(filter->EnumPins(list.Receive())) || !list) {
        return pins;
    }
    com::ComPtr<IPin> pin;
    while (list->Next(1, pin.Receive(), nullptr) == S_OK) {
        PIN_DIRECTION direction{};
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) {
            pins.push_back(pin);
        }
    }
    return pins;
}

bool IsConnected(IPin* pin) {
    com::ComPtr<IPin> peer;
    return SUCCEEDED(pin->ConnectedTo(peer.Receive())) && peer;
}

// Adds the candidate under its friendly name; null when it cannot be made or added.
com::ComPtr<IBaseFilter> AddCandidate(IGraphBuilder* graph, CatalogEntry& entry) {
    com::ComPtr<IBaseFilter> filter;
    // The description is passed without a move because its friendly name is still needed below.
    auto moniker = MakeDeviceMoniker(entry.device);
    if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.ReceiveVoid())) || !filter) {
        return nullptr;
    }
    if (FAILED(graph->AddFilter(filter.get(), entry.device.friendlyName.c_str()))) {
        return nullptr;
    }
    // The filter is in the graph by now, so a caller that cannot use it has to remove it.
    return filter;
}

// Connects `out` to the first free input of `filter` that takes it.
bool ConnectToFilter(IGraphBuilder* graph, IPin* out, IBaseFilter* filter) {
    for (const auto& in : PinsOf(filter, PINDIR_INPUT)) {
        if (!IsConnected(in.get()) && SUCCEEDED(graph->ConnectDirect(out, in.get(), nullptr))) {
            return true;
        }
    }
    return false;
}

// The merit floor keeps out filters marked as not to be used automatically. An output is demanded
// only for filters placed between two pins; rendering does without it, since a renderer may end
// the stream.
std::vector<CatalogEntry> Candidates(IPin* out, bool renderersOnly, bool withOutputs) {
    MatchCriteria c;
    c.minMerit = kMinimumMerit;
    c.inputNeeded = true;
    c.inputTypes = OfferedTypes(out);
    c.render = renderersOnly;
    c.outputNeeded = withOutputs;
    return MatchingFilters(c);
}

// The depth counts the filters already inserted. At 0 and 1 another may be added, at 2 the search
// stops, so a chain holds two at most.
HRESULT ConnectThrough(IGraphBuilder* graph, IPin* out, IPin* in, int depth) {
    if (depth >= kMaxInserted) {
        return VFW_E_CANNOT_CONNECT;
    }
    for (CatalogEntry& entry : Candidates(out, false, true)) {
        auto filter = AddCandidate(graph, entry);
        if (!filter) {
            continue;
        }
        if (ConnectToFilter(graph, out, filter.get())) {
            for (const auto& next : PinsOf(filter.get(), PINDIR_OUTPUT)) {
                // The direct link is tried before the recursion, so from this output the shorter
                // chain wins. A nested call that fails has removed its own candidates.
                if (SUCCEEDED(graph->ConnectDirect(next.get(), in, nullptr)) ||
                    SUCCEEDED(ConnectThrough(graph, next.get(), in, depth + 1))) {
                    return S_OK;
                }
            }
        }
        graph->RemoveFilter(filter.get());  // a failed candidate leaves nothing behind
    }
    return VFW_E_CANNOT_CONNECT;
}

HRESULT RenderPin(IGraphBuilder* graph, IPin* out, int depth);

// Renders every output of a filter just added; S_OK when all were, VFW_S_PARTIAL_RENDER when some were.
HRESULT RenderOutputs(IGraphBuilder* graph, IBaseFilter* filter, int depth) {
    const auto outputs = PinsOf(filter, PINDIR_OUTPUT);
    // A filter without outputs is the end of the stream, which counts as fully rendered.
    if (outputs.empty()) {
        return S_OK;
    }
    int rendered = 0;
    bool partial = false;
    for (const auto& out : outputs) {
        const HRESULT hr = RenderPin(graph, out.get(), depth + 1);
        if (SUCCEEDED(hr)) {
            ++rendered;
            // A partial result further down must carry up, even if every output here succeeded.
            partial = partial || hr == VFW_S_PARTIAL_RENDER;
        }
    }
    // Nothing rendered is a failure, which makes RenderPin drop this filter and try the next. With
    // two outputs and one rendered, the filter stays and the result is partial.
    if (rendered == 0) {
        return VFW_E_CANNOT_RENDER;
    }
    return rendered == static_cast<int>(outputs.size()) && !partial ? S_OK : VFW_S_PARTIAL_RENDER;
}

// Takes the first candidate, by merit, whose outputs render at least in part; a partial result is
// not compared with later candidates. The depth limit ends streams that would pass from filter to
// filter without reaching a renderer.
HRESULT RenderPin(IGraphBuilder* graph, IPin* out, int depth) {
    if (depth > kMaxRenderDepth) {
        return VFW_E_CANNOT_RENDER;
    }
    if (IsConnected(out)) {
        return VFW_E_ALREADY_CONNECTED;
    }
    for (CatalogEntry& entry : Candidates(out, false, false)) {
        auto filter = AddCandidate(graph, entry);
        if (!filter) {
            continue;
        }
        if (ConnectToFilter(graph, out, filter.get())) {
            const HRESULT hr = RenderOutputs(graph, filter.get(), depth);
            if (SUCCEEDED(hr)) {
                return hr;
            }
            // The pin must be free again, or the next candidate could not be connected to it.
            graph->Disconnect(out);
        }
        graph->RemoveFilter(filter.get());
    }
    return VFW_E_CANNOT_RENDER;
}

// Accepts both separators: "clips\a.avi" and "clips/a.avi" give "a.avi", and a path without any is
// returned whole.
std::wstring FileName(LPCWSTR path) {
    std::wstring name = path;
    const size_t slash = name.find_last_of(L"\\/");
    return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

// Loads the file in the async reader to learn its subtype, then keeps that reader or replaces it.
// The graph is touched only at the end, so an earlier failure leaves nothing in it.
HRESULT AddSource(IGraphBuilder* graph, LPCWSTR file, LPCWSTR name, IBaseFilter** filter) {
    *filter = nullptr;
    com::ComPtr<IBaseFilter> reader;
    HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reader.ReceiveVoid());
    if (FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IFileSourceFilter> source;
    reader->QueryInterface(IID_IFileSourceFilter, source.ReceiveVoid());
    hr = source->Load(file, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    AM_MEDIA_TYPE type{};
    LPOLESTR loaded = nullptr;
    source->GetCurFile(&loaded, &type);
    CoTaskMemFree(loaded);
    // The subtype is copied out before the media type is released. The file name is not needed and
    // is freed straight away.
    const GUID subtype = type.subtype;
    FreeMediaType(type);
    if (subtype == MEDIASUBTYPE_Asf) {
        // Windows Media files are read by the outside ASF reader.
        com::ComPtr<IBaseFilter> asf;
        hr = CoCreateInstance(CLSID_WMAsfReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              asf.ReceiveVoid());
        if (FAILED(hr)) {
            return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
        }
        com::ComPtr<IFileSourceFilter> asfSource;
        if (FAILED(asf->QueryInterface(IID_IFileSourceFilter, asfSource.ReceiveVoid())) ||
            FAILED(hr = asfSource->Load(file, nullptr))) {
            // When the query failed, hr still holds the success of the creation, so the fixed code
            // is returned; a failed Load returns its own code.
            return FAILED(hr) ? hr : VFW_E_CANNOT_LOAD_SOURCE_FILTER;
        }
        reader = asf;
    } else if (subtype == GUID_NULL) {
        return VFW_E_UNKNOWN_FILE_TYPE;
    }
    const std::wstring filterName = name ? std::wstring(name) : FileName(file);
    hr = graph->AddFilter(reader.get(), filterName.c_str());
    if (FAILED(hr)) {
        return hr;
    }
    *filter = reader.Detach();
    return S_OK;
}

// Passing -1 as the depth makes the source's outputs start at 0, as in a direct render call. No
// outputs is checked here because RenderOutputs would report it as success.
HRESULT RenderFile(IGraphBuilder* graph, LPCWSTR file) {
    com::ComPtr<IBaseFilter> source;
    HRESULT hr = AddSource(graph, file, nullptr, source.Receive());
    if (FAILED(hr)) {
        return hr;
    }
    // The stream goes to its splitter (the mapper finds it by subtype), and each of the splitter's streams
    // on to a renderer; streams that find none make the result partial. A source with several streams of
    // its own (the ASF reader) has each rendered.
    hr = PinsOf(source.get(), PINDIR_OUTPUT).empty() ? VFW_E_CANNOT_RENDER
                                                      : RenderOutputs(graph, source.get(), -1);
    // A partial result is a success code, so the source and what was rendered stay; only a failure
    // removes the source.
    if (FAILED(hr)) {
        graph->RemoveFilter(source.get());
    }
    return hr;
}

}  // namespace

// The functions capture nothing and get the graph as an argument, so one set can serve several
// graphs. Each search starts at depth 0.
void InstallGraphBuildingServices() {
    GraphBuildingServices services;
    services.intelligentConnect = [](IGraphBuilder* graph, IPin* out, IPin* in) {
        return com::Guard([&] { return ConnectThrough(graph, out, in, 0); });
    };
    services.render = [](IGraphBuilder* graph, IPin* out) {
        return com::Guard([&] { return RenderPin(graph, out, 0); });
    };
    services.renderFile = [](IGraphBuilder* graph, LPCWSTR file) {
        return com::Guard([&] { return RenderFile(graph, file); });
    };
    services.addSourceFilter = [](IGraphBuilder* graph, LPCWSTR file, LPCWSTR name, IBaseFilter** filter) {
        return com::Guard([&] { return AddSource(graph, file, name, filter); });
    };
    SetGraphBuildingServices(std::move(services));
}

}  // namespace dshow::detail
