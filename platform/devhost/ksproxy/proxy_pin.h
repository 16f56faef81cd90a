#pragma once
// A pin of the proxy: the driver's pin as the graph sees it, with its name, category, media types from its
// data ranges and IKsPropertySet (the pin set's category and medium answered from what the driver said).

#include <mutex>
#include <optional>

#include "platform/devhost/ksproxy/input_stream.h"
#include "platform/devhost/ksproxy/ks_object.h"
#include "platform/devhost/ksproxy/output_stream.h"
#include "platform/devhost/ksproxy/pin_info.h"
#include "platform/devhost/ksproxy/rgb_convert.h"
#include "platform/dshow/base/base_pin.h"

namespace ksproxy {

class CKsProxy;

// What both directions share. A pin with data ranges that is no bridge carries data: it gets a pin of the
// driver while it is connected, and the filter's state changes step that pin.
class ProxyPinCore {
  public:
    ProxyPinCore(CKsProxy& filter, PinInfo info) : filter_(filter), info_(std::move(info)) {}
    ~ProxyPinCore();

    const PinInfo& Info() const { return info_; }
    CKsProxy& Filter() const { return filter_; }
    bool CarriesData() const { return !info_.ranges.empty() && !info_.IsBridge(); }
    HRESULT CheckType(const CMediaType* mt) const;
    HRESULT TypeAt(int position, CMediaType* mt) const;
    // Two non-standard mediums connect only when equal; the standard medium (or none) matches anything.
    HRESULT CheckPeerMedium(IPin* peer) const;
    // Creates the driver's pin for the connection's type (an RGB offer: its YUV range's type, converted
    // frame by frame); closes it again.
    HRESULT OpenKsPin(const CMediaType& type);
    void CloseKsPin();
    // Steps the driver's pin state by state to `target`; the first failure stops it.
    HRESULT StepTo(KSSTATE target);
    // The driver's pin object while one exists.
    std::optional<KsObject> KsPin() const;
    // The largest frame the driver's pin hands over (its allocator framing), 0 when it names none.
    ULONG FrameSize() const;

    // The stream configuration's view of the ranges: video (VIDEO_STREAM_CONFIG_CAPS) or audio
    // (AUDIO_STREAM_CONFIG_CAPS) ranges only.
    bool HasStreamConfig() const;
    HRESULT CapabilityCount(int* count, int* size) const;
    HRESULT Capability(int index, AM_MEDIA_TYPE** mt, BYTE* caps) const;
    // The RGB types offered beside each YUY2 or UYVY video range, at that range's size.
    std::vector<CMediaType> RgbOffers() const;
    // What the connection converts each frame from and to, while it takes an RGB offer.
    struct Conversion {
        RgbFormat format;
        bool uyvy;
        int width;
        int height;
        RowOrder order;
    };
    std::optional<Conversion> Converting() const;
    // The driver's YUV type at the size of an RGB type, when a YUV range takes that size.
    std::optional<CMediaType> YuvFor(const AM_MEDIA_TYPE& rgb) const;

    // The format the next connection takes, chosen with SetFormat.
    void Choose(const CMediaType& type);
    std::optional<CMediaType> Chosen() const;

    HRESULT Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD dataLength,
                DWORD* returned);
    HRESULT Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD dataLength);
    HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support);

  private:
    CKsProxy& filter_;
    PinInfo info_;
    mutable std::mutex mutex_;
    std::optional<KsObject> ksPin_;
    KSSTATE state_ = KSSTATE_STOP;
    std::optional<CMediaType> chosen_;
    std::optional<Conversion> conversion_;

    bool CheckRanges(const AM_MEDIA_TYPE& type) const;
    // The driver's types of the YUV video ranges (each range's intersection, else the range itself).
    std::vector<CMediaType> YuvTypes() const;
};

template <class Base>
class CKsProxyPin : public Base, public IKsPropertySet {
  public:
    CKsProxyPin(CKsProxy& filter, CBaseFilter* base, CCritSec* lock, PinInfo info, HRESULT* phr)
        : Base(L"KS proxy pin", base, lock, phr, info.name.c_str()), core_(filter, std::move(info)) {}

    using Base::GetOwner;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IKsPropertySet) {
            return GetInterface(static_cast<IKsPropertySet*>(this), object);
        }
        return Base::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT CheckMediaType(const CMediaType* mt) override { return core_.CheckType(mt); }
    using Base::GetMediaType;
    HRESULT GetMediaType(int position, CMediaType* mt) override { return core_.TypeAt(position, mt); }

    HRESULT CheckConnect(IPin* peer) override {
        if (const HRESULT hr = Base::CheckConnect(peer); FAILED(hr)) {
            return hr;
        }
        return core_.CheckPeerMedium(peer);
    }
    HRESULT CompleteConnect(IPin* peer) override {
        if (!core_.CarriesData()) {
            return CBasePin::CompleteConnect(peer);  // a connection of mediums only: no transport
        }
        if (const HRESULT hr = core_.OpenKsPin(this->CurrentMediaType()); FAILED(hr)) {
            return hr;
        }
        return Base::CompleteConnect(peer);
    }
    HRESULT BreakConnect() override {
        core_.CloseKsPin();
        return Base::BreakConnect();
    }
    HRESULT Active() override { return core_.CarriesData() ? Base::Active() : S_OK; }
    HRESULT Inactive() override { return core_.CarriesData() ? Base::Inactive() : S_OK; }

    HRESULT Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data,
                DWORD dataLength) override {
        return core_.Set(set, id, instance, instanceLength, data, dataLength);
    }
    HRESULT Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD dataLength,
                DWORD* returned) override {
        return core_.Get(set, id, instance, instanceLength, data, dataLength, returned);
    }
    HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
        return core_.QuerySupported(set, id, support);
    }

    const PinInfo& Info() const { return core_.Info(); }
    ProxyPinCore& Core() { return core_; }

  protected:
    ProxyPinCore core_;
};

// Outputs with video or audio ranges also offer IAMStreamConfig: caps from the ranges; SetFormat
// unconnected chooses the next connection's format, connected and stopped reconnects with it, and answers
// VFW_E_NOT_STOPPED while the filter runs or pauses.
//
// While paused or running, the driver's frames come through the door's shared slots: each becomes a sample
// of the bytes the driver used (never more than the slot or the downstream buffer holds), timed from the
// graph's start when the frame's time is valid, marked discontinuous after a gap in the frame numbers, and
// followed by the end of the stream when the frame ends it.
class CKsProxyOutputPin final : public CKsProxyPin<CBaseOutputPin>,
                                public IAMStreamConfig,
                                private FrameSink {
  public:
    using CKsProxyPin::CKsProxyPin;
    ~CKsProxyOutputPin() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT BreakConnect() override;

    HRESULT SetFormat(AM_MEDIA_TYPE* mt) override;
    HRESULT GetFormat(AM_MEDIA_TYPE** mt) override;
    HRESULT GetNumberOfCapabilities(int* count, int* size) override;
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override;

  private:
    void Frame(std::span<const std::uint8_t> data, const devhost::wire::StreamHeaderImage& header,
               std::span<const std::uint8_t> extended) override;
    // Marks the sample discontinuous at a stream's first frame, a gap in the frame numbers or the driver's
    // own mark.
    bool Discontinuous(const devhost::wire::StreamHeaderImage& header,
                       std::span<const std::uint8_t> extended);
    // The frame's own flags (its field; a tuning notice with a VBI frame) as the sample's type-specific
    // flags.
    static void MarkFrameFlags(IMediaSample* sample, std::span<const std::uint8_t> extended);

    std::unique_ptr<OutputStream> stream_;  // the driver pin's slots, once it streamed
    bool first_ = true;                     // pump thread only, from a start on
    std::optional<LONGLONG> lastPicture_;
};

// While paused or running, each sample is copied into free slots of the driver's pin (a writer waits while
// every slot is in the driver); its times go along from the graph's start, and its discontinuity. The end
// of the stream is an empty frame that says so; a flush resets the driver's pin and refuses samples until
// it ends.
class CKsProxyInputPin final : public CKsProxyPin<CBaseInputPin> {
  public:
    using CKsProxyPin::CKsProxyPin;
    ~CKsProxyInputPin() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT BreakConnect() override;
    // Refuses samples from now on and frees a writer waiting for a slot; called before the driver's pin
    // stops, so that no sample is sent to a stopping pin.
    void Halt();
    // A tuning notice, as long as its record, while the pin streams; dropped otherwise.
    void Notice(const KS_TVTUNER_CHANGE_INFO& notice);

    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveCanBlock() override { return S_OK; }
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

  private:
    HRESULT Reset(ULONG phase);

    std::unique_ptr<InputStream> stream_;  // the driver pin's slots, once it streamed
};

// The door's frames, or null when the door carries none.
devhost::StreamDoor* StreamDoorOf(const KsObject& pin);

// Attaches the pin's stream once, through `attach(door, pin handle, &status)`; kept across pauses.
template <class Stream, class Attach>
HRESULT AttachStreamOnce(const ProxyPinCore& core, std::unique_ptr<Stream>& stream, Attach attach) {
    if (stream) {
        return S_OK;
    }
    const auto pin = core.KsPin();
    if (!pin) {
        return VFW_E_NOT_CONNECTED;
    }
    devhost::StreamDoor* door = StreamDoorOf(*pin);
    if (!door) {
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    }
    NTSTATUS s = STATUS_SUCCESS;
    stream = attach(*door, pin->handle(), &s);
    return stream ? S_OK : HResultOf(s);
}

}  // namespace ksproxy
