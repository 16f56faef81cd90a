// The thin Overlay Mixer: inputs "Input0", "Input1", ... (a new free one whenever the last connects) with
// their mixer settings stored, and "Output", which passes on the pictures of "Input0".

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/filters/pixel_convert.h"
#include "platform/dshow/filters/system_filters.h"

namespace dshow::filters {
namespace {

// Passes the samples of the first input straight to the output and keeps mixer settings for each
// input that are stored and read back but do not alter the picture. The output takes its media
// type from the first input, so that input must be connected before the output can be. Samples,
// end of stream and flushes travel on the caller's thread from MixerInput to MixerOutput, while
// the other inputs accept samples and drop them. The mixer starts with one input and adds another
// when the last one connects, so the list only grows.
class OverlayMixer;

struct MixerSettings {
    // Positions run from 0 to 10000, the range SetRelativePosition accepts, so the defaults cover
    // the whole area.
    DWORD left = 0, top = 0, right = 10000, bottom = 10000;
    DWORD z = 0;
    COLORKEY key{};
    DWORD blend = 255;
    AM_ASPECT_RATIO_MODE aspect = AM_ARMODE_STRETCHED;
    BOOL transparent = FALSE;
    // The flags name brightness and gamma, the two controls that SetOverlaySurfaceColorControls
    // can change. It leaves the flags and the other values alone, so a read returns those as they
    // are set here.
    DDCOLORCONTROL colour{
        sizeof(DDCOLORCONTROL), DDCOLOR_BRIGHTNESS | DDCOLOR_GAMMA, 750, 10000, 0, 10000, 5, 1, 1, 0};
};

// An input whose index decides its role: index 0 feeds the output, the others only hold a
// connection and settings. The settings have a lock of their own, so reading or changing them does
// not wait for the filter lock.
class MixerInput final : public CBaseInputPin, public IMixerPinConfig2 {
  public:
    MixerInput(OverlayMixer* mixer, CCritSec* lock, int index);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IMixerPinConfig || iid == IID_IMixerPinConfig2) {
            return GetInterface(static_cast<IMixerPinConfig2*>(this), object);
        }
        return CBaseInputPin::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        // Only the major type is compared, so the subtype and the format block do not matter for
        // the connection.
        return mt->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    HRESULT SetRelativePosition(DWORD left, DWORD top, DWORD right, DWORD bottom) override {
        // Edges may coincide, which gives an empty area: left 5000 with right 5000 passes, left
        // 5001 with right 5000 is refused. A refused call leaves the stored position as it was.
        if (left > right || top > bottom || right > 10000 || bottom > 10000) {
            return E_INVALIDARG;
        }
        // The four edges change under one lock, so GetRelativePosition cannot return a mix of an
        // old and a new rectangle.
        CAutoLock lock(&settingsLock_);
        s_.left = left;
        s_.top = top;
        s_.right = right;
        s_.bottom = bottom;
        return S_OK;
    }
    HRESULT GetRelativePosition(DWORD* left, DWORD* top, DWORD* right, DWORD* bottom) override {
        if (!left || !top || !right || !bottom) {
            return E_POINTER;
        }
        CAutoLock lock(&settingsLock_);
        *left = s_.left;
        *top = s_.top;
        *right = s_.right;
        *bottom = s_.bottom;
        return S_OK;
    }
    HRESULT SetZOrder(DWORD z) override { return Store(&s_.z, z); }
    HRESULT GetZOrder(DWORD* z) override { return Load(s_.z, z); }
    HRESULT SetColorKey(COLORKEY* key) override {
        if (!key) {
            return E_POINTER;
        }
        return Store(&s_.key, *key);
    }
    HRESULT GetColorKey(COLORKEY* key, DWORD* color) override {
        // Either pointer may be null and the other is still filled; the call fails only when both
        // are. color receives just the low value of the key.
        CAutoLock lock(&settingsLock_);
        if (key) {
            *key = s_.key;
        }
        if (color) {
            *color = s_.key.LowColorValue;
        }
        return key || color ? S_OK : E_POINTER;
    }
    HRESULT SetBlendingParameter(DWORD value) override {
        return value > 255 ? E_INVALIDARG : Store(&s_.blend, value);
    }
    HRESULT GetBlendingParameter(DWORD* value) override { return Load(s_.blend, value); }
    HRESULT SetAspectRatioMode(AM_ASPECT_RATIO_MODE mode) override {
        return mode > AM_ARMODE_STRETCHED_AS_PRIMARY ? E_INVALIDARG : Store(&s_.aspect, mode);
    }
    HRESULT GetAspectRatioMode(AM_ASPECT_RATIO_MODE* mode) override { return Load(s_.aspect, mode); }
    HRESULT SetStreamTransparent(BOOL transparent) override { return Store(&s_.transparent, transparent); }
    HRESULT GetStreamTransparent(BOOL* transparent) override { return Load(s_.transparent, transparent); }
    // Only the controls the flags name change.
    HRESULT SetOverlaySurfaceColorControls(DDCOLORCONTROL* controls) override {
        if (!controls) {
            return E_POINTER;
        }
        if (controls->dwSize != sizeof(DDCOLORCONTROL)) {
            return E_INVALIDARG;
        }
        CAutoLock lock(&settingsLock_);
        if (controls->dwFlags & DDCOLOR_BRIGHTNESS) {
            s_.colour.lBrightness = controls->lBrightness;
        }
        if (controls->dwFlags & DDCOLOR_GAMMA) {
            s_.colour.lGamma = controls->lGamma;
        }
        return S_OK;
    }
    HRESULT GetOverlaySurfaceColorControls(DDCOLORCONTROL* controls) override {
        if (!controls) {
            return E_POINTER;
        }
        // The caller has to fill in dwSize even for a read, because the whole structure is
        // overwritten below and its size must match.
        if (controls->dwSize != sizeof(DDCOLORCONTROL)) {
            return E_INVALIDARG;
        }
        CAutoLock lock(&settingsLock_);
        *controls = s_.colour;
        return S_OK;
    }

  private:
    // Does no range check of its own, so setters with a limited range test the value before they
    // call it.
    template <typename T>
    HRESULT Store(T* field, T value) {
        CAutoLock lock(&settingsLock_);
        *field = value;
        return S_OK;
    }
    // The field comes by reference so that it is read only once the lock is held; passed by value,
    // it would be read before the call.
    template <typename T>
    HRESULT Load(const T& field, T* out) {
        if (!out) {
            return E_POINTER;
        }
        CAutoLock lock(&settingsLock_);
        *out = field;
        return S_OK;
    }

    // A plain pointer is enough, since the mixer owns its pins and a counted reference back to it
    // would form a cycle.
    OverlayMixer* mixer_;
    int index_;
    CCritSec settingsLock_;
    MixerSettings s_;
};

class MixerOutput final : public CBaseOutputPin {
  public:
    MixerOutput(OverlayMixer* mixer, CCritSec* lock);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    // Raises counts and sizes of zero to 1 before asking the allocator. The pictures themselves do
    // not use these buffers, because MixerInput::Receive delivers the sample it was given.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES wanted = *request;
        wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 1);
        wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, 1);
        wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(&wanted, &actual);
    }

  private:
    OverlayMixer* mixer_;
};

class OverlayMixer final : public CBaseFilter {
  public:
    OverlayMixer(LPUNKNOWN outer, HRESULT* phr)
        : CBaseFilter(L"Overlay Mixer", outer, &lock_, CLSID_OverlayMixer, phr), output_(this, &lock_) {
        // Input0 exists from construction on and is not removed later, which First relies on.
        inputs_.push_back(std::make_unique<MixerInput>(this, &lock_, 0));
    }
    int GetPinCount() override {
        CAutoLock lock(&lock_);
        return static_cast<int>(inputs_.size()) + 1;
    }
    CBasePin* GetPin(int n) override {
        CAutoLock lock(&lock_);
        const int inputs = static_cast<int>(inputs_.size());
        if (n >= 0 && n < inputs) {
            return inputs_[n].get();
        }
        // The output is numbered after the inputs, so its number moves: it is pin 1 with one input
        // and pin 2 with two.
        return n == inputs ? &output_ : nullptr;
    }
    MixerInput* First() { return inputs_[0].get(); }
    MixerOutput& Output() { return output_; }
    void InputConnected(int index) {
        CAutoLock lock(&lock_);
        // When Input0 connects as the only input, Input1 is added. If Input0 later reconnects, its
        // index 0 is no longer the last, 1, and no further input appears. The pin version is
        // raised so that enumerators notice the new pin.
        if (index == static_cast<int>(inputs_.size()) - 1) {
            inputs_.push_back(std::make_unique<MixerInput>(this, &lock_, index + 1));
            IncrementPinVersion();
        }
    }

  private:
    CCritSec lock_;
    std::vector<std::unique_ptr<MixerInput>> inputs_;
    MixerOutput output_;
};

MixerInput::MixerInput(OverlayMixer* mixer, CCritSec* lock, int index)
    : CBaseInputPin(L"Mixer input", mixer, lock, nullptr, (L"Input" + std::to_wstring(index)).c_str()),
      mixer_(mixer),
      index_(index) {}

HRESULT MixerInput::CompleteConnect(IPin* receivePin) {
    const HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
    // Only a connection that the base class completed adds an input; a failed attempt leaves the
    // list alone.
    if (SUCCEEDED(hr)) {
        mixer_->InputConnected(index_);
    }
    return hr;
}

HRESULT MixerInput::Receive(IMediaSample* sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // Inputs other than the first stop here with the base class's result, so their senders see
    // success although the picture goes nowhere. The same holds for Input0 while the output is
    // unconnected.
    if (hr != S_OK || index_ != 0 || !mixer_->Output().IsConnected()) {
        return hr;
    }
    // The sample itself goes on, not a copy, and the result from downstream returns to the sender,
    // so a refusal reaches it.
    return mixer_->Output().Deliver(sample);
}

HRESULT MixerInput::EndOfStream() {
    // The output ends with Input0 alone; an end on another input is answered with S_OK and goes no
    // further.
    if (index_ == 0 && mixer_->Output().IsConnected()) {
        return mixer_->Output().DeliverEndOfStream();
    }
    return S_OK;
}

HRESULT MixerInput::BeginFlush() {
    // The base class goes first, so this input already refuses new samples when the flush moves on
    // downstream.
    CBaseInputPin::BeginFlush();
    if (index_ == 0 && mixer_->Output().IsConnected()) {
        mixer_->Output().DeliverBeginFlush();
    }
    return S_OK;
}

HRESULT MixerInput::EndFlush() {
    if (index_ == 0 && mixer_->Output().IsConnected()) {
        mixer_->Output().DeliverEndFlush();
    }
    // Called last, so samples are let in again only after downstream has left the flush.
    return CBaseInputPin::EndFlush();
}

MixerOutput::MixerOutput(OverlayMixer* mixer, CCritSec* lock)
    : CBaseOutputPin(L"Mixer output", mixer, lock, nullptr, L"Output"), mixer_(mixer) {}

HRESULT MixerOutput::CheckMediaType(const CMediaType* mt) {
    if (!mixer_->First()->IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    // The samples pass through unconverted, so the output can promise nothing but the exact type
    // Input0 is connected with.
    return *mt == mixer_->First()->CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT MixerOutput::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) {
        return E_INVALIDARG;
    }
    // Tested before the end of the list, so a caller at position 1 also learns that Input0 is
    // missing instead of seeing an empty list.
    if (!mixer_->First()->IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    if (position > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    *mt = mixer_->First()->CurrentMediaType();
    return S_OK;
}

}  // namespace

CUnknown* CreateOverlayMixer(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) OverlayMixer(outer, phr);
}

}  // namespace dshow::filters
