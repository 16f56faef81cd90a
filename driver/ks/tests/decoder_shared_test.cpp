// The routines the board decoder drivers share: the TV system lookup, register-addressed transfers with their
// four attempts, the bus open that gives the lock back when it cannot allocate, and the short sleep.

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <stdexcept>

#include "driver/chip/bus/i2c_request.h"
#include "driver/ks/decoder_module.h"
#include "driver/ks/paged_decoder.h"
#include "driver/ks/tests/board_fixture.h"
#include "platform/kernel/pool.h"

namespace zq2avs::testing {
namespace {

struct LookupCase {
    ULONG standard;
    ULONG country;
    ULONG code;
};

std::ostream& operator<<(std::ostream& os, const LookupCase& c) {
    return os << std::hex << "standard 0x" << c.standard << std::dec << " country " << c.country;
}

// Rows after the examples: each standard row, then countries that refine it or not.
const LookupCase kLookupCases[] = {
    {0x2, 81, 2},       // NTSC-M-J in Japan
    {0x10, 49, 4},      // the country row overrides the standard row's 10
    {0x100, 44, 12},    // PAL-I, no country row
    {0x2000, 421, 5},   // SECAM-D in Slovakia over 11
    {0x20, 421, 11},    // PAL-D: no row for it there
    {0x40, 421, 4},     // PAL-G in Slovakia
    {0x8, 0, 0},        // no standard row
    {0, 0, 0},          // the end row matches nothing
    {0x1, 0, 1},        // NTSC-M
    {0x100000, 1, 1},   // PAL-N combination
    {0x80000, 33, 13},  // SECAM-L1 in France
    {0x20000, 7, 11},   // SECAM-K1
    {0x1, 82, 3},       // Korea, any standard
    {0x8, 41, 4},       // a country row without standard
    {0x10, 1, 10},      // PAL-B elsewhere
};

TEST(TvAudioSystem, LastMatchingRowWins) {
    for (const LookupCase& c : kLookupCases) {
        EXPECT_EQ(TvAudioSystemLookup(c.standard, c.country), c.code) << c;
    }
}

class DecoderBusTest : public BoardFixture {
  protected:
    hardware::PagedDecoderModel& Decoder() { return *card.Board().PagedDecoder(0); }

    // One open, the operation, one close, as every chip operation runs.
    template <class Body>
    ULONG WithAccess(Body body) {
        ULONG_PTR token = 0;
        chip::I2cRequest* request = nullptr;
        if (!DecoderI2cOpen(ctx, 0, &token, &request)) {
            return 0;
        }
        const ULONG result = body(request);
        DecoderI2cClose(ctx, &token, request);
        return result;
    }
    BoardCard card{hardware::BoardKind::PagedDecoderNoiseFilter};
    chip::ChipContext* ctx = card.Ctx();

    ULONG Write(UCHAR value) {
        return WithAccess([&](chip::I2cRequest* r) {
            return DecoderI2cWriteReg16(ctx, 0x42, 0, r, 0x01, 0x0A, &value, 1);
        });
    }
};

TEST_F(DecoderBusTest, WriteAndReadReachTheRegister) {
    ASSERT_EQ(Write(0x5A), 1u);
    EXPECT_EQ(Decoder().Register(0x010A), 0x5A);
    std::array<UCHAR, 2> read{};
    ASSERT_EQ(WithAccess([&](chip::I2cRequest* r) {
                  return DecoderI2cReadReg16(ctx, 0x42, 0, r, 0x01, 0x0A, read.data(), 2);
              }),
              1u);
    EXPECT_EQ(read[0], 0x5A);
    EXPECT_EQ(kernel::PoolLiveCount(kTagBoardBuffer), 0);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(DecoderBusTest, ATransferIsTriedFourTimes) {
    struct Case {
        unsigned nacks;
        ULONG result;
        std::size_t transfers;
    };
    for (const Case c : {Case{1, 1, 2}, Case{3, 1, 4}, Case{4, 0, 4}}) {
        SCOPED_TRACE(c.nacks);
        const UCHAR before = Decoder().Register(0x010A);
        const auto value = static_cast<UCHAR>(0x30 + c.nacks);
        Decoder().ClearTransfers();
        Decoder().NackNext(c.nacks);
        EXPECT_EQ(Write(value), c.result);
        EXPECT_EQ(Decoder().Transfers().size(), c.transfers);
        EXPECT_EQ(Decoder().Register(0x010A), c.result ? value : before);
        Decoder().NackNext(0);
    }
    EXPECT_EQ(kernel::PoolLiveCount(kTagBoardBuffer), 0);
}

TEST_F(DecoderBusTest, AReadFailedFourTimesLeavesTheCallersBytes) {
    Decoder().NackNext(4);
    UCHAR value = 0xEE;
    EXPECT_EQ(WithAccess([&](chip::I2cRequest* r) {
                  return DecoderI2cReadReg16(ctx, 0x42, 0, r, 0x01, 0x1F, &value, 1);
              }),
              0u);
    EXPECT_EQ(value, 0xEE);
    EXPECT_EQ(Decoder().Transfers().size(), 4u);
}

TEST_F(DecoderBusTest, OpenWithoutPoolGivesTheBusLockBack) {
    kernel::PoolFailNext(kTagBoardBuffer, 1);
    ULONG_PTR token = 0;
    chip::I2cRequest* request = nullptr;
    EXPECT_EQ(DecoderI2cOpen(ctx, 0, &token, &request), 0u);
    EXPECT_EQ(request, nullptr);
    EXPECT_FALSE(KeSpinLockHeld(&ctx->i2cBusLock));
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // The bus is usable again at once.
    EXPECT_EQ(Write(0x11), 1u);
}

TEST_F(DecoderBusTest, SleepWaitsTwentyMillisecondsOnlyBelowDispatchLevel) {
    const ULONGLONG start = DecoderMsClock();
    DecoderSleep20ms();
    EXPECT_EQ(DecoderMsClock() - start, 20u);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const ULONGLONG raised = DecoderMsClock();
    DecoderSleep20ms();
    EXPECT_EQ(DecoderMsClock(), raised);
    KeLowerIrql(old);
}

class PagedRouteTest : public BoardFixture {
  protected:
    BoardCard card{hardware::BoardKind::DualPagedDecoder};
    chip::ChipContext* ctx = card.Ctx();
    hardware::BoardModel* boardModel = &card.Board();

    const hardware::GpioRoutedMux& DecoderMux() {
        for (const hardware::GpioRoutedMux* mux : boardModel->Muxes()) {
            if (mux->Address() == 0x21) {
                return *mux;
            }
        }
        throw std::logic_error("no decoder mux");
    }
};

TEST_F(PagedRouteTest, RoutingHoldsHalLockUntilUnrouted) {
    // The routing pins are outputs once the decoder module's GPIO set-up ran.
    chip::ChipSetBits(ctx, 0x108C, 0xF0000000);
    for (ULONG channel : {0u, 1u}) {
        ASSERT_EQ(PagedDecoderRoute(ctx, 0x1000004, channel), 1u);
        EXPECT_TRUE(KeSpinLockHeld(&ctx->halLock));
        EXPECT_EQ(chip::ChipRead(ctx, 0x1088) & 0xE0000000, channel == 0 ? 0x80000000u : 0x40000000u);
        EXPECT_EQ(boardModel->Decoder(channel), DecoderMux().Selected());
        PagedDecoderUnroute(ctx);
        EXPECT_FALSE(KeSpinLockHeld(&ctx->halLock));
    }
    // Without a held HalLock the release does nothing.
    PagedDecoderUnroute(ctx);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(PagedDecoderRoute(ctx, 0x1000002, 1), 1u);
    EXPECT_FALSE(KeSpinLockHeld(&ctx->halLock));
    EXPECT_EQ(PagedDecoderRoute(ctx, 0x1000033, 0), 0u);
}

}  // namespace
}  // namespace zq2avs::testing
