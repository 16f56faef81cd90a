/*
 * Runs a pull pin against a reader in memory and checks the positions and bytes that arrive, the
 * end of the stream and the errors. PullFixture holds the reader and the pin: Connect comes first,
 * an optional Seek sets the range, and RunToTheEnd starts the pull, waits for an end or an error
 * and stops it. RecordingPull keeps what its callbacks receive, and the tests compare that with
 * the pattern from Bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dshow/base/pull_pin.h"
#include "platform/dshow/testing/kit.h"

namespace {

using namespace dshow::testing;

// Each case runs with synchronous reads (TRUE) and with queued requests (FALSE).
class PullPin : public ::testing::TestWithParam<BOOL> {};

class RecordingPull final : public CPullPin {
  public:
    std::vector<std::pair<LONGLONG, std::vector<BYTE>>> reads;  // byte position, bytes
    std::vector<HRESULT> errors;
    bool ended = false;
    std::function<void()> onFirstReceive;
    HRESULT receiveResult = S_OK;

    // Disconnects while the overrides and vectors still exist; once the base destructor runs, a
    // virtual call no longer reaches this class.
    ~RecordingPull() override { Disconnect(); }
    HRESULT Receive(IMediaSample* sample) override {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        sample->GetTime(&start, &stop);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // The pin stamps a sample with its byte position times kUnitsPerSecond, so the division
        // gives the position back. The bytes are copied because the buffer returns to the
        // allocator and is filled again.
        reads.emplace_back(start / kUnitsPerSecond,
                           std::vector<BYTE>(data, data + sample->GetActualDataLength()));
        if (reads.size() == 1 && onFirstReceive) {
            onFirstReceive();
        }
        return receiveResult;
    }
    HRESULT EndOfStream() override {
        ended = true;
        return S_OK;
    }
    void OnError(HRESULT hr) override { errors.push_back(hr); }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
};

std::vector<BYTE> Bytes(size_t n) {
    std::vector<BYTE> data(n);
    for (size_t i = 0; i < n; ++i) {
        // The pattern wraps at 256: byte 37 is 259 - 256 = 3. As 7 is odd, it repeats only every
        // 256 bytes, so most wrong offsets show.
        data[i] = static_cast<BYTE>(i * 7);
    }
    return data;
}

// Members are destroyed in reverse order: the pull goes first, while the reader and the
// environment are still there.
struct PullFixture {
    Environment env;
    com::ComPtr<MemoryReader> reader;
    BOOL sync;
    RecordingPull pull;

    explicit PullFixture(size_t size, LONG alignment = 1, BOOL syncReads = TRUE)
        : reader(MemoryReader::Create(Bytes(size), SimpleType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM),
                                      alignment)),
          sync(syncReads) {}
    HRESULT Connect(LONG bufferSize) {
        HRESULT hr = S_OK;
        auto* preferred = new CMemAllocator(L"preferred", nullptr, &hr);
        com::ComPtr<IMemAllocator> allocator;
        preferred->NonDelegatingQueryInterface(IID_IMemAllocator, allocator.ReceiveVoid());
        ALLOCATOR_PROPERTIES props{3, bufferSize, 1, 0};
        ALLOCATOR_PROPERTIES actual{};
        allocator->SetProperties(&props, &actual);
        return pull.Connect(static_cast<IPin*>(reader->GetPin(0)), allocator.get(), sync);
    }
    void RunToTheEnd() {
        ASSERT_EQ(pull.Active(), S_OK);
        ASSERT_TRUE(
            base::RunUntil([&] { return pull.ended || !pull.errors.empty(); }, std::chrono::seconds(5)));
        // Stops the pull before the test looks at the vectors, which Receive fills without a lock.
        pull.Inactive();
    }
    std::vector<BYTE> Joined() {
        std::vector<BYTE> all;
        for (auto& [position, bytes] : pull.reads) {
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        return all;
    }
};

TEST_P(PullPin, ReadsSequentiallyToTheReadersLength) {
    PullFixture f(10000, 1, GetParam());
    ASSERT_EQ(f.Connect(4096), S_OK);
    REFERENCE_TIME duration = 0;
    f.pull.Duration(&duration);
    EXPECT_EQ(duration, 10000 * kUnitsPerSecond);
    f.RunToTheEnd();
    // 10000 bytes in buffers of 4096 make reads at 0, 4096 and 8192, the last with 1808 bytes.
    ASSERT_EQ(f.pull.reads.size(), 3u);
    EXPECT_EQ(f.pull.reads[1].first, 4096);
    EXPECT_EQ(f.pull.reads[2].second.size(), 10000u - 8192u) << "the last read is short at the end";
    EXPECT_EQ(f.Joined(), Bytes(10000));
    EXPECT_TRUE(f.pull.errors.empty());
}

TEST_P(PullPin, AShortReadBeforeTheEndIsAnError) {
    PullFixture f(10000, 1, GetParam());
    // Each read now gives at most 1000 of the 4096 bytes asked for, although the reader's length
    // is still 10000.
    f.reader->SetReadLimit(1000);
    ASSERT_EQ(f.Connect(4096), S_OK);
    f.RunToTheEnd();
    EXPECT_EQ(f.pull.errors, (std::vector<HRESULT>{E_FAIL}));
    EXPECT_FALSE(f.pull.ended);

    PullFixture failing(10000, 1, GetParam());
    failing.reader->FailAt(5000, HRESULT_FROM_WIN32(ERROR_CANTREAD));
    ASSERT_EQ(failing.Connect(4096), S_OK);
    failing.RunToTheEnd();
    // The read of 0 to 4095 succeeds; the next one covers byte 5000 and fails, and the reader's
    // own code reaches OnError once.
    EXPECT_EQ(failing.pull.reads.size(), 1u);
    EXPECT_EQ(failing.pull.errors, (std::vector<HRESULT>{HRESULT_FROM_WIN32(ERROR_CANTREAD)}));
}

TEST_P(PullPin, FollowsALengthThatGrowsWhileReading) {
    PullFixture f(5000, 1, GetParam());
    ASSERT_EQ(f.Connect(4096), S_OK);
    // Appends after the pull has started with a length of 5000. The new bytes start the pattern
    // again, so the seam shows: byte 5000 is 0, where a continued pattern would have 184.
    f.pull.onFirstReceive = [&] { f.reader->Append(Bytes(8000)); };
    f.RunToTheEnd();
    auto expected = Bytes(5000);
    auto more = Bytes(8000);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(f.Joined(), expected);
    REFERENCE_TIME duration = 0;
    f.pull.Duration(&duration);
    EXPECT_EQ(duration, 13000 * kUnitsPerSecond);
}

TEST_P(PullPin, SeekStartsAtTheAlignedPosition) {
    PullFixture f(8192, 512, GetParam());
    ASSERT_EQ(f.Connect(4096), S_OK);
    // With an alignment of 512 the start 1000 goes down to 512 and the stop 3000 up to 3072. These
    // 2560 bytes fit into one buffer.
    ASSERT_EQ(f.pull.Seek(1000 * kUnitsPerSecond, 3000 * kUnitsPerSecond), S_OK);
    f.RunToTheEnd();
    ASSERT_EQ(f.pull.reads.size(), 1u);
    EXPECT_EQ(f.pull.reads[0].first, 512);
    EXPECT_EQ(f.pull.reads[0].second.size(), 3072u - 512u) << "the stop rounds up to the alignment";
}

TEST_P(PullPin, ASeekStartsAgainAtTheNewPositionAndARefusalTakesBackEveryQueuedRead) {
    PullFixture f(64 * 1024, 1, GetParam());
    ASSERT_EQ(f.Connect(4096), S_OK);
    ASSERT_EQ(f.pull.Active(), S_OK);
    ASSERT_TRUE(base::RunUntil([&] { return f.pull.ended; }, std::chrono::seconds(5)));
    // The pull has ended but is still active, so Seek alone must start it again. The records are
    // cleared before the seek, as clearing later could drop new reads.
    f.pull.ended = false;
    f.pull.reads.clear();
    ASSERT_EQ(f.pull.Seek(60'000 * kUnitsPerSecond, 64 * 1024 * kUnitsPerSecond), S_OK);
    ASSERT_TRUE(
        base::RunUntil([&] { return f.pull.ended || !f.pull.errors.empty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(f.pull.errors.empty());
    ASSERT_FALSE(f.pull.reads.empty());
    EXPECT_EQ(f.pull.reads.front().first, 60'000);
    const auto data = Bytes(64 * 1024);
    EXPECT_EQ(f.Joined(), std::vector<BYTE>(data.begin() + 60'000, data.end()));
    f.pull.Inactive();

    // Downstream refuses the first sample while further reads are queued: each comes back to the allocator
    // (the environment's leak check sees any that stays out).
    PullFixture g(1 << 20, 1, GetParam());
    g.pull.receiveResult = S_FALSE;
    ASSERT_EQ(g.Connect(4096), S_OK);
    ASSERT_EQ(g.pull.Active(), S_OK);
    ASSERT_TRUE(base::RunUntil([&] { return !g.pull.reads.empty(); }, std::chrono::seconds(5)));
    // Gives any further sample time to arrive, so that the count of one below means something.
    ASSERT_TRUE(base::RunUntilIdle(std::chrono::seconds(1)));
    EXPECT_EQ(g.pull.Inactive(), S_OK);
    EXPECT_EQ(g.pull.reads.size(), 1u);
    EXPECT_TRUE(g.pull.errors.empty()) << "a refusal is no error";
    EXPECT_FALSE(g.pull.ended);
}

INSTANTIATE_TEST_SUITE_P(Modes, PullPin, ::testing::Values(TRUE, FALSE),
                         [](const ::testing::TestParamInfo<BOOL>& mode) {
                             return mode.param ? "Synchronous" : "Queued";
                         });

}  // namespace
