// The MPEG splitter: the runtime's FFmpeg splitter over program streams of either generation ("Input";
// "Video", "Audio", "AC3", "LPCM" for the streams present), with seeking on every output.

#include "platform/dshow/filters/av_splitter.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/filters.h"

namespace outside {

CUnknown* CreateMpegSplitter(LPUNKNOWN outer, HRESULT* phr) {
    return dshow::filters::NewAvSplitter(dshow::filters::SplitterKind::kMpegAny, CLSID_McMpegSplitter,
                                         L"MainConcept MPEG Splitter", outer, phr);
}

}  // namespace outside
