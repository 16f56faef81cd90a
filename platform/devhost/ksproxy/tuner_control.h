#pragma once
// IAMTVTuner on the driver's tuner set: modes, formats and inputs from the driver; country, input types and
// channels kept here. A channel becomes a frequency by the built-in channel plans; tuning to it tells the
// capture input first (a begin-tune notice along the connections, through the crossbar's current route),
// sets the 56-byte frequency record and tells it again when done.

#include <mutex>
#include <vector>

#include "platform/devhost/ksproxy/device_controls.h"

namespace ksproxy {

class TunerControl final : public FilterPart, public IAMTVTuner {
  public:
    TunerControl(LPUNKNOWN owner, CKsProxy& filter)
        : FilterPart(L"TV tuner", owner, filter), owner_(filter) {}
    DECLARE_IUNKNOWN

    // IAMTuner
    HRESULT put_Channel(LONG channel, LONG videoSubChannel, LONG audioSubChannel) override;
    HRESULT get_Channel(LONG* channel, LONG* videoSubChannel, LONG* audioSubChannel) override;
    HRESULT ChannelMinMax(LONG* minimum, LONG* maximum) override;
    HRESULT put_CountryCode(LONG country) override;
    HRESULT get_CountryCode(LONG* country) override;
    HRESULT put_TuningSpace(LONG space) override;
    HRESULT get_TuningSpace(LONG* space) override;
    HRESULT Logon(HANDLE) override { return S_OK; }
    HRESULT Logout() override { return S_OK; }
    HRESULT SignalPresent(LONG* strength) override;
    HRESULT put_Mode(AMTunerModeType mode) override;
    HRESULT get_Mode(AMTunerModeType* mode) override;
    HRESULT GetAvailableModes(LONG* modes) override;
    HRESULT RegisterNotificationCallBack(IAMTunerNotification*, LONG) override { return E_NOTIMPL; }
    HRESULT UnRegisterNotificationCallBack(IAMTunerNotification*) override { return E_NOTIMPL; }

    // IAMTVTuner
    HRESULT get_AvailableTVFormats(LONG* standards) override;
    HRESULT get_TVFormat(LONG* standard) override;
    HRESULT AutoTune(LONG channel, LONG* foundSignal) override;
    HRESULT StoreAutoTune() override { return E_NOTIMPL; }
    HRESULT get_NumInputConnections(LONG* count) override;
    HRESULT put_InputType(LONG index, TunerInputType type) override;
    HRESULT get_InputType(LONG index, TunerInputType* type) override;
    HRESULT put_ConnectInput(LONG index) override;
    HRESULT get_ConnectInput(LONG* index) override;
    HRESULT get_VideoFrequency(LONG* frequency) override;
    HRESULT get_AudioFrequency(LONG* frequency) override;

    // The frequency record a channel tunes with; E_INVALIDARG for a channel outside the plan.
    HRESULT FrequencyRecord(LONG channel, LONG videoSubChannel, LONG audioSubChannel,
                            KSPROPERTY_TUNER_FREQUENCY_S* record);

  private:
    HRESULT ModeCaps(KSPROPERTY_TUNER_MODE_CAPS_S* caps);
    HRESULT Value(ULONG id, ULONG* value);
    bool CableInput();

    CKsProxy& owner_;
    std::mutex mutex_;
    LONG country_ = 1;
    LONG space_ = 0;
    LONG channel_ = 0;
    LONG videoSub_ = -1;
    LONG audioSub_ = -1;
    std::vector<TunerInputType> inputTypes_;  // by input index, cable when never set
};

// Tells the capture input a tuning step: along the connections of the tuner's video output, through the
// crossbar's current route, to the first driver input that is not a crossbar's. Dropped when no such pin is
// reached or it does not stream.
void SendTuningNotice(CKsProxy& tuner, const KS_TVTUNER_CHANGE_INFO& notice);

}  // namespace ksproxy
