// The DMA descriptor engines over the register-file card: descriptor lists and immediate descriptors as the
// chip sees them, the queue of 100 with one request in flight, the checks of submission, the time-out of a
// request in flight, the key slots and the HAL commands' refusals. Data movement is tested against the
// simulated card (dma_model_test.cpp).

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/hal_commands.h"
#include "driver/chip/dma/dma_commands.h"
#include "driver/chip/dma/dma_descriptors.h"
#include "driver/chip/dma/dma_engine.h"
#include "driver/chip/dma/dma_host_buffers.h"
#include "driver/chip/dma/dma_registers.h"
#include "driver/chip/dma/dma_transfer.h"
#include "driver/chip/testing/chip_fixture.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;

// The alignment makes an offset into bytes equal to the offset in a host page, so a test that
// starts at bytes + 0xF00 knows it has 0x100 bytes left before the first boundary.
struct alignas(4096) PageAligned {
    std::uint8_t bytes[4 * 4096];
};

// Requests in the order their callbacks ran. Both lists are globals because the callback is a
// plain function and has no access to the fixture.
std::vector<DmaRequest*> gDone;
std::vector<LONG> gDoneStatus;  // as the callback saw it
void RecordDone(ChipContext*, DmaRequest* r, ULONG, ULONG) {
    gDone.push_back(r);
    gDoneStatus.push_back(r->status);
}

class DmaEngineTest : public ChipFixture {
  protected:
    // The lists outlive each fixture object, so they are emptied here; otherwise the counts a test
    // checks would include the requests of the test before it.
    void SetUp() override {
        ChipFixture::SetUp();
        Boot();
        gDone.clear();
        gDoneStatus.clear();
    }
    // The handle count is read before the base class tears down, while ctx is still usable. A test
    // that attaches a buffer must release it itself or give it to a block that does.
    void TearDown() override {
        EXPECT_EQ(DmaHostBuffersInUse(ctx), 0u) << "every host-buffer handle is released";
        ChipFixture::TearDown();
    }

    // The chip's answer: status bits in 0x0C50 and the DMA cause, then the DPC.
    void Complete(ULONG bits = dmareg::kIrqDone) {
        // The status bits must stand in the register before the service routine runs. They are
        // cleared again before time moves on, so a later cause does not find old bits; RunFor then
        // lets the queued DPC end the request and start the next one.
        card.Reg(dmareg::kIrqStatus) = bits;
        card.RaiseCause(dmareg::kChipIrqDma);
        DmaInterruptService(ctx);
        card.Reg(dmareg::kIrqStatus) = 0;
        k.RunFor(1ms);
    }

    struct Descriptor {
        ULONG w[4];
    };
    // A descriptor is 16 bytes in card memory: word 0 is the source, word 1 the destination, word
    // 2 the control bits with the length, and word 3 the key indices of a keyed request.
    Descriptor ListEntry(ULONG list, ULONG i) {
        Descriptor d{};
        for (ULONG k2 = 0; k2 < 4; ++k2) {
            d.w[k2] = card.Fb().Read(list + 16 * i + 4 * k2, 4);
        }
        return d;
    }

    // Takes a record from engine 1's pool and fills it in without submitting it. Refusal tests
    // rely on that gap to change priority, page-list mode or owner first. The null check is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    DmaRequest* Request(ULONG kind, ULONG_PTR source, ULONG_PTR destination, ULONG length) {
        DmaRequest* r = DmaRequestAlloc(ctx);
        EXPECT_NE(r, nullptr);
        r->kind = kind;
        r->source = source;
        r->destination = destination;
        r->length = length;
        r->callback = RecordDone;
        return r;
    }

    // Offset of engine 1's list in card memory, and also the value the engine writes to the kick
    // register to start it.
    ULONG List1() const { return ctx->settings.DmaDescriptListOffset; }
    ULONG Bounce() const { return ctx->dma.bounceBus; }
};

TEST_F(DmaEngineTest, ListsFollowTheHostSidesPageBoundaries) {
    auto host = std::make_unique<PageAligned>();
    struct Case {
        const char* what;
        ULONG kind;
        ULONG inPage;  // offset of the host side in its page
        ULONG length;
        // Expected word 2 of each descriptor, with the byte count in the low bits. The last
        // descriptor of a list also carries 0x90000000. Starting 0x100 into a page, 8192 bytes
        // split into 0xF00 up to the boundary, one full page of 0x1000 and a rest of 0x100.
        std::vector<ULONG> controls;
    } cases[] = {
        {"8192 from a page start", kDmaHostToChip, 0, 8192, {0x02000000 | 4096, 0x92000000 | 4096}},
        {"100 bytes from the chip", kDmaChipToHost, 0, 100, {0x91000064}},
        {"8192 from 0x100 into a page",
         kDmaHostToChip,
         0x100,
         8192,
         {0x02000000 | 0xF00, 0x02000000 | 4096, 0x92000000 | 0x100}},
        {"one page that crosses a boundary",
         kDmaChipToHost,
         0xF00,
         0x200,
         {0x01000000 | 0x100, 0x91000000 | 0x100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto hostAddress = reinterpret_cast<ULONG_PTR>(host->bytes + c.inPage);
        // The host buffer is the source in one direction and the destination in the other; the
        // chip side is 0x40000 in both.
        DmaRequest* r = c.kind == kDmaHostToChip ? Request(c.kind, hostAddress, 0x40000, c.length)
                                                 : Request(c.kind, 0x40000, hostAddress, c.length);
        ASSERT_EQ(DmaSubmit(ctx, r), 0);
        EXPECT_EQ(card.Reg(dmareg::kKick), List1());
        // Bytes described so far. Both addresses must advance by exactly this much, so the
        // descriptors leave no gap and no overlap, and the sum must equal the request's length.
        ULONG covered = 0;
        for (ULONG i = 0; i < c.controls.size(); ++i) {
            const Descriptor d = ListEntry(List1(), i);
            EXPECT_EQ(d.w[2], c.controls[i]) << "descriptor " << i;
            // The host's own address appears in no descriptor: its page offset decides where the
            // list splits, but the address the chip gets is in the bounce buffer.
            const ULONG bounceSide = c.kind == kDmaHostToChip ? d.w[0] : d.w[1];
            const ULONG chip = c.kind == kDmaHostToChip ? d.w[1] : d.w[0];
            EXPECT_EQ(bounceSide, Bounce() + covered)
                << "the data lies contiguously from the bounce buffer's start";
            EXPECT_EQ(chip, 0x40000 + covered);
            covered += c.controls[i] & dmareg::kLengthMask;
        }
        EXPECT_EQ(covered, c.length);
        Complete();
        ASSERT_EQ(gDone.size(), 1u);
        EXPECT_EQ(r->status, HAL_STATUS_DONE);
        // Completion gives up the page list. A record whose list still counted as built would be
        // refused at its next submission.
        EXPECT_EQ(r->pageList.built, 0u);
        DmaRequestFree(ctx, r);
        gDone.clear();
    }
}

TEST_F(DmaEngineTest, ChipSidesPortsAndImmediateDescriptors) {
    auto host = std::make_unique<PageAligned>();
    // Chip to chip splits on the destination's pages; a port source stays put.
    DmaRequest* copy = Request(kDmaChipToChip, 0x10000, 0x20800, 0x1800);
    ASSERT_EQ(DmaSubmit(ctx, copy), 0);
    // The destination 0x20800 is 0x800 bytes short of a page boundary, so the first descriptor
    // moves 0x800. The second continues at 0x10800 and 0x21000 with the remaining 0x1000 and
    // carries the end bits.
    EXPECT_EQ(ListEntry(List1(), 0).w[2], 0x03000000u | 0x800);
    EXPECT_EQ(ListEntry(List1(), 1).w[0], 0x10800u);
    EXPECT_EQ(ListEntry(List1(), 1).w[1], 0x21000u);
    EXPECT_EQ(ListEntry(List1(), 1).w[2], 0x93000000u | 0x1000);
    Complete();
    // Up to 4096 bytes between chip addresses is one descriptor, whatever the alignment.
    DmaRequest* one = Request(kDmaChipToChip, 0x10000, 0x20800, 0x1000);
    ASSERT_EQ(DmaSubmit(ctx, one), 0);
    // The destination runs from 0x20800 to 0x21800 and so crosses a page at 0x21000, yet there is
    // no split: the short length decides.
    EXPECT_EQ(ListEntry(List1(), 0).w[2], 0x93000000u | 0x1000);
    Complete();
    DmaRequest* port = Request(kDmaPortToHost, 0x7000, reinterpret_cast<ULONG_PTR>(host->bytes), 8192);
    ASSERT_EQ(DmaSubmit(ctx, port), 0);
    // Both descriptors name 0x7000, where an ordinary chip source would have moved on to 0x8000.
    // The control word differs from that of a chip-to-host request by bit 23.
    EXPECT_EQ(ListEntry(List1(), 0).w[0], 0x7000u);
    EXPECT_EQ(ListEntry(List1(), 1).w[0], 0x7000u);
    EXPECT_EQ(ListEntry(List1(), 1).w[2], 0x91800000u | 4096);
    Complete();

    // Immediate: no list and no kick.
    card.Reg(dmareg::kKick) = 0xDEAD;
    DmaRequest* in = Request(kDmaHostToChip, reinterpret_cast<ULONG_PTR>(host->bytes), 0x5000, 300);
    in->priority = kDmaPriorityImmediate;
    ASSERT_EQ(DmaSubmit(ctx, in), 0);
    // An immediate request towards the chip is written straight to registers: source in 0x0C10,
    // destination in 0x0C14, control and length in 0x0C18.
    EXPECT_EQ(card.Reg(0x0C18), 0x52000000u | 300);
    EXPECT_EQ(card.Reg(0x0C14), 0x5000u);
    EXPECT_EQ(card.Reg(0x0C10), Bounce());
    Complete(dmareg::kIrqDone | dmareg::kIrqImmediate);
    DmaRequest* out = Request(kDmaChipToHost, 0x5000, reinterpret_cast<ULONG_PTR>(host->bytes), 4096);
    out->priority = kDmaPriorityImmediate;
    ASSERT_EQ(DmaSubmit(ctx, out), 0);
    // The other direction has its own three registers, 0x0C20 to 0x0C28, in the same order. 4096
    // bytes is the longest length accepted here.
    EXPECT_EQ(card.Reg(0x0C28), 0x51000000u | 4096);
    EXPECT_EQ(card.Reg(0x0C24), Bounce());
    EXPECT_EQ(card.Reg(0x0C20), 0x5000u);
    Complete(dmareg::kIrqDone | dmareg::kIrqImmediate);
    // The marker was written before both immediate requests, so its survival shows that neither of
    // them started a list.
    EXPECT_EQ(card.Reg(dmareg::kKick), 0xDEADu);
    DmaRequest* tooLong = Request(kDmaChipToHost, 0x5000, reinterpret_cast<ULONG_PTR>(host->bytes), 4097);
    tooLong->priority = kDmaPriorityImmediate;
    EXPECT_EQ(DmaSubmit(ctx, tooLong), -1);
    EXPECT_EQ(tooLong->status, HAL_STATUS_BAD_LENGTH);
    // Five accepted requests were reported. The refused one is told through the return value and
    // its status alone; its callback does not run.
    EXPECT_EQ(gDone.size(), 5u);
    EXPECT_EQ(DmaActiveRequests(ctx), 0);
}

TEST_F(DmaEngineTest, SubmissionChecks) {
    // The spare 8 bytes cover the start offset of 5 and the case of one extra byte, so even the
    // longest request stays inside the vector.
    std::vector<std::uint8_t> big(130 * 4096 + 8);
    const auto host = reinterpret_cast<ULONG_PTR>(big.data());
    struct Case {
        const char* what;
        ULONG kind;
        ULONG length;
        ULONG mode;
        LONG status;  // 0: accepted
    } cases[] = {
        {"130 pages", kDmaHostToChip, 130 * 4096, 0, 0},
        {"one byte more", kDmaHostToChip, 130 * 4096 + 1, 0, HAL_STATUS_BAD_LENGTH},
        {"length 0", kDmaHostToChip, 0, 0, HAL_STATUS_BAD_LENGTH},
        {"page-list mode 3", kDmaHostToChip, 16, 3, HAL_STATUS_BAD_PAGE_LIST},
        {"a keyed kind on engine 1", kDma2HostToChip, 16, 0, HAL_STATUS_BAD_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The offset of 5 keeps the start off a page boundary, so 130 * 4096 bytes touch 131 host
        // pages and are still accepted: the limit is on the byte count, not on the pages touched.
        DmaRequest* r = Request(c.kind, host + 5, 0x1000, c.length);
        r->pageListMode = c.mode;
        const LONG result = DmaSubmit(ctx, r);
        EXPECT_EQ(result, c.status == 0 ? 0 : -1);
        if (c.status != 0) {
            EXPECT_EQ(r->status, c.status);
        } else {
            // An accepted request is in flight and must end before its record is freed below.
            Complete();
        }
        DmaRequestFree(ctx, r);
    }
    // A page list already built is refused; so is a request while the chip is not booted.
    DmaRequest* r = Request(kDmaHostToChip, host, 0x1000, 16);
    r->pageList.built = 1;
    EXPECT_EQ(DmaSubmit(ctx, r), -1);
    EXPECT_EQ(r->status, HAL_STATUS_BAD_PAGE_LIST);
    // The first reason for refusal is removed before the next is set, so each status comes from
    // one cause only.
    r->pageList.built = 0;
    ctx->booted = 0;
    EXPECT_EQ(DmaSubmit(ctx, r), -1);
    EXPECT_EQ(r->status, HAL_STATUS_TIMED_OUT);
    ctx->booted = 1;
    EXPECT_EQ(DmaActiveRequests(ctx), 0);
}

TEST_F(DmaEngineTest, OneInFlightAHundredQueuedInOrder) {
    std::vector<DmaRequest*> all;
    // One request runs and 100 wait, so 102 are needed to overflow the queue. The pool of engine 1
    // has only 100 records, and the last two come from the second pool; with an unkeyed kind they
    // can be submitted to engine 1.
    for (int i = 0; i < 102; ++i) {
        DmaRequest* r = i < 100 ? DmaRequestAlloc(ctx) : Dma2RequestAlloc(ctx);
        ASSERT_NE(r, nullptr);
        r->kind = kDmaChipToChip;
        r->source = 0x1000;
        r->destination = 0x100000 + 0x1000 * i;
        r->length = 64;
        r->callback = RecordDone;
        all.push_back(r);
    }
    EXPECT_EQ(DmaRequestAlloc(ctx), nullptr) << "the pool holds 100 records";
    for (int i = 0; i < 101; ++i) {
        ASSERT_EQ(DmaSubmit(ctx, all[i]), 0) << i;
        // The status is the same for the running request and for the waiting ones; only the list
        // in card memory shows which one runs.
        EXPECT_EQ(all[i]->status, HAL_STATUS_PENDING);
    }
    EXPECT_EQ(DmaSubmit(ctx, all[101]), -1);
    EXPECT_EQ(all[101]->status, HAL_STATUS_QUEUE_FULL);
    EXPECT_EQ(DmaActiveRequests(ctx), 101);
    // Each completion ends request i and writes the next one's list over the same place, so entry
    // 0 shows the destination of the request now running: 0x100000 for i = 0, 0x101000 for i = 1.
    for (int i = 0; i < 101; ++i) {
        EXPECT_EQ(ListEntry(List1(), 0).w[1], 0x100000u + 0x1000 * i) << "request " << i << " runs now";
        Complete();
        ASSERT_EQ(gDone.size(), size_t(i + 1));
        EXPECT_EQ(gDone.back(), all[i]);
    }
    EXPECT_EQ(DmaActiveRequests(ctx), 0);
    EXPECT_EQ(ctx->interruptPending[kPendingDma], 0);
}

TEST_F(DmaEngineTest, AQueuedRequestOfAnAbortedOwnerFailsAndTheNextRuns) {
    TestBlock owner(HAL_CMD_DMA_CHIP_COPY);
    DmaRequest* a = Request(kDmaChipToChip, 0x1000, 0x2000, 64);
    DmaRequest* b = Request(kDmaChipToChip, 0x1000, 0x3000, 64);
    DmaRequest* c = Request(kDmaChipToChip, 0x1000, 0x4000, 64);
    b->owner = owner.get();
    // The owner must not be aborted at submission, so that b gets into the queue. Setting the
    // reason later makes the check at b's start the one that fails.
    owner.header.abortReason = kAbortNone;
    for (DmaRequest* r : {a, b, c}) {
        ASSERT_EQ(DmaSubmit(ctx, r), 0);
    }
    owner.header.abortReason = kAbortCancelled;
    Complete();
    // One completion reports two requests: a, which finished, and b, which failed when its turn
    // came. The engine does not stop at b but goes on to c.
    ASSERT_EQ(gDone.size(), 2u);
    EXPECT_EQ(gDone[0], b) << "the failed start is reported first";
    EXPECT_EQ(b->status, HAL_STATUS_TIMED_OUT);
    EXPECT_EQ(gDone[1], a);
    EXPECT_EQ(ListEntry(List1(), 0).w[1], 0x4000u);
    Complete();
    EXPECT_EQ(gDone.back(), c);
    EXPECT_EQ(DmaActiveRequests(ctx), 0);
}

TEST_F(DmaEngineTest, ALostCompletionFailsItsRequestAndTheNextOneRuns) {
    auto host = std::make_unique<PageAligned>();
    // A marker in the host buffer; a copy out of the bounce buffer would replace it.
    host->bytes[0] = 0x5A;
    DmaRequest* lost = Request(kDmaChipToHost, 0x1000, reinterpret_cast<ULONG_PTR>(host->bytes), 64);
    DmaRequest* next = Request(kDmaChipToChip, 0x1000, 0x9000, 64);
    ASSERT_EQ(DmaSubmit(ctx, lost), 0);
    ASSERT_EQ(DmaSubmit(ctx, next), 0);
    // Stops one millisecond short of the limit, then steps past it, so both a time-out that comes
    // early and one that does not come are noticed.
    k.RunFor(std::chrono::milliseconds(kDmaRequestTimeoutMs - 1));
    EXPECT_TRUE(gDone.empty());
    k.RunFor(2ms);
    ASSERT_EQ(gDone.size(), 1u);
    EXPECT_EQ(lost->status, HAL_STATUS_TIMED_OUT);
    EXPECT_EQ(host->bytes[0], 0x5A) << "nothing is copied out of the bounce buffer for a failed request";
    EXPECT_EQ(ctx->dma.engine1.timeouts, 1u);
    EXPECT_EQ(card.Reg(dmareg::kBlockControl) & dmareg::kEngineReset, 0u) << "reset pulsed, not held";
    // After the reset, engine 1's interrupt bits must be enabled again, or the completion of the
    // next request would not be signalled.
    EXPECT_EQ(card.Reg(dmareg::kIrqEnable) & dmareg::kEngine1IrqBits, dmareg::kEngine1IrqBits);
    EXPECT_EQ(ListEntry(List1(), 0).w[1], 0x9000u) << "the queued request started";
    // Its own time runs from its start.
    k.RunFor(std::chrono::milliseconds(kDmaRequestTimeoutMs - 5));
    EXPECT_EQ(gDone.size(), 1u);
    Complete();
    ASSERT_EQ(gDone.size(), 2u);
    EXPECT_EQ(next->status, HAL_STATUS_DONE);
    k.RunFor(1s);
    EXPECT_EQ(ctx->dma.engine1.timeouts, 1u) << "a completed request leaves no timer behind";
}

// The done DPC of a request that timed out runs late, after the time-out started the next request: it has
// no cause recorded for that one and leaves it running.
TEST_F(DmaEngineTest, ALateDonePassDoesNotEndTheNextRequest) {
    DmaRequest* lost = Request(kDmaChipToChip, 0x1000, 0x5000, 64);
    DmaRequest* next = Request(kDmaChipToChip, 0x1000, 0x9000, 64);
    ASSERT_EQ(DmaSubmit(ctx, lost), 0);
    ASSERT_EQ(DmaSubmit(ctx, next), 0);
    k.RunFor(std::chrono::milliseconds(kDmaRequestTimeoutMs + 1));
    ASSERT_EQ(gDone.size(), 1u);
    ASSERT_EQ(ListEntry(List1(), 0).w[1], 0x9000u) << "the queued request started";
    // The interrupt routine queued the done DPC for the lost request; it runs only now.
    InterlockedIncrement(&ctx->interruptPending[kPendingDma]);
    // KeInsertQueueDpc returns false when the DPC is already queued, so this also confirms that no
    // earlier pass is waiting.
    ASSERT_TRUE(KeInsertQueueDpc(&ctx->dpcs[kDpcDmaDone], nullptr, nullptr));
    k.RunFor(1ms);
    EXPECT_EQ(gDone.size(), 1u) << "the next request was ended before its data moved";
    EXPECT_EQ(next->status, HAL_STATUS_PENDING);
    // The pass takes back its count even though it ended nothing.
    EXPECT_EQ(ctx->interruptPending[kPendingDma], 0);
    // An ordinary completion still ends the request, so the late pass did not disturb its state.
    Complete();
    ASSERT_EQ(gDone.size(), 2u);
    EXPECT_EQ(next->status, HAL_STATUS_DONE);
}

// A re-initialisation of the engine ends the request in flight and the queued ones with status 2, through
// their callbacks: nothing stays counted, so a later boot is not refused as busy.
TEST_F(DmaEngineTest, ReinitialisationEndsHeldRequestsWithStatus2) {
    DmaRequest* running = Request(kDmaChipToChip, 0x1000, 0x5000, 64);
    DmaRequest* queued = Request(kDmaChipToChip, 0x1000, 0x9000, 64);
    ASSERT_EQ(DmaSubmit(ctx, running), 0);
    ASSERT_EQ(DmaSubmit(ctx, queued), 0);
    // The count covers the request in flight and the queued one alike, so both must be given back
    // below.
    ASSERT_EQ(ctx->requests.inFlight[kInFlightDma], 2);
    TestBlock reinit(HAL_CMD_CHIP_ACCESS);
    reinit.params[0] = 10;
    reinit.params[1] = 0x1;  // the DMA engine
    ASSERT_EQ(HalDispatchCommand(ctx, 0, nullptr, reinit.get()), kHalFinished);
    EXPECT_EQ(reinit.header.status, HAL_STATUS_DONE);
    // No time has been run since the command, so both callbacks ran inside the dispatch call, the
    // running request first.
    ASSERT_EQ(gDone.size(), 2u);
    EXPECT_EQ(gDone[0], running);
    EXPECT_EQ(gDone[1], queued);
    // The statuses were copied inside the callbacks, which shows that the status is set before the
    // callback runs, not after it.
    EXPECT_EQ(gDoneStatus, (std::vector<LONG>{HAL_STATUS_FAILED, HAL_STATUS_FAILED}));
    EXPECT_EQ(ctx->requests.inFlight[kInFlightDma], 0);
    EXPECT_FALSE(ChipAnyInFlight(ctx));
    k.RunFor(std::chrono::milliseconds(kDmaRequestTimeoutMs * 2));
    EXPECT_EQ(gDone.size(), 2u) << "no time-out comes for an ended request";
    // The engine must be usable again at once: a new request starts and completes without another
    // boot.
    DmaRequest* after = Request(kDmaChipToChip, 0x1000, 0x7000, 64);
    ASSERT_EQ(DmaSubmit(ctx, after), 0);
    Complete();
    ASSERT_EQ(gDone.size(), 3u);
    EXPECT_EQ(after->status, HAL_STATUS_DONE);
}

TEST_F(DmaEngineTest, AFaultIndicationEndsTheRequestWithStatusTwelve) {
    auto host = std::make_unique<PageAligned>();
    host->bytes[0] = 0x77;
    DmaRequest* r = Request(kDmaChipToHost, 0x1000, reinterpret_cast<ULONG_PTR>(host->bytes), 64);
    ASSERT_EQ(DmaSubmit(ctx, r), 0);
    // Done and fault arrive together, and the fault decides: the request ends with an error and
    // its data is not copied to the host.
    Complete(dmareg::kIrqDone | dmareg::kIrqFault);
    EXPECT_EQ(r->status, HAL_STATUS_DMA_FAULT);
    EXPECT_EQ(host->bytes[0], 0x77);
}

TEST_F(DmaEngineTest, ADmaCauseWithoutASourceBitDoesNotHoldTheInterrupt) {
    // Unlike Complete(), this test goes through the connected interrupt, so a cause the service
    // routine left standing would be delivered again and again.
    ASSERT_EQ(
        ChipConnectInterrupt(
            ctx, [](PKINTERRUPT, PVOID c) { return ChipInterruptService(static_cast<ChipContext*>(c)); },
            ctx),
        STATUS_SUCCESS);
    ASSERT_NE(card.Reg(0x418) & dmareg::kChipIrqDma, 0u);
    // The chip reports a DMA cause while the DMA block names no source for it, so no request can
    // be found to end.
    card.Reg(dmareg::kIrqStatus) = 0;
    card.RaiseCause(dmareg::kChipIrqDma);
    k.BoundRunTime(50ms);
    k.RunFor(10ms);  // a storm would throw HangDetected
    // The cause is still acknowledged and counted as spurious, and no work is left pending for the
    // DPC.
    EXPECT_EQ(card.Reg(0x414) & dmareg::kChipIrqDma, 0u);
    EXPECT_EQ(ctx->dma.spuriousCauses, 1u);
    EXPECT_EQ(ctx->interruptPending[kPendingDma], 0);
    ChipDisconnectInterrupt(ctx);
}

TEST_F(DmaEngineTest, KeySlotsStayInsideTheIndexFieldsAndTheTable) {
    std::vector<DmaRequest*> records;
    // The whole pool is taken, so that records beyond the keyed ones are checked as well. The loop
    // below treats position i as record i, which relies on the pool handing out its records in
    // order.
    for (ULONG i = 0; i < kDmaPoolRecords; ++i) {
        records.push_back(Dma2RequestAlloc(ctx));
        ASSERT_NE(records.back(), nullptr);
    }
    std::vector<bool> used(128);
    for (ULONG i = 0; i < kDmaPoolRecords; ++i) {
        const LONG slot = DmaKeySlot(records[i]);
        if (i >= kDmaKeyedRecords) {
            EXPECT_EQ(slot, -1) << i;
            continue;
        }
        ASSERT_GE(slot, 0);
        // Every index of word 3 fits its six bits, and no two records share an entry.
        const ULONG word = Dma2KeyWord(static_cast<ULONG>(slot), 0);
        // A byte holds an index in its low six bits, and a keyed descriptor uses bits 6 and 7 for
        // flags. An index of 64 or more would therefore run into the flags.
        for (ULONG byte = 0; byte < 4; ++byte) {
            const ULONG index = (word >> (8 * byte)) & 0xFF;
            EXPECT_LT(index, 64u) << "record " << i << " byte " << byte;
        }
        // A record owns seven entries, four at its slot and three 64 places higher. Record 1, with
        // slot 4, has entries 4 to 7 and 68 to 70.
        for (ULONG entry : {0u, 1u, 2u, 3u, 64u, 65u, 66u}) {
            const ULONG e = static_cast<ULONG>(slot) + entry;
            ASSERT_LT(e, 128u);
            EXPECT_FALSE(used[e]) << "entry " << e;
            used[e] = true;
        }
    }
    EXPECT_EQ(DmaKeySlot(DmaRequestAlloc(ctx)), -1) << "engine-1 records have no key slot";
    // Frees the record taken inside the check above. It is addressed as the first of pool 1, from
    // which this test has taken nothing else.
    DmaRequestFree(ctx, ctx->dma.pool1.records.data());
    // A record without a key slot may not run keyed.
    records[20]->kind = kDma2ChipToChip;
    records[20]->length = 16;
    // Submission and key loading each refuse a record without a slot, so neither depends on the
    // other having checked.
    EXPECT_EQ(Dma2Submit(ctx, records[20]), -1);
    EXPECT_EQ(records[20]->status, HAL_STATUS_BAD_STREAM);
    EXPECT_EQ(Dma2LoadKeys(ctx, records[20]), -1);
    EXPECT_EQ(DmaActiveRequests(ctx), 0);
}

TEST_F(DmaEngineTest, KeyedDescriptorsCarryDirectionCipherAndKeyIndices) {
    DmaRequest* r = Dma2RequestAlloc(ctx);
    // Record 0 is held so that the tested request gets record 1. With slot 0, an index that was
    // left out of word 3 would look the same as a correct one.
    ASSERT_EQ(r->poolIndex, 0u);
    DmaRequest* second = Dma2RequestAlloc(ctx);
    second->kind = kDma2ChipToChip;
    second->source = 0x10000;
    second->destination = 0x20000;
    second->length = 5000;
    second->keyed.cipherMode = 2;
    second->keyed.directionSelect = 1;
    second->keyed.block.controlHigh = 0x5;
    second->keyed.block.flags = 0xB;  // bits 0, 1 and 3
    ASSERT_EQ(Dma2Submit(ctx, second), 0);
    const ULONG list = ctx->settings.DmaEncryptDescriptListOffset;
    // Both engines use the same kick register; the list offset written there tells them apart.
    EXPECT_EQ(card.Reg(dmareg::kKick), list);
    const Descriptor d0 = ListEntry(list, 0);
    const Descriptor d1 = ListEntry(list, 1);
    // The 5000 bytes split into 4096 and 904. controlHigh sits at bit 16 and bit 20 is set in both
    // descriptors, while bit 22 is in the first alone. The words come to 0x03551000 and
    // 0x93150388.
    EXPECT_EQ(d0.w[2], 0x03000000u | 1u << 22 | 1u << 20 | 0x5u << 16 | 4096);
    EXPECT_EQ(d1.w[2], 0x93000000u | 1u << 20 | 0x5u << 16 | 904);
    const ULONG s = 4;  // record 1
    // For s = 4 the word is 0x04C6C5C4: the indices 4, 5, 6 and 4 from the lowest byte up, with
    // bits 6 and 7 set in the lower three bytes. Every descriptor of the request carries the same
    // word.
    const ULONG expected = s | 1u << 6 | 1u << 7 | (s + 1) << 8 | 1u << 14 | 1u << 15 | (s + 2) << 16 |
                           1u << 22 | 1u << 23 | s << 24;
    EXPECT_EQ(d0.w[3], expected);
    EXPECT_EQ(d1.w[3], expected);
    EXPECT_EQ(ctx->dma.inFlight2, second);
    Complete();
    EXPECT_EQ(second->status, HAL_STATUS_DONE);
    EXPECT_EQ(ctx->dma.inFlight2, nullptr);
    Dma2RequestFree(ctx, second);
    Dma2RequestFree(ctx, r);
}

// The HAL commands' own refusals.
class DmaCommandTest : public DmaEngineTest {};

TEST_F(DmaCommandTest, HostBuffersAreCheckedHandles) {
    std::vector<std::uint8_t> buffer(256);
    const ULONG handle = DmaHostBufferAttach(ctx, buffer.data(), 256);
    ASSERT_NE(handle, 0u);
    struct Case {
        const char* what;
        ULONG handle;
        ULONG length;
        LONG status;
    } cases[] = {
        {"no handle", 0, 16, HAL_STATUS_BAD_PARAM},
        {"a made-up handle", 0x00010005, 16, HAL_STATUS_BAD_PARAM},
        {"longer than the buffer", handle, 257, HAL_STATUS_BAD_LENGTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestBlock b(HAL_CMD_DMA_TO_CHIP);
        // The parameters are the length, the host-buffer handle and the chip address. A refused
        // command finishes inside the dispatch call, so its status can be read at once.
        b.params[0] = c.length;
        b.params[1] = c.handle;
        b.params[2] = 0x1000;
        EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, b.get()), kHalFinished);
        EXPECT_EQ(b.header.status, c.status);
    }
    // These blocks name the handle only as a parameter, not in header.hostBuffer, so finishing
    // them does not release it and the test has to.
    DmaHostBufferRelease(ctx, handle);
    TestBlock stale(HAL_CMD_DMA_FROM_CHIP);
    stale.params[0] = 16;
    stale.params[1] = handle;
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, stale.get()), kHalFinished);
    EXPECT_EQ(stale.header.status, HAL_STATUS_BAD_PARAM) << "a released handle is dead";
    EXPECT_EQ(DmaActiveRequests(ctx), 0);
}

TEST_F(DmaCommandTest, ARunOutPoolGivesAFailureStatus) {
    std::vector<std::uint8_t> buffer(64);
    std::vector<DmaRequest*> taken;
    while (DmaRequest* r = DmaRequestAlloc(ctx)) {
        taken.push_back(r);
    }
    TestBlock b(HAL_CMD_DMA_TO_CHIP);
    b.params[0] = 64;
    b.params[1] = DmaHostBufferAttach(ctx, buffer.data(), 64);
    b.params[2] = 0x1000;
    // Putting the handle in the header gives the buffer to the block, which releases it on every
    // finish, including this refusal.
    b.header.hostBuffer = b.params[1];
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, b.get()), kHalFinished);
    EXPECT_EQ(b.header.status, HAL_STATUS_NO_MEMORY);
    EXPECT_EQ(b.header.hostBuffer, 0u) << "the block's host buffer is released when it finishes";
    // The records go back first, because the copy command below needs one.
    for (DmaRequest* r : taken) {
        DmaRequestFree(ctx, r);
    }
    // The engines take nothing from the kernel's pool: a pool that fails does not touch them.
    kernel::PoolFailNext(kTagKelm, 10);
    TestBlock copy(HAL_CMD_DMA_CHIP_COPY);
    copy.params[0] = 64;
    copy.params[1] = 0x2000;
    copy.params[2] = 0x1000;
    // Pending means that a request was accepted and is in flight; the block gets its final status
    // from the completion.
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, copy.get()), kHalPending);
    kernel::PoolFailNext(kTagKelm, 0);
    Complete();
    EXPECT_EQ(copy.header.status, HAL_STATUS_DONE);
}

TEST_F(DmaCommandTest, RefusedSubmissionsAndShortBlocks) {
    std::vector<std::uint8_t> buffer(8192);
    TestBlock imm(HAL_CMD_DMA_TO_CHIP_IMMEDIATE);
    imm.params[0] = 4097;
    imm.params[1] = DmaHostBufferAttach(ctx, buffer.data(), 8192);
    imm.params[2] = 0x1000;
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, imm.get()), kHalFinished);
    // The request itself is refused for its length, but the block reports only a general failure.
    // The handler area is already filled in by then and stays readable.
    EXPECT_EQ(imm.header.status, HAL_STATUS_FAILED);
    EXPECT_EQ(imm.header.handlerArea[kDmaAreaHost], imm.params[1]);
    EXPECT_EQ(imm.header.handlerArea[kDmaAreaLength], 4097u);
    EXPECT_EQ(imm.header.handlerArea[kDmaAreaDirection], 1u);
    DmaHostBufferRelease(ctx, imm.params[1]);
    EXPECT_EQ(DmaActiveRequests(ctx), 0);

    // A keyed block is 280 bytes; the catalogue refuses a shorter one before the handler reads it.
    TestBlock shortKeyed(HAL_CMD_DMA2_TO_CHIP, 0xFFFFFFFF, 248);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, shortKeyed.get()), kHalFinished);
    EXPECT_EQ(shortKeyed.header.status, HAL_STATUS_BAD_PARAM);
}

TEST_F(DmaCommandTest, KeyedCommandsNeedARecordWithAKeySlotAndAFreeControlWord) {
    std::vector<std::uint8_t> buffer(64);
    std::vector<DmaRequest*> keyed;
    // With every keyed record taken, the command can only get a record beyond them, which has no
    // key slot.
    for (ULONG i = 0; i < kDmaKeyedRecords; ++i) {
        keyed.push_back(Dma2RequestAlloc(ctx));
    }
    auto block = std::make_unique<HalDma2Block>();
    // This block is filled by hand, so its size must be set to the full keyed block or the length
    // check would refuse it before the handler runs.
    block->header.size = sizeof(HalDma2Block);
    block->header.command = HAL_CMD_DMA2_TO_CHIP;
    block->header.timeoutMs = 0xFFFFFFFF;
    block->length = 64;
    block->chip = 0x1000;
    block->header.hostBuffer = DmaHostBufferAttach(ctx, buffer.data(), 64);
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, &block->header), kHalFinished);
    EXPECT_EQ(block->header.status, HAL_STATUS_BAD_STREAM) << "record 16 has no key slot";
    EXPECT_EQ(block->header.hostBuffer, 0u);
    for (DmaRequest* r : keyed) {
        // The keyed records are returned so that the next refusal can come only from the control
        // word. The first refusal released the buffer, so a new handle is attached too.
        Dma2RequestFree(ctx, r);
    }
    block->header.hostBuffer = DmaHostBufferAttach(ctx, buffer.data(), 64);
    // controlHigh is shifted up by 16, so 0x10 would become bit 20, the place the direction uses
    // in the descriptor's control word.
    block->fields.controlHigh = 0x10;  // would land on the direction bits
    EXPECT_EQ(HalDispatchCommand(ctx, 0, nullptr, &block->header), kHalFinished);
    EXPECT_EQ(block->header.status, HAL_STATUS_BAD_PARAM);
    EXPECT_EQ(block->header.hostBuffer, 0u);
}

TEST_F(DmaCommandTest, TheTransferBuilderRefusesBeforeTouchingTheChip) {
    std::vector<std::uint8_t> buffer(64);
    EXPECT_EQ(HalDmaTransfer(ctx, buffer.data(), 0x1000, 64, 3), HAL_STATUS_FAILED);
    ctx->powerState = 2;
    // The direction is valid this time, so the power state is what refuses the transfer.
    EXPECT_EQ(HalDmaTransfer(ctx, buffer.data(), 0x1000, 64, kDmaTransferToChip), HAL_STATUS_NOT_READY);
    ctx->powerState = kPowerD0;
    // Neither call reached the engine: its count of started requests is still 0.
    EXPECT_EQ(ctx->dma.engine1.requestsStarted, 0u);
}

}  // namespace
}  // namespace chip::testing
