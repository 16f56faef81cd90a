#pragma once
// The calls of a media object with one input and one output stream that hold no state: the stream count,
// the stream flags, no offered input type, no latency and no lock of its own; and the media objects' errors.

#include "platform/dshow/dmo.h"

namespace outside {

inline constexpr HRESULT DMO_E_INVALIDSTREAMINDEX = Hresult(0x80040201);
inline constexpr HRESULT DMO_E_TYPE_NOT_SET = Hresult(0x80040203);
inline constexpr HRESULT DMO_E_NOTACCEPTING = Hresult(0x80040204);
inline constexpr HRESULT DMO_E_TYPE_NOT_ACCEPTED = Hresult(0x80040205);

class OneStreamMediaObject : public IMediaObject {
  public:
    HRESULT GetStreamCount(DWORD* inputs, DWORD* outputs) override {
        if (!inputs || !outputs) {
            return E_POINTER;
        }
        *inputs = *outputs = 1;
        return S_OK;
    }
    HRESULT GetInputStreamInfo(DWORD stream, DWORD* flags) override { return NoFlags(stream, flags); }
    HRESULT GetOutputStreamInfo(DWORD stream, DWORD* flags) override { return NoFlags(stream, flags); }
    HRESULT GetInputType(DWORD stream, DWORD, DMO_MEDIA_TYPE*) override {
        return stream == 0 ? DMO_E_NO_MORE_ITEMS : DMO_E_INVALIDSTREAMINDEX;
    }
    HRESULT GetInputMaxLatency(DWORD, REFERENCE_TIME* latency) override {
        if (!latency) {
            return E_POINTER;
        }
        *latency = 0;
        return S_OK;
    }
    HRESULT SetInputMaxLatency(DWORD, REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT Discontinuity(DWORD stream) override { return stream == 0 ? S_OK : DMO_E_INVALIDSTREAMINDEX; }
    HRESULT Lock(LONG) override { return S_OK; }

  protected:
    ~OneStreamMediaObject() = default;

  private:
    static HRESULT NoFlags(DWORD stream, DWORD* flags) {
        if (stream != 0) {
            return DMO_E_INVALIDSTREAMINDEX;
        }
        if (!flags) {
            return E_POINTER;
        }
        *flags = 0;
        return S_OK;
    }
};

}  // namespace outside
