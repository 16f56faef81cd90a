#pragma once
// The video and audio streams of a Windows Media profile, made from plain numbers: a codec format chosen
// with its variable-bit-rate settings, a stream with its bit rate, buffer window, media type and quality,
// tagged with a language. Each function either hands out what it made or, on failure, releases everything
// it made and leaves the out value untouched. The streams are not added to the profile: the caller numbers,
// names and adds them.

#include <memory>

#include "platform/com/runtime.h"
#include "platform/outside/wm_format.h"

namespace nuvra {

// A media type in one task-memory allocation: the record, then its format block right behind it.
struct WmMediaTypeFree {
    void operator()(WM_MEDIA_TYPE* type) const { CoTaskMemFree(type); }
};
using WmMediaTypePtr = std::unique_ptr<WM_MEDIA_TYPE, WmMediaTypeFree>;

// The language of every stream of the software capture's profile (US English).
inline constexpr LANGID kWmStreamLanguage = 1033;

struct WmVideoStreamSpec {
    DWORD codecIndex = 0;
    DWORD bitRate = 0;         // bit/s
    DWORD bufferWindowMs = 0;  // ms
    LONG width = 0;
    LONG height = 0;
    DWORD framesPerSecond = 0;
    DWORD quality = 0;          // 0..100
    DWORD keyFrameSeconds = 0;  // maximum key-frame spacing
    bool vbr = false;
    int vbrMode = 0;  // 0..3
    DWORD vbrQuality = 0;
    DWORD peakBitRate = 0;
    DWORD peakBuffer = 0;  // ms; 0 leaves the codec's own
    LANGID language = kWmStreamLanguage;
};

struct WmAudioStreamSpec {
    DWORD bufferWindowMs = 0;
    DWORD codecIndex = 0;
    DWORD formatIndex = 0;
    bool vbr = false;
    DWORD passes = 0;
    LANGID language = kWmStreamLanguage;
};

// The encoding passes of a VBR mode (0..3).
DWORD PassesOfVbrMode(int mode);

// E_POINTER without `out`, E_INVALIDARG without a profile or with no frame rate, E_FAIL for a VBR mode
// outside 0..3. Without codec information a profile manager's is used for the call.
HRESULT CreateVideoStream(IWMStreamConfig** out, IWMCodecInfo3* codecInfo, IWMProfile* profile,
                          const WmVideoStreamSpec& spec);
HRESULT CreateAudioStream(IWMStreamConfig** out, IWMCodecInfo3* codecInfo, IWMProfile* profile,
                          const WmAudioStreamSpec& spec);
// Applies the VBR settings to the codec, then hands out the format's media type (and, when asked, the
// format's own stream configuration).
HRESULT GetCodecFormat(IWMCodecInfo3* codecInfo, WmMediaTypePtr* type, REFGUID major, DWORD codec,
                       DWORD format, bool vbr, DWORD passes, IWMStreamConfig** formatConfig);
// A codec that does not know "_VBRENABLED" is fine while VBR is off.
HRESULT SetCodecVbr(IWMCodecInfo3* codecInfo, REFGUID major, DWORD codec, bool vbr, DWORD passes);
// The stream's language as the RFC 1766 tag of `language`.
HRESULT SetStreamLanguage(IWMStreamConfig* stream, LANGID language);
// E_POINTER without `copy`, E_NOTIMPL without a source, E_OUTOFMEMORY.
HRESULT CopyWmMediaType(WmMediaTypePtr* copy, const WM_MEDIA_TYPE* source);

}  // namespace nuvra
