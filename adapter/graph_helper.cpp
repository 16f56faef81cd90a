/*
 * Finds, joins and removes DirectShow filters and pins, and holds the routines for media types,
 * renderers and capture formats that go with them. Device searches run through WalkCategory, which
 * binds the first device its caller's test accepts. Pin searches work on the list PinsOf takes
 * from a filter, and ConnectPins uses them to pick both ends and break old links before it makes a
 * new one. Graphs and filters are passed in with each call; the member state read here is the
 * channel check flag. Failures come back as an HRESULT or an empty pointer.
 */
#include "adapter/graph_helper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "adapter/window_calls.h"
#include "platform/com/bstr.h"
#include "platform/com/moniker.h"
#include "platform/com/objbase.h"
#include "platform/com/variant.h"

namespace nuvra {
namespace {

// Ties the underscore names that FindPin accepts to pin categories. With `inputOnly` set, an
// output pin is turned down before its category is read.
struct CategoryName {
    const wchar_t* name;
    GUID category;
    bool inputOnly;
};
constexpr CategoryName kCategories[] = {
    {L"_ANALOGVIDEOIN", PIN_CATEGORY_ANALOGVIDEOIN, true},
    {L"_CAPTURE", PIN_CATEGORY_CAPTURE, false},
    {L"_PREVIEW", PIN_CATEGORY_PREVIEW, false},
    {L"_VBI", PIN_CATEGORY_VBI, false},
    {L"_CC", PIN_CATEGORY_CC, false},
    {L"_VIDEOPORT", PIN_CATEGORY_VIDEOPORT, false},
};

// The row number is the renderer kind, so the order of the table is part of its meaning. `name` is
// the filter's name in the graph and `input` the pin that AddVideoRenderer connects to.
struct RendererRow {
    CLSID clsid;
    const wchar_t* name;
    const wchar_t* input;
};
const RendererRow& RendererOf(int kind) {
    static const RendererRow rows[] = {
        {CLSID_NullRenderer, L"Null Renderer", L"In"},
        {CLSID_VideoRenderer, L"Video Renderer", L"Input"},
        {CLSID_VideoMixingRenderer, L"Video Mixing Renderer 7", L"VMR Input0"},
        {CLSID_VideoMixingRenderer9, L"Video Mixing Renderer 9", L"VMR Input0"},
    };
    // A kind outside the table falls to the nearest end: -1 gives the null renderer and 7 gives
    // Video Mixing Renderer 9.
    return rows[std::clamp(kind, 0, 3)];
}

// `bits` sets the image size and `compression` goes into the bitmap header. The RGB rows share
// BI_RGB, so 555 and 565 are told apart only by their subtype.
struct PixelRow {
    int format;
    GUID subtype;
    WORD bits;
    DWORD compression;
};
const PixelRow& PixelOf(int format) {
    static const PixelRow rows[] = {
        {kRgb555, MEDIASUBTYPE_RGB555, 16, BI_RGB},
        {kRgb565, MEDIASUBTYPE_RGB565, 16, BI_RGB},
        {kRgb24, MEDIASUBTYPE_RGB24, 24, BI_RGB},
        {kRgb32, MEDIASUBTYPE_RGB32, 32, BI_RGB},
        {kUyvy, MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y')},
        {kYuy2, MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
    };
    for (const PixelRow& row : rows) {
        if (row.format == format) {
            return row;
        }
    }
    return rows[5];  // any other format is YUY2
}

bool SameTextIgnoringCase(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b) {
        if (std::towlower(*a) != std::towlower(*b)) {
            return false;
        }
    }
    // The loop stops at the end of the shorter text, so equality here means both ended together:
    // "In" against "Input" stops with a terminator facing "p" and fails.
    return *a == *b;
}

// An empty prefix matches every text, so a search given a null name is decided by its other tests
// alone.
bool BeginsWith(const std::wstring& text, const std::wstring& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::towlower(text[i]) != std::towlower(prefix[i])) {
            return false;
        }
    }
    return true;
}

std::wstring Wide(const char* text) {
    // Each byte becomes one wide character with no code page conversion, so only ASCII names are
    // sure to compare as meant.
    return text ? std::wstring(text, text + std::strlen(text)) : std::wstring();
}

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    // Larger than any digit. As the high digit it puts the channel at 4080 or more, beyond
    // anything a byte can hold.
    return 0xFF;
}

// The channel byte of a kernel-streaming filter's display name: the two hexadecimal digits before the
// closing brace of its reference identifier.
int ChannelOf(const std::wstring& displayName) {
    if (displayName.size() < 3) {
        return -1;
    }
    const std::size_t n = displayName.size();
    // A name ending in "1A}" gives 1 * 16 + 10 = 26. The last character is skipped without
    // checking that it is a brace.
    return HexDigit(displayName[n - 3]) * 16 + HexDigit(displayName[n - 2]);
}

// Whether the display name holds the device path (every "\" as "#") at some position whose filter carries
// the wanted channel. An empty path matches nothing: it would bind every adapter to the first card.
bool DisplayNameMatches(const std::wstring& displayName, const char* devicePath, bool channelCheck,
                        int channel) {
    std::wstring path = Wide(devicePath);
    if (path.empty() || path.size() > displayName.size()) {
        return false;
    }
    // Display names carry "#" where the instance path has a backslash, so the path is rewritten
    // before comparing.
    std::replace(path.begin(), path.end(), L'\\', L'#');
    // The path may start anywhere: for a name of 10 characters and a path of 4, positions 0 to 6
    // are tried, ignoring case. The channel is read from the end of the whole name, so it is the
    // same at each position.
    for (std::size_t at = 0; at + path.size() <= displayName.size(); ++at) {
        if (!BeginsWith(displayName.substr(at), path)) {
            continue;
        }
        if (!channelCheck || ChannelOf(displayName) == channel) {
            return true;
        }
    }
    return false;
}

std::wstring PinName(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) {
        return {};
    }
    // The query adds a reference to the owning filter; keeping it would hold the filter alive
    // after its removal.
    if (info.pFilter) {
        info.pFilter->Release();
    }
    return info.achName;
}

// The pins are gathered, with references, before the caller looks at any of them, so callers can
// disconnect pins and remove filters while they loop. A null filter or a failed enumeration gives
// an empty list.
std::vector<com::ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
    std::vector<com::ComPtr<IPin>> pins;
    com::ComPtr<IEnumPins> list;
    if (!filter || FAILED(filter->EnumPins(list.Receive()))) {
        return pins;
    }
    com::ComPtr<IPin> pin;
    while (list->Next(1, pin.Receive(), nullptr) == S_OK) {
        pins.push_back(pin);
    }
    return pins;
}

// For types that a callee allocated, as GetFormat does: the contents go first, then the structure
// itself. Null is accepted.
void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (type) {
        FreeMediaType(*type);
        CoTaskMemFree(type);
    }
}

}  // namespace

// Frees what the structure points to but not the structure. The pointers are cleared, so a second
// call finds nothing left to free.
void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.pbFormat) {
        CoTaskMemFree(type.pbFormat);
        type.pbFormat = nullptr;
    }
    type.cbFormat = 0;
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

// The target's old contents are overwritten without being freed, so it must own nothing on entry.
// On success the caller owns the copy and gives it back through FreeMediaType.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE& source) {
    *target = source;
    // The structure copy has just duplicated the source's pointers. They are cleared before the
    // allocation, so a failure cannot leave the target pointing at the source's block; `pUnk` is
    // dropped there too, because no reference was taken yet.
    target->pbFormat = nullptr;
    target->cbFormat = 0;
    if (source.cbFormat != 0 && source.pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
        if (!target->pbFormat) {
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source.pbFormat, source.cbFormat);
        target->cbFormat = source.cbFormat;
    }
    if (target->pUnk) {
        target->pUnk->AddRef();
    }
    return S_OK;
}

HRESULT CGraphHelper::AddToRot(IUnknown* graph, DWORD* cookie) {
    com::ComPtr<IRunningObjectTable> table;
    if (FAILED(GetRunningObjectTable(0, table.Receive()))) {
        return E_FAIL;
    }
    wchar_t item[64];
    // GraphEdit finds running graphs by item names of this form. A graph at 0x00A01230 in process
    // 0x4D2 is listed as "FilterGraph 00a01230 pid 000004d2"; only the low 32 bits of the address
    // are used.
    std::swprintf(item, 64, L"FilterGraph %08x pid %08x",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(graph)),
                  static_cast<unsigned>(GetCurrentProcessId()));
    com::ComPtr<IMoniker> moniker;
    HRESULT hr = CreateItemMoniker(L"!", item, moniker.Receive());
    if (FAILED(hr)) {
        return hr;
    }
    // The strong registration keeps the graph alive until its cookie is revoked, so the caller has
    // to store the cookie.
    return table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, graph, moniker.get(), cookie);
}

HRESULT CGraphHelper::RemoveFromRot(DWORD cookie) {
    com::ComPtr<IRunningObjectTable> table;
    if (SUCCEEDED(GetRunningObjectTable(0, table.Receive()))) {
        table->Revoke(cookie);
    }
    // The outcome of the revocation is not reported, so a teardown goes on either way.
    return S_OK;
}

HRESULT CGraphHelper::SaveGraphFile(IGraphBuilder*, const wchar_t*) {
    return kStorageUnavailable;  // no compound files on this platform
}

// Asks for set support first and answers E_FAIL when it is missing. A null object gives E_POINTER,
// and an object without property sets returns the code of its own query.
HRESULT CGraphHelper::SetKsProperty(IUnknown* object, const GUID& set, DWORD id, void* data, DWORD size) {
    com::ComPtr<IKsPropertySet> properties;
    HRESULT hr = object ? object->QueryInterface(IID_IKsPropertySet, properties.ReceiveVoid()) : E_POINTER;
    if (FAILED(hr)) {
        return hr;
    }
    DWORD support = 0;
    if (FAILED(properties->QuerySupported(set, id, &support)) || !(support & KSPROPERTY_SUPPORT_SET)) {
        return E_FAIL;
    }
    // The same block is passed both as instance data and as property data.
    return properties->Set(set, id, data, size, data, size);
}

// `size` is the capacity of `data` on entry and the number of bytes returned on success; on
// failure it keeps its value.
HRESULT CGraphHelper::GetKsProperty(IUnknown* object, const GUID& set, DWORD id, void* data, DWORD* size) {
    com::ComPtr<IKsPropertySet> properties;
    HRESULT hr = object ? object->QueryInterface(IID_IKsPropertySet, properties.ReceiveVoid()) : E_POINTER;
    if (FAILED(hr)) {
        return hr;
    }
    DWORD support = 0;
    if (FAILED(properties->QuerySupported(set, id, &support)) || !(support & KSPROPERTY_SUPPORT_GET)) {
        return E_FAIL;
    }
    DWORD returned = 0;
    hr = properties->Get(set, id, data, *size, data, *size, &returned);
    if (SUCCEEDED(hr)) {
        *size = returned;
    }
    return hr;
}

// The first character chooses the match. "_" tries the category table and then the plain name, "?"
// stands for any one leading character, and anything else must equal the whole name, ignoring
// case. "?: Video" therefore matches both "0: Video" and "1: Video", and the first pin listed
// wins.
com::ComPtr<IPin> CGraphHelper::FindPin(IBaseFilter* filter, const wchar_t* name) {
    if (!name) {
        return {};
    }
    const bool byCategory = name[0] == L'_';
    const bool anyFirst = name[0] == L'?';
    for (const com::ComPtr<IPin>& pin : PinsOf(filter)) {
        if (byCategory && PinHasCategory(pin.get(), name)) {
            return pin;
        }
        const std::wstring own = PinName(pin.get());
        // The test for an empty name keeps the step past the first character from running beyond
        // the terminator.
        if (anyFirst ? (!own.empty() && SameTextIgnoringCase(own.c_str() + 1, name + 1))
                     : SameTextIgnoringCase(own.c_str(), name)) {
            return pin;
        }
    }
    return {};
}

com::ComPtr<IPin> CGraphHelper::FindPinByDirection(IBaseFilter* filter, PIN_DIRECTION direction, int n) {
    int seen = 0;
    for (const com::ComPtr<IPin>& pin : PinsOf(filter)) {
        PIN_DIRECTION own{};
        // `seen` advances only for pins of the wanted direction. With pins in, out, out and n = 1,
        // asking for an output returns the third pin.
        if (SUCCEEDED(pin->QueryDirection(&own)) && own == direction && seen++ == n) {
            return pin;
        }
    }
    return {};
}

com::ComPtr<IPin> CGraphHelper::FindFreePin(IBaseFilter* filter, PIN_DIRECTION direction) {
    for (const com::ComPtr<IPin>& pin : PinsOf(filter)) {
        PIN_DIRECTION own{};
        com::ComPtr<IPin> peer;
        if (SUCCEEDED(pin->QueryDirection(&own)) && own == direction &&
            pin->ConnectedTo(peer.Receive()) == VFW_E_NOT_CONNECTED) {
            return pin;
        }
    }
    return {};
}

bool CGraphHelper::PinHasCategory(IPin* pin, const wchar_t* categoryName) {
    const CategoryName* row = nullptr;
    for (const CategoryName& c : kCategories) {
        // Category names are compared with case, unlike pin names, and an unknown name leaves
        // `row` null, so the pin is refused.
        if (categoryName && std::wcscmp(c.name, categoryName) == 0) {
            row = &c;
        }
    }
    if (!row || !pin) {
        return false;
    }
    if (row->inputOnly) {
        PIN_DIRECTION direction{};
        if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_INPUT) {
            return false;
        }
    }
    com::ComPtr<IKsPropertySet> properties;
    if (FAILED(pin->QueryInterface(IID_IKsPropertySet, properties.ReceiveVoid()))) {
        return false;
    }
    GUID category{};
    DWORD returned = 0;
    // The answer counts only if it is exactly one GUID long; a shorter reply would leave part of
    // `category` at zero.
    return properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category,
                           &returned) == S_OK &&
           returned == sizeof category && category == row->category;
}

HRESULT CGraphHelper::ConnectPins(IGraphBuilder* graph, IBaseFilter* upstream, const wchar_t* outputName,
                                  IBaseFilter* downstream, const wchar_t* inputName, bool directOnly) {
    if (!graph || !upstream || !downstream) {
        return E_POINTER;
    }
    auto pick = [this](IBaseFilter* filter, const wchar_t* name, PIN_DIRECTION direction) {
        // A null name means the first unconnected pin of the right direction. A named pin is taken
        // as found, without checking its direction.
        if (!name) {
            return FindFreePin(filter, direction);
        }
        com::ComPtr<IPin> pin = FindPin(filter, name);
        if (!pin) {
            // The filter's own lookup goes by pin identifier, which can differ from the display
            // name that FindPin compares.
            filter->FindPin(name, pin.Receive());
        }
        return pin;
    };
    com::ComPtr<IPin> out = pick(upstream, outputName, PINDIR_OUTPUT);
    com::ComPtr<IPin> in = pick(downstream, inputName, PINDIR_INPUT);
    if (!out || !in) {
        return E_FAIL;
    }
    // A pin still joined elsewhere is taken off, both ends, so no filter keeps a half connection.
    for (IPin* pin : {out.get(), in.get()}) {
        com::ComPtr<IPin> peer;
        // Disconnect acts on one pin only, so each end needs its own call. The old link is not
        // restored if the new connection then fails.
        if (SUCCEEDED(pin->ConnectedTo(peer.Receive()))) {
            graph->Disconnect(peer.get());
        }
        graph->Disconnect(pin);
    }
    // The null media type lets the two pins settle on a format themselves.
    const HRESULT hr = graph->ConnectDirect(out.get(), in.get(), nullptr);
    if (SUCCEEDED(hr) || directOnly) {
        return hr;
    }
    // Unlike ConnectDirect, Connect may put further filters between the two pins, which callers
    // passing `directOnly` rule out.
    return graph->Connect(out.get(), in.get());
}

// Direction 0 searches the inputs and 1 the outputs; other values give an empty pointer. `index`
// is written only when a pin is returned.
com::ComPtr<IPin> CGraphHelper::FindCrossbarPin(IBaseFilter* crossbar, LONG physicalType, int direction,
                                                LONG* index, int occurrence) {
    com::ComPtr<IAMCrossbar> control;
    if (!crossbar || (direction != 0 && direction != 1) ||
        FAILED(crossbar->QueryInterface(IID_IAMCrossbar, control.ReceiveVoid()))) {
        return {};
    }
    LONG outputs = 0;
    LONG inputs = 0;
    if (FAILED(control->get_PinCounts(&outputs, &inputs))) {
        return {};
    }
    const bool input = direction == 0;
    LONG found = -1;
    int matches = 0;
    for (LONG i = 0; i < (input ? inputs : outputs); ++i) {
        LONG related = 0;
        LONG type = 0;
        if (FAILED(control->get_CrossbarPinInfo(input ? TRUE : FALSE, i, &related, &type)) ||
            type != physicalType) {
            continue;
        }
        // With inputs tuner, composite, composite, occurrence 1 of composite stops at index 2.
        // Occurrence 5 finds only two matches and also ends on index 2.
        found = i;
        if (matches++ == occurrence) {
            break;  // the occurrence-th match from 0; past the last one the last match stands
        }
    }
    if (found < 0) {
        return {};
    }
    // The crossbar's index counts inputs and outputs separately, just as FindPinByDirection does,
    // so it can be passed straight on.
    com::ComPtr<IPin> pin = FindPinByDirection(crossbar, input ? PINDIR_INPUT : PINDIR_OUTPUT, found);
    if (pin && index) {
        *index = found;
    }
    return pin;
}

// Hands `take` each device whose property is a string, in enumeration order. Devices without one
// never reach `take`, so counters kept in a caller's test do not include them.
template <class Take>
com::ComPtr<IBaseFilter> CGraphHelper::WalkCategory(const GUID& category, const wchar_t* property,
                                                    Take take) {
    com::ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.ReceiveVoid()))) {
        return {};
    }
    com::ComPtr<IEnumMoniker> monikers;
    // An empty category answers S_FALSE and gives no enumerator, so a plain success test would not
    // be enough.
    if (devices->CreateClassEnumerator(category, monikers.Receive(), 0) != S_OK) {
        return {};
    }
    com::ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Receive(), nullptr) == S_OK) {
        com::ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ReceiveVoid()))) {
            continue;
        }
        com::Variant value;
        if (FAILED(bag->Read(property, value.Receive(), nullptr)) || value.vt != VT_BSTR) {
            continue;
        }
        const std::wstring text = value.bstrVal ? value.bstrVal : L"";
        if (!take(moniker.get(), text)) {
            continue;
        }
        com::ComPtr<IBaseFilter> filter;
        // The accepted device ends the walk even when it cannot be bound; no later match is tried.
        if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.ReceiveVoid()))) {
            return {};
        }
        return filter;
    }
    return {};
}

com::ComPtr<IBaseFilter> CGraphHelper::FindDevice(const GUID& category, bool byClassId,
                                                  const char* namePrefix, const char* devicePath,
                                                  int channel) {
    const std::wstring prefix = Wide(namePrefix);
    return WalkCategory(category, byClassId ? L"CLSID" : L"FriendlyName",
                        [&](IMoniker* moniker, const std::wstring& text) {
                            if (!BeginsWith(text, prefix)) {
                                return false;
                            }
                            // The display name is read whole: a long device path keeps its channel digits.
                            LPOLESTR name = nullptr;
                            if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &name)) || !name) {
                                return false;
                            }
                            const std::wstring displayName = name;
                            // GetDisplayName allocates the text and leaves it to the caller to
                            // free, so it is copied first.
                            CoTaskMemFree(name);
                            return DisplayNameMatches(displayName, devicePath, channelCheck_, channel);
                        });
}

com::ComPtr<IBaseFilter> CGraphHelper::FindDeviceByName(const GUID& category, bool byClassId,
                                                        const char* namePrefix, int occurrence) {
    const std::wstring prefix = Wide(namePrefix);
    int seen = 0;
    return WalkCategory(category, byClassId ? L"CLSID" : L"FriendlyName",
                        [&](IMoniker*, const std::wstring& text) {
                            // The counter moves only on a prefix match. For "A1", "B", "A2" with
                            // prefix "A", occurrence 1 returns "A2".
                            return BeginsWith(text, prefix) && seen++ == occurrence;
                        });
}

com::ComPtr<IBaseFilter> CGraphHelper::FindDeviceByIndex(const GUID& category, int index) {
    int seen = 0;
    return WalkCategory(category, L"FriendlyName",
                        [&](IMoniker*, const std::wstring&) { return seen++ == index; });
}

com::ComPtr<IBaseFilter> CGraphHelper::FindAudioRenderer(bool directSoundOnly) {
    return WalkCategory(
        CLSID_AudioRendererCategory, L"FriendlyName", [&](IMoniker*, const std::wstring& text) {
            // Skips entries such as "Default DirectSound Device", so an actual device is chosen.
            return !BeginsWith(text, L"Default") && (!directSoundOnly || BeginsWith(text, L"DirectSound:"));
        });
}

// Works depth first, so the far end leaves the graph before the filters that feed it. In a chain
// tuner, crossbar, capture, the capture filter is removed first and the tuner last, and the tuner
// only if `removeFilter` is set.
void CGraphHelper::RemoveDownstream(IGraphBuilder* graph, IBaseFilter* filter, bool removeFilter) {
    if (!graph || !filter) {
        return;
    }
    com::ComPtr<IBaseFilter> keep(filter);  // the graph may hold the last reference
    for (const com::ComPtr<IPin>& pin : PinsOf(filter)) {
        com::ComPtr<IPin> peer;
        PIN_DIRECTION direction{};
        // A peer that is an input means this pin is an output. Links towards the source are passed
        // over, which also keeps the recursion from turning back.
        if (FAILED(pin->ConnectedTo(peer.Receive())) || FAILED(peer->QueryDirection(&direction)) ||
            direction != PINDIR_INPUT) {
            continue;
        }
        PIN_INFO info{};
        if (FAILED(peer->QueryPinInfo(&info))) {
            continue;
        }
        // QueryPinInfo has already added a reference; Attach takes it over without adding another.
        com::ComPtr<IBaseFilter> next = com::ComPtr<IBaseFilter>::Attach(info.pFilter);
        graph->Disconnect(peer.get());
        graph->Disconnect(pin.get());
        RemoveDownstream(graph, next.get(), true);
    }
    if (removeFilter) {
        graph->RemoveFilter(filter);
    }
}

HRESULT CGraphHelper::AddVideoRenderer(IGraphBuilder* graph, IBaseFilter* source, const wchar_t* sourcePin,
                                       com::ComPtr<IBaseFilter>* renderer, int kind, int streamCount) {
    const RendererRow& row = RendererOf(kind);
    com::ComPtr<IBaseFilter> filter;
    HRESULT hr =
        CoCreateInstance(row.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.ReceiveVoid());
    if (SUCCEEDED(hr)) {
        hr = graph->AddFilter(filter.get(), row.name);
        if (FAILED(hr)) {
            // Emptied so that the cleanup below calls RemoveFilter only for a filter that entered
            // the graph.
            filter.Reset();
        }
    }
    // The stream count has to be set before any input is connected, so it comes ahead of
    // ConnectPins. Renderer 7 is configured only for more than one stream, while renderer 9 gets
    // its count in each case.
    if (SUCCEEDED(hr) && kind == kMixingRenderer7 && streamCount > 1) {
        com::ComPtr<IVMRFilterConfig> config;
        hr = filter->QueryInterface(IID_IVMRFilterConfig, config.ReceiveVoid());
        hr = SUCCEEDED(hr) ? config->SetNumberOfStreams(static_cast<DWORD>(streamCount)) : hr;
    } else if (SUCCEEDED(hr) && kind >= kMixingRenderer9) {
        com::ComPtr<IVMRFilterConfig9> config;
        hr = filter->QueryInterface(IID_IVMRFilterConfig9, config.ReceiveVoid());
        hr = SUCCEEDED(hr) ? config->SetNumberOfStreams(static_cast<DWORD>(streamCount)) : hr;
    }
    if (SUCCEEDED(hr)) {
        hr = ConnectPins(graph, source, sourcePin, filter.get(), row.input, true);
    }
    if (FAILED(hr)) {
        if (filter) {
            graph->RemoveFilter(filter.get());  // a failed add leaves the graph as it was
        }
        // Any renderer the caller's holder still had is let go on failure as well.
        renderer->Reset();
        return hr;
    }
    *renderer = filter;
    return S_OK;
}

// Reads the pin's current format, rewrites its bitmap header and sets it again, so a usable video
// info block keeps its other fields, such as the frame time. Each failure comes back as E_FAIL.
HRESULT CGraphHelper::SetCaptureFormat(IAMStreamConfig* config, int pixelFormat, int displayModeId,
                                       bool topDown) {
    AM_MEDIA_TYPE* type = nullptr;
    if (!config || FAILED(config->GetFormat(&type)) || !type) {
        return E_FAIL;
    }
    // A block of another layout (a second-generation video info) is replaced, never written over.
    if (type->formattype != FORMAT_VideoInfo || type->cbFormat < sizeof(VIDEOINFOHEADER) || !type->pbFormat) {
        auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
        if (!block) {
            DeleteMediaType(type);
            return E_FAIL;
        }
        // A replaced block starts from zero, so its rectangles and frame time carry no values from
        // the old layout.
        std::memset(block, 0, sizeof(VIDEOINFOHEADER));
        CoTaskMemFree(type->pbFormat);
        type->pbFormat = block;
        type->cbFormat = sizeof(VIDEOINFOHEADER);
    }
    NuvraVideoSize size{};
    GetVideoSize(displayModeId, &size);
    const PixelRow& pixel = PixelOf(pixelFormat);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    BITMAPINFOHEADER& header = info->bmiHeader;
    header = BITMAPINFOHEADER{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = size.width;
    // A negative height marks an image stored from the top row down.
    header.biHeight = topDown ? -size.height : size.height;
    header.biBitCount = pixel.bits;
    header.biCompression = pixel.compression;
    // Uses the plain height, so the size stays positive for top-down images. 720 x 480 at 16 bits
    // gives 720 * 480 * 2 = 691200 bytes.
    header.biSizeImage = static_cast<DWORD>(size.width * size.height * (pixel.bits / 8));
    type->majortype = MEDIATYPE_Video;
    type->subtype = pixel.subtype;  // the subtype follows the pixel format it names
    type->formattype = FORMAT_VideoInfo;
    type->lSampleSize = header.biSizeImage;
    const HRESULT hr = config->SetFormat(type);
    // The type still belongs to this method after SetFormat, so it is freed whether or not the
    // format was accepted.
    DeleteMediaType(type);
    return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

HRESULT CGraphHelper::SetRendererAspect(int kind, IBaseFilter* renderer, HWND window, int mode) {
    if (kind == kOverlayRenderer) {
        com::ComPtr<IPin> input = FindPin(renderer, L"Input0");
        com::ComPtr<IMixerPinConfig> config;
        HRESULT hr = input ? input->QueryInterface(IID_IMixerPinConfig, config.ReceiveVoid()) : E_FAIL;
        // For the overlay mixer, mode 1 crops the picture to keep its shape and other modes
        // stretch it.
        return SUCCEEDED(hr) ? config->SetAspectRatioMode(mode == 1 ? AM_ARMODE_CROP : AM_ARMODE_STRETCHED)
                             : hr;
    }
    if (kind != kMixingRenderer7 && kind != kMixingRenderer9) {
        return S_OK;
    }
    if (!renderer) {
        return E_POINTER;
    }
    HRESULT hr = E_FAIL;
    if (kind == kMixingRenderer7) {
        com::ComPtr<IVMRAspectRatioControl> aspect;
        hr = renderer->QueryInterface(IID_IVMRAspectRatioControl, aspect.ReceiveVoid());
        // The renderer's own aspect handling is switched off, so the destination rectangle set
        // below decides the shape.
        hr = SUCCEEDED(hr) ? aspect->SetAspectRatioMode(VMR_ARMODE_NONE) : hr;
    } else {
        com::ComPtr<IVMRAspectRatioControl9> aspect;
        hr = renderer->QueryInterface(IID_IVMRAspectRatioControl9, aspect.ReceiveVoid());
        hr = SUCCEEDED(hr) ? aspect->SetAspectRatioMode(VMR_ARMODE_NONE) : hr;
    }
    com::ComPtr<IBasicVideo> video;
    hr = SUCCEEDED(hr) ? renderer->QueryInterface(IID_IBasicVideo, video.ReceiveVoid()) : hr;
    if (FAILED(hr)) {
        return hr;
    }
    const window::Box client = window::ClientBox(window);
    const LONG width = client.width;
    const LONG height = client.height;
    if (mode != 1) {
        return video->SetDestinationPosition(0, 0, width, height);
    }
    // Mode 1 aims at 3:2. A client area of 720 x 400 gives 480 lines, placed at (400 - 480) / 2 =
    // -40, so 40 lines are cut off at the top and at the bottom. At 480 lines or more the
    // destination is left as it is.
    const LONG shown = width * 2 / 3;
    if (height >= shown) {
        return S_OK;
    }
    return video->SetDestinationPosition(0, (height - shown) / 2, width, shown);
}

// The clock is set on the graph, which passes it to its filters. A filter that offers no clock
// returns the error of its query and the graph keeps its present one.
HRESULT CGraphHelper::UseClockOf(IGraphBuilder* graph, IBaseFilter* filter) {
    com::ComPtr<IReferenceClock> clock;
    com::ComPtr<IMediaFilter> media;
    HRESULT hr = filter ? filter->QueryInterface(IID_IReferenceClock, clock.ReceiveVoid()) : E_POINTER;
    hr = SUCCEEDED(hr) ? graph->QueryInterface(IID_IMediaFilter, media.ReceiveVoid()) : hr;
    return SUCCEEDED(hr) ? media->SetSyncSource(clock.get()) : hr;
}

HRESULT CGraphHelper::GetPinMediaType(IBaseFilter* filter, const wchar_t* pinName, AM_MEDIA_TYPE* type) {
    com::ComPtr<IPin> pin = FindPin(filter, pinName);
    if (!pin) {
        return E_FAIL;
    }
    // Gives the type agreed for the current connection, so an unconnected pin fails. On success
    // the caller must free the contents with FreeMediaType.
    return pin->ConnectionMediaType(type);
}

}  // namespace nuvra
