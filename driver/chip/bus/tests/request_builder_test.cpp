// The kernel request builders HalI2cTransfer and HalGpioRequest against the simulated card, at PASSIVE_LEVEL
// and at DISPATCH_LEVEL, with the lock order of the board modules (HalLock, then the I2C bus lock).

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>
#include <vector>

#include "driver/chip/bus/request_builders.h"
#include "driver/chip/bus/tests/peripheral_fixture.h"

namespace chip::testing {
namespace {

using namespace std::chrono_literals;

// Runs each builder as a board module would and compares three things: the returned value, the
// status left in the request, and what the simulated hardware recorded. Most bodies go through
// AtLevel, so the same assertions cover both interrupt levels. ForeignHolder keeps a mutex busy
// from a second thread when a test needs contention. The fixture takes the pool count before a
// test and compares it afterwards, so a block that is not given back fails the test that lost it.
// Segment records add up over a test, so the loops clear them before they count.
enum class Level { Passive, Dispatch };

const char* Name(Level l) {
    return l == Level::Passive ? "PASSIVE" : "DISPATCH";
}

// Runs `body` at the given level.
template <class Body>
void AtLevel(Level level, Body body) {
    KIRQL old = PASSIVE_LEVEL;
    if (level == Level::Dispatch) {
        KeRaiseIrql(DISPATCH_LEVEL, &old);
    }
    body();
    // A failed ASSERT inside the body returns only from the body, so control still arrives here
    // and the level is lowered before the next pass.
    if (level == Level::Dispatch) {
        KeLowerIrql(old);
    }
}

// Holds a mutex from another thread until released, as another caller of a builder would.
class ForeignHolder {
  public:
    // The mutex is taken on a second thread because a KMUTEX is owned by a thread and can be taken
    // again by its owner: held by the test's own thread, it would not look busy to the builder.
    // The constructor returns only after the thread reports ownership, so the mutex is busy from
    // the next statement on.
    explicit ForeignHolder(KMUTEX& mutex) {
        std::promise<void> taken;
        auto ready = taken.get_future();
        // A promise can only be moved, so it travels into the thread through the capture, and the
        // lambda is mutable because set_value changes it.
        thread_ = std::thread([this, &mutex, t = std::move(taken)]() mutable {
            KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
            t.set_value();
            release_.get_future().wait();
            // The release has to happen on the thread that acquired the mutex, which is why the
            // destructor only signals and leaves this call to the thread.
            KeReleaseMutex(&mutex, FALSE);
        });
        ready.wait();
    }
    // Signal first, then join: the thread sleeps until the promise is set, so joining first would
    // never return. Once the destructor ends, the mutex is free again.
    ~ForeignHolder() {
        release_.set_value();
        thread_.join();
    }

  private:
    std::promise<void> release_;
    std::thread thread_;
};

class RequestBuilderTest : public PeripheralFixture {
  protected:
    void SetUp() override {
        PeripheralFixture::SetUp();
        // Counted after the base SetUp, so blocks allocated while the card was brought up belong
        // to the baseline and not to the test.
        poolBefore = kernel::PoolLiveCount(kTagKelm);
    }
    // The checks come before the base TearDown because they still read the context. The in-flight
    // count must be back at 0 even after tests with failed or abandoned transfers.
    void TearDown() override {
        EXPECT_EQ(kernel::PoolLiveCount(kTagKelm), poolBefore) << "a builder's block was not freed";
        EXPECT_EQ(ctx->requests.inFlight[kInFlightI2c], 0);
        PeripheralFixture::TearDown();
    }

    // The bytes are kept in the fixture and the request only points at them. A second call
    // overwrites or reallocates that storage, so finish with one request before building the next.
    // Read fields are left for the caller to fill in.
    I2cRequest Request(ULONG operation, ULONG bus, const std::vector<UCHAR>& bytes) {
        written = bytes;
        I2cRequest r;
        r.operation = operation;
        r.bus = bus;
        r.device = DeviceOn(bus);
        r.writeData = written.data();
        r.writeLength = static_cast<ULONG>(written.size());
        return r;
    }

    std::vector<UCHAR> written;
    std::int64_t poolBefore = 0;
};

struct SegmentFlags {
    ULONG operation;
    bool start;
    bool stop;
};

// Each operation sends the pair {0x10 + operation, operation}, so the register contents show
// afterwards which segment put which byte where. The order of the cases matters: the third and
// fourth segments have no START and rely on the transaction the second one left open.
TEST_F(RequestBuilderTest, WriteOperationsSetStartAndStopOnEitherBusAtEitherLevel) {
    const SegmentFlags cases[] = {{kI2cOpWrite, true, true},
                                  {kI2cOpWriteNoStop, true, false},
                                  {kI2cOpWriteContinue, false, false},
                                  {kI2cOpWriteStop, false, true}};
    for (Level level : {Level::Passive, Level::Dispatch}) {
        for (ULONG bus = 0; bus < 2; ++bus) {
            // Cleared for each bus and level, so that exactly the four segments of this pass are
            // counted and index i matches cases[i].
            i2c->ClearSegments();
            for (const auto& c : cases) {
                I2cRequest r = Request(c.operation, bus, {UCHAR(0x10 + c.operation), UCHAR(c.operation)});
                AtLevel(level, [&] { EXPECT_EQ(HalI2cTransfer(ctx, &r), 1) << Name(level) << c.operation; });
                EXPECT_EQ(r.status, HAL_STATUS_DONE);
            }
            const auto records = i2c->Segments();
            ASSERT_EQ(records.size(), 4u);
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(records[i].start, cases[i].start) << Name(level) << " bus " << bus << " op " << i;
                EXPECT_EQ(records[i].stop, cases[i].stop) << Name(level) << " bus " << bus << " op " << i;
                // START adds 0x100 and STOP adds 0x200 to a common 0x1002, so the four cases give
                // 0x1302, 0x1102, 0x1002 and 0x1202. The mask leaves the upper half of the command
                // out of the comparison.
                EXPECT_EQ(records[i].command & 0xFFFF,
                          cases[i].start * 0x100u + cases[i].stop * 0x200u + 0x1002u);
                // The request carries the address in its 8-bit form, with the direction bit at the
                // bottom; the record holds the 7-bit address.
                EXPECT_EQ(records[i].address, DeviceOn(bus) >> 1);
            }
            // The continuing segments went to the device addressed by the open transaction.
            EXPECT_EQ(device[bus]->Register(0x11), 1);
            // Operation 3 sends {0x13, 3}: its first byte selects register 0x13 and the 3 lands
            // there, which moves the device on to 0x14. Operation 4 sends {0x14, 4} without START,
            // so both bytes are data: 0x14 goes to register 0x14 and 4 to register 0x15.
            EXPECT_EQ(device[bus]->Register(0x14), 0x14);  // op 4's pair landed after op 3's
            EXPECT_EQ(device[bus]->Register(0x15), 4);
        }
    }
}

TEST_F(RequestBuilderTest, WriteThenReadUsesARepeatedStartAndReturnsTheRegisters) {
    for (Level level : {Level::Passive, Level::Dispatch}) {
        for (ULONG bus = 0; bus < 2; ++bus) {
            for (int i = 0; i < 4; ++i) {
                // The values depend on the bus, 0xA0 to 0xA3 on bus 0 and 0xA1 to 0xA4 on bus 1,
                // so a read that went to the wrong bus would not match.
                device[bus]->SetRegister(0x60 + i, static_cast<std::uint8_t>(0xA0 + i + bus));
            }
            i2c->ClearSegments();
            std::array<UCHAR, 4> in{};
            I2cRequest r = Request(kI2cOpWriteRead, bus, {0x60});
            r.readBuffer = in.data();
            r.readLength = 4;
            AtLevel(level, [&] { EXPECT_EQ(HalI2cTransfer(ctx, &r), 1) << Name(level); });
            EXPECT_EQ(in, (std::array<UCHAR, 4>{UCHAR(0xA0 + bus), UCHAR(0xA1 + bus), UCHAR(0xA2 + bus),
                                                UCHAR(0xA3 + bus)}));
            const auto records = i2c->Segments();
            ASSERT_EQ(records.size(), 2u);
            // The write that selects register 0x60 must not end in STOP; the read then takes over
            // the open transaction with a repeated START and closes it.
            EXPECT_TRUE(records[0].start && !records[0].stop);
            EXPECT_TRUE(records[1].repeatedStart && records[1].stop);
            EXPECT_EQ(records[1].direction, hardware::I2cDirection::Read);
        }
    }
}

TEST_F(RequestBuilderTest, WriteThenReadWithoutOneHalfRunsOnlyTheOther) {
    device[0]->SetRegister(0, 0x77);
    std::array<UCHAR, 4> in{};
    I2cRequest readOnly = Request(kI2cOpWriteRead, 0, {0x00});
    readOnly.writeLength = 0;  // the write data is still required, but nothing of it is sent
    readOnly.readBuffer = in.data();
    readOnly.readLength = 4;
    EXPECT_EQ(HalI2cTransfer(ctx, &readOnly), 1);
    auto records = i2c->Segments();
    ASSERT_EQ(records.size(), 1u);
    // With no write before it, the read has to open the transaction itself, so a single segment
    // carries both START and STOP.
    EXPECT_TRUE(records[0].start && records[0].stop);
    EXPECT_EQ(records[0].direction, hardware::I2cDirection::Read);

    i2c->ClearSegments();
    I2cRequest writeOnly = Request(kI2cOpWriteRead, 0, {0x05, 0x06});
    EXPECT_EQ(HalI2cTransfer(ctx, &writeOnly), 1);
    records = i2c->Segments();
    ASSERT_EQ(records.size(), 1u);
    // The write half goes out without STOP even though no read follows, so this request leaves the
    // transaction open. A caller that wants the bus closed after a plain write uses kI2cOpWrite.
    EXPECT_TRUE(records[0].start && !records[0].stop);
    EXPECT_EQ(records[0].direction, hardware::I2cDirection::Write);
}

TEST_F(RequestBuilderTest, AFailedWriteEndsWriteThenReadWithoutReading) {
    device[1]->SetPresent(false);
    std::array<UCHAR, 4> in;
    // A nonzero fill tells an untouched buffer from one that was cleared or filled with zeros.
    in.fill(0xCC);
    I2cRequest r = Request(kI2cOpWriteRead, 1, {0x10});
    r.readBuffer = in.data();
    r.readLength = 4;
    EXPECT_EQ(HalI2cTransfer(ctx, &r), HAL_STATUS_NO_ACK);
    EXPECT_EQ(r.status, HAL_STATUS_NO_ACK);
    EXPECT_EQ(in, (std::array<UCHAR, 4>{0xCC, 0xCC, 0xCC, 0xCC}));
    const auto records = i2c->Segments();
    ASSERT_EQ(records.size(), 2u);  // the write and the bare STOP after its NACK; no read
    // The whole command is compared here: the STOP bit 0x200 on top of 0x1000, with no START and
    // nothing in the low byte.
    EXPECT_EQ(records[1].command, 0x1200u);
}

TEST_F(RequestBuilderTest, SegmentFailuresComeBackAsTheirStatus) {
    I2cRequest nack = Request(kI2cOpWrite, 0, {0, 1});
    // No simulated device answers at this address, so the bus itself works and only the
    // acknowledge is missing.
    nack.device = 0x90;
    EXPECT_EQ(HalI2cTransfer(ctx, &nack), HAL_STATUS_NO_ACK);
    i2c->SetBusHung(0, true);
    I2cRequest hung = Request(kI2cOpWrite, 0, {0, 1});
    AtLevel(Level::Dispatch, [&] { EXPECT_EQ(HalI2cTransfer(ctx, &hung), HAL_STATUS_I2C_TIMEOUT); });
    EXPECT_EQ(hung.status, HAL_STATUS_I2C_TIMEOUT);
    i2c->SetBusHung(0, false);
}

// One malformed request. A false writeData passes a null pointer while writeLength still asks for
// a byte.
struct BadRequest {
    const char* name;
    ULONG operation;
    ULONG bus;
    ULONG segmentMode;
    ULONG writeLength;
    ULONG readLength;
    bool writeData;
};

// Each case breaks one rule and keeps the other fields acceptable, so a refusal can be put down to
// that rule. The return value is the same for all of them; the reason is in the request's status.
TEST_F(RequestBuilderTest, BadRequestsAreRefusedWithStatus4BeforeAnyLock) {
    const BadRequest cases[] = {
        {"operation 0", 0, 0, 0, 1, 0, true},
        {"operation 6", 6, 0, 0, 1, 0, true},
        {"bus 2", 1, 2, 0, 1, 0, true},
        {"segment mode 2", 1, 0, 2, 1, 0, true},
        {"write length 65", 1, 0, 0, 65, 0, true},
        {"read length 65", 2, 0, 0, 1, 65, true},
        {"no write data", 1, 0, 0, 1, 0, false},
        {"write-then-read of nothing", 2, 0, 0, 0, 0, true},
    };
    ForeignHolder busy(ctx->i2cMutex);  // a refusal must not depend on the mutex
    // Both buffers are longer than the 65 bytes of the oversized cases, so a length check that
    // failed to refuse would show up as a wrong status and not as an access past the end.
    std::vector<UCHAR> bytes(80);
    std::array<UCHAR, 80> in{};
    for (const auto& c : cases) {
        I2cRequest r;
        r.operation = c.operation;
        r.bus = c.bus;
        r.device = kDevice0;
        r.segmentMode = c.segmentMode;
        r.writeData = c.writeData ? bytes.data() : nullptr;
        r.writeLength = c.writeLength;
        r.readBuffer = c.readLength ? in.data() : nullptr;
        r.readLength = c.readLength;
        EXPECT_EQ(HalI2cTransfer(ctx, &r), HAL_STATUS_FAILED) << c.name;
        EXPECT_EQ(r.status, HAL_STATUS_BAD_PARAM) << c.name;
    }
    EXPECT_TRUE(i2c->Segments().empty());
}

TEST_F(RequestBuilderTest, OutsideTheWorkingPowerStateBothBuildersAnswer30) {
    ctx->powerState = 2;
    I2cRequest r = Request(kI2cOpWrite, 0, {0});
    EXPECT_EQ(HalI2cTransfer(ctx, &r), HAL_STATUS_FAILED);
    EXPECT_EQ(r.status, HAL_STATUS_NOT_READY);
    GpioRequest g;
    g.operation = kGpioReadLevels;
    EXPECT_EQ(HalGpioRequest(ctx, &g), HAL_STATUS_FAILED);
    EXPECT_EQ(g.status, HAL_STATUS_NOT_READY);
    // Put back so that the fixture tears down a card in its working state.
    ctx->powerState = kPowerD0;
}

// Contention is reported differently from a refusal: the return value is also HAL_STATUS_FAILED,
// but the status field is not written. A caller that wants to tell the two apart has to preset the
// status, as done here with 12345.
TEST_F(RequestBuilderTest, AtDispatchABusyMutexAnswers2AtOnce) {
    ForeignHolder i2cBusy(ctx->i2cMutex);
    ForeignHolder gpioBusy(ctx->gpioMutex);
    const auto start = base::SystemClock().Now();
    AtLevel(Level::Dispatch, [&] {
        I2cRequest r = Request(kI2cOpWrite, 0, {0});
        r.status = 12345;
        EXPECT_EQ(HalI2cTransfer(ctx, &r), HAL_STATUS_FAILED);
        EXPECT_EQ(r.status, 12345);  // untouched
        GpioRequest g;
        g.operation = kGpioReadLevels;
        g.status = 12345;
        EXPECT_EQ(HalGpioRequest(ctx, &g), HAL_STATUS_FAILED);
        EXPECT_EQ(g.status, 12345);
    });
    // The two readings must be identical, so the builders may not spend any time on this clock
    // waiting for a mutex.
    EXPECT_EQ(base::SystemClock().Now(), start);
    EXPECT_TRUE(i2c->Segments().empty());
}

// At DISPATCH_LEVEL the builder takes its block from the pool, so one injected failure is enough
// to stop it. The error is the return value itself, not HAL_STATUS_FAILED with a reason in the
// status.
TEST_F(RequestBuilderTest, NoBlockAtDispatchAnswers26) {
    AtLevel(Level::Dispatch, [&] {
        kernel::PoolFailNext(kTagKelm, 1);
        I2cRequest r = Request(kI2cOpWrite, 0, {0});
        EXPECT_EQ(HalI2cTransfer(ctx, &r), HAL_STATUS_NO_MEMORY);
        // The first failure was used up by the I2C request, so it is armed again for the GPIO
        // builder.
        kernel::PoolFailNext(kTagKelm, 1);
        GpioRequest g;
        g.operation = kGpioReadLevels;
        EXPECT_EQ(HalGpioRequest(ctx, &g), HAL_STATUS_NO_MEMORY);
    });
    kernel::PoolResetFaults();
    // The mutexes were released: the next requests run.
    I2cRequest r = Request(kI2cOpWrite, 0, {0});
    EXPECT_EQ(HalI2cTransfer(ctx, &r), 1);
}

// A transfer whose segment waits in the queue longer than the builder waits: the block stays with the
// masters until they let go of it (not freed under them at DISPATCH_LEVEL, not reused at PASSIVE_LEVEL), and
// the segment, whose waiter gave up, ends without running on the bus.
TEST_F(RequestBuilderTest, ATransferThatGaveUpLeavesItsBlockWithTheMastersUntilTheyLetGo) {
    for (Level level : {Level::Passive, Level::Dispatch}) {
        i2c->ClearSegments();
        // Another processor runs a segment on bus 0 and does not finish it while this caller waits.
        I2cSegment* other = I2cSegmentAlloc(ctx, 0);
        other->direction = kI2cWrite;
        {
            KIRQL old;
            KeAcquireSpinLock(&ctx->i2c.lock, &old);
            ctx->i2c.buses[0].current.store(other);
            ctx->i2c.buses[0].status.store(HAL_STATUS_PENDING);
            // The count is raised by hand to go with the planted segment; TearDown expects it back
            // at 0 once that segment has been completed.
            InterlockedIncrement(&ctx->requests.inFlight[kInFlightI2c]);
            KeReleaseSpinLock(&ctx->i2c.lock, old);
        }
        I2cRequest late = Request(kI2cOpWrite, 0, {0x20, 0x01});
        // Only the status is fixed for a transfer that gave up; of the return value the test asks
        // no more than that it is not the success value 1.
        AtLevel(level, [&] { EXPECT_NE(HalI2cTransfer(ctx, &late), 1) << Name(level); });
        EXPECT_EQ(late.status, HAL_STATUS_TIMED_OUT) << Name(level);
        // The depth of 1 is the abandoned segment, still queued behind the planted one after its
        // caller has returned.
        EXPECT_EQ(I2cQueueDepth(ctx, 0), 1u) << Name(level);
        if (level == Level::Passive) {
            I2cRequest next = Request(kI2cOpWrite, 0, {0x21, 0x02});
            // The second request fails too, and the depth stays at 1, so it added nothing to the
            // queue while the block was still held.
            EXPECT_NE(HalI2cTransfer(ctx, &next), 1) << "the block the masters hold was reused";
            EXPECT_EQ(I2cQueueDepth(ctx, 0), 1u);
        } else {
            // At DISPATCH_LEVEL the block came from the pool, so keeping it shows as one above the
            // baseline. At PASSIVE_LEVEL the sign is the failed request in the other branch.
            EXPECT_EQ(kernel::PoolLiveCount(kTagKelm), poolBefore + 1) << "the held block was freed";
        }
        // The other segment ends; the abandoned one is failed, not sent.
        ctx->i2c.buses[0].status.store(HAL_STATUS_DONE);
        I2cMasterComplete(ctx, 0, kDpcReasonInterrupt);
        // The test allocated this segment, so the test frees it, after the completion has taken it
        // off the bus.
        I2cSegmentFree(ctx, other);
        EXPECT_EQ(I2cQueueDepth(ctx, 0), 0u) << Name(level);
        EXPECT_EQ(i2c->Segments().size(), 0u) << Name(level) << ": the abandoned segment ran on the bus";
        EXPECT_EQ(device[0]->Register(0x20), 0) << Name(level);
        EXPECT_EQ(kernel::PoolLiveCount(kTagKelm), poolBefore) << Name(level);
        // Let go: the next transfer runs.
        I2cRequest after = Request(kI2cOpWrite, 0, {0x22, 0x03});
        AtLevel(level, [&] { EXPECT_EQ(HalI2cTransfer(ctx, &after), 1) << Name(level); });
        EXPECT_EQ(device[0]->Register(0x22), 3) << Name(level);
    }
}

TEST_F(RequestBuilderTest, GpioOperationsAtEitherLevel) {
    for (Level level : {Level::Passive, Level::Dispatch}) {
        AtLevel(level, [&] {
            GpioRequest write;
            write.operation = kGpioWriteLevels;
            // The argument is the mask of levels to touch and the third argument their values: of
            // the top three bits only 0x40000000 goes high. The read below uses the same mask and
            // gets exactly that value.
            write.argument = 0xE0000000;
            write.thirdArgument = 0x40000000;
            EXPECT_EQ(HalGpioRequest(ctx, &write), 1) << Name(level);
            EXPECT_EQ(write.status, HAL_STATUS_DONE);
            GpioRequest read;
            read.operation = kGpioReadLevels;
            read.argument = 0xE0000000;
            EXPECT_EQ(HalGpioRequest(ctx, &read), 1) << Name(level);
            EXPECT_EQ(read.value, 0x40000000u) << Name(level);
            gpio->SetInputs(0x300);
            GpioRequest inputs;
            inputs.operation = kGpioReadInputs;
            inputs.argument = 0xF00;
            EXPECT_EQ(HalGpioRequest(ctx, &inputs), 1);
            EXPECT_EQ(inputs.value, 0x300u);
            GpioRequest pins;
            pins.operation = kGpioWritePinsInverted;
            pins.argument = 0x3;
            // The pins get the inverse of the value within the mask: ~0x1 & 0x3 = 0x2, which is
            // what the register must hold.
            pins.thirdArgument = 0x1;
            EXPECT_EQ(HalGpioRequest(ctx, &pins), 1);
            EXPECT_EQ(ChipRead(ctx, 0x108C) & 0x3, 0x2u);
            GpioRequest unknown;
            unknown.operation = 7;
            EXPECT_EQ(HalGpioRequest(ctx, &unknown), HAL_STATUS_FAILED);
            EXPECT_EQ(unknown.status, HAL_STATUS_BAD_PARAM);
        });
        // Checked once more on the simulated hardware, outside the builders, so a read that merely
        // echoed the last write would not pass.
        EXPECT_EQ(gpio->Levels() & 0xE0000000, 0x40000000u);
    }
}

// A request whose wait completion is counted, and which reads the levels from inside its completion (the
// GPIO lock is not held there).
struct CountedWait {
    GpioRequest request;
    ChipContext* ctx = nullptr;
    int calls = 0;
    LONG status = 0;
    ULONG value = 0;
    LONG nestedRead = 0;

    // The result is copied out before the nested read is issued. That read uses its own request,
    // so the finished one is not disturbed, and nestedRead turns from 0 to 1 only if the builder
    // accepts a call from inside the completion.
    static void Done(GpioRequest* r) {
        auto* self = static_cast<CountedWait*>(r->completionContext);
        ++self->calls;
        self->status = r->status;
        self->value = r->value;
        GpioRequest read;
        read.operation = kGpioReadLevels;
        read.argument = 0xFFFFFFFF;
        self->nestedRead = HalGpioRequest(self->ctx, &read);
    }
    // The request keeps a pointer to this object, so the object must stay where it is and outlive
    // the wait until its routine has run.
    void Arm(ULONG mask) {
        request.operation = kGpioWait;
        request.argument = mask;
        request.completion = Done;
        request.completionContext = this;
    }
};

TEST_F(RequestBuilderTest, AGpioWaitCompletesThroughItsRoutineOnEventOrRelease) {
    // The event half depends on the chip interrupt reaching the driver, so it is connected before
    // the first wait is armed.
    ConnectInterrupt();
    for (Level level : {Level::Passive, Level::Dispatch}) {
        CountedWait onEvent;
        onEvent.ctx = ctx;
        onEvent.Arm(0x2);
        CountedWait onRelease;
        onRelease.ctx = ctx;
        onRelease.Arm(0x8);
        AtLevel(level, [&] {
            EXPECT_EQ(HalGpioRequest(ctx, &onEvent.request), 1) << Name(level);
            EXPECT_EQ(HalGpioRequest(ctx, &onRelease.request), 1) << Name(level);
        });
        // The 1 returned above means only that the wait was accepted; the result arrives later
        // through the routine.
        EXPECT_EQ(onEvent.request.status, HAL_STATUS_PENDING);
        EXPECT_EQ(onEvent.calls, 0);
        gpio->RaiseEvents(0x2);
        // Gives the interrupt and its deferred work time to run before the call count is checked.
        k.RunFor(1ms);
        EXPECT_EQ(onEvent.calls, 1) << Name(level);
        EXPECT_EQ(onEvent.status, HAL_STATUS_DONE);
        EXPECT_EQ(onEvent.value, 0x2u);
        EXPECT_EQ(onEvent.nestedRead, 1);
        GpioRequest release;
        release.operation = kGpioRelease;
        release.argument = 0x8;
        AtLevel(level, [&] { EXPECT_EQ(HalGpioRequest(ctx, &release), 1); });
        // No time is run between the release and this check, so the routine is called before the
        // release request returns. The value reports the released mask.
        EXPECT_EQ(onRelease.calls, 1) << Name(level);
        EXPECT_EQ(onRelease.status, HAL_STATUS_WAIT_RELEASED);
        EXPECT_EQ(onRelease.value, 0x8u);
        EXPECT_EQ(onRelease.nestedRead, 1);
    }
    // A wait needs its routine, and a refused wait frees its block at once.
    GpioRequest bare;
    bare.operation = kGpioWait;
    bare.argument = 0x1;
    EXPECT_EQ(HalGpioRequest(ctx, &bare), HAL_STATUS_FAILED);
    EXPECT_EQ(bare.status, HAL_STATUS_BAD_PARAM);
    CountedWait badMask;
    badMask.ctx = ctx;
    badMask.Arm(0x100);
    EXPECT_EQ(HalGpioRequest(ctx, &badMask.request), HAL_STATUS_FAILED);
    EXPECT_EQ(badMask.request.status, HAL_STATUS_BAD_PARAM);
    // A refused wait is reported through the return value and the status alone; its routine is
    // never called.
    EXPECT_EQ(badMask.calls, 0);
}

TEST_F(RequestBuilderTest, BoardModuleLockOrderHalLockThenBusLockThenTheBuilders) {
    for (Level level : {Level::Passive, Level::Dispatch}) {
        AtLevel(level, [&] {
            // The locks change the level, so the level on entry is remembered and must be back
            // once both locks are released.
            const KIRQL entry = KeGetCurrentIrql();
            ULONG hal = 0;
            ASSERT_EQ(HalLock(ctx, &hal), 1);
            ULONG_PTR bus = 0;
            ASSERT_EQ(I2cBusLock(ctx, &bus, 1), 1);
            // The token holds the lock's address while the lock is held and goes back to 0 on
            // unlock.
            EXPECT_EQ(bus, reinterpret_cast<ULONG_PTR>(&ctx->i2cBusLock));
            EXPECT_EQ(ctx->i2cBusSavedIrql, -3);  // taken at DISPATCH_LEVEL under HalLock
            // A switched board: GPIO selects the bus, then the tuner is written and read back.
            GpioRequest route;
            route.operation = kGpioWriteLevels;
            route.argument = 0xE0000000;
            route.thirdArgument = 0x20000000;
            EXPECT_EQ(HalGpioRequest(ctx, &route), 1);
            I2cRequest w = Request(kI2cOpWrite, 1, {0x08, 0x42});
            EXPECT_EQ(HalI2cTransfer(ctx, &w), 1);
            std::array<UCHAR, 1> in{};
            I2cRequest rd = Request(kI2cOpWriteRead, 1, {0x08});
            rd.readBuffer = in.data();
            rd.readLength = 1;
            EXPECT_EQ(HalI2cTransfer(ctx, &rd), 1);
            EXPECT_EQ(in[0], 0x42);
            // Released in reverse order: the bus lock was taken under HalLock and saved no level
            // of its own, so it is HalUnlock that brings the entry level back.
            I2cBusUnlock(ctx, &bus);
            EXPECT_EQ(bus, 0u);
            HalUnlock(ctx, &hal);
            EXPECT_EQ(KeGetCurrentIrql(), entry);
        });
    }
    // The bus lock alone, from PASSIVE_LEVEL, keeps the caller's level and gives it back.
    ULONG_PTR token = 0;
    ASSERT_EQ(I2cBusLock(ctx, &token, 0), 1);
    EXPECT_EQ(ctx->i2cBusSavedIrql, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // The caller started at PASSIVE_LEVEL, but the bus lock has raised it, so the builder runs its
    // DISPATCH_LEVEL path here.
    I2cRequest r = Request(kI2cOpWrite, 0, {0x01, 0x02});
    EXPECT_EQ(HalI2cTransfer(ctx, &r), 1);
    I2cBusUnlock(ctx, &token);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    ULONG_PTR none = 0;
    // The mode was 1 under HalLock and 0 on its own; 2 is refused, and a refusal must leave both
    // the token and the lock as they were.
    EXPECT_EQ(I2cBusLock(ctx, &none, 2), HAL_STATUS_FAILED);
    EXPECT_EQ(none, 0u);
    EXPECT_FALSE(KeSpinLockHeld(&ctx->i2cBusLock));
}

}  // namespace
}  // namespace chip::testing
