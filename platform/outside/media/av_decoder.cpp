/*
 * Runs libavcodec under a transform filter: StartStreaming allocates the context and opens the
 * decoder the derived filter picks in ConfigureCodec, Receive copies a sample into a packet, and
 * Decode sends it and passes the finished frames to DeliverFrame. One AVFrame is reused
 * throughout, so a derived filter may use it only during that call. EndOfStream drains the decoder
 * and EndFlush empties it. StopStreaming must also work on a half-built state, as StartStreaming
 * calls it both first and on failure.
 */
#include "platform/outside/media/av_decoder.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace outside {

AvDecoderFilter::AvDecoderFilter(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid, LPCWSTR inputName,
                                 LPCWSTR outputName)
    : CTransformFilter(name, outer, clsid), inputName_(inputName), outputName_(outputName) {}

AvDecoderFilter::~AvDecoderFilter() {
    StopStreaming();
}

HRESULT AvDecoderFilter::CreatePins() {
    HRESULT hr = S_OK;
    if (!m_pInput) {
        m_pInput = new (std::nothrow) CTransformInputPin(L"Decoder input pin", this, &hr, inputName_);
    }
    if (!m_pOutput) {
        m_pOutput = new (std::nothrow) CTransformOutputPin(L"Decoder output pin", this, &hr, outputName_);
    }
    return m_pInput && m_pOutput ? hr : E_OUTOFMEMORY;
}

HRESULT AvDecoderFilter::StartStreaming() {
    StopStreaming();
    codec_ = avcodec_alloc_context3(nullptr);
    frame_ = av_frame_alloc();
    if (!codec_ || !frame_) {
        StopStreaming();
        return E_OUTOFMEMORY;
    }
    // Sample times are in 100 ns units, so packet and frame times need no conversion.
    codec_->pkt_timebase = AVRational{1, 10'000'000};
    const AVCodec* decoder = nullptr;
    HRESULT hr = ConfigureCodec(InputPin()->MediaType(), codec_, &decoder);
    if (SUCCEEDED(hr) && (!decoder || avcodec_open2(codec_, decoder, nullptr) < 0)) {
        hr = VFW_E_UNSUPPORTED_STREAM;
    }
    if (FAILED(hr)) {
        StopStreaming();
    }
    return hr;
}

HRESULT AvDecoderFilter::StopStreaming() {
    avcodec_free_context(&codec_);
    av_frame_free(&frame_);
    ResetConversion();
    return S_OK;
}

HRESULT AvDecoderFilter::Decode(const AVPacket* packet) {
    if (!codec_) {
        return VFW_E_WRONG_STATE;
    }
    // A null packet starts the draining; if it is refused, frames may still be waiting, so only
    // real packets count as bad here.
    if (avcodec_send_packet(codec_, packet) < 0 && packet) {
        ++badPackets_;
        return S_OK;
    }
    for (;;) {
        const int got = avcodec_receive_frame(codec_, frame_);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
            return S_OK;
        }
        if (got < 0) {
            ++badPackets_;
            return S_OK;
        }
        const HRESULT hr = DeliverFrame(*frame_);
        av_frame_unref(frame_);
        if (hr != S_OK) {
            return hr;
        }
    }
}

HRESULT AvDecoderFilter::Receive(IMediaSample* sample) {
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&data)) || length <= 0) {
        return S_OK;
    }
    AVPacket* packet = av_packet_alloc();
    // libavcodec may read past the end of its input, so the data goes into a packet that
    // av_new_packet allocates with padding.
    if (!packet || av_new_packet(packet, length) < 0) {
        av_packet_free(&packet);
        return E_OUTOFMEMORY;
    }
    std::memcpy(packet->data, data, static_cast<size_t>(length));
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    packet->pts = SUCCEEDED(sample->GetTime(&start, &stop)) ? start : AV_NOPTS_VALUE;
    const HRESULT hr = Decode(packet);
    av_packet_free(&packet);
    return hr;
}

HRESULT AvDecoderFilter::EndOfStream() {
    if (codec_) {
        Decode(nullptr);  // the frames still held for reordering (the input pin holds the receive lock)
    }
    return CTransformFilter::EndOfStream();
}

HRESULT AvDecoderFilter::EndFlush() {
    {
        // Keeps the flush from running while a sample is being decoded. The decoder takes packets
        // again afterwards, even after a drain at the end of the stream.
        CAutoLock lock(&m_csReceive);
        if (codec_) {
            avcodec_flush_buffers(codec_);
        }
    }
    return CTransformFilter::EndFlush();
}

}  // namespace outside
