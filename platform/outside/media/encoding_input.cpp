/*
 * Decides which raw picture and sound types the encoders accept, with PixelsOf as the single list
 * of picture formats that the video test also consults.
 */
#include "platform/outside/media/encoding_input.h"

#include <cstdlib>

#include "platform/dshow/base/media_type.h"

namespace outside {

AVPixelFormat PixelsOf(const GUID& subtype) {
    if (subtype == MEDIASUBTYPE_YUY2) {
        return AV_PIX_FMT_YUYV422;
    }
    if (subtype == MEDIASUBTYPE_UYVY) {
        return AV_PIX_FMT_UYVY422;
    }
    // DirectShow stores RGB pixels blue first, hence the BGR names; the fourth byte of RGB32 is
    // ignored.
    if (subtype == MEDIASUBTYPE_RGB24) {
        return AV_PIX_FMT_BGR24;
    }
    if (subtype == MEDIASUBTYPE_RGB32) {
        return AV_PIX_FMT_BGR0;
    }
    return AV_PIX_FMT_NONE;
}

bool IsRawVideoWithin(const CMediaType& mt, LONG largestSide) {
    if (mt.majortype != MEDIATYPE_Video || PixelsOf(mt.subtype) == AV_PIX_FMT_NONE || !dshow::VideoInfo(mt)) {
        return false;
    }
    const BITMAPINFOHEADER* bitmap = dshow::BitmapHeader(mt);
    // Height may be negative for a top-down picture, so its magnitude is compared.
    return bitmap->biWidth > 0 && bitmap->biWidth <= largestSide && bitmap->biHeight != 0 &&
           std::abs(bitmap->biHeight) <= largestSide;
}

// The block size must agree with the channels: 2 bytes for mono, 4 for stereo.
bool IsPcm16Sound(const CMediaType& mt) {
    const WAVEFORMATEX* wave = dshow::WaveFormat(mt);
    return mt.majortype == MEDIATYPE_Audio && mt.subtype == MEDIASUBTYPE_PCM && wave &&
           wave->wFormatTag == WAVE_FORMAT_PCM && wave->wBitsPerSample == 16 &&
           (wave->nChannels == 1 || wave->nChannels == 2) && wave->nSamplesPerSec >= 8000 &&
           wave->nSamplesPerSec <= 96000 && wave->nBlockAlign == wave->nChannels * 2;
}

}  // namespace outside
