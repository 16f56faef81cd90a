#pragma once
// The splitters over FFmpeg's demuxers, shared by the runtime's system splitters and the outside MPEG
// splitter: an input pin that pulls from an IAsyncReader, one output per stream (MPEG: "Video", "Audio",
// "AC3", "LPCM", for the streams present), packets delivered with their presentation times on the
// splitter's own thread, and seeking on every output pin.

#include <functional>
#include <optional>

#include "platform/dshow/base/unknown.h"

namespace dshow::filters {

// kMpegAny takes program streams of both generations on one input; kAsfFile is a source that loads an
// ASF file (IFileSourceFilter) and has only its compressed outputs.
enum class SplitterKind { kAvi, kMpeg1, kMpeg2, kMpegAny, kAsfFile };

// An upstream reader that follows a recording still being written: its total length stays beyond the data
// while the recording grows, its available count is what is written so far, and its reads wait for the
// writer. `duration` gives the recording's span now (100 ns units; 0 when unknown).
struct FollowedRecording {
    std::function<REFERENCE_TIME()> duration;
};
// Asked at each connection with the upstream output pin: whether that reader follows a recording.
using FollowProbe = std::function<std::optional<FollowedRecording>(IPin* upstream)>;

// With a probe, a splitter whose reader follows a recording reads on until the reader's data ends (when the
// recording has stopped), takes its duration from the recording, and plays to the end whatever stop
// position it was given.
CUnknown* NewAvSplitter(SplitterKind kind, REFCLSID clsid, LPCTSTR name, LPUNKNOWN outer, HRESULT* phr,
                        FollowProbe follow = {});

}  // namespace dshow::filters
