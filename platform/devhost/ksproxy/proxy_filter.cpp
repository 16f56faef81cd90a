/*
 * Presents a kernel-streaming device as a DirectShow filter. Load opens the device, builds a pin
 * object for each driver pin and adds control objects for the property sets found; before it
 * succeeds there are no pins, and property calls return E_UNEXPECTED. State changes reach the
 * driver through cores_, raw pointers into the objects that pins_ owns, and are ordered around the
 * base class's own transitions. Time is read from a driver pin that has a clock, while advises are
 * passed to the system clock. Interfaces that neither the class nor its base knows come from
 * aggregated handlers listed in the registry.
 */
#include "platform/devhost/ksproxy/proxy_filter.h"

#include <cstring>
#include <new>

#include "platform/base/shared_time.h"
#include "platform/devhost/ksproxy/property_calls.h"
#include "platform/devhost/ksproxy/proxy_pin.h"
#include "platform/devhost/wire.h"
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
    // A GUID in braces has 38 characters: 32 digits, 4 hyphens and 2 braces. The length is tested
    // first because CLSIDFromString also accepts program ids.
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
        // GetPages gathers several sets into one list, so a page registered under more than one of
        // them is kept once, at its first place.
        if (page && std::find(pages->begin(), pages->end(), *page) == pages->end()) {
            pages->push_back(*page);
        }
    }
}

// One registered handler: key is the subkey's name read as a GUID, iid the interface stored in its
// "IID" value.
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
        // The copy below reads sizeof(GUID) bytes, so a shorter value has to be dropped here.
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

// Handlers, controls and pins were created with a reference to this filter, so they go first,
// while its members and the device handle are still there. cores_ is emptied before pins_ because
// it points into the pins. The handle is closed last, and only if Load set filter_.
CKsProxy::~CKsProxy() {
    ReleaseHandlers();
    codec_.reset();
    crossbar_.reset();
    tvAudio_.reset();
    decoder_.reset();
    procAmp_.reset();
    tuner_.reset();
    cores_.clear();
    pins_.clear();
    if (filter_) {
        filter_->door().close(filter_->handle());
    }
}

// The controls for device features exist only after Load and only if the device offers them, so
// the answers for their interfaces depend on the device. The base class is asked next, and the
// registry handlers last.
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
    if (crossbar_ && iid == IID_IAMCrossbar) {
        return GetInterface(static_cast<IAMCrossbar*>(crossbar_.get()), object);
    }
    if (tvAudio_ && iid == IID_IAMTVAudio) {
        return GetInterface(static_cast<IAMTVAudio*>(tvAudio_.get()), object);
    }
    if (decoder_ && iid == IID_IAMAnalogVideoDecoder) {
        return GetInterface(static_cast<IAMAnalogVideoDecoder*>(decoder_.get()), object);
    }
    // IAMTVTuner derives from IAMTuner, so one pointer answers for both.
    if (tuner_ && (iid == IID_IAMTVTuner || iid == IID_IAMTuner)) {
        return GetInterface(static_cast<IAMTVTuner*>(tuner_.get()), object);
    }
    if (procAmp_ && iid == IID_IAMVideoProcAmp) {
        return GetInterface(static_cast<IAMVideoProcAmp*>(procAmp_.get()), object);
    }
    if (codec_ && iid == IID_ICodecAPI) {
        return GetInterface(static_cast<ICodecAPI*>(codec_.get()), object);
    }
    // IVideoEncoder derives from IEncoderAPI, so the same pointer serves either id.
    if (codec_ && (iid == IID_IVideoEncoder || iid == IID_IEncoderAPI)) {
        return GetInterface(static_cast<IVideoEncoder*>(codec_.get()), object);
    }
    // The clock is offered only when a driver pin answers a clock request at this moment.
    if (iid == IID_IReferenceClock && ClockPin()) {
        return GetInterface(static_cast<IReferenceClock*>(this), object);
    }
    const HRESULT hr = CBaseFilter::NonDelegatingQueryInterface(iid, object);
    // Only a plain "no such interface" goes on to the handlers; success, other errors and a null
    // out pointer are returned as they are.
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
    // A filter is bound to one device for its lifetime, so a second Load is refused once one has
    // succeeded.
    if (filter_) {
        return E_UNEXPECTED;
    }
    VARIANT path;
    VariantInit(&path);
    HRESULT hr = bag->Read(L"DevicePath", &path, log);
    if (FAILED(hr) || path.vt != VT_BSTR || !path.bstrVal) {
        VariantClear(&path);
        // A read that worked but gave no string becomes E_INVALIDARG; a failed read keeps its own
        // status.
        return FAILED(hr) ? hr : E_INVALIDARG;
    }
    // The path is converted before VariantClear frees the string it points to.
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
    // The destructor closes the handle only through filter_, which is not set yet, so failures
    // from here on must close it themselves.
    if (const NTSTATUS s = ReadPins(filter, kind, &infos); !NT_SUCCESS(s)) {
        door.close(handle);
        return HResultOf(s);
    }
    // Pins and cores are collected in locals, so a pin that fails to build leaves the filter's
    // members as they were.
    std::vector<std::unique_ptr<CBasePin>> pins;
    std::vector<ProxyPinCore*> cores;
    for (PinInfo& info : infos) {
        hr = S_OK;
        if (info.direction == PINDIR_OUTPUT) {
            auto pin = std::make_unique<CKsProxyOutputPin>(*this, this, &lock_, std::move(info), &hr);
            // The core's address is taken before the move; moving the unique_ptr does not move the
            // pin, so the pointer stays valid as long as pins_ holds it.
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
    AddDeviceInterfaces(filter);
    pins_ = std::move(pins);
    cores_ = std::move(cores);
    // Pin enumerators created earlier see the new version and report that they are out of sync.
    IncrementPinVersion();
    return S_OK;
}

// Decides from the device's property sets which control objects exist. The codec control is the
// exception: it has its own test, CodecControl::Offered.
void CKsProxy::AddDeviceInterfaces(const KsObject& filter) {
    const std::vector<GUID> sets = filter.Sets();
    const auto has = [&](const GUID& set) { return std::find(sets.begin(), sets.end(), set) != sets.end(); };
    if (CodecControl::Offered(filter)) {
        codec_ = std::make_unique<CodecControl>(GetOwner(), *this);
    }
    if (has(PROPSETID_VIDCAP_CROSSBAR)) {
        crossbar_ = std::make_unique<CrossbarControl>(GetOwner(), *this);
    }
    if (has(PROPSETID_VIDCAP_TVAUDIO)) {
        tvAudio_ = std::make_unique<TvAudioControl>(GetOwner(), *this);
    }
    if (has(PROPSETID_VIDCAP_VIDEODECODER)) {
        decoder_ = std::make_unique<DecoderControl>(GetOwner(), *this);
    }
    if (has(PROPSETID_TUNER)) {
        tuner_ = std::make_unique<TunerControl>(GetOwner(), *this);
    }
    if (has(PROPSETID_VIDCAP_VIDEOPROCAMP)) {
        procAmp_ = std::make_unique<ProcAmpControl>(GetOwner(), *this);
    }
}

// Steps every driver pin even after one has failed and returns the first failure, so one stubborn
// pin does not keep the others from stopping.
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
    // No sample may reach a driver pin on its way down.
    for (const auto& pin : pins_) {
        if (auto* input = dynamic_cast<CKsProxyInputPin*>(pin.get())) {
            input->Halt();
        }
    }
    // The driver pins go down before the base class deactivates the pin objects. CBaseFilter::Stop
    // runs even if a step failed, and the step's failure is then the one returned.
    const HRESULT stepped = StepPins(KSSTATE_STOP);
    const HRESULT hr = CBaseFilter::Stop();
    return FAILED(stepped) ? stepped : hr;
}

HRESULT CKsProxy::Pause() {
    // Driver pins are paused before the base class activates the pin objects; if a step fails, the
    // base class keeps its old state.
    if (const HRESULT hr = StepPins(KSSTATE_PAUSE); FAILED(hr)) {
        return hr;
    }
    return CBaseFilter::Pause();
}

HRESULT CKsProxy::Run(REFERENCE_TIME start) {
    // A run from the stopped state goes through Pause first, so the driver pins get KSSTATE_PAUSE
    // and the pin objects are active before KSSTATE_RUN.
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
    // The filter keeps ownership of the handle and closes it in its destructor, so a caller must
    // not close it.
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
    // Having no device or no pages is not an error: the caller gets S_OK with a zero count and a
    // null array.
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
    // The caller takes over this array and releases it with CoTaskMemFree, hence the COM
    // allocator.
    auto* elements = static_cast<GUID*>(CoTaskMemAlloc(found.size() * sizeof(GUID)));
    if (!elements) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(elements, found.data(), found.size() * sizeof(GUID));
    *pages = {static_cast<ULONG>(found.size()), elements};
    return S_OK;
}

// Finds or creates the handler object for an interface id. Each handler is aggregated with the
// filter's controlling unknown and kept in handlers_, so later queries for the same id reach the
// same object and its state.
HRESULT CKsProxy::HandlerInterface(REFIID iid, void** object) {
    IUnknown* inner = nullptr;
    {
        std::lock_guard guard(handlerLock_);
        if (auto it = handlers_.find(iid); it != handlers_.end()) {
            inner = it->second;
            return inner->QueryInterface(iid, object);
        }
    }
    // The registry read and the creation run without handlerLock_, because a handler may query its
    // outer object while it is being created and come back into this method.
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
            // An entry that cannot be created does not end the search; another entry may name the
            // same interface.
            continue;
        }
        std::lock_guard guard(handlerLock_);
        // The map takes over the reference from creation, which ReleaseHandlers gives back. If two
        // callers raced, the first entry stays and the second object is dropped.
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
        // The map is emptied under the lock but released outside it, so a handler's teardown does
        // not run with the lock held.
        std::lock_guard guard(handlerLock_);
        handlers.swap(handlers_);
    }
    for (auto& [iid, inner] : handlers) {
        inner->Release();
    }
}

// Returns the first driver pin that answers a resolution request; the values are discarded, since
// only the success matters. The search is repeated on each call, so the chosen pin can change as
// driver pins come and go.
std::optional<KsObject> CKsProxy::ClockPin() {
    for (ProxyPinCore* core : cores_) {
        const auto pin = core->KsPin();
        std::int64_t granularity = 0;
        std::int64_t error = 0;
        if (pin && NT_SUCCESS(pin->door().clock(pin->handle(), devhost::wire::kClockResolution, &granularity,
                                                &error))) {
            return pin;
        }
    }
    return std::nullopt;
}

// Reads the clock pin and returns the larger of that reading and the last time given. With
// lastTime_ at 500, a reading of 480 yields 500 and S_FALSE, and a reading of 520 yields 520 and
// S_OK. With no clock pin the last time is repeated with S_FALSE.
HRESULT CKsProxy::GetTime(REFERENCE_TIME* time) {
    if (!time) {
        return E_POINTER;
    }
    const auto pin = ClockPin();
    std::int64_t pinTime = 0;
    std::int64_t shared = 0;
    const bool read = pin && NT_SUCCESS(pin->door().clock(pin->handle(), devhost::wire::kClockCorrelatedTime,
                                                          &pinTime, &shared));
    std::lock_guard guard(clockLock_);
    // The clock never runs back, also when its pin went.
    const bool moved = read && pinTime > lastTime_;
    if (moved) {
        lastTime_ = pinTime;
    }
    *time = lastTime_;
    return moved ? S_OK : S_FALSE;
}

namespace {

REFERENCE_TIME Now100ns() {
    // REFERENCE_TIME counts units of 100 ns, so a nanosecond count is divided by 100.
    return base::SystemClock().Now().count() / 100;
}

}  // namespace

// Moves the due time from this clock's scale to the system clock's and lets that clock signal the
// event. With baseTime 1000, streamTime 200, own time 900 and system time 5000, the event is due
// at 5300, which is 300 units ahead on either scale.
HRESULT CKsProxy::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                             DWORD_PTR* cookie) {
    if (!cookie) {
        return E_POINTER;
    }
    REFERENCE_TIME own = 0;
    GetTime(&own);
    REFERENCE_TIME system = 0;
    {
        std::lock_guard guard(clockLock_);
        // The system clock is created at the first advise and then kept; the lock prevents two
        // callers from each creating one. Unadvise must reach the same object, since the cookies
        // are that clock's.
        if (!systemClock_ && FAILED(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                                     IID_IReferenceClock, systemClock_.ReceiveVoid()))) {
            return E_FAIL;
        }
    }
    systemClock_->GetTime(&system);
    return systemClock_->AdviseTime(baseTime + streamTime - own + system, 0, event, cookie);
}

HRESULT CKsProxy::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                 DWORD_PTR* cookie) {
    if (!cookie) {
        return E_POINTER;
    }
    REFERENCE_TIME own = 0;
    GetTime(&own);
    REFERENCE_TIME system = 0;
    {
        std::lock_guard guard(clockLock_);
        if (!systemClock_ && FAILED(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                                     IID_IReferenceClock, systemClock_.ReceiveVoid()))) {
            return E_FAIL;
        }
    }
    systemClock_->GetTime(&system);
    // Only the start is shifted between the scales; the period is a duration and passes unchanged.
    return systemClock_->AdvisePeriodic(startTime - own + system, period, semaphore, cookie);
}

HRESULT CKsProxy::Unadvise(DWORD_PTR cookie) {
    std::lock_guard guard(clockLock_);
    // Without a system clock no advise was ever made, so there is nothing to cancel.
    return systemClock_ ? systemClock_->Unadvise(cookie) : S_FALSE;
}

// Tells a driver pin which clock to follow. A proxy's clock on the same door is named by its pin
// handle; another clock, or one the driver refuses in that form, is described by its offset from
// the shared time.
HRESULT CKsProxy::GiveClock(const KsObject& pin, IReferenceClock* clock) {
    devhost::wire::MasterClockData data;
    const auto send = [&] {
        ULONG returned = 0;
        return pin.Property(devhost::wire::kPropertySetStream, devhost::wire::kPropertyMasterClock,
                            KSPROPERTY_TYPE_SET, {}, {reinterpret_cast<std::uint8_t*>(&data), sizeof data},
                            &returned);
    };
    if (clock) {
        // A proxy's clock on the same door: its clock pin, which the door lets through only on one device.
        com::ComPtr<IBaseFilter> owner;
        if (SUCCEEDED(clock->QueryInterface(IID_IBaseFilter, owner.ReceiveVoid()))) {
            // Another filter's clock also gets this far; the cast then gives null and the offset
            // form is used.
            auto* proxy = dynamic_cast<CKsProxy*>(owner.get());
            const auto source = proxy ? proxy->ClockPin() : std::nullopt;
            // A handle has meaning only on the door that issued it, so the two doors are compared
            // by address.
            if (source && &source->door() == &pin.door()) {
                data = {devhost::wire::kMasterClockPin, source->handle(), 0};
                if (NT_SUCCESS(send())) {
                    return S_OK;
                }
            }
        }
        REFERENCE_TIME time = 0;
        if (FAILED(clock->GetTime(&time))) {
            return E_FAIL;
        }
        // If the clock reads 7000 while the shared time is 4000, the offset sent is 3000. The two
        // readings are taken back to back, because any delay between them becomes an error in the
        // offset.
        data = {devhost::wire::kMasterClockCorrelation, 0, time - base::SharedTimeOf(Now100ns())};
    }
    return HResultOf(send());
}

// For a driver pin that appears after SetSyncSource has run, which reaches only the pins present
// at that time. The lock keeps m_pClock from being replaced during the call.
void CKsProxy::GiveCurrentClock(const KsObject& pin) {
    CAutoLock lock(&lock_);
    if (m_pClock) {
        GiveClock(pin, m_pClock);
    }
}

HRESULT CKsProxy::SetSyncSource(IReferenceClock* clock) {
    // The base class stores the clock first, so GiveCurrentClock already hands out the new one
    // while the pins are being told.
    if (const HRESULT hr = CBaseFilter::SetSyncSource(clock); FAILED(hr)) {
        return hr;
    }
    // A pin that cannot take the clock keeps running on its own time base; the graph's clock stays.
    for (ProxyPinCore* core : cores_) {
        if (const auto pin = core->KsPin()) {
            GiveClock(*pin, clock);
        }
    }
    return S_OK;
}

}  // namespace ksproxy
