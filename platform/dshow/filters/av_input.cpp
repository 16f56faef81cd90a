/*
 * Lets FFmpeg read a container through an IAsyncReader by giving it an I/O context whose callbacks
 * are Read and Seek. Open and OpenFollowing create the object and OpenWith builds the context,
 * opens the format and probes the streams, returning null if a step fails. position_ is the one
 * read position that both callbacks share, so an instance serves one thread at a time.
 */
#include "platform/dshow/filters/av_input.h"

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace dshow::filters {
namespace {

constexpr int kIoBuffer = 32 * 1024;

}  // namespace

AvDemuxer::AvDemuxer(IAsyncReader* reader) : reader_(reader) {
    reader_->AddRef();
}

AvDemuxer::~AvDemuxer() {
    // The format goes first because closing it may still touch the I/O context. With custom I/O
    // FFmpeg leaves that context to its owner, and the buffer is freed through it because FFmpeg
    // may have replaced the one allocated in OpenWith.
    if (format_) {
        avformat_close_input(&format_);
    }
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    reader_->Release();
}

int AvDemuxer::Read(void* opaque, unsigned char* buffer, int size) {
    auto* self = static_cast<AvDemuxer*>(opaque);
    if (self->following_) {
        return self->ReadFollowing(buffer, size);
    }
    LONGLONG total = 0;
    LONGLONG available = 0;
    if (FAILED(self->reader_->Length(&total, &available)) || self->position_ >= total || size <= 0) {
        return AVERROR_EOF;
    }
    // Cut to what is left, since SyncRead answers S_FALSE to a read that crosses the end and that
    // would become an I/O error here. With 100 bytes left, a request for 32768 reads 100.
    const LONG length = static_cast<LONG>(std::min<LONGLONG>(size, total - self->position_));
    if (self->reader_->SyncRead(self->position_, length, buffer) != S_OK) {
        return AVERROR(EIO);
    }
    self->position_ += length;
    return length;
}

int AvDemuxer::ReadFollowing(unsigned char* buffer, int size) {
    for (;;) {
        if (stop_ && stop_->load()) {
            return AVERROR_EXIT;
        }
        LONGLONG total = 0;
        LONGLONG available = 0;
        if (FAILED(reader_->Length(&total, &available))) {
            return AVERROR(EIO);
        }
        // Probing ends at what is already written so that opening does not wait for the writer;
        // later reads go on up to the total.
        const LONGLONG end = probing_ ? available : total;
        if (position_ >= end || size <= 0) {
            return AVERROR_EOF;
        }
        const LONG length = static_cast<LONG>(std::min<LONGLONG>(size, end - position_));
        const HRESULT hr = reader_->SyncRead(position_, length, buffer);
        if (hr == S_OK) {
            position_ += length;
            return length;
        }
        if (FAILED(hr)) {
            return AVERROR(EIO);
        }
        // Short: the writer has not written it yet, or the recording ended inside it. The reader's length
        // says which; read again.
    }
}

int64_t AvDemuxer::Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<AvDemuxer*>(opaque);
    LONGLONG total = 0;
    LONGLONG available = 0;
    if (FAILED(self->reader_->Length(&total, &available))) {
        return AVERROR(EIO);
    }
    // AVSEEK_FORCE is only a hint and is masked off before the mode is compared.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            // A recording still being written is as long as what is written so far.
            return self->following_ ? available : total;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += self->position_;
            break;
        case SEEK_END:
            offset += self->following_ ? available : total;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset < 0) {
        return AVERROR(EINVAL);
    }
    // A position past the end is accepted; the next read there reports the end of the file or,
    // when following, depends on the reader's length at that time.
    self->position_ = offset;
    return offset;
}

std::unique_ptr<AvDemuxer> AvDemuxer::Open(IAsyncReader* reader, const char* format) {
    return OpenWith(std::unique_ptr<AvDemuxer>(new AvDemuxer(reader)), format);
}

std::unique_ptr<AvDemuxer> AvDemuxer::OpenFollowing(IAsyncReader* reader, const char* format,
                                                    const std::atomic<bool>* stop) {
    std::unique_ptr<AvDemuxer> demuxer(new AvDemuxer(reader));
    demuxer->following_ = true;
    demuxer->probing_ = true;
    demuxer->stop_ = stop;
    demuxer = OpenWith(std::move(demuxer), format);
    if (demuxer) {
        // Probing ended at what was written; from here on the reads wait for the writer.
        demuxer->probing_ = false;
        // FFmpeg remembers an end of file met while probing, and would go on reporting it if the
        // mark were not cleared.
        demuxer->io_->eof_reached = 0;
    }
    return demuxer;
}

std::unique_ptr<AvDemuxer> AvDemuxer::OpenWith(std::unique_ptr<AvDemuxer> demuxer, const char* format) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) {
        return nullptr;
    }
    // The callbacks get the object's raw address, which stays the same while its unique_ptr is
    // moved about.
    demuxer->io_ =
        avio_alloc_context(buffer, kIoBuffer, 0, demuxer.get(), &AvDemuxer::Read, nullptr, &AvDemuxer::Seek);
    if (!demuxer->io_) {
        av_free(buffer);
        return nullptr;
    }
    demuxer->format_ = avformat_alloc_context();
    if (!demuxer->format_) {
        return nullptr;
    }
    demuxer->format_->pb = demuxer->io_;
    demuxer->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    demuxer->format_->probesize = 1 << 20;
    // With no name the input format stays null and FFmpeg probes the data for it.
    const AVInputFormat* input = format ? av_find_input_format(format) : nullptr;
    if ((format && !input) || avformat_open_input(&demuxer->format_, nullptr, input, nullptr) < 0) {
        demuxer->format_ = nullptr;  // freed by the failed open
        return nullptr;
    }
    if (avformat_find_stream_info(demuxer->format_, nullptr) < 0 || demuxer->format_->nb_streams == 0) {
        return nullptr;
    }
    return demuxer;
}

}  // namespace dshow::filters
