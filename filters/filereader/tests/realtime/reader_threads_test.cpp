// The file reader on real threads: queued reads completed by the reader's worker while a real thread records
// into the ring file the reader follows, every byte arriving as written, the data ending with the recording;
// and a flush from another thread while reads are queued and in progress.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "filters/filereader/tests/reader_rig.h"

namespace qnfilereader::testing {
namespace {

using Clock = win32::testing::System::ClockKind;

constexpr int kChunk = 16 * 1024;
// That is 1048576 bytes: the full length of the rig's numbered stream, and exactly 32 samples of
// 32768.
constexpr int kRecording = 64 * kChunk;
constexpr LONG kSample = 32 * 1024;

// Lets a reader follow a file that is still being written. SetUp writes the first chunk, loads the
// reader and commits an allocator; the tests then queue reads through Queue while Record writes
// the other 63 chunks on a second thread.
class FollowingOnThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        IQnFileWriter* w = rig.writer();
        ASSERT_EQ(w->SetFileName(rig.File().c_str()), S_OK);
        ASSERT_EQ(w->SetLimit(4 * kRecording, 0), S_OK);
        ASSERT_EQ(w->SetTimeShiftOff(0), S_OK);
        rig.Run();
        ASSERT_EQ(rig.Write(0, kChunk), S_OK);
        reader = NewReader();
        control = ControlOf(reader.get());
        ASSERT_EQ(control->SetLiveFlag(0), S_OK);
        ASSERT_EQ(control->SetLiveSource(w), S_OK);
        ASSERT_EQ(LoadInto(reader.get(), rig.File()), S_OK);
        async = AsyncOf(reader.get());
        // Four buffers of 32 KiB, alignment 1, no prefix. The flush test holds three at once, so
        // GetBuffer need not wait there.
        ALLOCATOR_PROPERTIES wanted{4, kSample, 1, 0};
        ASSERT_EQ(async->RequestAllocator(nullptr, &wanted, allocator.Receive()), S_OK);
        ASSERT_EQ(allocator->Commit(), S_OK);
    }
    void TearDown() override {
        if (allocator) {
            allocator->Decommit();
        }
    }
    HRESULT Queue(LONGLONG position, DWORD_PTR user) {
        com::ComPtr<IMediaSample> sample;
        HRESULT hr = allocator->GetBuffer(sample.Receive(), nullptr, nullptr, 0);
        if (FAILED(hr)) {
            return hr;
        }
        // IAsyncReader takes byte positions as sample times scaled by 10,000,000: position 32768
        // gives start 327,680,000,000 and stop 655,360,000,000.
        REFERENCE_TIME start = position * 10'000'000;
        REFERENCE_TIME stop = (position + kSample) * 10'000'000;
        sample->SetTime(&start, &stop);
        return async->Request(sample.get(), user);
    }
    void Record() {
        // SetUp has already written the first chunk. A failed EXPECT does not leave the loop, so
        // the recording is still closed for a reader that waits without a timeout.
        for (int at = kChunk; at < kRecording; at += kChunk) {
            EXPECT_EQ(rig.Write(at, at + kChunk), S_OK);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The recording ends: the writer starts again from nothing.
        EXPECT_EQ(rig.writer()->Close(), S_OK);
        EXPECT_EQ(rig.writer()->SetFileName(L""), S_OK);
    }

    // Declared first so that it is destroyed last: the reader holds the rig's writer without a
    // reference.
    WriterRig rig{Clock::Real};
    com::ComPtr<IBaseFilter> reader;
    com::ComPtr<IQnFileReaderControl> control;
    com::ComPtr<IAsyncReader> async;
    com::ComPtr<IMemAllocator> allocator;
};

TEST_F(FollowingOnThreads, QueuedReadsFollowTheRecordingToItsEnd) {
    std::thread recorder([&] { Record(); });
    const std::vector<BYTE>& stream = rig.Stream();
    LONGLONG position = 0;
    bool ended = false;
    while (!ended) {
        ASSERT_EQ(Queue(position, static_cast<DWORD_PTR>(position)), S_OK);
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        const HRESULT hr = async->WaitForNext(INFINITE, &done, &user);
        ASSERT_NE(done, nullptr);
        // WaitForNext hands over a reference. Attach takes it without adding one, so the buffer is
        // released at the end of each pass.
        com::ComPtr<IMediaSample> sample = com::ComPtr<IMediaSample>::Attach(done);
        ASSERT_EQ(hr, S_OK) << "at " << position;
        ASSERT_EQ(user, static_cast<DWORD_PTR>(position));
        const LONG length = sample->GetActualDataLength();
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        ASSERT_LE(position + length, kRecording);
        ASSERT_TRUE(std::equal(data, data + length, stream.begin() + position)) << "at " << position;
        position += length;
        // A short read marks the end. After 32 full reads the 33rd, at 1048576, must succeed with
        // 0 bytes; a short read any earlier would leave position below kRecording.
        ended = length < kSample;
    }
    recorder.join();
    EXPECT_EQ(position, kRecording);
    LONGLONG total = 0;
    LONGLONG available = 0;
    ASSERT_EQ(async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, kRecording);
}

TEST_F(FollowingOnThreads, AFlushFromAnotherThreadHandsEveryReadBack) {
    // The reads start at 0, 32768 and 65536, but only 16384 bytes are written so far, so none can
    // be filled before the recorder runs.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Queue(static_cast<LONGLONG>(i) * kSample, static_cast<DWORD_PTR>(i)), S_OK);
    }
    // The first read waits for bytes not written yet while the flush comes.
    std::thread flusher([&] { EXPECT_EQ(async->BeginFlush(), S_OK); });
    std::thread recorder([&] { Record(); });
    int back = 0;
    for (;;) {
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        const HRESULT hr = async->WaitForNext(INFINITE, &done, &user);
        if (done) {
            done->Release();
            ++back;
        }
        // A sample counts as handed back whatever its status. Only this code without a sample ends
        // the loop, because a flushed read may carry an error too.
        if (hr == VFW_E_WRONG_STATE && !done) {
            break;
        }
    }
    flusher.join();
    recorder.join();
    EXPECT_EQ(back, 3);
    EXPECT_EQ(async->EndFlush(), S_OK);
}

}  // namespace
}  // namespace qnfilereader::testing
