/*
 * Checks when COutputQueue passes samples to a pin: in exact batches, in loose batches, or
 * directly without a queue. QueueFixture connects a scripted source to a recording sink and starts
 * both; a test takes samples from the source's allocator, gives them to the queue and reads what
 * the sink recorded. The queue is made after the fixture, so it is gone before the fixture stops
 * the filters.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/dshow/base/output_queue.h"
#include "platform/dshow/testing/kit.h"

namespace {

using namespace dshow::testing;

// A running sink and an allocator whose samples the queue delivers to it.
struct QueueFixture {
    Environment env;
    // 300 buffers outnumber the 120 samples the largest test takes, so GetBuffer need not wait for
    // one to come back.
    com::ComPtr<ScriptedSource> source =
        ScriptedSource::Create(SimpleType(MEDIATYPE_Stream, GUID_NULL), {300, 16, 1, 0});
    com::ComPtr<RecordingSink> sink = RecordingSink::Create();

    QueueFixture() {
        EXPECT_EQ(source->OutputPin()->Connect(sink->GetPin(0), nullptr), S_OK);
        sink->Run(0);
        source->Pause();
    }
    // Both filters stop first because a pin of an active filter refuses to disconnect.
    ~QueueFixture() {
        source->Stop();
        sink->Stop();
        source->OutputPin()->Disconnect();
        sink->GetPin(0)->Disconnect();
    }
    // The sample comes with a reference that the queue's Receive takes over, so the tests do not
    // release it.
    IMediaSample* Sample(BYTE value) {
        IMediaSample* sample = nullptr;
        EXPECT_EQ(source->Allocator()->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        data[0] = value;
        sample->SetActualDataLength(1);
        return sample;
    }
    size_t Received() { return sink->Samples().size(); }
    void Settle() { ASSERT_TRUE(base::RunUntilIdle(std::chrono::seconds(1))); }
};

TEST(OutputQueue, ExactBatchesOfTheSplitterWaitForSendAnyway) {
    QueueFixture f;
    HRESULT hr = S_OK;
    // Own thread, not automatic, batches of exactly 50, list of 50.
    auto queue = std::make_unique<COutputQueue>(f.sink->GetPin(0), &hr, FALSE, TRUE, 50, TRUE, 50);
    ASSERT_EQ(hr, S_OK);
    for (int i = 0; i < 49; ++i) {
        ASSERT_EQ(queue->Receive(f.Sample(static_cast<BYTE>(i))), S_OK);
    }
    f.Settle();
    EXPECT_EQ(f.Received(), 0u) << "a part batch waits";
    queue->SendAnyway();
    f.Settle();
    EXPECT_EQ(f.Received(), 49u);
    for (int i = 0; i < 50; ++i) {
        queue->Receive(f.Sample(static_cast<BYTE>(i)));
    }
    queue->EOS();
    f.Settle();
    EXPECT_EQ(f.sink->Batches(), (std::vector<LONG>{49, 50}));
    EXPECT_EQ(f.sink->Calls().back(), "EndOfStream");
    // Sample 49 is the first after the part batch, and the values started again at 0.
    EXPECT_EQ(f.sink->Samples()[49].data[0], 0);
}

TEST(OutputQueue, LooseBatchesOfTheAnalyzerGoWhenTheListRunsDry) {
    QueueFixture f;
    HRESULT hr = S_OK;
    // Not automatic, queued, batches of up to 50, 200 entries.
    auto queue = std::make_unique<COutputQueue>(f.sink->GetPin(0), &hr, FALSE, TRUE, 50, FALSE, 200);
    ASSERT_EQ(hr, S_OK);
    for (int i = 0; i < 120; ++i) {
        queue->Receive(f.Sample(static_cast<BYTE>(i)));
    }
    f.Settle();
    EXPECT_EQ(f.Received(), 120u);
    // How the 120 samples split depends on when the queue's thread finds the list empty, so just
    // the upper bound is checked.
    for (LONG batch : f.sink->Batches()) {
        EXPECT_LE(batch, 50);
    }
    EXPECT_TRUE(queue->IsIdle());
}

TEST(OutputQueue, TheFirstFailureSticksUntilAFlush) {
    QueueFixture f;
    // Index 1 is the second sample. The sink records it although it fails, the third sample stops
    // at the queue with the same E_FAIL, and a flush clears the failure.
    f.sink->ScriptResult(1, E_FAIL);
    HRESULT hr = S_OK;
    COutputQueue direct(f.sink->GetPin(0), &hr, FALSE, FALSE, 1, FALSE);
    ASSERT_EQ(hr, S_OK);
    EXPECT_FALSE(direct.IsQueued());
    EXPECT_EQ(direct.Receive(f.Sample(0)), S_OK);
    EXPECT_EQ(direct.Receive(f.Sample(1)), E_FAIL);
    EXPECT_EQ(direct.Receive(f.Sample(2)), E_FAIL);
    EXPECT_EQ(f.Received(), 2u) << "samples after the failure are dropped";
    direct.BeginFlush();
    EXPECT_EQ(direct.Receive(f.Sample(3)), S_FALSE);
    direct.EndFlush();
    EXPECT_EQ(direct.Receive(f.Sample(4)), S_OK);
    EXPECT_EQ(f.Received(), 3u);
    EXPECT_EQ(f.sink->Calls()[2], "BeginFlush");
}

}  // namespace
