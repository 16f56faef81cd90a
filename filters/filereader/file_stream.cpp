/*
 * Serves reads under one lock, trying the writer's memory ring first when the live flag is 1 and
 * otherwise going to the file, either on its own or following the writer. Both file paths end in
 * ReadRing and ReadAt, which return byte counts instead of errors, so a short count is how an end
 * or a failure shows. For a followed file, Refresh turns the writer's current length and write
 * offset into a running total, which bounds what a read takes and how long it waits.
 */
#include "filters/filereader/file_stream.h"

#include <algorithm>
#include <cstring>

#include "filters/interface/filter_classes.h"
#include "platform/outside/interfaces.h"

namespace qnfilereader {
namespace {

constexpr int kReadWaits = 500;
constexpr DWORD kReadWaitMs = 10;

}  // namespace

void CQnFileStream::SetUp(LONGLONG length, HANDLE file, BYTE modeFlag) {
    CAutoLock lock(&lock_);
    length_ = length;
    // ReportedLength can later overwrite length_ with the unbounded value, so the modulo steps
    // need the ring size in a field of its own.
    ringSize_ = length;
    file_ = file;
    modeFlag_ = modeFlag;
    // Old figures would end the new recording at once: with 4096 left in current, a writer now at
    // 1000 looks as if it had started again.
    followed_ = Followed{};
    writerStopped_.store(false);
    if (Following()) {
        Refresh();  // the recording as the load found it
    }
}

LONGLONG CQnFileStream::ReportedLength() {
    if (!RingFile()) {
        return length_;
    }
    if (Following() && writerStopped_.load()) {
        return FollowedEnd();
    }
    length_ = QN_UNBOUNDED_LENGTH;
    return length_;
}

HRESULT CQnFileStream::SetPointer(LONGLONG position) {
    CAutoLock lock(&lock_);
    if (position < 0 || position > ReportedLength()) {
        return S_FALSE;
    }
    position_.store(position);
    return S_OK;
}

LONGLONG CQnFileStream::Size(LONGLONG* available) {
    CAutoLock lock(&lock_);
    // Refresh comes first because it may find the writer stopped, which changes the length from
    // unbounded to the recording's end.
    if (Following()) {
        Refresh();
    }
    const LONGLONG total = ReportedLength();
    if (available) {
        // What a follower can read now without waiting.
        *available = Following() && !writerStopped_.load() ? followed_.total : total;
    }
    return total;
}

HRESULT CQnFileStream::Read(BYTE* buffer, DWORD count, BOOL, DWORD* read) {
    CAutoLock lock(&lock_);
    *read = 0;
    // A failure inside the ring counts as served too, so it reaches the caller instead of turning
    // into a read of the file.
    if (modeFlag_ == 1 && liveSource_.load()) {
        bool served = false;
        const HRESULT hr = ReadMemoryRing(buffer, count, read, &served);
        if (served) {
            return hr;
        }
    }
    return Following() ? ReadFollowing(buffer, count, read) : ReadFile(buffer, count, read);
}

HRESULT CQnFileStream::ReadMemoryRing(BYTE* buffer, DWORD count, DWORD* read, bool* served) {
    IQnFileWriter* writer = liveSource_.load();
    BYTE* base = nullptr;
    DWORD size = 0;
    DWORD write = 0;
    DWORD guard = 0;
    writer->PeekBuffer(&base, &size, &write, &guard);
    if (!base || size == 0) {
        return S_OK;  // no ring: the file's turn
    }
    *served = true;
    if (count > size) {
        return E_FAIL;  // more than the ring holds at once
    }
    const LONGLONG before = position_.load();
    LONGLONG from = before % size;
    // Counts forward from the read offset round the ring. In a ring of 8192, from 8000 and a write
    // offset of 100 give 292; equal offsets give 0, so nothing is ready.
    const auto availableAt = [&](DWORD offset) {
        return offset >= from ? offset - from : offset + size - from;
    };
    if (availableAt(write) >= count) {
        // Close behind the writer, whose next bytes would overwrite what this read copies: the newest bytes.
        if (write >= from ? write - from >= size - 2 * static_cast<LONGLONG>(guard)
                          : from - write <= 2 * static_cast<LONGLONG>(guard)) {
            // With size 8192, guard 1024, count 256, from 500 and write 7668, the lead of 7168
            // passes the limit of 6144 and the copy starts at 7412.
            from = write >= count ? write - count : write + size - count;
        }
    } else {
        for (int i = 0; i < kReadWaits; ++i) {
            Sleep(kReadWaitMs);
            writer->PeekBuffer(&base, &size, &write, &guard);
            if (!base || size == 0) {
                return E_FAIL;
            }
            if (availableAt(write) >= count) {
                break;
            }
        }
        // The ring may have changed size while this read slept, so the count is checked again and
        // the offset folded into the new size.
        if (count > size) {
            return E_FAIL;
        }
        from %= size;
    }
    const DWORD first = std::min<DWORD>(count, size - static_cast<DWORD>(from));
    std::memcpy(buffer, base + from, first);
    std::memcpy(buffer + first, base, count - first);
    position_.store(before + count);
    *read = count;
    return S_OK;
}

DWORD CQnFileStream::ReadAt(LONGLONG offset, BYTE* buffer, DWORD count) {
    if (file_ == INVALID_HANDLE_VALUE || count == 0) {
        return 0;
    }
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    DWORD got = 0;
    if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) ||
        !::ReadFile(file_, buffer, count, &got, nullptr)) {
        return 0;
    }
    return got;
}

DWORD CQnFileStream::ReadRing(LONGLONG offset, LONGLONG ring, BYTE* buffer, DWORD count) {
    if (ring <= 0 || offset + count <= ring) {
        return ReadAt(offset, buffer, count);
    }
    // Callers have already reduced the offset below the ring size. For a ring of 1000, offset 950
    // and count 100 read 50 bytes at 950 and 50 at 0.
    const auto first = static_cast<DWORD>(ring - offset);
    const DWORD got = ReadAt(offset, buffer, first);
    // The second part goes right behind what the first read returned.
    return got + ReadAt(0, buffer + got, count - first);
}

HRESULT CQnFileStream::ReadFile(BYTE* buffer, DWORD count, DWORD* read) {
    const LONGLONG length = ReportedLength();
    LONGLONG position = position_.load();
    if (position + count > length) {
        count = static_cast<DWORD>(std::max<LONGLONG>(0, length - position));
    }
    if (RingFile()) {
        if (ringSize_ <= 0 || count > ringSize_) {
            return S_OK;  // an empty ring holds nothing to read
        }
        if (position + count == length) {
            position = ringSize_ - count;  // the bytes that end at the end of the ring
        }
        position %= ringSize_;
    }
    const DWORD got = ReadRing(position, RingFile() ? ringSize_ : 0, buffer, count);
    position_.store(position + got);
    *read = got;
    return S_OK;
}

void CQnFileStream::Refresh() {
    IQnFileWriter* writer = liveSource_.load();
    LONGLONG current = 0;
    LONGLONG write = 0;
    if (!writer || FAILED(writer->GetCurrentLength(&current)) || FAILED(writer->GetWriteOffset(&write))) {
        return;
    }
    // A writer that starts again from nothing has finished this recording: the data ends where it ended.
    if (current < followed_.current || (current == 0 && followed_.current > 0)) {
        writerStopped_.store(true);
        return;
    }
    if (current <= 0 || write < 0 || write > current) {
        return;
    }
    if (write == current) {
        followed_.total = std::max(followed_.total, current);  // not wrapped: the file is the recording
    } else if (!followed_.wrapped) {
        followed_.wrapped = true;
        followed_.total = current + write;
    } else {
        // Adds the forward distance from the last total to the write offset. With current 4096 and
        // total 5000, behind is 904; a write offset of 100 adds 3292, giving 8292. The sum holds
        // while less than one ring is written between two calls.
        const LONGLONG behind = followed_.total % current;
        followed_.total += ((write - behind) % current + current) % current;
    }
    followed_.current = current;
}

LONGLONG CQnFileStream::FollowedEnd() {
    if (followed_.wrapped || file_ == INVALID_HANDLE_VALUE) {
        return followed_.total;
    }
    // Not wrapped: the file holds the whole recording, up to its last byte.
    LARGE_INTEGER size{};
    return GetFileSizeEx(file_, &size) ? std::max(size.QuadPart, followed_.total) : followed_.total;
}

HRESULT CQnFileStream::ReadFollowing(BYTE* buffer, DWORD count, DWORD* read) {
    const LONGLONG position = position_.load();
    Refresh();
    // The lock stays held through the wait; WriterStopped takes no lock, so it can cut the wait
    // short.
    for (int i = 0; i < kReadWaits && !writerStopped_.load() && followed_.total - position < count; ++i) {
        Sleep(kReadWaitMs);
        Refresh();
    }
    const LONGLONG end = writerStopped_.load() ? FollowedEnd() : followed_.total;
    const auto take = static_cast<DWORD>(std::clamp<LONGLONG>(end - position, 0, count));
    // Before the first wrap current still grows, and folding by it would turn a position at the
    // end into 0. Afterwards position 4500 in a ring of 4096 reads at 404.
    const LONGLONG ring = followed_.wrapped ? followed_.current : 0;
    const DWORD got = ReadRing(ring > 0 ? position % ring : position, ring, buffer, take);
    position_.store(position + got);
    *read = got;
    return S_OK;
}

}  // namespace qnfilereader
