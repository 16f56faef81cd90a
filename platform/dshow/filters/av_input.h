#pragma once
// FFmpeg's demuxers over an IAsyncReader: a read context whose every read is clamped to the reader's
// length, and an opened demuxer that owns both.

#include <memory>

#include "platform/dshow/dshow.h"

struct AVFormatContext;
struct AVIOContext;

namespace dshow::filters {

class AvDemuxer {
  public:
    // Opens the named demuxer ("avi", "mpeg"), or the one FFmpeg's probe finds for a null name, on the
    // reader's data and reads its stream information; null when the data is not of that format or is damaged.
    static std::unique_ptr<AvDemuxer> Open(IAsyncReader* reader, const char* format);
    ~AvDemuxer();
    AvDemuxer(const AvDemuxer&) = delete;
    AvDemuxer& operator=(const AvDemuxer&) = delete;

    AVFormatContext* Context() const { return format_; }

  private:
    explicit AvDemuxer(IAsyncReader* reader);
    static int Read(void* opaque, unsigned char* buffer, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    IAsyncReader* reader_;  // one reference
    int64_t position_ = 0;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

}  // namespace dshow::filters
