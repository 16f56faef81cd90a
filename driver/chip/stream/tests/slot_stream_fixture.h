/*
 * Boots a simulated card with stream firmware and drives it through command blocks. Send waits and
 * returns the final status, while Read and Write dispatch a block and hand back a StreamIo whose
 * finish is recorded later by OnFinished, or at once when the dispatch reports the block finished.
 * The static log() and owners() let the plain callback find its StreamIo, and ios keeps the blocks
 * alive until the fixture is destroyed. Collect builds on Read and Stop and moves virtual time
 * forward itself.
 */
#pragma once
// A booted simulated card whose firmware runs streams (hardware::FirmwareStreams), with helpers that send the
// stream command blocks the way the host side does: creates, updates and closes waited for, reads and
// writes queued with a completion that records each finish.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "driver/chip/core/hal_commands.h"
#include "driver/chip/core/stream_blocks.h"
#include "driver/chip/dma/dma_host_buffers.h"
#include "driver/chip/stream/slot_table.h"
#include "driver/chip/stream/stream_flags.h"
#include "driver/chip/testing/firmware_card_fixture.h"
#include "hardware/streams/firmware_streams.h"

namespace chip::testing {

// One read or write block with its host buffer; finishes are counted so a double completion shows.
struct StreamIo {
    // Header() and Status() go through read for a write block too, so both block types have to
    // begin with the same header.
    union {
        StreamReadBlock read;
        StreamWriteBlock write;
    };
    // The memory behind buffer. Resizing it while attached could move the bytes away from the
    // address given to DmaHostBufferAttach.
    std::vector<std::uint8_t> data;
    // Zero means nothing was attached, and TearDown skips the release.
    ULONG buffer = 0;
    int finishes = 0;
    // Set by OnFinished from the log size, so the first finish gets 0. A synchronous finish never
    // enters the log and stays at -1.
    int order = -1;  // position among all finishes
    bool synchronous = false;

    StreamIo() : read{} {}
    HalCommandBlock& Header() { return read.header; }
    LONG Status() const { return read.header.status; }
};

class SlotStreamFixture : public FirmwareCardFixture {
  protected:
    void SetUp() override {
        MakeCard(hardware::BoardKind::DualCx2584x);
        streams = &sim->Chip().Install<hardware::FirmwareStreams>();
        Boot();
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(ctx->engineRunning);
        // The log is static and would otherwise still hold pointers to the previous test's blocks,
        // which are gone.
        log().clear();
    }
    void TearDown() override {
        // Buffers are released while the context still exists. The vectors behind them live
        // longer, because ios is destroyed with the fixture after TearDown.
        for (auto& io : ios) {
            if (io->buffer) {
                DmaHostBufferRelease(ctx, io->buffer);
            }
        }
        // The device stop would give the pools' buffers back; these tests end without one.
        if (ctx) {
            HostPoolsFree(ctx);
        }
        FirmwareCardFixture::TearDown();
    }

    static std::vector<StreamIo*>& log() {
        static std::vector<StreamIo*> finished;
        return finished;
    }
    static std::map<HalCommandBlock*, StreamIo*>& owners() {
        static std::map<HalCommandBlock*, StreamIo*> m;
        return m;
    }
    // Static because HalCallbackHandle takes a plain function. An unknown block makes owners()
    // insert a null entry, which the assertion then reports.
    static void OnFinished(ChipContext*, HalCommandBlock* block, ULONG, ULONG) {
        StreamIo* io = owners()[block];
        ASSERT_NE(io, nullptr);
        ++io->finishes;
        io->order = static_cast<int>(log().size());
        log().push_back(io);
    }

    // A waited-for command (create, update, close): its final status.
    LONG Send(HalCommandBlock& h, ULONG code, ULONG bytes) {
        h.command = code;
        h.size = bytes;
        // Set again on each call, so a block sent twice cannot return the status of its earlier
        // command.
        h.status = HAL_STATUS_PENDING;
        h.timeoutMs = 0xFFFFFFFF;
        h.completion = 0;
        // Close and Stop pass a block from their own stack, so the wait has to last until nothing
        // uses the block any more.
        HalSubmitSync(ctx, &h, HalWait::Wait);
        return h.status;
    }

    static StreamCreateBlock EncoderBlock(ULONG createFlags) {
        StreamCreateBlock b{};
        b.createFlags = createFlags;
        b.bitrateMode = 2;
        b.videoBitrate = 4'000'000;
        b.frameRate = 30;
        b.width = 720;
        b.height = 480;
        b.audioFormat = 2;
        b.audioBitrate = 224'000;
        b.audioSampleRate = 48'000;
        b.audioInputRate = 48'000;
        b.audioChannels = 2;
        // 0x10000 is 65,536 bytes, the same as Collect's default read length.
        b.outputBufferSize = 0x10000;
        b.videoParams[0] = 0xFFFFFFFF;
        b.audioParams[0] = 0xFFFFFFFF;
        b.auxPair[0] = 0xFFFFFFFF;
        b.videoStandard = 3;
        return b;
    }
    // A program stream of video and audio, as stream type 1 asks.
    static constexpr ULONG kProgramStreamFlags = 0x1 | 0x100 | 0x40000000 | 0x80000000 | 0x200000;

    // The block is passed by reference because the new handle comes back in it. The handle is
    // returned only for HAL_STATUS_DONE; otherwise status tells the caller why there is none.
    StreamHandle CreateEncoder(StreamCreateBlock& b, LONG* status = nullptr) {
        const LONG s = Send(b.header, HAL_CMD_STREAM_CREATE, sizeof b);
        if (status) {
            *status = s;
        }
        return s == HAL_STATUS_DONE ? b.handle : kNoStreamHandle;
    }

    // Input and output differ in size and rate, so a copied picture cannot pass for a transcoded
    // one: two seconds at 25 frames is 50 frames in and about 60 out at 30.
    static StreamRoutedCreateBlock RoutedBlock(ULONG routeFlags) {
        StreamRoutedCreateBlock b{};
        b.routeFlags = routeFlags;
        b.videoInFormat = 2;
        b.inFrameRate = 25;
        b.inWidth = 352;
        b.inHeight = 288;
        b.audioInFormat = 2;
        b.inAudioBitrate = 224'000;
        b.inAudioRate = 48'000;
        b.inAudioChannels = 2;
        b.videoOutMode = 2;
        b.videoBitrate = 4'000'000;
        b.frameRate = 30;
        b.width = 720;
        b.height = 480;
        b.audioOutFormat = 2;
        b.audioBitrate = 224'000;
        b.audioSampleRate = 48'000;
        b.audioChannels = 2;
        b.outputBufferSize = 0x10000;
        for (ParamRecord* r : {&b.params1, &b.params2, &b.params3, &b.params4}) {
            (*r)[0] = 0xFFFFFFFF;
        }
        return b;
    }
    StreamHandle CreateRouted(StreamRoutedCreateBlock& b, LONG* status = nullptr) {
        const LONG s = Send(b.header, HAL_CMD_STREAM_CREATE_ROUTED, sizeof b);
        if (status) {
            *status = s;
        }
        return s == HAL_STATUS_DONE ? b.handle : kNoStreamHandle;
    }

    LONG Close(StreamHandle handle) {
        StreamCloseBlock b{};
        b.handle = handle;
        return Send(b.header, HAL_CMD_STREAM_CLOSE, sizeof b);
    }
    LONG Update(StreamUpdateBlock& b) { return Send(b.header, HAL_CMD_STREAM_UPDATE, sizeof b); }
    LONG Stop(StreamHandle handle) {
        StreamUpdateBlock b{};
        b.handle = handle;
        // Only the stop is marked as changed; the other fields stay zero from the initialiser.
        b.changeMask = update_mask::kStop;
        b.stopFlags = 1;
        return Update(b);
    }

    // Queues a read of `length` bytes; a block the handler finished at once is marked synchronous.
    StreamIo& Read(StreamHandle handle, ULONG flags, ULONG length, ULONG timeoutMs = 5000) {
        auto io = std::make_unique<StreamIo>();
        // Bytes the transfer does not reach keep 0xEE.
        io->data.assign(length, 0xEE);
        io->buffer = length ? DmaHostBufferAttach(ctx, io->data.data(), length) : 0;
        StreamReadBlock& b = io->read;
        b.header.command = HAL_CMD_STREAM_READ;
        b.header.size = sizeof b;
        b.header.status = HAL_STATUS_PENDING;
        b.header.timeoutMs = timeoutMs;
        b.header.completion = HalCallbackHandle(&OnFinished);
        b.handle = handle;
        b.bufferFlags = flags;
        b.bufferAddress = io->buffer;
        b.length = length;
        // Registered before the dispatch, since the completion may run inside it and looks its
        // StreamIo up here.
        owners()[&b.header] = io.get();
        ios.push_back(std::move(io));
        // io is empty after the move, but the StreamIo itself stays at the same heap address, so b
        // and the attached data remain valid.
        StreamIo& ref = *ios.back();
        if (HalDispatchCommand(ctx, 0, nullptr, &b.header) == kHalFinished) {
            ref.synchronous = true;
            // Counted here because a block finished at once is not expected to call OnFinished as
            // well; if it did, finishes would reach 2.
            ++ref.finishes;
        }
        return ref;
    }

    StreamIo& Write(StreamHandle handle, ULONG flags, std::span<const std::uint8_t> bytes,
                    ULONG timeoutMs = 500) {
        auto io = std::make_unique<StreamIo>();
        // Copied, so the caller's span may end before the write does. An empty span attaches no
        // buffer and sends length 0, as an end-of-stream marker does.
        io->data.assign(bytes.begin(), bytes.end());
        io->buffer =
            bytes.empty() ? 0 : DmaHostBufferAttach(ctx, io->data.data(), static_cast<ULONG>(bytes.size()));
        StreamWriteBlock& b = io->write;
        b.header.command = HAL_CMD_STREAM_WRITE;
        b.header.size = sizeof b;
        b.header.status = HAL_STATUS_PENDING;
        b.header.timeoutMs = timeoutMs;
        b.header.completion = HalCallbackHandle(&OnFinished);
        b.handle = handle;
        b.bufferFlags = flags;
        b.dataAddress = io->buffer;
        b.length = static_cast<ULONG>(bytes.size());
        owners()[&b.header] = io.get();
        ios.push_back(std::move(io));
        StreamIo& ref = *ios.back();
        if (HalDispatchCommand(ctx, 0, nullptr, &b.header) == kHalFinished) {
            ref.synchronous = true;
            ++ref.finishes;
        }
        return ref;
    }

    // Reads channel data with `depth` reads queued until a read reports the end of the stream or `bound` of
    // virtual time passed; the bytes in order. `stopAfter`: send the stop update once that much time passed.
    std::vector<std::uint8_t> Collect(StreamHandle handle, ULONG flags, base::Duration stopAfter,
                                      base::Duration bound, int depth = 3, ULONG length = 0x10000) {
        std::vector<std::uint8_t> out;
        std::deque<StreamIo*> queued;
        const base::Duration start = k.Clock().Now();
        bool stopped = false;
        bool ended = false;
        while (!ended && k.Clock().Now() - start < bound) {
            while (static_cast<int>(queued.size()) < depth) {
                queued.push_back(&Read(handle, flags, length));
            }
            k.RunFor(std::chrono::milliseconds(10));
            // Only the front is examined, so a read that finishes early waits for those queued
            // before it and the output keeps queue order.
            while (!queued.empty() && queued.front()->finishes > 0) {
                StreamIo* io = queued.front();
                queued.pop_front();
                EXPECT_EQ(io->finishes, 1);
                const LONG s = io->Status();
                if (s == HAL_STATUS_DONE) {
                    // After the finish, length holds the bytes delivered, which can be fewer than
                    // were asked for.
                    out.insert(out.end(), io->data.begin(), io->data.begin() + io->read.length);
                    // The last data may carry the end flag itself, so it is appended before the
                    // loop ends.
                    ended = ended || (io->read.infoFlags & read_flags::kEndOfStream);
                } else {
                    EXPECT_EQ(s, HAL_STATUS_END_OF_STREAM);
                    ended = true;
                }
            }
            // Checked once per 10 ms step. A stopAfter beyond bound, such as 1 h against 20 s,
            // means no stop is sent.
            if (!stopped && k.Clock().Now() - start >= stopAfter) {
                stopped = true;
                EXPECT_EQ(Stop(handle), HAL_STATUS_DONE);
            }
        }
        EXPECT_TRUE(ended) << "no end of stream within the bound";
        // What is still queued ends with the end of the stream.
        k.RunFor(std::chrono::milliseconds(50));
        for (StreamIo* io : queued) {
            EXPECT_EQ(io->finishes, 1);
            EXPECT_EQ(io->Status(), HAL_STATUS_END_OF_STREAM);
        }
        return out;
    }

    // Not owned: it points at the firmware object installed on the simulated chip.
    hardware::FirmwareStreams* streams = nullptr;
    // Held by pointer so the references returned by Read and Write stay valid as more are queued.
    std::deque<std::unique_ptr<StreamIo>> ios;
};

}  // namespace chip::testing
