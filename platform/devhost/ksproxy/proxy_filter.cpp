#include "platform/devhost/ksproxy/proxy_filter.h"

#include <cstring>
#include <new>

#include "platform/devhost/ksproxy/property_calls.h"
#include "platform/devhost/ksproxy/proxy_pin.h"
#include "platform/dshow/system/registry_key.h"
#include "platform/win32/text.h"

namespace ksproxy {
namespace {

const std::wstring kControl = L"System\\CurrentControlSet\\Control\\";

std::wstring GuidKeyName(const GUID& guid) {
    return win32::detail::WideFromUtf8(base::FormatGuid(guid));
}

std::optional<GUID> GuidOfText(const std::wstring& text) {
    GUID guid{};
    if (text.size() != 38 || FAILED(CLSIDFromString(text.c_str(), &guid))) {
        return std::nullopt;
    }
    return guid;
}

// The page classes registered for one property set; entries that are no class id are skipped.
void PagesOfSet(const GUID& set, std::vector<GUID>* pages) {
    auto key = dshow::detail::RegistryKey::Open(
        HKEY_LOCAL_MACHINE, kControl + L"MediaSets\\" + GuidKeyName(set) + L"\\PropertyPages");
    if (!key) {
        return;
    }
    for (const std::wstring& name : key->SubkeyNames(38)) {
        const auto page = GuidOfText(name);
        if (page && std::find(pages->begin(), pages->end(), *page) == pages->end()) {
            pages->push_back(*page);
        }
    }
}

struct HandlerEntry {
    GUID key;
    GUID iid;
};

// The media-interface entries whose "IID" is a whole interface id.
std::vector<HandlerEntry> RegisteredHandlers() {
    std::vector<HandlerEntry> entries;
    auto root = dshow::detail::RegistryKey::Open(HKEY_LOCAL_MACHINE, kControl + L"MediaInterfaces");
    if (!root) {
        return entries;
    }
    for (const std::wstring& name : root->SubkeyNames(38)) {
        const auto keyGuid = GuidOfText(name);
        auto key =
            dshow::detail::RegistryKey::Open(HKEY_LOCAL_MACHINE, kControl + L"MediaInterfaces\\" + name);
        if (!keyGuid || !key) {
            continue;
        }
        const auto iid = key->ReadBinary(L"IID", sizeof(GUID));
        if (!iid || iid->size() != sizeof(GUID)) {
            continue;
        }
        HandlerEntry entry{*keyGuid, {}};
        std::memcpy(&entry.iid, iid->data(), sizeof(GUID));
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace

CUnknown* CKsProxy::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* proxy = new (std::nothrow) CKsProxy(outer);
    if (!proxy && phr) {
        *phr = E_OUTOFMEMORY;
    }
    return proxy;
}

CKsProxy::CKsProxy(LPUNKNOWN outer) : CBaseFilter(L"KS proxy", outer, &lock_, CLSID_Proxy) {}

CKsProxy::~CKsProxy() {
    ReleaseHandlers();
    cores_.clear();
    pins_.clear();
    if (filter_) {
        filter_->door().close(filter_->handle());
    }
}

HRESULT CKsProxy::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IPersistPropertyBag) {
        return GetInterface(static_cast<IPersistPropertyBag*>(this), object);
    }
    if (iid == IID_IKsObject) {
        return GetInterface(static_cast<IKsObject*>(this), object);
    }
    if (iid == IID_IKsPropertySet) {
        return GetInterface(static_cast<IKsPropertySet*>(this), object);
    }
    if (iid == IID_IKsControl) {
        return GetInterface(static_cast<IKsControl*>(this), object);
    }
    if (iid == IID_ISpecifyPropertyPages) {
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
    }
    const HRESULT hr = CBaseFilter::NonDelegatingQueryInterface(iid, object);
    if (hr != E_NOINTERFACE || !object) {
        return hr;
    }
    return HandlerInterface(iid, object);
}

int CKsProxy::GetPinCount() {
    return static_cast<int>(pins_.size());
}

CBasePin* CKsProxy::GetPin(int n) {
    return n >= 0 && n < GetPinCount() ? pins_[static_cast<std::size_t>(n)].get() : nullptr;
}

HRESULT CKsProxy::Load(IPropertyBag* bag, IErrorLog* log) {
    if (!bag) {
        return E_POINTER;
    }
    CAutoLock lock(&lock_);
    if (filter_) {
        return E_UNEXPECTED;
    }
    VARIANT path;
    VariantInit(&path);
    HRESULT hr = bag->Read(L"DevicePath", &path, log);
    if (FAILED(hr) || path.vt != VT_BSTR || !path.bstrVal) {
        VariantClear(&path);
        return FAILED(hr) ? hr : E_INVALIDARG;
    }
    const std::string link = win32::detail::Utf8FromWide(path.bstrVal);
    VariantClear(&path);

    devhost::Door& door = *devhost::currentDoor();
    devhost::Handle handle = 0;
    if (const NTSTATUS s = door.open(link, &handle); !NT_SUCCESS(s)) {
        return HRESULT_FROM_WIN32(devhost::OpenErrorOf(s));
    }
    KsObject filter(door, handle);
    const FilterKind kind = KindOf(filter);
    std::vector<PinInfo> infos;
    if (const NTSTATUS s = ReadPins(filter, kind, &infos); !NT_SUCCESS(s)) {
        door.close(handle);
        return HResultOf(s);
    }
    std::vector<std::unique_ptr<CBasePin>> pins;
    std::vector<ProxyPinCore*> cores;
    for (PinInfo& info : infos) {
        hr = S_OK;
        if (info.direction == PINDIR_OUTPUT) {
            auto pin = std::make_unique<CKsProxyOutputPin>(*this, this, &lock_, std::move(info), &hr);
            cores.push_back(&pin->Core());
            pins.push_back(std::move(pin));
        } else {
            auto pin = std::make_unique<CKsProxyInputPin>(*this, this, &lock_, std::move(info), &hr);
            cores.push_back(&pin->Core());
            pins.push_back(std::move(pin));
        }
        if (FAILED(hr)) {
            door.close(handle);
            return hr;
        }
    }
    filter_ = filter;
    kind_ = kind;
    pins_ = std::move(pins);
    cores_ = std::move(cores);
    IncrementPinVersion();
    return S_OK;
}

HRESULT CKsProxy::StepPins(KSSTATE target) {
    HRESULT first = S_OK;
    for (ProxyPinCore* core : cores_) {
        if (const HRESULT hr = core->StepTo(target); FAILED(hr) && SUCCEEDED(first)) {
            first = hr;
        }
    }
    return first;
}

HRESULT CKsProxy::Stop() {
    const HRESULT stepped = StepPins(KSSTATE_STOP);
    const HRESULT hr = CBaseFilter::Stop();
    return FAILED(stepped) ? stepped : hr;
}

HRESULT CKsProxy::Pause() {
    if (const HRESULT hr = StepPins(KSSTATE_PAUSE); FAILED(hr)) {
        return hr;
    }
    return CBaseFilter::Pause();
}

HRESULT CKsProxy::Run(REFERENCE_TIME start) {
    if (m_State == State_Stopped) {
        if (const HRESULT hr = Pause(); FAILED(hr)) {
            return hr;
        }
    }
    if (const HRESULT hr = StepPins(KSSTATE_RUN); FAILED(hr)) {
        return hr;
    }
    start_ = start;
    return CBaseFilter::Run(start);
}

HANDLE CKsProxy::KsGetObjectHandle() {
    return filter_ ? reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(filter_->handle())) : nullptr;
}

HRESULT CKsProxy::Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data,
                      DWORD dataLength) {
    if (!filter_) {
        return E_UNEXPECTED;
    }
    return SetProperty(*filter_, set, id, instance, instanceLength, data, dataLength);
}

HRESULT CKsProxy::Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data,
                      DWORD dataLength, DWORD* returned) {
    if (!filter_) {
        return E_UNEXPECTED;
    }
    return GetProperty(*filter_, set, id, instance, instanceLength, data, dataLength, returned);
}

HRESULT CKsProxy::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (!filter_) {
        return E_UNEXPECTED;
    }
    return QueryPropertySupport(*filter_, set, id, support);
}

HRESULT CKsProxy::KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                             ULONG* returned) {
    if (!filter_) {
        return E_UNEXPECTED;
    }
    return KsPropertyRequest(*filter_, property, propertyLength, data, dataLength, returned);
}

HRESULT CKsProxy::GetPages(CAUUID* pages) {
    if (!pages) {
        return E_POINTER;
    }
    *pages = {0, nullptr};
    if (!filter_) {
        return S_OK;
    }
    std::vector<GUID> found;
    for (const GUID& set : filter_->Sets()) {
        PagesOfSet(set, &found);
    }
    if (found.empty()) {
        return S_OK;
    }
    auto* elements = static_cast<GUID*>(CoTaskMemAlloc(found.size() * sizeof(GUID)));
    if (!elements) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(elements, found.data(), found.size() * sizeof(GUID));
    *pages = {static_cast<ULONG>(found.size()), elements};
    return S_OK;
}

HRESULT CKsProxy::HandlerInterface(REFIID iid, void** object) {
    IUnknown* inner = nullptr;
    {
        std::lock_guard guard(handlerLock_);
        if (auto it = handlers_.find(iid); it != handlers_.end()) {
            inner = it->second;
            return inner->QueryInterface(iid, object);
        }
    }
    for (const HandlerEntry& entry : RegisteredHandlers()) {
        if (entry.iid != iid) {
            continue;
        }
        // The entry's key names the handler's class; an entry whose key is no class names it by the
        // interface id.
        HRESULT hr = CoCreateInstance(entry.key, GetOwner(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&inner));
        if (hr == REGDB_E_CLASSNOTREG) {
            hr = CoCreateInstance(entry.iid, GetOwner(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&inner));
        }
        if (FAILED(hr) || !inner) {
            continue;
        }
        std::lock_guard guard(handlerLock_);
        auto [it, added] = handlers_.emplace(iid, inner);
        if (!added) {
            inner->Release();  // another caller created it first
        }
        return it->second->QueryInterface(iid, object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

void CKsProxy::ReleaseHandlers() {
    std::map<GUID, IUnknown*> handlers;
    {
        std::lock_guard guard(handlerLock_);
        handlers.swap(handlers_);
    }
    for (auto& [iid, inner] : handlers) {
        inner->Release();
    }
}

}  // namespace ksproxy
