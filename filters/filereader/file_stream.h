#pragma once
// The file reader's data source, read in one of three modes chosen per read: the writer's memory ring (live
// flag 1 and the writer offers a ring), the ring file the writer fills (live flag 0), or a plain file.
//
// With a writer to follow, the ring file is read on the writer's own timeline: positions run on from 0 and
// wrap at the writer's ring only once the writer has wrapped, a read waits (10 ms steps, up to about 5 s) for
// bytes the writer has not written yet, and the length stays unbounded until the recording is known to have
// stopped (the live flag turned on, or the writer starting again from nothing); from then on the data ends
// where the writer ended.

#include <atomic>
#include <vector>

#include "filters/filereader/async_stream.h"
#include "platform/dshow/base/sync.h"
#include "platform/win32/windows.h"

struct IQnFileWriter;

namespace qnfilereader {

class CQnFileStream final : public CQnAsyncStream {
  public:
    // A load's result: the length (also the ring size), the file (none for the memory ring) and the live
    // flag then, which selects the mode.
    void SetUp(LONGLONG length, HANDLE file, BYTE modeFlag);
    // A non-null writer to read from; held without a reference.
    void SetLiveSource(IQnFileWriter* writer) { liveSource_.store(writer); }
    // The recording the ring file follows has stopped: no read waits any more, and the data ends at the
    // writer's end.
    void WriterStopped() { writerStopped_.store(true); }
    LONGLONG Position() const { return position_.load(); }
    void SetPosition(LONGLONG position) { position_.store(position); }

    HRESULT SetPointer(LONGLONG position) override;
    HRESULT Read(BYTE* buffer, DWORD count, BOOL aligned, DWORD* read) override;
    LONGLONG Size(LONGLONG* available) override;
    DWORD Alignment() override { return 1; }
    void Lock() override { lock_.Lock(); }
    void Unlock() override { lock_.Unlock(); }

  private:
    bool RingFile() const { return modeFlag_ == 0; }
    bool Following() const { return RingFile() && liveSource_.load(); }
    LONGLONG ReportedLength();
    HRESULT ReadMemoryRing(BYTE* buffer, DWORD count, DWORD* read, bool* served);
    HRESULT ReadFile(BYTE* buffer, DWORD count, DWORD* read);
    HRESULT ReadFollowing(BYTE* buffer, DWORD count, DWORD* read);
    // Bytes of the file at `offset`; fewer when the file has fewer or fails.
    DWORD ReadAt(LONGLONG offset, BYTE* buffer, DWORD count);
    // Reads `count` bytes from `offset` of a ring of `ring` bytes (0: no ring), continuing at its start.
    DWORD ReadRing(LONGLONG offset, LONGLONG ring, BYTE* buffer, DWORD count);
    // Takes in what the writer now reports of its ring file.
    void Refresh();
    LONGLONG FollowedEnd();

    CCritSec lock_;
    LONGLONG length_ = 0;
    LONGLONG ringSize_ = 0;
    std::atomic<LONGLONG> position_{0};
    HANDLE file_ = INVALID_HANDLE_VALUE;
    BYTE modeFlag_ = 1;
    std::atomic<IQnFileWriter*> liveSource_{nullptr};
    std::atomic<bool> writerStopped_{false};

    // The writer's ring file as last seen: its current length, the bytes written in all (the end of the
    // data on the reader's timeline), and whether it has wrapped.
    struct Followed {
        LONGLONG current = 0;
        LONGLONG total = 0;
        bool wrapped = false;
    };
    Followed followed_;
};

}  // namespace qnfilereader
