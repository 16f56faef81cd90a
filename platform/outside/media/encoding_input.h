#pragma once
// What the inputs of the filters that encode or multiplex share: a pin that hands each sample and the end of
// its stream to its filter, and the raw picture and sound types the encoders take.

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/dshow/base/base_pin.h"

namespace outside {

// An input pin whose filter takes its samples. `Owner` has `HRESULT Receive(Pin*, IMediaSample*)` and
// `void EndOfStream(Pin*)`; `Pin` is the pin class itself.
template <class Owner, class Pin>
class OwnedInput : public CBaseInputPin {
  public:
    HRESULT Receive(IMediaSample* sample) override {
        const HRESULT hr = CBaseInputPin::Receive(sample);
        return hr == S_OK ? owner_->Receive(static_cast<Pin*>(this), sample) : hr;
    }

    HRESULT EndOfStream() override {
        const HRESULT hr = CheckStreaming();
        if (hr != S_OK) {
            return hr;
        }
        owner_->EndOfStream(static_cast<Pin*>(this));
        return S_OK;
    }

    bool Video() const { return video_; }

  protected:
    OwnedInput(LPCWSTR objectName, Owner* owner, CCritSec* lock, LPCWSTR name, bool video)
        : CBaseInputPin(objectName, owner, lock, nullptr, name), owner_(owner), video_(video) {}

  private:
    Owner* owner_;
    bool video_;
};

// The raw picture formats the encoders convert from; AV_PIX_FMT_NONE for any other subtype.
AVPixelFormat PixelsOf(const GUID& subtype);

// Raw video in one of those formats, with a picture header whose sides are within `largestSide`.
bool IsRawVideoWithin(const CMediaType& mt, LONG largestSide);

// 16-bit PCM in one or two channels at 8 to 96 kHz.
bool IsPcm16Sound(const CMediaType& mt);

}  // namespace outside
