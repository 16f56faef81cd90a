#include <gtest/gtest.h>

#include "platform/dshow/base/pull_pin.h"
#include "platform/dshow/testing/kit.h"

namespace {

using namespace dshow::testing;

class RecordingPull final : public CPullPin {
  public:
    std::vector<std::pair<LONGLONG, std::vector<BYTE>>> reads;  // byte position, bytes
    std::vector<HRESULT> errors;
    bool ended = false;
    std::function<void()> onFirstReceive;

    ~RecordingPull() override { Disconnect(); }
    HRESULT Receive(IMediaSample* sample) override {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        sample->GetTime(&start, &stop);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        reads.emplace_back(start / kUnitsPerSecond,
                           std::vector<BYTE>(data, data + sample->GetActualDataLength()));
        if (reads.size() == 1 && onFirstReceive) {
            onFirstReceive();
        }
        return S_OK;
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
        data[i] = static_cast<BYTE>(i * 7);
    }
    return data;
}

struct PullFixture {
    Environment env;
    com::ComPtr<MemoryReader> reader;
    RecordingPull pull;

    explicit PullFixture(size_t size, LONG alignment = 1)
        : reader(MemoryReader::Create(Bytes(size), SimpleType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM),
                                      alignment)) {}
    HRESULT Connect(LONG bufferSize) {
        HRESULT hr = S_OK;
        auto* preferred = new CMemAllocator(L"preferred", nullptr, &hr);
        com::ComPtr<IMemAllocator> allocator;
        preferred->NonDelegatingQueryInterface(IID_IMemAllocator, allocator.ReceiveVoid());
        ALLOCATOR_PROPERTIES props{3, bufferSize, 1, 0};
        ALLOCATOR_PROPERTIES actual{};
        allocator->SetProperties(&props, &actual);
        return pull.Connect(static_cast<IPin*>(reader->GetPin(0)), allocator.get(), TRUE);
    }
    void RunToTheEnd() {
        ASSERT_EQ(pull.Active(), S_OK);
        ASSERT_TRUE(
            base::RunUntil([&] { return pull.ended || !pull.errors.empty(); }, std::chrono::seconds(5)));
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

TEST(PullPin, ReadsSequentiallyToTheReadersLength) {
    PullFixture f(10000);
    ASSERT_EQ(f.Connect(4096), S_OK);
    REFERENCE_TIME duration = 0;
    f.pull.Duration(&duration);
    EXPECT_EQ(duration, 10000 * kUnitsPerSecond);
    f.RunToTheEnd();
    ASSERT_EQ(f.pull.reads.size(), 3u);
    EXPECT_EQ(f.pull.reads[1].first, 4096);
    EXPECT_EQ(f.pull.reads[2].second.size(), 10000u - 8192u) << "the last read is short at the end";
    EXPECT_EQ(f.Joined(), Bytes(10000));
    EXPECT_TRUE(f.pull.errors.empty());
}

TEST(PullPin, AShortReadBeforeTheEndIsAnError) {
    PullFixture f(10000);
    f.reader->SetReadLimit(1000);
    ASSERT_EQ(f.Connect(4096), S_OK);
    f.RunToTheEnd();
    EXPECT_EQ(f.pull.errors, (std::vector<HRESULT>{E_FAIL}));
    EXPECT_FALSE(f.pull.ended);

    PullFixture failing(10000);
    failing.reader->FailAt(5000, HRESULT_FROM_WIN32(ERROR_CANTREAD));
    ASSERT_EQ(failing.Connect(4096), S_OK);
    failing.RunToTheEnd();
    EXPECT_EQ(failing.pull.reads.size(), 1u);
    EXPECT_EQ(failing.pull.errors, (std::vector<HRESULT>{HRESULT_FROM_WIN32(ERROR_CANTREAD)}));
}

TEST(PullPin, FollowsALengthThatGrowsWhileReading) {
    PullFixture f(5000);
    ASSERT_EQ(f.Connect(4096), S_OK);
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

TEST(PullPin, SeekStartsAtTheAlignedPosition) {
    PullFixture f(8192, 512);
    ASSERT_EQ(f.Connect(4096), S_OK);
    ASSERT_EQ(f.pull.Seek(1000 * kUnitsPerSecond, 3000 * kUnitsPerSecond), S_OK);
    f.RunToTheEnd();
    ASSERT_EQ(f.pull.reads.size(), 1u);
    EXPECT_EQ(f.pull.reads[0].first, 512);
    EXPECT_EQ(f.pull.reads[0].second.size(), 3072u - 512u) << "the stop rounds up to the alignment";
}

}  // namespace
