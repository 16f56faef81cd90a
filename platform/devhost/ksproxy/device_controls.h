#pragma once
// The analogue device interfaces of the driver's filters, each a part of its filter (their IUnknown is the
// filter's) mapped onto one property set: IAMCrossbar (indices are pin order per direction), IAMTVAudio,
// IAMAnalogVideoDecoder and IAMVideoProcAmp (ranges from the basic support, defaults from the default
// values).

#include "platform/devhost/ksproxy/ks_object.h"
#include "platform/dshow/base/unknown.h"

namespace ksproxy {

class CKsProxy;

// What every part shares: the filter's driver object.
class FilterPart : public CUnknown {
  public:
    FilterPart(LPCTSTR name, LPUNKNOWN owner, CKsProxy& filter) : CUnknown(name, owner), filter_(filter) {}

  protected:
    // The driver's filter; null before the filter was loaded.
    const KsObject* Object() const;
    template <class T>
    HRESULT GetRecord(const GUID& set, ULONG id, T* record) const {
        const KsObject* object = Object();
        return object ? HResultOf(object->GetWhole(set, id, record)) : E_UNEXPECTED;
    }
    // One value of a record the driver fills: `record` goes as the request (its own fields as the instance),
    // `field` picks the answer out of the reply.
    template <class T, class Field>
    HRESULT ReadField(const GUID& set, ULONG id, T record, Field field, LONG* value) const {
        if (!value) {
            return E_POINTER;
        }
        if (const HRESULT hr = GetRecord(set, id, &record); FAILED(hr)) {
            return hr;
        }
        *value = static_cast<LONG>(field(record));
        return S_OK;
    }
    template <class T>
    HRESULT SetRecord(const GUID& set, ULONG id, const T& record) const {
        const KsObject* object = Object();
        return object ? HResultOf(object->SetWhole(set, id, record)) : E_UNEXPECTED;
    }

  private:
    CKsProxy& filter_;
};

class CrossbarControl final : public FilterPart, public IAMCrossbar {
  public:
    CrossbarControl(LPUNKNOWN owner, CKsProxy& filter) : FilterPart(L"crossbar", owner, filter) {}
    DECLARE_IUNKNOWN
    HRESULT get_PinCounts(LONG* outputCount, LONG* inputCount) override;
    HRESULT CanRoute(LONG output, LONG input) override;
    HRESULT Route(LONG output, LONG input) override;
    HRESULT get_IsRoutedTo(LONG output, LONG* input) override;
    HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* physicalType) override;
};

class TvAudioControl final : public FilterPart, public IAMTVAudio {
  public:
    TvAudioControl(LPUNKNOWN owner, CKsProxy& filter) : FilterPart(L"TV audio", owner, filter) {}
    DECLARE_IUNKNOWN
    HRESULT GetHardwareSupportedTVAudioModes(LONG* modes) override;
    HRESULT GetAvailableTVAudioModes(LONG* modes) override;
    HRESULT get_TVAudioMode(LONG* mode) override;
    HRESULT put_TVAudioMode(LONG mode) override;
    HRESULT RegisterNotificationCallBack(IAMTunerNotification*, LONG) override { return E_NOTIMPL; }
    HRESULT UnRegisterNotificationCallBack(IAMTunerNotification*) override { return E_NOTIMPL; }
};

class DecoderControl final : public FilterPart, public IAMAnalogVideoDecoder {
  public:
    DecoderControl(LPUNKNOWN owner, CKsProxy& filter) : FilterPart(L"video decoder", owner, filter) {}
    DECLARE_IUNKNOWN
    HRESULT get_AvailableTVFormats(LONG* standards) override;
    HRESULT put_TVFormat(LONG standard) override;
    HRESULT get_TVFormat(LONG* standard) override;
    HRESULT get_HorizontalLocked(LONG* locked) override;
    HRESULT put_VCRHorizontalLocking(LONG locking) override;
    HRESULT get_VCRHorizontalLocking(LONG* locking) override;
    HRESULT get_NumberOfLines(LONG* lines) override;
    HRESULT put_OutputEnable(LONG enable) override;
    HRESULT get_OutputEnable(LONG* enable) override;

  private:
    HRESULT Value(ULONG id, LONG* value) const;
    HRESULT PutValue(ULONG id, LONG value) const;
};

class ProcAmpControl final : public FilterPart, public IAMVideoProcAmp {
  public:
    ProcAmpControl(LPUNKNOWN owner, CKsProxy& filter) : FilterPart(L"proc-amp", owner, filter) {}
    DECLARE_IUNKNOWN
    HRESULT GetRange(LONG property, LONG* minimum, LONG* maximum, LONG* step, LONG* defaultValue,
                     LONG* capsFlags) override;
    HRESULT Set(LONG property, LONG value, LONG flags) override;
    HRESULT Get(LONG property, LONG* value, LONG* flags) override;
};

// The first stepped range and the first default of a basic-support and a default-values image; false when
// a reply does not hold them.
bool SteppedRangeOf(std::span<const std::uint8_t> support, KSPROPERTY_STEPPING_LONG* range);
bool DefaultOf(std::span<const std::uint8_t> defaults, LONG* value);

}  // namespace ksproxy
