// The reader's output pin and engine: queued reads by sample times, the end of the stream, a flush with
// requests pending, allocators, who may connect; and the module's self-registration.

#include <gtest/gtest.h>

#include "filters/filereader/tests/reader_rig.h"
#include "platform/com/registration.h"

namespace qnfilereader::testing {
namespace {

using dshow_test::TempFolder;
using dshow_test::WriteBytes;

// The pin takes sample times as byte positions times 10,000,000, so byte 100 is passed as
// 1,000,000,000.
constexpr LONGLONG kUnit = 10'000'000;

class OutputPin : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteBytes(folder.Host("file.mpg"), bytes);
        reader = NewReader();
        ASSERT_EQ(LoadInto(reader.get(), folder.Windows("file.mpg")), S_OK);
        async = AsyncOf(reader.get());
        // Four buffers cover the flush test, which holds three samples and then takes a fourth;
        // with fewer, GetBuffer would block.
        ALLOCATOR_PROPERTIES wanted{4, 2048, 0, 0};
        ASSERT_EQ(async->RequestAllocator(nullptr, &wanted, allocator.Receive()), S_OK);
        EXPECT_EQ(wanted.cbAlign, 1) << "an alignment of 0 becomes the stream's";
        ASSERT_EQ(allocator->Commit(), S_OK);
    }
    // TearDown runs even after a failed assertion in SetUp, which can leave the allocator null.
    void TearDown() override {
        if (allocator) {
            allocator->Decommit();
        }
    }
    // Start and stop carry the byte range to read: position 9000 and length 2048 give the times
    // for bytes 9000 to 11,048. The allocator must be committed by then.
    com::ComPtr<IMediaSample> Sample(LONGLONG position, LONGLONG length) {
        com::ComPtr<IMediaSample> sample;
        EXPECT_EQ(allocator->GetBuffer(sample.Receive(), nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME start = position * kUnit;
        REFERENCE_TIME stop = (position + length) * kUnit;
        sample->SetTime(&start, &stop);
        return sample;
    }

    // Members are destroyed in reverse order, so the interface pointers below are released while
    // the environment and the folder still exist.
    outside_test::Environment env;
    TempFolder folder;
    std::vector<BYTE> bytes = Numbered(10'000);
    com::ComPtr<IBaseFilter> reader;
    com::ComPtr<IAsyncReader> async;
    com::ComPtr<IMemAllocator> allocator;
};

// A queued read of 2048 bytes at the last 1000 comes back whole, cut at the end with its stop time
// rewritten; reads inside the file come back with their bytes.
TEST_F(OutputPin, QueuedReadsByTheirSampleTimes) {
    auto inside = Sample(100, 2048);
    auto last = Sample(9000, 2048);
    ASSERT_EQ(async->Request(inside.get(), 1), S_OK);
    ASSERT_EQ(async->Request(last.get(), 2), S_OK);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    // The times are checked before any wait: Request itself has already brought the stop down from
    // 11,048 units to 10,000.
    ASSERT_EQ(last->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(stop, 10'000 * kUnit);
    // Completions are expected in the order of the requests; the user value tells which one came
    // back and so which slice to compare.
    for (DWORD_PTR expected : {DWORD_PTR{1}, DWORD_PTR{2}}) {
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        ASSERT_EQ(async->WaitForNext(INFINITE, &done, &user), S_OK);
        EXPECT_EQ(user, expected);
        BYTE* data = nullptr;
        done->GetPointer(&data);
        const LONGLONG from = expected == 1 ? 100 : 9000;
        const LONG length = expected == 1 ? 2048 : 1000;
        ASSERT_EQ(done->GetActualDataLength(), length);
        EXPECT_EQ(std::vector<BYTE>(data, data + length),
                  std::vector<BYTE>(bytes.begin() + from, bytes.begin() + from + length));
    }
    IMediaSample* none = nullptr;
    DWORD_PTR user = 0;
    // Both requests have been collected, so a wait of 0 finds nothing and times out at once.
    EXPECT_EQ(async->WaitForNext(0, &none, &user), VFW_E_TIMEOUT);
    // Position 10,001 lies one past the end, which is itself a valid position. The request is
    // still accepted; the failure comes out of the wait.
    auto outside = Sample(10'001, 10);
    ASSERT_EQ(async->Request(outside.get(), 3), S_OK);
    EXPECT_EQ(async->WaitForNext(INFINITE, &none, &user), E_FAIL) << "a position outside the stream";
}

// A flush hands back every queued request unprocessed and refuses new ones until it ends.
TEST_F(OutputPin, FlushHandsBackPendingRequests) {
    std::vector<com::ComPtr<IMediaSample>> samples;
    for (int i = 0; i < 3; ++i) {
        samples.push_back(Sample(i * 100, 100));
        ASSERT_EQ(async->Request(samples.back().get(), static_cast<DWORD_PTR>(i)), S_OK);
    }
    ASSERT_EQ(async->BeginFlush(), S_OK);
    for (int i = 0; i < 3; ++i) {
        IMediaSample* back = nullptr;
        // 99 is none of the values queued, so a user value left unwritten fails the comparison.
        DWORD_PTR user = 99;
        EXPECT_EQ(async->WaitForNext(INFINITE, &back, &user), VFW_E_TIMEOUT) << i;
        EXPECT_EQ(back, samples[static_cast<size_t>(i)].get());
        EXPECT_EQ(user, static_cast<DWORD_PTR>(i));
    }
    IMediaSample* back = nullptr;
    DWORD_PTR user = 0;
    // With the queue empty, even an endless wait returns during the flush instead of blocking.
    EXPECT_EQ(async->WaitForNext(INFINITE, &back, &user), VFW_E_WRONG_STATE);
    auto more = Sample(0, 100);
    EXPECT_EQ(async->Request(more.get(), 4), VFW_E_WRONG_STATE);
    ASSERT_EQ(async->EndFlush(), S_OK);
    // The sample refused during the flush goes in again, which shows that the refusal did not use
    // it up and that EndFlush reopens the queue.
    ASSERT_EQ(async->Request(more.get(), 5), S_OK);
    EXPECT_EQ(async->WaitForNext(INFINITE, &back, &user), S_OK);
    EXPECT_EQ(user, 5u);
}

TEST_F(OutputPin, SynchronousReads) {
    auto sample = Sample(9500, 1000);
    // Bytes 9500 to 10,500 are asked for and 500 of them exist; the sample's data length, not the
    // result code, tells of the cut.
    EXPECT_EQ(async->SyncReadAligned(sample.get()), S_OK) << "cut at the end";
    EXPECT_EQ(sample->GetActualDataLength(), 500);
    EXPECT_EQ(async->SyncRead(0, 10, nullptr), E_POINTER);
    // The buffer is valid here, so only the negative position can cause the error.
    EXPECT_EQ(async->SyncRead(-1, 10, bytes.data()), E_INVALIDARG);
    LONGLONG total = 0;
    EXPECT_EQ(async->Length(&total, nullptr), E_POINTER);
}

// Only a pulling peer connects: one that never asks for IAsyncReader would wait for samples never pushed.
TEST_F(OutputPin, OnlyAPullingPeerConnects) {
    auto graph = env.NewGraph();
    ASSERT_EQ(graph->AddFilter(reader.get(), L"Reader"), S_OK);
    auto renderer = dshow_test::CreateFilter(CLSID_NullRenderer);
    ASSERT_EQ(graph->AddFilter(renderer.get(), L"Null"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(dshow_test::PinOf(reader.get(), L"Output"),
                                   dshow_test::PinOf(renderer.get(), L"In"), nullptr),
              VFW_E_NO_TRANSPORT);
    auto splitter = dshow_test::CreateFilter(CLSID_MPEG1Splitter);
    ASSERT_EQ(graph->AddFilter(splitter.get(), L"Splitter"), S_OK);
    // The check below passes on any result but the transport error, a failed connection included.
    const CMediaType system = dshow::testing::SimpleType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System);
    // The numbered bytes are no stream a splitter opens, but the transport is agreed before that.
    EXPECT_NE(graph->ConnectDirect(dshow_test::PinOf(reader.get(), L"Output"),
                                   dshow_test::PinOf(splitter.get(), L"Input"), &system),
              VFW_E_NO_TRANSPORT);
}

// The module registers its class with its path and serves it by class id.
TEST(FileReaderModule, RegistersAndServesItsClass) {
    outside_test::Environment env;
    const std::string path = QN_FILE_READER_MODULE;
    // Widens the path char by char, which holds for ASCII paths.
    const std::wstring module(path.begin(), path.end());
    ASSERT_EQ(com::CallServerRegistration(module, com::ServerRegistration::kRegister), S_OK);
    com::ComPtr<IBaseFilter> reader;
    ASSERT_EQ(CoCreateInstance(CLSID_QnFileReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reader.ReceiveVoid()),
              S_OK);
    CLSID clsid{};
    ASSERT_EQ(reader->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_QnFileReader);
    EXPECT_EQ(dshow_test::PinNames(reader.get()), std::vector<std::wstring>{L"Output"});
    com::ComPtr<IQnFileReaderControl> control;
    EXPECT_EQ(reader->QueryInterface(com::uuid_of<IQnFileReaderControl>(), control.ReceiveVoid()), S_OK);
    // Both interfaces are released before the class is unregistered, so this test keeps no object
    // of the module alive. The last call then shows that creation depends on the registration.
    control.Reset();
    reader.Reset();
    ASSERT_EQ(com::CallServerRegistration(module, com::ServerRegistration::kUnregister), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_QnFileReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reader.ReceiveVoid()),
              REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace qnfilereader::testing
