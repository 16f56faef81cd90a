/*
 * Drives stream objects through the driver's stream calls against a fake slot side and checks both
 * ends: the blocks that reach the fake and the completion records that reach the recorder. Setters
 * stage values in the object until StrmStart sends them as a create block; after that each queue
 * has one buffer with the slot and sends the next when it comes back. The fake's Answer settings
 * decide whether a block finishes at once, inside the dispatch, later or not at all, and
 * CompleteRead, CompleteWrite and Flush finish the held ones. The fixture frees all objects after
 * each test and compares pool counts, so every test also checks for leaks.
 */
#include <gtest/gtest.h>

#include "driver/chip/stream/stream_setters.h"
#include "driver/chip/stream/tests/stream_fixture.h"

namespace chip::testing {
namespace {

using Answer = FakeStreamSlots::Answer;

class StreamObjectTest : public StreamFixture {
  protected:
    // All records point to the one recorder, so completions of different queues form a single list
    // in order of arrival. Calls are given the address of an element, so the vector must not be
    // resized while a buffer is queued.
    std::vector<StrmBufferCompletion> Records(std::size_t n) {
        return std::vector<StrmBufferCompletion>(n, recorder.Make());
    }
};

// --- Registry -------------------------------------------------------------------------------------------

TEST_F(StreamObjectTest, OneObjectPerKeyAndAllocationFailuresLeaveNothing) {
    {
        // The references sit in an inner scope and are dropped before StreamFreeAll removes the
        // objects.
        StreamObjectRef a = StreamLookupOrCreate(ctx, 1);
        StreamObjectRef b = StreamLookupOrCreate(ctx, 1);
        StreamObjectRef c = StreamLookupOrCreate(ctx, 7);
        ASSERT_TRUE(a && b && c);
        EXPECT_EQ(a.Get(), b.Get());
        EXPECT_NE(a.Get(), c.Get());
        EXPECT_EQ(a->tag, kTagStreamObject);
        // Two for a and b: the entry in the context's list does not count as a reference.
        EXPECT_EQ(a->references, 2);
        EXPECT_EQ(StreamObjectCount(ctx), 2u);
        for (auto& q : a->queues) {
            EXPECT_EQ(q.Capacity(), kStreamDefaultEntries);
        }
        EXPECT_EQ(a->sideInfo.Capacity(), kStreamDefaultEntries);
    }
    StreamFreeAll(ctx);
    EXPECT_EQ(StreamObjectCount(ctx), 0u);
    const auto objects = kernel::PoolLiveCount(kTagStreamObject);
    const auto pools = kernel::PoolLiveCount(kTagStreamPool);
    // No memory for the object, or for its first pool: nothing is left behind and no object is listed.
    for (ULONG tag : {kTagStreamObject, kTagStreamPool}) {
        // The object tag fails the first step. The pool tag fails when the object already exists,
        // so creation has to undo that step as well.
        kernel::PoolFailNext(tag, 1);
        EXPECT_FALSE(StreamLookupOrCreate(ctx, 3));
        // Cleared before anything else is allocated, so a fault that was not used up cannot hit a
        // later step.
        kernel::PoolResetFaults();
        EXPECT_EQ(kernel::PoolLiveCount(kTagStreamObject), objects);
        EXPECT_EQ(kernel::PoolLiveCount(kTagStreamPool), pools);
        EXPECT_EQ(StreamObjectCount(ctx), 0u);
    }
    // Setters create the object when the key is unknown, which also shows that the failed attempts
    // did not block creation.
    EXPECT_EQ(StrmSetBitrate(ctx, 3, 1), STATUS_SUCCESS);
    EXPECT_EQ(StreamObjectCount(ctx), 1u);
}

// --- Start ----------------------------------------------------------------------------------------------

TEST_F(StreamObjectTest, StartSendsTheStagedCreateBlock) {
    ASSERT_EQ(StrmSetBitrate(ctx, kKey, 6000000), STATUS_SUCCESS);
    ASSERT_EQ(StrmSetStreamType(ctx, kKey, 4), STATUS_SUCCESS);  // main output kind C: createFlags bit 7
    // With 0xEE at the top the kind word is split: 0xEE050003 gives video source 5 and audio
    // source 3.
    Start(kKey, 0xEE050003);
    ASSERT_EQ(fake->createBlocks.size(), 1u);
    const auto& b = fake->CreateAs<StreamCreateBlock>(0);
    EXPECT_EQ(b.header.command, HAL_CMD_STREAM_CREATE);
    EXPECT_EQ(b.header.size, 696u);
    EXPECT_EQ(b.header.completion, 0u);
    // The handle is a result of the create, so it goes out as 0 and is read from the object
    // afterwards.
    EXPECT_EQ(b.handle, 0u);
    EXPECT_TRUE(b.createFlags & create_flags::kStarted);
    EXPECT_TRUE(b.createFlags & create_flags::kMainKindC);
    EXPECT_EQ(b.videoSource, 5u);
    EXPECT_EQ(b.audioSource, 3u);
    EXPECT_EQ(b.videoBitrate, 6000000u);
    EXPECT_EQ(b.outputBufferSize, kStreamDefaultBufferSize);
    // Records that no setter filled carry 0xFFFFFFFF in their first word, not the 0 of a cleared
    // block.
    EXPECT_EQ(b.auxPair[0], 0xFFFFFFFFu);
    EXPECT_EQ(b.videoParams[0], 0xFFFFFFFFu);
    EXPECT_EQ(b.audioParams[0], 0xFFFFFFFFu);
    EXPECT_EQ(b.miscFlags & 1, 1u);  // top field first with createFlags bit 7
    EXPECT_EQ(b.chainedVideoHandle, 0u);

    StreamObject* o = Object();
    EXPECT_EQ(StreamHandleOf(o), 0x1150u);
    // The kinds follow from the create flags that were sent: bit 7 (0x80) without 0x10 makes the
    // main output 0x4001.
    EXPECT_EQ(o->Queue(StreamQueue::MainOutput).bufferKind, 0x4001u);
    EXPECT_EQ(o->Queue(StreamQueue::AudioOutput).bufferKind, 0x2u);
    EXPECT_EQ(o->Queue(StreamQueue::VbiOutput).bufferKind, 0x800u);
    EXPECT_EQ(o->Queue(StreamQueue::AuxOutput).bufferKind, 0x10000u);
    // A plain stream takes no input, so the input queue has no kind and keeps 0.
    EXPECT_EQ(o->Queue(StreamQueue::Input1).bufferKind, 0u);
}

// Counterpart of the split word: 5 has no mark at the top, so the whole word is used for video and
// for audio.
TEST_F(StreamObjectTest, KindWordWithoutTheSplitMarkFeedsBothInputs) {
    Start(kKey, 5);
    const auto& b = fake->CreateAs<StreamCreateBlock>(0);
    EXPECT_EQ(b.videoSource, 5u);
    EXPECT_EQ(b.audioSource, 5u);
}

TEST_F(StreamObjectTest, StartOnARunningStreamFailsAndCloseStillWorks) {
    Start();
    // The second start is refused before a block is sent, so the slot side sees one create and the
    // running stream keeps its handle.
    EXPECT_EQ(StrmStart(ctx, 1, kKey), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(fake->createBlocks.size(), 1u);
    // A refused start must not leave the count raised.
    EXPECT_EQ(Object()->startCount, 0);
    EXPECT_EQ(StrmClose(ctx, 1, kKey), STATUS_SUCCESS);
    EXPECT_EQ(fake->closes.at(0).handle, 0x1150u);
    EXPECT_EQ(StreamObjectCount(ctx), 0u);
}

TEST_F(StreamObjectTest, RefusedCreateLeavesTheStreamStoppedWithItsKinds) {
    fake->create = Answer::Refuse;
    EXPECT_EQ(StrmStart(ctx, 1, kKey), STATUS_UNSUCCESSFUL);
    StreamObject* o = Object();
    EXPECT_EQ(StreamHandleOf(o), 0u);
    // The kinds are set even though the create failed. A non-zero kind therefore does not show
    // that a stream runs; the handle does.
    EXPECT_EQ(o->Queue(StreamQueue::MainOutput).bufferKind, 0x201u);
    auto records = Records(1);
    EXPECT_EQ(QueueOut(records, 0), STATUS_UNSUCCESSFUL);
    // A later start may succeed.
    fake->create = Answer::Later;
    Start();
    // The pointer from before is still good: the refused start kept the object, and the same
    // object takes the new handle.
    EXPECT_EQ(StreamHandleOf(o), 0x1150u);
}

// --- Queues ---------------------------------------------------------------------------------------------

TEST_F(StreamObjectTest, QueueOperationsRefuseBadBuffersAndStoppedOrUnknownStreams) {
    auto records = Records(4);
    // Key 9 has no object. Unlike the setters, queue calls look a stream up without creating it.
    EXPECT_EQ(QueueOut(records, 0, 9), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StreamObjectCount(ctx), 0u) << "a queue operation created an object";
    ASSERT_EQ(StrmSetBitrate(ctx, kKey, 1000), STATUS_SUCCESS);
    EXPECT_EQ(QueueOut(records, 0), STATUS_UNSUCCESSFUL) << "stopped";
    Start();
    EXPECT_EQ(QueueOut(records, 0, kKey, 15), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StrmQueueOutBuffer(ctx, 0, kKey, nullptr, 4096, CompletionRecorder::Routine, &records[0]),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StrmQueueOutBuffer(ctx, 0, kKey, Buffer(0), 4096, nullptr, &records[0]), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StrmQueueOutBuffer(ctx, 0, kKey, Buffer(0), 4096, CompletionRecorder::Routine, nullptr),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StrmQueueInBuffer(ctx, kKey, Buffer(0), 15, 0, CompletionRecorder::Routine, &records[0]),
              STATUS_UNSUCCESSFUL);
    // The end mark takes 0 or 1; 2 is refused even with a good buffer.
    EXPECT_EQ(StrmQueueInBuffer(ctx, kKey, Buffer(0), 64, 2, CompletionRecorder::Routine, &records[0]),
              STATUS_UNSUCCESSFUL);
    // An end mark may come without data, but then the length has to be 0 as well; null with 64
    // bytes is refused.
    EXPECT_EQ(StrmQueueInBuffer(ctx, kKey, nullptr, 64, 1, CompletionRecorder::Routine, &records[0]),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StrmQueueInBuffer2(ctx, kKey, Buffer(0), 64, 0, CompletionRecorder::Routine, &records[0]),
              STATUS_UNSUCCESSFUL)
        << "input 2 needs a routed start";
    EXPECT_TRUE(fake->reads.empty() && fake->writes.empty());
    // A refused call does not run the completion routine, so the caller learns of it from the
    // return value alone and keeps the buffer.
    EXPECT_TRUE(recorder.done.empty());
}

TEST_F(StreamObjectTest, OneReadPerQueueWithTheSlotAndResultsInOrder) {
    Start();
    auto records = Records(3);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(QueueOut(records, i), STATUS_SUCCESS);
    }
    // Three buffers are queued but one read is with the slot; the other two wait in the object.
    ASSERT_EQ(fake->reads.size(), 1u);
    const StreamReadBlock& sent = fake->reads[0];
    EXPECT_EQ(sent.header.command, HAL_CMD_STREAM_READ);
    EXPECT_EQ(sent.header.size, 224u);
    EXPECT_EQ(sent.handle, 0x1150u);
    EXPECT_EQ(sent.bufferFlags, 0x201u);
    EXPECT_EQ(sent.length, kBufferBytes);
    EXPECT_EQ(sent.header.reserved112[0], Object()->serial);
    // The block carries a host buffer handle and not a pointer. It resolves to the caller's own
    // memory, so the data lands there without a copy in between.
    EXPECT_EQ(DmaHostBufferBytes(ctx, sent.bufferAddress).data(), Buffer(0));

    // The callback fills in the result fields before the block is finished, as the slot would.
    fake->CompleteRead(HAL_STATUS_DONE, 1000, [](StreamReadBlock& r) {
        r.infoFlags = read_flags::kPtsValid;
        r.pts.Set(0x123456789ull);
        r.pictureNumber.Set(77);
        r.dropCount.Set(2);
    });
    ASSERT_EQ(recorder.done.size(), 1u);
    ASSERT_EQ(fake->reads.size(), 2u) << "the next buffer goes out when the first is back";
    // A failed buffer does not stop its queue: the third read goes out after it and succeeds.
    fake->CompleteRead(HAL_STATUS_FAILED, 0);
    fake->CompleteRead(HAL_STATUS_DONE, 5,
                       [](StreamReadBlock& r) { r.resultFlags = read_flags::kDiscontinuity; });
    ASSERT_EQ(recorder.done.size(), 3u);
    const auto& first = recorder.done[0].result;
    EXPECT_EQ(first.status, 0u);
    EXPECT_EQ(first.length, 1000u);
    // The time stamp is passed on because kPtsValid was set. The third read lacks that flag and
    // reports kStrmNoPts, so a caller can tell a missing stamp from a stamp of 0.
    EXPECT_EQ(first.pts, 0x123456789ull);
    EXPECT_EQ(first.pictureNumber, 77u);
    EXPECT_EQ(first.dropCount, 2u);
    EXPECT_EQ(first.endOfStream, 0);
    // Completion routines run at DISPATCH_LEVEL, so they must not wait or touch pageable memory.
    EXPECT_EQ(recorder.done[0].irql, DISPATCH_LEVEL);
    EXPECT_EQ(recorder.done[1].result.status, kStrmBufferFailed);
    EXPECT_EQ(recorder.done[2].result.pts, kStrmNoPts);
    EXPECT_EQ(recorder.done[2].result.flags, 0u) << "discontinuity is reported for VBI and aux only";
    EXPECT_TRUE(Object()->Queue(StreamQueue::MainOutput).Idle());
}

TEST_F(StreamObjectTest, VbiReadsCarryTheDiscontinuityFlag) {
    ASSERT_EQ(StrmSetVbiQueue(ctx, 0, kKey, 32, 0), STATUS_SUCCESS);
    // The VBI sizing holds one entry more than was asked for, 33 for 32, unlike StrmSetQueues,
    // which uses the count as given.
    EXPECT_EQ(Object()->Queue(StreamQueue::VbiOutput).Capacity(), 33u);
    Start();
    EXPECT_TRUE(fake->CreateAs<StreamCreateBlock>(0).createFlags & create_flags::kVbiOutput);
    auto records = Records(1);
    ASSERT_EQ(StrmQueueVbiBuffer(ctx, 0, kKey, Buffer(0), 64, CompletionRecorder::Routine, &records[0]),
              STATUS_SUCCESS);
    EXPECT_EQ(fake->reads.at(0).bufferFlags, 0x800u);
    // The same result flag as in the main-output test before, where it was left out of the record;
    // for VBI it has to come through.
    fake->CompleteRead(HAL_STATUS_DONE, 64,
                       [](StreamReadBlock& r) { r.resultFlags = read_flags::kDiscontinuity; });
    EXPECT_EQ(recorder.done.at(0).result.flags, kStrmDiscontinuity);
}

TEST_F(StreamObjectTest, BlocksFinishedAtOnceOrInsideTheDispatchAreEachHandedBackOnceInOrder) {
    // At once, the dispatch itself returns the finished block. Inside, the completion runs before
    // the dispatch returns and the answer is still pending, so the sender must notice that the
    // block is already back and neither wait for it nor hand it back twice.
    for (Answer answer : {Answer::AtOnce, Answer::InsideThenPending}) {
        SCOPED_TRACE(answer == Answer::AtOnce ? "at once" : "inside");
        recorder.done.clear();
        fake->reads.clear();
        fake->read = Answer::Later;
        Start(kKey);
        auto records = Records(40);
        // Queued while the first buffer is with the slot, then the slot serves everything without waiting.
        for (std::size_t i = 0; i < records.size(); ++i) {
            ASSERT_EQ(QueueOut(records, i), STATUS_SUCCESS);
        }
        // Switched after all 40 buffers are queued: one is with the slot and 39 wait, so a single
        // completion sets off the whole run.
        fake->read = answer;
        fake->readBytes = 100;
        fake->maxDepth = 0;
        fake->CompleteRead(HAL_STATUS_DONE, 100);
        ASSERT_EQ(recorder.done.size(), records.size());
        EXPECT_EQ(fake->reads.size(), records.size());
        // If each completion sent the next block from within itself, the 39 waiting buffers would
        // nest 39 dispatches deep on a small kernel stack. Depth 1 shows that they are sent from a
        // loop.
        EXPECT_EQ(fake->maxDepth, 1) << "the pump must not recurse through the dispatcher";
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(recorder.done[i].result.length, 100u);
            EXPECT_NE(fake->reads[i].bufferAddress, 0u);
        }
        fake->read = Answer::Later;
        // Closing lets the second round start anew with the same key.
        ASSERT_EQ(StrmClose(ctx, 0, kKey), STATUS_SUCCESS);
    }
}

TEST_F(StreamObjectTest, FullQueueRefusesTheExtraBuffer) {
    ASSERT_EQ(StrmSetQueues(ctx, 0, kKey, 2, 0x10000), STATUS_SUCCESS);
    Start();
    auto records = Records(3);
    EXPECT_EQ(QueueOut(records, 0), STATUS_SUCCESS);
    // The buffer that is with the slot counts against the size: one sent and one waiting fill a
    // queue of two.
    EXPECT_EQ(QueueOut(records, 1), STATUS_SUCCESS);
    EXPECT_EQ(QueueOut(records, 2), STATUS_UNSUCCESSFUL);
    fake->CompleteRead(HAL_STATUS_DONE, 1);
    // One completion frees one place, so the buffer refused before is now taken.
    EXPECT_EQ(QueueOut(records, 2), STATUS_SUCCESS);
    // Two rounds, as one read is out at a time: the first finishes buffer 1 and lets buffer 2 go
    // out, the second finishes buffer 2.
    fake->Flush();
    fake->Flush();
    EXPECT_EQ(recorder.done.size(), 3u);
}

// --- End of stream --------------------------------------------------------------------------------------

TEST_F(StreamObjectTest, StopThenEndOfStreamClosesTheMainOutputOnly) {
    Start();
    auto records = Records(4);
    ASSERT_EQ(QueueOut(records, 0), STATUS_SUCCESS);
    // The stop is sent as an update and takes no buffer back; the read stays with the slot until
    // the stream's end arrives.
    ASSERT_EQ(StrmStop(ctx, 0, kKey), STATUS_SUCCESS);
    ASSERT_EQ(fake->updates.size(), 1u);
    EXPECT_EQ(fake->updates[0].changeMask, update_mask::kStop);
    EXPECT_EQ(fake->updates[0].stopFlags, 1u);
    EXPECT_EQ(fake->updates[0].handle, 0x1150u);
    // Cleared after the send, because the same update block serves later changes and would
    // otherwise stop the stream again.
    EXPECT_EQ(Object()->update.stopFlags, 0u);
    // The stream ended without data for this buffer: success with end of stream.
    fake->CompleteRead(HAL_STATUS_END_OF_STREAM, 0);
    ASSERT_EQ(recorder.done.size(), 1u);
    // No data came, but the end is not an error: status 0 with length 0 and the end mark set.
    EXPECT_EQ(recorder.done[0].result.status, 0u);
    EXPECT_EQ(recorder.done[0].result.endOfStream, 1);
    EXPECT_EQ(Object()->endOfStreamCount, 2);
    EXPECT_EQ(QueueOut(records, 1), STATUS_UNSUCCESSFUL);
    // The end was reported on the main output, so the audio queue still takes buffers; the end is
    // kept per queue and not per stream.
    EXPECT_EQ(StrmQueueAudioOutBuffer(ctx, 1, kKey, Buffer(2), 64, CompletionRecorder::Routine, &records[2]),
              STATUS_SUCCESS);
    EXPECT_EQ(fake->reads.back().bufferFlags, 0x2u);
    EXPECT_EQ(StrmClose(ctx, 0, kKey), STATUS_SUCCESS);
    EXPECT_EQ(recorder.done.size(), 2u);
    // The audio read was still with the slot, so the close hands it back as failed and not as an
    // end of stream.
    EXPECT_EQ(recorder.done[1].result.status, kStrmBufferFailed);
}

// --- Input ----------------------------------------------------------------------------------------------

TEST_F(StreamObjectTest, EmptyEndOfStreamWriteIsSentWithTheMarker) {
    // The stream is routed because an input queue has a buffer kind only then; this routing yields
    // 0x1.
    StreamRouting routing{};
    routing.state = 1;
    routing.mode = 1;
    routing.psFormatOverride = kRoutingKeepStaged;
    routing.entryCount = 1;
    routing.entries[0].kind = 1;
    routing.entries[0].media = 1;
    routing.entries[0].inFormat = 2;
    ASSERT_EQ(StrmSetRouting(ctx, &routing, kKey), STATUS_SUCCESS);
    Start();
    auto records = Records(2);
    ASSERT_EQ(StrmQueueInBuffer(ctx, kKey, Buffer(0), 188, 0, CompletionRecorder::Routine, &records[0]),
              STATUS_SUCCESS);
    ASSERT_EQ(StrmQueueInBuffer(ctx, kKey, nullptr, 0, 1, CompletionRecorder::Routine, &records[1]),
              STATUS_SUCCESS);
    // The end mark waits behind the data write like any other buffer, so it cannot overtake the
    // last bytes.
    ASSERT_EQ(fake->writes.size(), 1u);
    EXPECT_EQ(fake->writes[0].header.command, HAL_CMD_STREAM_WRITE);
    EXPECT_EQ(fake->writes[0].header.size, 152u);
    EXPECT_EQ(fake->writes[0].bufferFlags, 0x1u);
    EXPECT_EQ(fake->writes[0].length, 188u);
    fake->CompleteWrite(HAL_STATUS_DONE, 188);
    ASSERT_EQ(fake->writes.size(), 2u);
    // The mark is a bit added to the queue's kind, not a kind of its own.
    EXPECT_EQ(fake->writes[1].bufferFlags, 0x1u | buffer_flags::kEndOfStream);
    EXPECT_EQ(fake->writes[1].length, 0u);
    // With no data there is nothing to register, so the address stays 0 instead of carrying a host
    // buffer handle.
    EXPECT_EQ(fake->writes[1].dataAddress, 0u);
    fake->CompleteWrite(HAL_STATUS_DONE, 0);
    ASSERT_EQ(recorder.done.size(), 2u);
    EXPECT_EQ(recorder.done[0].result.length, 188u);
    // The mark comes back with the write that carried it, not with the last write that held data.
    EXPECT_EQ(recorder.done[0].result.endOfStream, 0);
    EXPECT_EQ(recorder.done[1].result.endOfStream, 1);
    EXPECT_EQ(recorder.done[1].result.status, 0u);
}

// --- Close ----------------------------------------------------------------------------------------------

TEST_F(StreamObjectTest, CloseHandsFlushedWritesAndReadsBackAndFreesEverything) {
    StreamRouting routing{};
    routing.state = 4;
    routing.mode = 2;
    routing.psFormatOverride = kRoutingKeepStaged;
    routing.entryCount = 2;
    routing.entries[0] = {.media = 1, .inFormat = 6, .kind = 1};
    routing.entries[1] = {.media = 2, .inFormat = 5, .kind = 1};
    ASSERT_EQ(StrmSetRouting(ctx, &routing, kKey), STATUS_SUCCESS);
    Start();
    auto records = Records(6);
    // Of these two writes to input 1 the first goes to the slot and the second waits.
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(StrmQueueInBuffer(ctx, kKey, Buffer(i), 256, 0, CompletionRecorder::Routine, &records[i]),
                  STATUS_SUCCESS);
    }
    ASSERT_EQ(StrmQueueInBuffer2(ctx, kKey, Buffer(2), 256, 0, CompletionRecorder::Routine, &records[2]),
              STATUS_SUCCESS);
    for (std::size_t i = 3; i < 6; ++i) {
        ASSERT_EQ(QueueOut(records, i), STATUS_SUCCESS);
    }
    // Input 1 and input 2 each have one write out. With the read below, three of the six buffers
    // are with the slot and three wait, so the close has both sorts to return.
    EXPECT_EQ(fake->writes.size(), 2u) << "one write per input queue";
    EXPECT_EQ(fake->heldReads.size(), 1u);
    EXPECT_GT(DmaHostBuffersInUse(ctx), 0u);

    // The slot flushes its queued blocks with status 27 before the close finishes; the ones still waiting in
    // the object are not sent any more.
    fake->close = Answer::Later;
    ASSERT_EQ(StrmClose(ctx, 0, kKey), STATUS_SUCCESS);
    // Two writes on input 1, one on input 2 and three reads: all are back by the time StrmClose
    // returns.
    ASSERT_EQ(recorder.done.size(), 6u);
    for (const auto& r : recorder.done) {
        EXPECT_EQ(r.result.status, kStrmBufferFailed);
    }
    EXPECT_EQ(fake->writes.size(), 2u) << "the waiting write was not sent after the close began";
    EXPECT_EQ(fake->reads.size(), 1u);
    // Checked here and not left to TearDown, which frees the remaining objects first and would
    // hide a close that kept its memory.
    EXPECT_EQ(StreamObjectCount(ctx), 0u);
    EXPECT_EQ(kernel::PoolLiveCount(kTagStreamObject), poolBaseline);
    EXPECT_EQ(kernel::PoolLiveCount(kTagStreamPool), entryPoolBaseline);
    EXPECT_EQ(DmaHostBuffersInUse(ctx), 0u);
}

TEST_F(StreamObjectTest, ClosingAnUnknownStreamCreatesNothing) {
    EXPECT_EQ(StrmClose(ctx, 0, 5), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StrmStop(ctx, 0, 5), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StreamObjectCount(ctx), 0u);
    EXPECT_TRUE(fake->closes.empty());
    // A setter creates the object, so this close finds one but no stream to close.
    ASSERT_EQ(StrmSetWidth(ctx, 5, 720), STATUS_SUCCESS);
    EXPECT_EQ(StrmClose(ctx, 0, 5), STATUS_UNSUCCESSFUL) << "never started";
    // The failed close keeps the object, and with it the staged values, for a later start.
    EXPECT_EQ(StreamObjectCount(ctx), 1u);
}

TEST_F(StreamObjectTest, RefusedCloseKeepsTheHandleForTheNextClose) {
    Start();
    fake->close = Answer::Refuse;
    // The slot side still has the stream, so the close must fail and leave the object usable.
    // Dropping the handle here would leave a stream that no later call could close.
    EXPECT_EQ(StrmClose(ctx, 0, kKey), STATUS_UNSUCCESSFUL);
    StreamObject* o = Object();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(StreamHandleOf(o), 0x1150u);
    auto records = Records(1);
    EXPECT_EQ(QueueOut(records, 0), STATUS_SUCCESS) << "the stream still runs";
    fake->close = Answer::AtOnce;
    EXPECT_EQ(StrmClose(ctx, 0, kKey), STATUS_SUCCESS);
    ASSERT_EQ(fake->closes.size(), 2u);
    EXPECT_EQ(fake->closes[1].handle, 0x1150u);
    // The buffer queued between the two closes is handed back by the one that succeeds.
    EXPECT_EQ(recorder.done.size(), 1u);
    EXPECT_EQ(StreamObjectCount(ctx), 0u);
}

TEST_F(StreamObjectTest, CloseDoesNotFreeWhileTheSlotStillHoldsABuffer) {
    Start();
    auto records = Records(1);
    ASSERT_EQ(QueueOut(records, 0), STATUS_SUCCESS);
    // A slot side that reports the close done but keeps the read: the object waits, then is left to the
    // teardown rather than freed under the block.
    HalCommandBlock* kept = fake->heldReads.front();
    // Taken off the fake's list so that its close does not flush the block, which is still in use
    // as far as the object can tell.
    fake->heldReads.clear();
    // Puts a limit on the virtual time, so a close that waited without end would show up here
    // instead of hanging the run.
    k.BoundRunTime(std::chrono::seconds(30));
    EXPECT_EQ(StrmClose(ctx, 0, kKey), STATUS_SUCCESS);
    // Still counted, because freeing the object would pull the memory from under a block that the
    // slot may yet finish.
    EXPECT_EQ(StreamObjectCount(ctx), 1u);
    EXPECT_EQ(Object(), nullptr) << "a closed object is not found by key";
    EXPECT_EQ(StrmSetWidth(ctx, kKey, 720), STATUS_SUCCESS) << "a new object serves the key";
    // The closed object and its successor share the key for a while, so the count can exceed the
    // number of keys in use.
    EXPECT_EQ(StreamObjectCount(ctx), 2u);
    // The late completion still reaches its caller.
    fake->heldReads.push_back(kept);
    // The block and its object are still valid memory, which is what makes this late completion
    // possible.
    fake->CompleteRead(HAL_STATUS_NO_HANDLE, 0);
    EXPECT_EQ(recorder.done.size(), 1u);
}

// --- Sizing and routing -----------------------------------------------------------------------------------

TEST_F(StreamObjectTest, SizingIsForStoppedStreamsAndAFailedResizeKeepsTheOldPool) {
    // Two entries is the smallest queue that is accepted; one is refused.
    EXPECT_EQ(StrmSetQueues(ctx, 0, kKey, 1, 0x10000), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StrmSetQueues(ctx, 0, kKey, 32, 4095), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StrmSetDescriptors(ctx, 0, kKey, 1, 0), STATUS_UNSUCCESSFUL);
    // VBI sizing adds one entry to the count, and 0xFFFFFFFF + 1 would wrap to 0.
    EXPECT_EQ(StrmSetVbiQueue(ctx, 0, kKey, 0xFFFFFFFF, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StreamObjectCount(ctx), 0u) << "refused values create nothing";
    ASSERT_EQ(StrmSetQueues(ctx, 0, kKey, 32, 0x120000), STATUS_SUCCESS);
    StreamObject* o = Object();
    EXPECT_EQ(o->create.outputBufferSize, 0x120000u);
    EXPECT_EQ(o->Queue(StreamQueue::MainOutput).Capacity(), 32u);
    // One StrmSetQueues call sizes the main output and both inputs; the audio output keeps its
    // default.
    EXPECT_EQ(o->Queue(StreamQueue::Input1).Capacity(), 32u);
    EXPECT_EQ(o->Queue(StreamQueue::Input2).Capacity(), 32u);
    EXPECT_EQ(o->Queue(StreamQueue::AudioOutput).Capacity(), kStreamDefaultEntries);
    ASSERT_EQ(StrmSetDescriptors(ctx, 0, kKey, 32, 0x10000), STATUS_SUCCESS);
    // The side information gets one entry more than asked for, 33 for 32, as the VBI queue does.
    EXPECT_EQ(o->sideInfo.Capacity(), 33u);

    // Fails the first pool of the resize. The old pool may be given up only when the new one is
    // there, and the buffer size must not change either, so both old values are expected below.
    kernel::PoolFailNext(kTagStreamPool, 1);
    EXPECT_EQ(StrmSetQueues(ctx, 0, kKey, 8, 0x10000), STATUS_UNSUCCESSFUL);
    kernel::PoolResetFaults();
    EXPECT_EQ(o->Queue(StreamQueue::MainOutput).Capacity(), 32u);
    EXPECT_EQ(o->create.outputBufferSize, 0x120000u);

    Start();
    // Sizes that were fine before are refused now, since the pools may hold buffers of the running
    // stream.
    EXPECT_EQ(StrmSetQueues(ctx, 0, kKey, 8, 0x10000), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StrmSetDescriptors(ctx, 0, kKey, 8, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(StrmSetVbiQueue(ctx, 0, kKey, 8, 0), STATUS_UNSUCCESSFUL);
}

// A routing that is accepted as it stands, so a test that edits one field knows which field made
// the difference.
StreamRouting VideoAndAudioRouting() {
    StreamRouting r{};
    r.state = 3;
    r.mode = 3;
    r.psFormatOverride = kRoutingKeepStaged;
    r.entryCount = 5;  // counts as 2
    r.entries[0] = {.inRef = 0x100,
                    .media = 1,
                    .inFormat = 2,
                    .sourceRef = 0x31,
                    .outMode = kRoutingKeepStaged,
                    .kind = 1};
    // This entry names its output mode, 9, where the video entry leaves its own to the staged
    // value; the routed start checks both ways.
    r.entries[1] = {.inRef = 0x101, .media = 2, .inFormat = 4, .sourceRef = 0x32, .outMode = 9, .kind = 2};
    return r;
}

TEST_F(StreamObjectTest, RoutingIsCheckedBeforeAnythingChanges) {
    struct Case {
        const char* name;
        void (*edit)(StreamRouting&);
    };
    // Each row breaks one rule. Kind 0 marks an empty entry: one such entry is allowed, as the
    // audio-only test shows, but a routing of nothing else is refused.
    const Case refused[] = {
        {"state 0", [](StreamRouting& r) { r.state = 0; }},
        {"state 5", [](StreamRouting& r) { r.state = 5; }},
        {"mode 4", [](StreamRouting& r) { r.mode = 4; }},
        {"two video entries", [](StreamRouting& r) { r.entries[1].media = 1; }},
        {"two audio entries", [](StreamRouting& r) { r.entries[0].media = 2; }},
        {"only empty entries", [](StreamRouting& r) { r.entries[0].kind = r.entries[1].kind = 0; }},
        {"kind 3", [](StreamRouting& r) { r.entries[1].kind = 3; }},
        {"media 3", [](StreamRouting& r) { r.entries[0].media = 3; }},
        {"no entries", [](StreamRouting& r) { r.entryCount = 0; }},
    };
    for (const auto& c : refused) {
        // A new copy for each row, so an edit does not carry over to the next.
        StreamRouting r = VideoAndAudioRouting();
        c.edit(r);
        EXPECT_EQ(StrmSetRouting(ctx, &r, kKey), STATUS_UNSUCCESSFUL) << c.name;
        // The check comes before the object is created, so a refused routing leaves no trace.
        EXPECT_EQ(StreamObjectCount(ctx), 0u) << c.name;
    }
    EXPECT_EQ(StrmSetRouting(ctx, nullptr, kKey), STATUS_UNSUCCESSFUL);
}

TEST_F(StreamObjectTest, RoutedStartBuildsTheRoutedBlockFromRoutingAndStagedValues) {
    ASSERT_EQ(StrmSetBitrateMode(ctx, kKey, 3), STATUS_SUCCESS);
    ASSERT_EQ(StrmSetBitrate(ctx, kKey, 4000000), STATUS_SUCCESS);
    ASSERT_EQ(StrmSetAudioFormat(ctx, kKey, 4), STATUS_SUCCESS);
    ASSERT_EQ(StrmSetPsFormat(ctx, kKey, 6), STATUS_SUCCESS);
    ASSERT_EQ(StrmSetMuxRate(ctx, kKey, 0), STATUS_SUCCESS);
    StreamRouting r = VideoAndAudioRouting();
    r.entries[0].timestampMode = 2;
    // More than 32 bits long, so a value cut to its low word would not match in the block.
    r.entries[0].initialTimestamp.Set(0x1122334455ull);
    r.entries[0].entryFlags = 1;
    ASSERT_EQ(StrmSetRouting(ctx, &r, kKey), STATUS_SUCCESS);
    // The bitrate setters do not mark the multiplexed output of a routed stream.
    ASSERT_EQ(StrmSetBitrate(ctx, kKey, 5000000), STATUS_SUCCESS);
    ASSERT_EQ(StrmSetAudioBitrate(ctx, kKey, 192000), STATUS_SUCCESS);
    EXPECT_EQ(Object()->create.createFlags & (create_flags::kAudio | create_flags::kAudioMultiplexed), 0u);
    EXPECT_TRUE(Object()->create.audioOptions & 0x80000000);
    Start();
    ASSERT_EQ(fake->createBlocks.size(), 1u);
    const auto& b = fake->CreateAs<StreamRoutedCreateBlock>(0);
    EXPECT_EQ(b.header.command, HAL_CMD_STREAM_CREATE_ROUTED);
    EXPECT_EQ(b.header.size, 1000u);
    EXPECT_EQ(b.handle, 0u);
    // Comes to 0x8304141. The buffer kinds at the end of the test are derived from these bits.
    EXPECT_EQ(b.routeFlags, 0x8000000u | 0x4040 | 0x1 | 0x100 | 0x100000 | 0x200000);
    EXPECT_EQ(b.videoInFormat, 2u);
    EXPECT_EQ(b.videoInRef, 0x100u);
    EXPECT_EQ(b.audioInFormat, 4u);
    EXPECT_EQ(b.audioInRef, 0x101u);
    EXPECT_EQ(b.videoOutMode, 3u) << "-1 takes the staged bitrate mode";
    // The entry's own 9 wins over the audio format 4 that was staged.
    EXPECT_EQ(b.audioOutFormat, 9u);
    // The value staged after the routing and not the 4000000 from before it: staged values are
    // read at the start, not when the routing is set.
    EXPECT_EQ(b.videoBitrate, 5000000u);
    EXPECT_EQ(b.psFormat, 6u);
    EXPECT_EQ(b.initialTimestamp.Get(), 0x1122334455ull);
    EXPECT_EQ(b.videoInFlags, 4u);
    EXPECT_EQ(b.videoInVariant, 0u);
    EXPECT_EQ(b.videoSourceRef, 0x31u);
    EXPECT_EQ(b.audioSourceRef, 0x32u);
    // This test describes no input, so the size, rate and audio values from here on are the
    // defaults that the block is sent with.
    EXPECT_EQ(b.inWidth, 720u);
    EXPECT_EQ(b.inHeight, 480u);
    EXPECT_EQ(b.inFrameRate, 30u);
    EXPECT_EQ(b.inAudioRate, 48000u);
    EXPECT_EQ(b.inAudioBitrate, 224000u);
    EXPECT_EQ(b.inAudioChannels, 2u);
    EXPECT_EQ(b.outputBufferSize, kStreamDefaultBufferSize);
    EXPECT_EQ(b.params1[0], 0xFFFFFFFFu);
    EXPECT_EQ(b.params4[0], 0xFFFFFFFFu);
    EXPECT_EQ(b.auxPair[0], 0xFFFFFFFFu);

    StreamObject* o = Object();
    EXPECT_EQ(o->routed.handle, 0x1150u);
    // Traced from routeFlags 0x8304141: 0x40 without 0x10 makes the main output 0x2001, and 0x4000
    // without 0x1000 makes the audio output 0x2002. Bit 27 makes input 1 0x2000, and with bit 10
    // clear input 2 is 0x2.
    EXPECT_EQ(o->Queue(StreamQueue::MainOutput).bufferKind, 0x2001u);
    EXPECT_EQ(o->Queue(StreamQueue::AudioOutput).bufferKind, 0x2002u);
    EXPECT_EQ(o->Queue(StreamQueue::Input1).bufferKind, 0x2000u);
    EXPECT_EQ(o->Queue(StreamQueue::Input2).bufferKind, 0x2u);
}

TEST_F(StreamObjectTest, AudioOnlyRoutingDropsTheVideoBitsAndOverridesThePsFormat) {
    StreamRouting r = VideoAndAudioRouting();
    r.state = 4;
    r.mode = 2;
    r.psFormatOverride = 1;
    // Kind 0 empties the video entry and leaves the audio entry as it was.
    r.entries[0].kind = 0;
    ASSERT_EQ(StrmSetRouting(ctx, &r, kKey), STATUS_SUCCESS);
    ASSERT_EQ(StrmSetPsFormat(ctx, kKey, 6), STATUS_SUCCESS);
    Start();
    const auto& b = fake->CreateAs<StreamRoutedCreateBlock>(0);
    // The first two terms are written as the full flag set with its video bit taken out: 0x2100400
    // becomes 0x100400 and 0xC0000000 becomes 0x80000000. Together with 0x100 and 0x200000 that
    // gives 0x80300500.
    EXPECT_EQ(b.routeFlags, (0x2100400u & ~0x2000000u) | (0xC0000000u & ~0x40000000u) | 0x100 | 0x200000);
    EXPECT_EQ(b.routeFlags & (0x1 | 0x10 | 0x40 | 0x40000000 | 0x2000000), 0u);
    // The routing's override of 1 wins over the staged 6, even though the 6 was set later.
    EXPECT_EQ(b.psFormat, 1u);
    // The empty entry still says "keep staged", but it is skipped as a whole, so no video mode is
    // taken over.
    EXPECT_EQ(b.videoOutMode, 0u);
    EXPECT_EQ(b.videoInFormat, 0u);
}

TEST_F(StreamObjectTest, QueueSizingAfterRoutingGoesBackToThePlainCreate) {
    StreamRouting r = VideoAndAudioRouting();
    ASSERT_EQ(StrmSetRouting(ctx, &r, kKey), STATUS_SUCCESS);
    // Sizing the queues drops the routing, so the order of these two calls decides which kind of
    // create is sent.
    ASSERT_EQ(StrmSetQueues(ctx, 0, kKey, 32, 0x10000), STATUS_SUCCESS);
    ASSERT_EQ(StrmSetBitrate(ctx, kKey, 1), STATUS_SUCCESS);
    Start();
    EXPECT_EQ(fake->CreateAs<StreamCreateBlock>(0).header.command, HAL_CMD_STREAM_CREATE);
    auto records = Records(1);
    // A second sign that the stream is plain: input 2 is taken for routed streams alone.
    EXPECT_EQ(StrmQueueInBuffer2(ctx, kKey, Buffer(0), 64, 0, CompletionRecorder::Routine, &records[0]),
              STATUS_UNSUCCESSFUL);
}

// --- Side information -------------------------------------------------------------------------------------

TEST_F(StreamObjectTest, SideInformationIsKeptUntilAskedForAndDroppedWhenFull) {
    Start();
    // Each read finishes inside its QueueOut call, so the loop below needs no completion step and
    // the queue does not fill up.
    fake->read = Answer::AtOnce;
    fake->readBytes = 16;
    ULONG serial = 0;
    fake->fillRead = [&](StreamReadBlock& r) {
        r.sideInfoPresent = 1;
        r.sideInfo188 = ++serial;
        // The low word repeats the serial and the high word is a fixed pattern, so the order of
        // the two words in the answer can be checked.
        r.sideInfo192.Set(0xAABBCCDD00000000ull | serial);
        r.sideInfo200 = 3;
        r.sideInfo204 = 4;
    };
    // One more than the 64 entries the side information can hold.
    auto records = Records(65);
    for (std::size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(QueueOut(records, i), STATUS_SUCCESS);
    }
    EXPECT_EQ(recorder.done.size(), 65u) << "buffers complete whether or not their side information is kept";
    StreamObject* o = Object();
    EXPECT_EQ(o->sideInfo.StoredCount(), 64u);
    // The newest is the one dropped. The oldest survives, as the request below gets serial 1.
    EXPECT_EQ(o->sideInfo.DroppedCount(), 1u);

    CompletionRecorder requests;
    StrmBufferCompletion request = requests.Make();
    ULONG words[5] = {};
    // Side information is stored, so the request is answered within this call.
    ASSERT_EQ(StrmQueueSideInfoRequest(ctx, kKey, words, CompletionRecorder::Routine, &request),
              STATUS_SUCCESS);
    ASSERT_EQ(requests.done.size(), 1u);
    EXPECT_EQ(requests.done[0].result.status, 0u);
    // Five words of 4 bytes: the word at 188, the 64-bit value at 192 low word first, then the
    // words at 200 and 204.
    EXPECT_EQ(requests.done[0].result.length, 20u);
    EXPECT_EQ(words[0], 1u) << "the oldest first";
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(words[2], 0xAABBCCDDu);
    EXPECT_EQ(words[4], 4u);
    EXPECT_EQ(o->sideInfo.StoredCount(), 63u);

    // A request waits for the next side information.
    ASSERT_EQ(StrmSetDescriptors(ctx, 0, 9, 2, 0), STATUS_SUCCESS);
    // The stream of key 9 was never started and has nothing stored; the request is accepted all
    // the same and stays queued.
    ASSERT_EQ(StrmQueueSideInfoRequest(ctx, 9, words, CompletionRecorder::Routine, &request), STATUS_SUCCESS);
    EXPECT_EQ(requests.done.size(), 1u);
    EXPECT_EQ(Object(9)->sideInfo.WaitingRequests(), 1u);
}

// --- Concurrency of the update block
// ------------------------------------------------------------------------

TEST_F(StreamObjectTest, UpdateBlockIsFilledAndSentUnderTheObjectMutex) {
    Start();
    StreamObject* o = Object();
    int seen = 0;
    fake->onUpdate = [&](StreamUpdateBlock& u) {
        // The object's own block is sent, not a copy. Another thread that filled it during the
        // send would change what the slot reads, which is why the mutex has to be held.
        EXPECT_EQ(&u, &o->update);
        // A mutex state of 0 means held and 1 means free.
        EXPECT_EQ(KeReadStateMutex(&o->controlMutex), 0) << "sent while the mutex is free";
        ++seen;
    };
    // The update finishes after the dispatch has returned, so the mutex and the block have to be
    // kept until the completion arrives.
    fake->update = Answer::Later;
    // On a running stream a setter sends its change at once instead of staging it for the next
    // start.
    EXPECT_EQ(StrmSetWidth(ctx, kKey, 704), STATUS_SUCCESS);
    EXPECT_EQ(StrmStop(ctx, 0, kKey), STATUS_SUCCESS);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(KeReadStateMutex(&o->controlMutex), 1);
    // Cleared so that the next update does not carry this width along.
    EXPECT_EQ(o->update.width, 0u) << "value words are cleared after the send";
    EXPECT_EQ(o->update.stopFlags, 0u);
}

}  // namespace
}  // namespace chip::testing
