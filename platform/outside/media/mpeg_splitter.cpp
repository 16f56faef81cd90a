// The MPEG splitter: the runtime's FFmpeg splitter over program streams of either generation ("Input";
// "Video", "Audio", "AC3", "LPCM" for the streams present), with seeking on every output. The ASF reader:
// the same splitter as a source of an ASF file, with its compressed "Raw Video n" and "Raw Audio n".

#include "platform/dshow/filters/av_splitter.h"
#include "platform/dshow/filters/system_filters.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/filters.h"

namespace outside {

CUnknown* CreateMpegSplitter(LPUNKNOWN outer, HRESULT* phr) {
    return dshow::filters::NewAvSplitter(dshow::filters::SplitterKind::kMpegAny, CLSID_McMpegSplitter,
                                         L"MainConcept MPEG Splitter", outer, phr);
}

CUnknown* CreateAsfReader(LPUNKNOWN outer, HRESULT* phr) {
    return dshow::filters::NewAvSplitter(dshow::filters::SplitterKind::kAsfFile, CLSID_WMAsfReader,
                                         L"WM ASF Reader", outer, phr);
}

}  // namespace outside
