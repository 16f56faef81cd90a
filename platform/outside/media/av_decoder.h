#pragma once
// The decoder filters' common part over libavcodec: a transform filter with its own pin names whose every
// input sample is one packet; the frames it gives are handed to the derived filter, which converts and
// delivers them. Time stamps travel as the packets' presentation times. A packet the decoder refuses is
// dropped and counted; the stream goes on.

#include <atomic>

#include "platform/dshow/base/transform.h"
#include "platform/outside/interfaces.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace outside {

class AvDecoderFilter : public CTransformFilter, public IQnDecoderStatistics {
  public:
    AvDecoderFilter(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid, LPCWSTR inputName, LPCWSTR outputName);
    ~AvDecoderFilter() override;

    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IQnDecoderStatistics) {
            return GetInterface(static_cast<IQnDecoderStatistics*>(this), object);
        }
        return CTransformFilter::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT GetBadPackets(LONG* packets) override {
        if (!packets) {
            return E_POINTER;
        }
        *packets = badPackets_;
        return S_OK;
    }

  protected:
    HRESULT CreatePins() override;
    // The decoder's codec and parameters for the connected input type; the context is allocated for it.
    virtual HRESULT ConfigureCodec(const CMediaType& input, AVCodecContext* codec,
                                   const AVCodec** decoder) = 0;
    // Converts one decoded frame into a delivery buffer and delivers it.
    virtual HRESULT DeliverFrame(const AVFrame& frame) = 0;
    virtual void ResetConversion() {}

  private:
    HRESULT Decode(const AVPacket* packet);

    LPCWSTR inputName_;
    LPCWSTR outputName_;
    AVCodecContext* codec_ = nullptr;  // while streaming
    AVFrame* frame_ = nullptr;
    std::atomic<long> badPackets_{0};
};

}  // namespace outside
