#pragma once
// The kernel-streaming proxy: one of the driver's filters as a graph filter. Bound from a device moniker,
// it opens the filter its bag's "DevicePath" names through the door and offers the driver's pins in
// descriptor order, IKsObject, IKsPropertySet, IKsControl, the property pages registered for the sets the
// filter answers, and the interface handlers registered under the media interfaces (created aggregated on
// the first query for their interface, once per filter).

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/com/persist_bag.h"
#include "platform/com/property_page.h"
#include "platform/devhost/ksproxy/codec_api.h"
#include "platform/devhost/ksproxy/device_controls.h"
#include "platform/devhost/ksproxy/ks_object.h"
#include "platform/devhost/ksproxy/pin_info.h"
#include "platform/devhost/ksproxy/tuner_control.h"
#include "platform/dshow/base/base_filter.h"

namespace ksproxy {

class ProxyPinCore;

inline constexpr CLSID CLSID_Proxy = com::GuidLiteral("{17CCA71B-ECD7-11D0-B908-00A0C9223196}");

class CKsProxy final : public CBaseFilter,
                       public IPersistPropertyBag,
                       public IKsObject,
                       public IKsPropertySet,
                       public IKsControl,
                       public ISpecifyPropertyPages,
                       public IReferenceClock {
  public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    explicit CKsProxy(LPUNKNOWN outer);
    ~CKsProxy() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // State changes step every pin of the driver (outside the filter's lock: a stop may wait on the driver).
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

    // IPersistPropertyBag
    HRESULT GetClassID(CLSID* clsid) override { return CBaseFilter::GetClassID(clsid); }
    HRESULT InitNew() override { return S_OK; }
    HRESULT Load(IPropertyBag* bag, IErrorLog* log) override;
    HRESULT Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }

    // IKsObject: the door's handle of the filter.
    HANDLE KsGetObjectHandle() override;

    // IKsPropertySet
    HRESULT Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data,
                DWORD dataLength) override;
    HRESULT Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD dataLength,
                DWORD* returned) override;
    HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

    // IKsControl: one property request; methods and events are not served.
    HRESULT KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                       ULONG* returned) override;
    HRESULT KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }

    // ISpecifyPropertyPages
    HRESULT GetPages(CAUUID* pages) override;

    // IReferenceClock, offered while a driver pin has a clock: its correlated time through the door. Advises
    // go to the system clock at the time the pin's clock is ahead of or behind it.
    HRESULT GetTime(REFERENCE_TIME* time) override;
    HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                       DWORD_PTR* cookie) override;
    HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                           DWORD_PTR* cookie) override;
    HRESULT Unadvise(DWORD_PTR cookie) override;

    // The graph's clock becomes every driver pin's master clock: the clock pin itself when the clock is a
    // proxy's of the same device, else a correlation of the clock with the shared monotonic time.
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    // Gives one driver pin the clock (none: no master clock).
    HRESULT GiveClock(const KsObject& pin, IReferenceClock* clock);
    // A new driver pin takes the graph's clock, when it has one.
    void GiveCurrentClock(const KsObject& pin);
    // A driver pin that offers a clock, while one is connected.
    std::optional<KsObject> ClockPin();

    FilterKind Kind() const { return kind_; }
    // The stream time's origin of the last run, read by the pins' pumps without the filter's lock.
    REFERENCE_TIME StartTime() const { return start_.load(); }
    // The driver's filter once loaded.
    const KsObject* Object() const { return filter_ ? &*filter_ : nullptr; }

  private:
    // The aggregated handler serving `iid`, created on first use; E_NOINTERFACE when none is registered.
    HRESULT HandlerInterface(REFIID iid, void** object);
    // The device interfaces the driver's sets call for.
    void AddDeviceInterfaces(const KsObject& filter);
    // Releases the handlers before anything they point into goes.
    void ReleaseHandlers();
    // The first failure of stepping every driver pin to `target`.
    HRESULT StepPins(KSSTATE target);

    CCritSec lock_;
    std::atomic<REFERENCE_TIME> start_{0};
    std::optional<KsObject> filter_;
    FilterKind kind_ = FilterKind::Other;
    std::vector<std::unique_ptr<CBasePin>> pins_;
    std::vector<ProxyPinCore*> cores_;  // the pins' shared parts, in pin order
    // The device interfaces, each on the filters whose driver answers its set.
    std::unique_ptr<CodecControl> codec_;
    std::unique_ptr<CrossbarControl> crossbar_;
    std::unique_ptr<TvAudioControl> tvAudio_;
    std::unique_ptr<DecoderControl> decoder_;
    std::unique_ptr<ProcAmpControl> procAmp_;
    std::unique_ptr<TunerControl> tuner_;

    std::mutex clockLock_;
    REFERENCE_TIME lastTime_ = 0;
    com::ComPtr<IReferenceClock> systemClock_;  // serves the advises

    std::mutex handlerLock_;              // never held while a handler is created
    std::map<GUID, IUnknown*> handlers_;  // by interface id; each an inner unknown we own
};

}  // namespace ksproxy
