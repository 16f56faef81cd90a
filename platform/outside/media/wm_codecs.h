#pragma once
// The Windows Media codecs the profile manager offers: their names, whether they take the variable-bit-rate
// settings, and their formats. The video codecs write the WMV2 bitstream and the audio codec WMA version 2
// (the tag WMA 9 keeps), which FFmpeg encodes and decodes.

#include <span>
#include <string>

#include "platform/outside/wm_format.h"

namespace outside::wm {

struct VideoFormat {
    LONG width;
    LONG height;
    DWORD framesPerSecond;
    DWORD bitRate;
};

struct AudioFormat {
    DWORD sampleRate;
    WORD channels;
    DWORD bitRate;
};

struct Codec {
    const wchar_t* name;
    DWORD code;  // the FOURCC of a video codec, the wave-format tag of an audio codec
    bool variableBitRate;
    std::span<const VideoFormat> videoFormats;
    std::span<const AudioFormat> audioFormats;
    DWORD FormatCount() const { return static_cast<DWORD>(videoFormats.size() + audioFormats.size()); }
};

inline constexpr DWORD kWmv2 = 0x32564D57;  // 'WMV2'
inline constexpr WORD kWmaV2 = 0x161;

// The codecs of a major type (video or audio); none for any other type.
std::span<const Codec> CodecsOf(REFGUID major);
const Codec* FindCodec(REFGUID major, DWORD index);

// A format's media type, one allocation as the runtime's records are laid out (the caller frees it with
// DeleteMediaType).
AM_MEDIA_TYPE* VideoMediaType(const Codec& codec, const VideoFormat& format);
AM_MEDIA_TYPE* AudioMediaType(const Codec& codec, const AudioFormat& format);
std::wstring FormatDescription(const VideoFormat& format);
std::wstring FormatDescription(const AudioFormat& format);

// Copies text out the runtime's way: without a buffer the length it needs (with the terminator), a
// buffer too small is refused with ASF_E_BUFFERTOOSMALL.
template <typename Length>
HRESULT CopyTextOut(const std::wstring& text, WCHAR* out, Length* length) {
    if (!length) {
        return E_POINTER;
    }
    const size_t needed = text.size() + 1;
    if (needed > static_cast<size_t>(static_cast<Length>(~Length{}))) {
        return E_UNEXPECTED;
    }
    if (out && *length < needed) {
        *length = static_cast<Length>(needed);
        return ASF_E_BUFFERTOOSMALL;
    }
    *length = static_cast<Length>(needed);
    if (out) {
        text.copy(out, text.size());
        out[text.size()] = L'\0';
    }
    return S_OK;
}

}  // namespace outside::wm
