#pragma once
// FFmpeg's demuxers over an IAsyncReader: a read context whose every read is clamped to the reader's
// length, and an opened demuxer that owns both.

#include <atomic>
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
    // The same over a reader that follows a recording: the streams are probed in what is written (the
    // reader's available count), and later reads wait for the writer through the reader until its data
    // ends; a set `stop` makes them give up.
    static std::unique_ptr<AvDemuxer> OpenFollowing(IAsyncReader* reader, const char* format,
                                                    const std::atomic<bool>* stop);
    ~AvDemuxer();
    AvDemuxer(const AvDemuxer&) = delete;
    AvDemuxer& operator=(const AvDemuxer&) = delete;

    AVFormatContext* Context() const { return format_; }

  private:
    explicit AvDemuxer(IAsyncReader* reader);
    static std::unique_ptr<AvDemuxer> OpenWith(std::unique_ptr<AvDemuxer> demuxer, const char* format);
    int ReadFollowing(unsigned char* buffer, int size);
    static int Read(void* opaque, unsigned char* buffer, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    IAsyncReader* reader_;  // one reference
    int64_t position_ = 0;
    bool following_ = false;
    bool probing_ = false;  // following, while the streams are probed
    const std::atomic<bool>* stop_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
};

}  // namespace dshow::filters
