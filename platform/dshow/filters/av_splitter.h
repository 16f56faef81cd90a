#pragma once
// The splitters over FFmpeg's demuxers, shared by the runtime's system splitters and the outside MPEG
// splitter: an input pin that pulls from an IAsyncReader, one output per stream (MPEG: "Video", "Audio",
// "AC3", "LPCM", for the streams present), packets delivered with their presentation times on the
// splitter's own thread, and seeking on every output pin.

#include "platform/dshow/base/unknown.h"

namespace dshow::filters {

// kMpegAny takes program streams of both generations on one input; kAsfFile is a source that loads an
// ASF file (IFileSourceFilter) and has only its compressed outputs.
enum class SplitterKind { kAvi, kMpeg1, kMpeg2, kMpegAny, kAsfFile };

CUnknown* NewAvSplitter(SplitterKind kind, REFCLSID clsid, LPCTSTR name, LPUNKNOWN outer, HRESULT* phr);

}  // namespace dshow::filters
