#pragma once
// A chip context ready for stream commands, with the fake slot side in front of the stream codes, and a
// recorder for buffer completions.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/chip/stream/stream_object.h"
#include "driver/chip/stream/tests/fake_stream_slots.h"
#include "driver/chip/testing/chip_fixture.h"

namespace chip::testing {

// Keeps a copy of every completion it is called with, in order.
struct CompletionRecorder {
    struct Record {
        StrmBufferCompletion result;
        KIRQL irql;
    };
    std::vector<Record> done;

    // A completion record whose routine reports here.
    StrmBufferCompletion Make() {
        StrmBufferCompletion c;
        c.callerWord = this;
        return c;
    }
    static void Routine(StrmBufferCompletion* c) {
        static_cast<CompletionRecorder*>(c->callerWord)->done.push_back({*c, KeGetCurrentIrql()});
    }
};

class StreamFixture : public ChipFixture {
  protected:
    static constexpr ULONG kKey = 2;

    void SetUp() override {
        ChipFixture::SetUp();
        // The stream commands need a chip that runs its firmware; the fake slot side stands in for it.
        ctx->booted = 1;
        ctx->engineRunning = 1;
        poolBaseline = kernel::PoolLiveCount(kTagStreamObject);
        entryPoolBaseline = kernel::PoolLiveCount(kTagStreamPool);
        fake = std::make_unique<FakeStreamSlots>(ctx);
    }
    void TearDown() override {
        StreamFreeAll(ctx);
        EXPECT_EQ(kernel::PoolLiveCount(kTagStreamObject), poolBaseline) << "stream objects leaked";
        EXPECT_EQ(kernel::PoolLiveCount(kTagStreamPool), entryPoolBaseline) << "stream pools leaked";
        EXPECT_EQ(DmaHostBuffersInUse(ctx), 0u) << "buffer handles leaked";
        fake.reset();
        ChipFixture::TearDown();
    }

    // The open object of `key`, or null (no reference kept).
    StreamObject* Object(ULONG key = kKey) { return StreamLookup(ctx, key).Get(); }

    void Start(ULONG key = kKey, ULONG kind = 1) { ASSERT_EQ(StrmStart(ctx, kind, key), STATUS_SUCCESS); }

    NTSTATUS QueueOut(std::vector<StrmBufferCompletion>& records, std::size_t i, ULONG key = kKey,
                      ULONG length = kBufferBytes) {
        return StrmQueueOutBuffer(ctx, static_cast<LONG>(i), key, Buffer(i), length,
                                  CompletionRecorder::Routine, &records[i]);
    }

    static constexpr ULONG kBufferBytes = 4096;
    void* Buffer(std::size_t i) {
        while (buffers.size() <= i) {
            buffers.push_back(std::make_unique<AlignedBuffer>());
        }
        return buffers[i]->bytes;
    }

    struct alignas(16) AlignedBuffer {
        std::uint8_t bytes[kBufferBytes] = {};
    };

    std::int64_t poolBaseline = 0;
    std::int64_t entryPoolBaseline = 0;
    std::unique_ptr<FakeStreamSlots> fake;
    CompletionRecorder recorder;
    std::vector<std::unique_ptr<AlignedBuffer>> buffers;
};

}  // namespace chip::testing
