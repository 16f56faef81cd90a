// Clocks: the pin clock the door reads, both kinds of master clock, and what happens when a clock pin
// closes under the pins that use it.

#include <gtest/gtest.h>

#include <memory>

#include "platform/ks/clock.h"
#include "platform/ks/pin.h"
#include "platform/ks/tests/sample_fixture.h"

namespace ks::testing {
namespace {

// Reads the sample driver's clock by two routes and compares both with the performance counter. A
// PinClock opened on the clock pin yields a handle; Assign sends that handle, or a plain offset,
// to a pin as its master clock; the pin then hands out a reference clock interface. The assignment
// has to come first, since without it the interface request fails. Simulated time moves through
// RunFor, so the tests can compare exact counter values.
class ClockTest : public SampleFixture {
  protected:
    // A failed create is reported by EXPECT, because ASSERT cannot be used in a function that
    // returns a value; the caller then goes on with whatever is in pin.
    PFILE_OBJECT OpenStream(ULONG id) {
        const KSDATAFORMAT format = Sample::StreamFormat(4096);
        PFILE_OBJECT pin = nullptr;
        EXPECT_EQ(H().CreatePin(filter, id, BytesOf(format), &pin), STATUS_SUCCESS);
        return pin;
    }
    NTSTATUS Assign(PFILE_OBJECT pin, const MasterClockRequest& request) {
        return H().Set(pin, KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, request);
    }
    // The cast is unchecked, so the file must belong to an open pin; a filter's file would be read
    // as the wrong type.
    static PKSPIN PinOf(PFILE_OBJECT file) { return static_cast<Pin*>(FileTarget::FromFile(file))->Public(); }
    LONGLONG Now() { return KeQueryPerformanceCounter(nullptr).QuadPart; }
};

TEST_F(ClockTest, ThePinClockAnswersTheDriversTimeBesideThePerformanceCounter) {
    PFILE_OBJECT clockPin = OpenStream(Sample::kClockOut);
    std::unique_ptr<PinClock> clock;
    ASSERT_EQ(PinClock::Open(clockPin, &clock), STATUS_SUCCESS);
    H().Kernel().RunFor(std::chrono::milliseconds(3));
    PinClock::Correlation c{};
    ASSERT_EQ(clock->CorrelatedTime(&c), STATUS_SUCCESS);
    // Exact equality works because the simulated counter stands still between the two reads.
    EXPECT_EQ(c.systemTime, Now());
    EXPECT_EQ(c.time, c.systemTime + Sample::kClockOffset);
    KSRESOLUTION resolution{};
    ASSERT_EQ(clock->Resolution(&resolution), STATUS_SUCCESS);
    EXPECT_EQ(resolution.Granularity, 111);
    EXPECT_EQ(resolution.Error, 150000);
    EXPECT_NE(clock->Handle(), 0u);
    // A pin without a clock offers none; a closed clock pin answers no more.
    std::unique_ptr<PinClock> none;
    EXPECT_EQ(PinClock::Open(OpenStream(Sample::kStreamIn), &none), STATUS_INVALID_DEVICE_REQUEST);
    // The filter's file is not a pin at all, and gets the same refusal as a pin without a clock.
    EXPECT_EQ(PinClock::Open(filter, &none), STATUS_INVALID_DEVICE_REQUEST);
    H().Close(clockPin);
    EXPECT_EQ(clock->CorrelatedTime(&c), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(clock->Resolution(&resolution), STATUS_DEVICE_NOT_READY);
}

struct MasterRow {
    const char* what;
    ULONG kind;
    LONGLONG offset;
    // For the clock pin this is the driver's own offset, with 0 sent in the request; for the
    // correlation, the -700 sent is the -700 expected.
    LONGLONG expectedOffset;  // time - performance counter
};

TEST_F(ClockTest, BothKindsOfMasterClockTimeTheOutputPinsFrames) {
    PFILE_OBJECT clockPin = OpenStream(Sample::kClockOut);
    std::unique_ptr<PinClock> pinClock;
    ASSERT_EQ(PinClock::Open(clockPin, &pinClock), STATUS_SUCCESS);
    const MasterRow rows[] = {
        {"a clock pin of the device", kMasterClockPin, 0, Sample::kClockOffset},
        {"a correlation", kMasterClockCorrelation, -700, -700},
    };
    for (const MasterRow& row : rows) {
        // Each row needs a fresh pin, because the next check expects one that has no master clock
        // yet.
        PFILE_OBJECT pin = OpenStream(Sample::kStreamOut);
        PIKSREFERENCECLOCK clock = nullptr;
        EXPECT_EQ(KsPinGetReferenceClockInterface(PinOf(pin), &clock), STATUS_DEVICE_NOT_READY) << row.what;
        EXPECT_EQ(clock, nullptr);
        ASSERT_EQ(Assign(pin, {row.kind, pinClock->Handle(), row.offset}), STATUS_SUCCESS) << row.what;
        ASSERT_EQ(KsPinGetReferenceClockInterface(PinOf(pin), &clock), STATUS_SUCCESS) << row.what;
        LONGLONG system = 0;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);  // usable at DISPATCH_LEVEL
        // The call returns the clock's time and stores the counter of the same moment, so the
        // difference is the bare offset.
        const LONGLONG time = clock->GetCorrelatedTime(&system);
        KeLowerIrql(old);
        EXPECT_EQ(time - system, row.expectedOffset) << row.what;
        EXPECT_EQ(system, Now()) << row.what;
        clock->Release();

        // The sample output pin takes its master clock at acquire and stamps its frames from it.
        ASSERT_EQ(H().SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
        H().Kernel().RunFor(std::chrono::milliseconds(2));
        // The stamp falls somewhere between request and completion, so it is checked against a
        // range. With offset -700, a counter of 1000 before and 1500 after allows 300 to 800.
        const LONGLONG before = Now() + row.expectedOffset;
        auto frame = H().ReadFrame(pin);
        ASSERT_EQ(frame->Status(), STATUS_SUCCESS) << row.what;
        const KSSTREAM_HEADER header = frame->Header();
        EXPECT_NE(header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID, 0u) << row.what;
        EXPECT_GE(header.PresentationTime.Time, before) << row.what;
        EXPECT_LE(header.PresentationTime.Time, Now() + row.expectedOffset) << row.what;
        H().Close(pin);
    }
}

TEST_F(ClockTest, AssignmentsAreCheckedAndAClosedClockPinStandsStill) {
    PFILE_OBJECT clockPin = OpenStream(Sample::kClockOut);
    PFILE_OBJECT pin = OpenStream(Sample::kStreamOut);
    std::unique_ptr<PinClock> pinClock;
    ASSERT_EQ(PinClock::Open(clockPin, &pinClock), STATUS_SUCCESS);
    // Kept in a local because it is sent once more after the clock pin has closed.
    const ULONG handle = pinClock->Handle();
    EXPECT_EQ(Assign(pin, {kMasterClockPin, handle + 1000, 0}), STATUS_INVALID_PARAMETER) << "no such clock";
    EXPECT_EQ(Assign(pin, {7, handle, 0}), STATUS_INVALID_PARAMETER) << "no such kind";
    EXPECT_EQ(
        H().Property(pin, KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, KSPROPERTY_TYPE_SET, 8).status,
        STATUS_BUFFER_TOO_SMALL);

    ASSERT_EQ(Assign(pin, {kMasterClockPin, handle, 0}), STATUS_SUCCESS);
    PIKSREFERENCECLOCK clock = nullptr;
    ASSERT_EQ(KsPinGetReferenceClockInterface(PinOf(pin), &clock), STATUS_SUCCESS);
    H().Kernel().RunFor(std::chrono::milliseconds(1));
    // No time is run between this read and the close, so the frozen clock must show exactly this
    // value.
    const LONGLONG last = clock->GetTime();
    H().Close(clockPin);
    H().Kernel().RunFor(std::chrono::milliseconds(5));
    EXPECT_EQ(clock->GetTime(), last) << "the clock of a closed pin stands still";
    EXPECT_EQ(Assign(pin, {kMasterClockPin, handle, 0}), STATUS_INVALID_PARAMETER) << "its handle is gone";
    // Kind none takes the assignment away; the driver's own reference stays usable.
    ASSERT_EQ(Assign(pin, {kMasterClockNone, 0, 0}), STATUS_SUCCESS);
    PIKSREFERENCECLOCK none = nullptr;
    EXPECT_EQ(KsPinGetReferenceClockInterface(PinOf(pin), &none), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(clock->GetTime(), last);
    clock->Release();
}

// The assignment makes the pin refer to itself. Close has to break that loop, or the pool counts
// stay above zero.
TEST_F(ClockTest, APinThatIsItsOwnMasterClockIsFreedAtClose) {
    PFILE_OBJECT clockPin = OpenStream(Sample::kClockOut);
    std::unique_ptr<PinClock> pinClock;
    ASSERT_EQ(PinClock::Open(clockPin, &pinClock), STATUS_SUCCESS);
    ASSERT_EQ(Assign(clockPin, {kMasterClockPin, pinClock->Handle(), 0}), STATUS_SUCCESS);
    // The test's own PinClock goes first, so it cannot account for a block still live after the
    // close.
    pinClock.reset();
    H().Close(clockPin);
    EXPECT_EQ(kernel::PoolLiveCount(kPinTag), 0);
    EXPECT_EQ(kernel::PoolLiveCount(kFrameTag), 0);
}

}  // namespace
}  // namespace ks::testing
