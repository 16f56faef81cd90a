// Streaming: frames in and out of pins, what triggers Process and what its answer does, stream pointers and
// their offsets, stop, reset and close with frames queued or locked. A scripted minidriver lets each test
// say what Process does; the sample driver's streaming pins run the usual patterns end to end.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "platform/ks/filter.h"
#include "platform/ks/pin.h"
#include "platform/ks/tests/sample_fixture.h"

namespace ks::testing {
namespace {

// ---- The scripted minidriver
// -------------------------------------------------------------------------------

enum ScriptPinId : ULONG { kDpcOut = 0, kPassiveOut = 1, kRunOnlyOut = 2, kNoFramesOut = 3, kPassiveIn = 4 };
// Serves as both the minimum and maximum of the framing range below, so a read frame of 4095 bytes
// is refused with STATUS_BUFFER_TOO_SMALL in the bad-frame table.
constexpr ULONG kFrameBytes = 4096;

// One record per Process call, taken on entry, before the script can change anything.
struct Call {
    ULONG pin;
    KIRQL irql;
    bool controlHeld;
};

// What one test scripts and what the driver's callbacks recorded. The fixture owns it and the
// callbacks reach it through gScript.
struct Script {
    // May stay empty; Process then answers STATUS_SUCCESS and touches no frame.
    std::function<NTSTATUS(PKSPIN)> process;
    std::vector<Call> calls;
    std::vector<std::string> log;
    int resets = 0;
};
// The dispatch table holds plain function pointers with no context argument, so the callbacks find
// the running test's script here. It must be set for as long as a harness exists.
Script* gScript = nullptr;

// Compares the owner of the parent filter's control mutex with the calling thread. A mutex held by
// some other thread gives false, which is what the trigger test needs to know about Process.
bool ControlHeld(PKSPIN pin) {
    KMUTEX* control = Filter::From(KsPinGetParentFilter(pin))->ControlMutex();
    return control->Owner.load() == kernel::CurrentThreadToken();
}

NTSTATUS ScriptProcess(PKSPIN pin) {
    // Recorded before the script runs, so the level and the mutex owner are those the framework
    // called with, and a call counts even when the script does nothing.
    gScript->calls.push_back({pin->Id, KeGetCurrentIrql(), ControlHeld(pin)});
    return gScript->process ? gScript->process(pin) : STATUS_SUCCESS;
}
// The log puts the old state first although the parameters come the other way round: pin 0 going
// from ACQUIRE (1) to STOP (0) logs "state 0 1>0".
NTSTATUS ScriptState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    gScript->log.push_back("state " + std::to_string(pin->Id) + " " + std::to_string(from) + ">" +
                           std::to_string(to));
    return STATUS_SUCCESS;
}
void ScriptReset(PKSPIN) {
    ++gScript->resets;
}

// Filled by position: Process and Reset are the third and fourth entries and SetDeviceState the
// sixth. A shifted entry would land in another callback's slot.
const KSPIN_DISPATCH kScriptDispatch{nullptr,     nullptr, ScriptProcess, ScriptReset, nullptr,
                                     ScriptState, nullptr, nullptr,       nullptr,     nullptr};
constexpr GUID kScriptFormat{0x5A3B0400};
// Open() builds its data format from the same major format and null GUIDs, so the connection
// matches this range. A change here has to be made there too.
const KSDATARANGE kScriptRange{sizeof(KSDATARANGE), 0, 0, 0, kScriptFormat, GUID_NULL, GUID_NULL};
// The descriptor wants an array of pointers to non-const ranges, hence the cast on a const object.
const PKSDATARANGE kScriptRanges[] = {const_cast<PKSDATARANGE>(&kScriptRange)};
// Built by a lambda called on the spot, because the one framing item is nested too deep for a
// readable initializer and the result should still be const.
const KSALLOCATOR_FRAMING_EX kScriptFraming = [] {
    KSALLOCATOR_FRAMING_EX f{};
    f.CountItems = 1;
    f.FramingItem[0].FramingRange.Range = {kFrameBytes, kFrameBytes, 0};
    return f;
}();

// The five pins differ in data flow and flags alone. The 1 after the flags is the number of
// instances possible and the 0 the number necessary, so a test must close a pin before it opens
// the same id again.
constexpr KSPIN_DESCRIPTOR_EX ScriptPin(KSPIN_DATAFLOW flow, ULONG flags) {
    return {&kScriptDispatch,
            nullptr,
            {0, nullptr, 0, nullptr, 1, kScriptRanges, flow, KSPIN_COMMUNICATION_BOTH, nullptr, nullptr},
            flags,
            1,
            0,
            &kScriptFraming,
            nullptr};
}
// A pin id is the index into this array, so the order has to follow ScriptPinId. Tests pick a pin
// by its flags: level of processing, run state only, or no frames needed.
const KSPIN_DESCRIPTOR_EX kScriptPins[] = {
    ScriptPin(KSPIN_DATAFLOW_OUT, KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING),
    ScriptPin(KSPIN_DATAFLOW_OUT, 0),
    ScriptPin(KSPIN_DATAFLOW_OUT, KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY),
    ScriptPin(KSPIN_DATAFLOW_OUT,
              KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING),
    ScriptPin(KSPIN_DATAFLOW_IN, 0),
};
constexpr GUID kScriptRef{0x5A3B0401};
// The pin count comes from the array and the next field is the size of one descriptor, which is
// the stride for walking it; a pin added to kScriptPins needs no change here.
const KSFILTER_DESCRIPTOR kScriptFilter{nullptr,
                                        nullptr,
                                        KSFILTER_DESCRIPTOR_VERSION,
                                        0,
                                        &kScriptRef,
                                        static_cast<ULONG>(std::size(kScriptPins)),
                                        sizeof(KSPIN_DESCRIPTOR_EX),
                                        kScriptPins};
const KSFILTER_DESCRIPTOR* const kScriptFilters[] = {&kScriptFilter};
const KSDEVICE_DESCRIPTOR kScriptDevice{nullptr, 1, kScriptFilters, KSDEVICE_DESCRIPTOR_VERSION, 0};

// Process answers that complete the leading frame with `bytes`, or leave it.
NTSTATUS CompleteLeading(PKSPIN pin, ULONG bytes = 16) {
    // Null when the queue is empty or the leading frame is already locked; the answer is
    // STATUS_SUCCESS all the same.
    PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (sp) {
        // The TRUE ejects the frame, so it completes with DataUsed equal to the bytes advanced, 16
        // by default, although 4096 would fit.
        KsStreamPointerAdvanceOffsets(sp, 0, bytes, TRUE);
        // Still required after the eject: the lock belongs to the pointer, which has moved on to
        // the next frame or to none. Left locked, it would make the next request for the leading
        // edge return null.
        KsStreamPointerUnlock(sp, FALSE);
    }
    return STATUS_SUCCESS;
}

// Runs the scripted driver on a fresh harness for each test, with its filter open. Pins still open
// at the end of a test go with the harness, and the leak checks run after that.
class StreamTest : public ::testing::Test {
  public:
    void SetUp() override {
        // Set before the harness exists, since starting it hands control to a driver whose
        // callbacks read gScript.
        gScript = &script;
        harness.emplace(kScriptDevice);
        ASSERT_EQ(harness->StartStatus(), STATUS_SUCCESS);
        ASSERT_EQ(harness->OpenFilter(kScriptRef, &filter), STATUS_SUCCESS);
    }
    void TearDown() override {
        // Has to come before the counts: the device, filter and pins are alive until the harness
        // goes and would show up as leaks.
        harness.reset();
        for (ULONG tag : {kDeviceTag, kFilterTag, kPinTag, kBagTag, kFrameTag}) {
            // Prints the tag's four bytes as characters, so a failure names the pool tag that
            // leaked.
            EXPECT_EQ(kernel::PoolLiveCount(tag), 0) << std::string(reinterpret_cast<const char*>(&tag), 4);
        }
        EXPECT_EQ(kernel::CurrentLiveCounts(), kernel::LiveCounts{});
        // Cleared last, because tearing down the harness can still step pins to STOP and call the
        // script's state callback.
        gScript = nullptr;
    }
    Harness& H() { return *harness; }
    void RunFor(std::chrono::milliseconds d) { H().Kernel().RunFor(d); }
    // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    // After a failed create the caller gets whatever the harness left in pin, which starts as
    // null.
    PFILE_OBJECT Open(ULONG id) {
        const KSDATAFORMAT format{sizeof(KSDATAFORMAT), 0, 0, 0, kScriptFormat, GUID_NULL, GUID_NULL};
        PFILE_OBJECT pin = nullptr;
        EXPECT_EQ(H().CreatePin(filter, id, BytesOf(format), &pin), STATUS_SUCCESS);
        return pin;
    }
    // The cast is unchecked: the file must be a pin's, not the filter's.
    static PKSPIN PinOf(PFILE_OBJECT file) { return static_cast<Pin*>(FileTarget::FromFile(file))->Public(); }
    static PinStats Stats(PFILE_OBJECT file) {
        return static_cast<Pin*>(FileTarget::FromFile(file))->Stream().Stats();
    }
    // Values count up from first and wrap after 255: with the default, byte 120 is 121, byte 254
    // is 255 and byte 255 is 0.
    std::vector<UCHAR> Bytes(std::size_t n, UCHAR first = 1) {
        std::vector<UCHAR> v(n);
        std::iota(v.begin(), v.end(), first);
        return v;
    }

    // Declared before the harness so that it is destroyed after it, even if a test ends without a
    // full TearDown.
    Script script;
    std::optional<Harness> harness;
    PFILE_OBJECT filter = nullptr;
};

// ---- Triggers
// ----------------------------------------------------------------------------------------------

struct TriggerRow {
    const char* what;
    ULONG pin;
    std::function<void(StreamTest&, PFILE_OBJECT)> act;
    // The exact number of Process calls once the kernel is idle, so an extra call fails the row
    // just as a lost one does.
    std::size_t calls;
};

TEST_F(StreamTest, EachTriggerRunsProcessOnceAtThePinsLevel) {
    // The script completes the frame it is called for. A bare STATUS_SUCCESS with the frame left
    // would bring further calls and spoil the counts.
    script.process = [](PKSPIN pin) { return CompleteLeading(pin); };
    auto frame = [](StreamTest& t, PFILE_OBJECT pin) { t.H().SendRead(pin); };
    auto state = [](KSSTATE s) { return [s](StreamTest& t, PFILE_OBJECT pin) { t.H().SetState(pin, s); }; };
    auto attempt = [](BOOLEAN async) {
        return [async](StreamTest&, PFILE_OBJECT pin) { KsPinAttemptProcessing(PinOf(pin), async); };
    };
    // Chains two steps and drains the kernel between them, so the work of the first cannot merge
    // with the trigger of the second. Nesting it gives three steps, as in the rows that go through
    // ACQUIRE or PAUSE with a frame queued.
    auto both = [](auto a, auto b) {
        return [a, b](StreamTest& t, PFILE_OBJECT pin) {
            a(t, pin);
            t.H().RunUntilIdle();
            b(t, pin);
        };
    };
    // The last row expects 2 because entering PAUSE already runs a pin that needs no frames, and
    // the attempt runs it once more. The same attempt on a pin that needs frames gives 0.
    const TriggerRow rows[] = {
        {"a frame arrives in PAUSE (DPC pin)", kDpcOut, both(state(KSSTATE_PAUSE), frame), 1},
        {"a frame arrives in RUN (work-item pin)", kPassiveOut, both(state(KSSTATE_RUN), frame), 1},
        {"a frame in ACQUIRE waits", kPassiveOut, both(state(KSSTATE_ACQUIRE), frame), 0},
        {"entering PAUSE with a frame queued", kPassiveOut,
         both(both(state(KSSTATE_ACQUIRE), frame), state(KSSTATE_PAUSE)), 1},
        {"a run-only pin waits in PAUSE", kRunOnlyOut, both(state(KSSTATE_PAUSE), frame), 0},
        {"a run-only pin runs on entering RUN", kRunOnlyOut,
         both(both(state(KSSTATE_PAUSE), frame), state(KSSTATE_RUN)), 1},
        {"attempt without frames does nothing", kPassiveOut, both(state(KSSTATE_RUN), attempt(TRUE)), 0},
        {"frames-not-required: entering PAUSE", kNoFramesOut, state(KSSTATE_PAUSE), 1},
        {"frames-not-required: attempt", kNoFramesOut, both(state(KSSTATE_PAUSE), attempt(TRUE)), 2},
    };
    for (const TriggerRow& row : rows) {
        script.calls.clear();
        PFILE_OBJECT pin = Open(row.pin);
        row.act(*this, pin);
        H().RunUntilIdle();
        ASSERT_EQ(script.calls.size(), row.calls) << row.what;
        // These two pins carry KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING; the others are processed from
        // a work item at PASSIVE_LEVEL.
        const KIRQL expected = row.pin == kDpcOut || row.pin == kNoFramesOut ? DISPATCH_LEVEL : PASSIVE_LEVEL;
        for (const Call& call : script.calls) {
            EXPECT_EQ(call.irql, expected) << row.what;
            EXPECT_FALSE(call.controlHeld) << row.what;
        }
        // Several rows use the same pin id and it has one instance, so the pin must be gone before
        // the next row. Rows that expect no call close it with their frame still queued.
        H().Close(pin);
        H().RunUntilIdle();
    }
}

// ---- What Process answers
// ----------------------------------------------------------------------------------

TEST_F(StreamTest, PendingWaitsForAttemptProcessing) {
    // Shared between the script and the test body: while it is set, Process leaves the frame
    // alone, as a driver does whose hardware is still filling it.
    PKSSTREAM_POINTER held = nullptr;
    script.process = [&](PKSPIN pin) {
        if (held) {
            return STATUS_PENDING;
        }
        held = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        // Answers PENDING only when it really took a frame, so an empty call does not put the pin
        // to sleep.
        return held ? STATUS_PENDING : STATUS_SUCCESS;
    };
    PFILE_OBJECT pin = Open(kDpcOut);
    ASSERT_EQ(H().SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    auto first = H().SendRead(pin);
    H().RunUntilIdle();
    ASSERT_NE(held, nullptr);
    // Sent after the PENDING answer, so its arrival would be the trigger if arrivals still
    // counted.
    auto second = H().SendRead(pin);
    RunFor(std::chrono::milliseconds(20));
    EXPECT_EQ(script.calls.size(), 1u) << "arrivals do not call a pin that answered PENDING";

    // The driver's completion: the frame goes with 100 bytes and the pointer moves on to the next one.
    PKSSTREAM_POINTER sp = std::exchange(held, nullptr);
    // STATUS_SUCCESS means there was a next frame to move to. The exchange above emptied held
    // first, so the next Process call can lock a frame again.
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(sp, 0, 100, TRUE), STATUS_SUCCESS);
    // The pointer stays locked across the advance and now refers to the second frame.
    EXPECT_EQ(sp->StreamHeader, &second->Get().Header());
    KsStreamPointerUnlock(sp, FALSE);
    ASSERT_TRUE(first->Done());
    EXPECT_EQ(first->Status(), STATUS_SUCCESS);
    EXPECT_EQ(first->Header().DataUsed, 100u);
    H().RunUntilIdle();
    // Completing and unlocking from outside Process does not restart the pin; that takes the
    // explicit attempt below.
    EXPECT_EQ(script.calls.size(), 1u);
    KsPinAttemptProcessing(PinOf(pin), TRUE);
    KsPinAttemptProcessing(PinOf(pin), TRUE);  // absorbed while the first is queued
    H().RunUntilIdle();
    EXPECT_EQ(script.calls.size(), 2u);
    ASSERT_NE(held, nullptr);
    // Ends the last frame and drops the lock in one call. It answers STATUS_SUCCESS even though no
    // frame follows, where KsStreamPointerAdvanceOffsets would answer STATUS_DEVICE_NOT_READY.
    EXPECT_EQ(KsStreamPointerAdvanceOffsetsAndUnlock(std::exchange(held, nullptr), 0, 7, TRUE),
              STATUS_SUCCESS);
    EXPECT_EQ(second->Header().DataUsed, 7u);
    EXPECT_EQ(second->Completions(), 1);
}

TEST_F(StreamTest, SuccessWithAFrameLeftIsCalledAgainAndCountsCallsThatMovedNothing) {
    bool chipRunning = false;
    // While the flag is false the script answers success without touching the queue, which asks
    // the framework to try again.
    script.process = [&](PKSPIN pin) { return chipRunning ? CompleteLeading(pin) : STATUS_SUCCESS; };
    PFILE_OBJECT pin = Open(kPassiveOut);
    ASSERT_EQ(H().SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    auto frame = H().SendRead(pin);
    // Runs for a span of time instead of until idle, because the calls keep repeating while the
    // frame waits.
    RunFor(std::chrono::milliseconds(10));
    const PinStats idle = Stats(pin);
    EXPECT_GE(idle.idleCalls, 5u);
    // No call so far moved a frame, so both counters agree.
    EXPECT_EQ(idle.idleCalls, idle.processCalls);
    EXPECT_FALSE(frame->Done());
    // Once the driver moves, the waiting frame goes without anyone asking for processing.
    chipRunning = true;
    RunFor(std::chrono::milliseconds(5));
    EXPECT_TRUE(frame->Done());
    const std::uint64_t calls = Stats(pin).processCalls;
    RunFor(std::chrono::milliseconds(20));
    EXPECT_EQ(Stats(pin).processCalls, calls) << "no frame left: no more calls";
    // The call that completed the frame counts as a process call but not as an idle one.
    EXPECT_EQ(Stats(pin).idleCalls, idle.idleCalls);
}

TEST_F(StreamTest, AnErrorIsCountedAndTreatedAsSuccess) {
    int calls = 0;
    // The first error leaves the frame, so the framework has to call again; the second comes with
    // the frame completed. Treated as PENDING, the first error would leave the frame waiting.
    script.process = [&](PKSPIN pin) {
        ++calls;
        if (calls == 1) {
            return STATUS_UNSUCCESSFUL;  // refused, frame left where it was
        }
        CompleteLeading(pin);
        return STATUS_DEVICE_NOT_READY;  // the advance found no next frame, as a tuning-notice pin answers
    };
    PFILE_OBJECT pin = Open(kDpcOut);
    ASSERT_EQ(H().SetState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    auto frame = H().SendRead(pin);
    RunFor(std::chrono::milliseconds(5));
    EXPECT_TRUE(frame->Done());
    auto next = H().SendRead(pin);
    H().RunUntilIdle();
    EXPECT_TRUE(next->Done());
    const PinStats stats = Stats(pin);
    // One for the refusal, one for the retry that completed the first frame and one for the second
    // frame.
    EXPECT_EQ(stats.errorCalls, 3u);
    // The latest error replaces the earlier one; STATUS_UNSUCCESSFUL from the first call is gone.
    EXPECT_EQ(stats.lastError, STATUS_DEVICE_NOT_READY);
}

// A completion that runs inside the queue call Process made: the frame ends, processing is asked for while
// Process is still on the stack, and Process then answers PENDING. The ask is not lost and nothing recurses.
TEST_F(StreamTest, ACompletionInsideProcessKeepsTheStreamGoing) {
    int depth = 0;
    int deepest = 0;
    // Tracks how many Process calls are on the stack at once; a framework that ran the attempt
    // inline would take deepest to 2.
    script.process = [&](PKSPIN pin) {
        ++depth;
        deepest = std::max(deepest, depth);
        PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        NTSTATUS answer = STATUS_SUCCESS;
        if (sp) {
            KsStreamPointerAdvanceOffsets(sp, 0, 32, TRUE);
            KsStreamPointerUnlock(sp, FALSE);
            KsPinAttemptProcessing(pin, FALSE);  // inline is refused while Process runs
            // After PENDING, arrivals no longer start the pin, so the attempt just made is all
            // that can bring the next call. If it were dropped, the frames behind the first would
            // stay queued.
            answer = STATUS_PENDING;
        }
        --depth;
        return answer;
    };
    PFILE_OBJECT pin = Open(kPassiveOut);
    ASSERT_EQ(H().SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<std::shared_ptr<TestFrame>> frames;
    for (int i = 0; i < 5; ++i) {
        // All five are queued before the kernel runs, so no later arrival can hide a lost attempt.
        frames.push_back(H().SendRead(pin));
    }
    H().RunUntilIdle();
    for (const auto& f : frames) {
        EXPECT_EQ(f->Status(), STATUS_SUCCESS);
        EXPECT_EQ(f->Header().DataUsed, 32u);
    }
    EXPECT_EQ(deepest, 1);
    // The attempt after the fifth frame finds the queue empty and must not cause a call that moves
    // nothing.
    EXPECT_EQ(Stats(pin).idleCalls, 0u);
}

TEST_F(StreamTest, InlineAttemptRunsOnTheCallersThreadOnlyWhereItsLevelAllows) {
    script.process = [](PKSPIN pin) { return CompleteLeading(pin); };
    PFILE_OBJECT passive = Open(kPassiveOut);
    PFILE_OBJECT dpc = Open(kDpcOut);
    for (PFILE_OBJECT pin : {passive, dpc}) {
        ASSERT_EQ(H().SetState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    }
    // Clears any work left by the state changes, so that what follows comes from the frames alone.
    H().RunUntilIdle();
    for (PFILE_OBJECT pin : {passive, dpc}) {
        H().SendRead(pin);
    }
    // The arrivals queued dispatches; an inline attempt at PASSIVE_LEVEL runs now for both kinds of pin.
    KsPinAttemptProcessing(PinOf(passive), FALSE);
    KsPinAttemptProcessing(PinOf(dpc), FALSE);
    // Checked before the kernel runs again, so both calls can only have happened inside the
    // attempts above.
    ASSERT_EQ(script.calls.size(), 2u);
    EXPECT_EQ(script.calls[0].irql, PASSIVE_LEVEL);
    // The DPC pin is raised to DISPATCH_LEVEL for its inline call, so its Process sees the same
    // level either way.
    EXPECT_EQ(script.calls[1].irql, DISPATCH_LEVEL);
    // At DISPATCH_LEVEL a passive pin's attempt is queued instead.
    H().SendRead(passive);
    // Lets the dispatches queued by the earlier arrivals run out, so the cleared list counts the
    // next frame alone.
    H().RunUntilIdle();
    script.calls.clear();
    H().SendRead(passive);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KsPinAttemptProcessing(PinOf(passive), FALSE);
    KeLowerIrql(old);
    // The raised thread may not run passive processing, so nothing has been called even though a
    // frame is waiting.
    EXPECT_TRUE(script.calls.empty());
    H().RunUntilIdle();
    // The arrival and the attempt both asked for processing, yet share one queued dispatch.
    EXPECT_EQ(script.calls.size(), 1u);
}

// ---- Stream pointers
// ---------------------------------------------------------------------------------------

TEST_F(StreamTest, OutputOffsetsMoveUntilTheFrameEndsAndTheHeaderGoesBackAsLeft) {
    PFILE_OBJECT pin = Open(kDpcOut);
    ASSERT_EQ(H().SetState(pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);  // no processing: the test drives
    // Nothing is queued yet, so there is no edge to point at.
    EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(PinOf(pin), KSSTREAM_POINTER_STATE_LOCKED), nullptr);
    auto frame = H().SendRead(pin, kFrameBytes, sizeof(KS_VBI_FRAME_INFO));
    // Gives the eject further down a frame to move to; without it that advance would answer
    // STATUS_DEVICE_NOT_READY.
    auto later = H().SendRead(pin);
    ASSERT_EQ(frame->Get().Header().Size, sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO));

    PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(PinOf(pin), KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(sp, nullptr);
    // The leading edge can be locked once at a time; a second request gets null instead of a
    // second pointer.
    EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(PinOf(pin), KSSTREAM_POINTER_STATE_LOCKED), nullptr);
    EXPECT_EQ(sp->Pin, PinOf(pin));
    // Offset refers to whichever of the two offsets matches the pin's direction: OffsetOut here,
    // OffsetIn on an input pin.
    EXPECT_EQ(sp->Offset, &sp->OffsetOut);
    EXPECT_EQ(sp->OffsetOut.Data, frame->Get().Payload().data());
    EXPECT_EQ(sp->OffsetOut.Count, kFrameBytes);
    EXPECT_EQ(sp->OffsetOut.Remaining, kFrameBytes);
    EXPECT_EQ(sp->StreamHeader->FrameExtent, kFrameBytes);
    EXPECT_EQ(sp->StreamHeader->DataUsed, 0u);
    std::memset(sp->OffsetOut.Data, 0xAB, 100);
    // Moves 100 of the 4096 bytes without ejecting, so the frame stays at the edge with 3996
    // remaining.
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(sp, 0, 100, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(sp->OffsetOut.Remaining, kFrameBytes - 100);
    EXPECT_EQ(sp->OffsetOut.Data, frame->Get().Payload().data() + 100);
    // Left at the edge, the frame is offered again from where it got to.
    KsStreamPointerUnlock(sp, FALSE);
    EXPECT_FALSE(frame->Done());
    sp = KsPinGetLeadingEdgeStreamPointer(PinOf(pin), KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_EQ(sp->StreamHeader, &frame->Get().Header());
    EXPECT_EQ(sp->OffsetOut.Remaining, kFrameBytes - 100);
    std::memset(sp->OffsetOut.Data, 0xCD, 50);
    // Kept in a local because the eject below moves sp to the next frame, and sp->StreamHeader
    // with it.
    KSSTREAM_HEADER* header = sp->StreamHeader;
    header->PresentationTime = {123456789, 1, 1};
    header->Duration = 333667;
    header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID |
                            KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM;
    // The extended header starts right behind the KSSTREAM_HEADER, in the room asked for when the
    // frame was sent.
    auto* info = reinterpret_cast<KS_VBI_FRAME_INFO*>(header + 1);
    info->dwFrameFlags = KS_VBI_FLAG_FIELD1;
    info->PictureNumber = 42;
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(sp, 0, 50, TRUE), STATUS_SUCCESS);  // now on the later frame
    KsStreamPointerUnlock(sp, FALSE);

    ASSERT_EQ(frame->Status(), STATUS_SUCCESS);
    const KSSTREAM_HEADER back = frame->Header();
    // The two advances add up over the unlock between them: 100 + 50.
    EXPECT_EQ(back.DataUsed, 150u);
    EXPECT_EQ(back.PresentationTime.Time, 123456789);
    EXPECT_EQ(back.Duration, 333667);
    EXPECT_EQ(back.OptionsFlags, KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID |
                                     KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM);
    KS_VBI_FRAME_INFO seen;
    std::memcpy(&seen, frame->Extended().data(), sizeof seen);
    EXPECT_EQ(seen.dwFrameFlags, KS_VBI_FLAG_FIELD1);
    EXPECT_EQ(seen.PictureNumber, 42);
    const std::vector<UCHAR> data = frame->Data();
    ASSERT_EQ(data.size(), 150u);
    // Bytes 99 and 100 are the two sides of the seam, which shows that the second lock resumed
    // without a gap or an overlap.
    EXPECT_EQ(data[99], 0xAB);
    EXPECT_EQ(data[100], 0xCD);
    EXPECT_FALSE(later->Done());

    // A frame filled to its end goes without an eject.
    sp = KsPinGetLeadingEdgeStreamPointer(PinOf(pin), KSSTREAM_POINTER_STATE_LOCKED);
    // All 4096 bytes are used, so the frame completes even with FALSE. The status speaks of the
    // edge, where no further frame waits, and not of the finished frame.
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(sp, 0, kFrameBytes, FALSE), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(later->Header().DataUsed, kFrameBytes);
    EXPECT_EQ(sp->StreamHeader, nullptr);
    // The pointer has no frame now but is still locked, so it needs its unlock like any other.
    KsStreamPointerUnlock(sp, FALSE);
}

TEST_F(StreamTest, InputFramesAreConsumedInPartsAndAnEmptyEndOfStreamFrameIsValid) {
    PFILE_OBJECT pin = Open(kPassiveIn);
    // In ACQUIRE the pin takes frames but Process is not called, which leaves the stream pointer
    // to the test.
    ASSERT_EQ(H().SetState(pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    const auto bytes = Bytes(300);
    auto frame = H().SendWrite(pin, bytes, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
    // Has no payload; the end-of-stream flag is what makes an empty write frame acceptable.
    auto end = H().SendWrite(pin, {}, KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM);
    ASSERT_EQ(end->Status(), STATUS_PENDING) << "queued";
    PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(PinOf(pin), KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->Offset, &sp->OffsetIn);
    EXPECT_EQ(sp->OffsetIn.Count, 300u);
    EXPECT_EQ(sp->OffsetIn.Remaining, 300u);
    // Input bytes go in the second argument and output bytes in the third. 120 of 300 are
    // consumed, which leaves 180.
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(sp, 120, 0, FALSE), STATUS_SUCCESS);
    KsStreamPointerUnlock(sp, FALSE);
    sp = KsPinGetLeadingEdgeStreamPointer(PinOf(pin), KSSTREAM_POINTER_STATE_LOCKED);
    EXPECT_EQ(sp->OffsetIn.Remaining, 180u);
    EXPECT_EQ(sp->OffsetIn.Data[0], bytes[120]) << "the next submission starts at the first unconsumed byte";
    // The offset's position and its counters must agree: 300 - 180 is the 120 bytes already
    // consumed.
    EXPECT_EQ(sp->OffsetIn.Data - static_cast<PUCHAR>(sp->StreamHeader->Data),
              sp->OffsetIn.Count - sp->OffsetIn.Remaining);
    // Consuming the rest completes the frame without an eject, and the success status says the
    // pointer now stands on the empty frame.
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(sp, 180, 0, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(frame->Status(), STATUS_SUCCESS);
    EXPECT_EQ(frame->Header().DataUsed, 300u) << "an input frame keeps its DataUsed";
    EXPECT_EQ(sp->OffsetIn.Remaining, 0u);
    EXPECT_NE(sp->StreamHeader->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM, 0u);
    // Nothing remains in the empty frame, so an advance by zero already completes it. No frame
    // follows, hence the status.
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(sp, 0, 0, FALSE), STATUS_DEVICE_NOT_READY);
    KsStreamPointerUnlock(sp, FALSE);
    EXPECT_EQ(end->Status(), STATUS_SUCCESS);
}

TEST_F(StreamTest, PointerMisuseIsABugCheck) {
    PFILE_OBJECT pin = Open(kPassiveIn);
    ASSERT_EQ(H().SetState(pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    const auto bytes = Bytes(10);
    auto frame = H().SendWrite(pin, bytes);
    PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(PinOf(pin), KSSTREAM_POINTER_STATE_LOCKED);
    // One byte past the 10 in the frame. The fault leaves pointer and frame as they were, and the
    // advance below still works on them.
    EXPECT_THROW(KsStreamPointerAdvanceOffsets(sp, 11, 0, FALSE), kernel::KernelFault) << "past the end";
    EXPECT_EQ(KsStreamPointerAdvance(sp), STATUS_DEVICE_NOT_READY);
    EXPECT_THROW(KsStreamPointerAdvance(sp), kernel::KernelFault) << "its frame completed";
    // The pointer lost its frame but kept its lock, so this first unlock is valid and the second
    // is the misuse.
    KsStreamPointerUnlock(sp, FALSE);
    EXPECT_THROW(KsStreamPointerUnlock(sp, FALSE), kernel::KernelFault) << "unlocked twice";
    EXPECT_THROW(KsStreamPointerAdvanceOffsets(sp, 0, 0, TRUE), kernel::KernelFault) << "not locked";
    // None of the faults completed the frame a second time.
    EXPECT_EQ(frame->Completions(), 1);
    // A zeroed structure that the framework did not hand out must be recognised as such.
    KSSTREAM_POINTER stray{};
    EXPECT_THROW(KsStreamPointerUnlock(&stray, FALSE), kernel::KernelFault);
}

// ---- Frame checks
// ------------------------------------------------------------------------------------------

TEST_F(StreamTest, BadFramesAreRefusedAndTheirSinkHearsItOnce) {
    PFILE_OBJECT out = Open(kPassiveOut);
    PFILE_OBJECT in = Open(kPassiveIn);
    // Builds a write frame whose header values can contradict the payload's real capacity, which
    // SendWrite gives no way to do.
    auto write = [&](ULONG used, ULONG extent, ULONG capacity, ULONG options) {
        auto frame = std::make_shared<TestFrame>(capacity, 0);
        frame->Get().Header().DataUsed = used;
        frame->Get().Header().FrameExtent = extent;
        frame->Get().Header().OptionsFlags = options;
        return frame;
    };
    struct Row {
        const char* what;
        PFILE_OBJECT target;
        ULONG code;
        std::shared_ptr<TestFrame> frame;
        NTSTATUS status;
    };
    auto shortHeader = std::make_shared<TestFrame>(kFrameBytes, 0);
    shortHeader->Get().Header().Size = sizeof(KSSTREAM_HEADER) - 8;
    // The block has 16 extra bytes behind the header but Size leaves them out, so this Size is
    // large enough and still wrong.
    auto wrongSize = std::make_shared<TestFrame>(kFrameBytes, 16);
    wrongSize->Get().Header().Size = sizeof(KSSTREAM_HEADER);
    const Row rows[] = {
        {"a pin in STOP", out, IOCTL_KS_READ_STREAM, std::make_shared<TestFrame>(kFrameBytes, 0),
         STATUS_INVALID_DEVICE_STATE},
        {"a header under the native size", out, IOCTL_KS_READ_STREAM, shortHeader, STATUS_INVALID_PARAMETER},
        {"a Size other than the header block's", out, IOCTL_KS_READ_STREAM, wrongSize,
         STATUS_INVALID_PARAMETER},
        {"a read frame under the framing size", out, IOCTL_KS_READ_STREAM,
         std::make_shared<TestFrame>(kFrameBytes - 1, 0), STATUS_BUFFER_TOO_SMALL},
        {"a read frame to an input pin", in, IOCTL_KS_READ_STREAM,
         std::make_shared<TestFrame>(kFrameBytes, 0), STATUS_INVALID_DEVICE_REQUEST},
        {"a write frame to an output pin", out, IOCTL_KS_WRITE_STREAM, write(10, 10, 10, 0),
         STATUS_INVALID_DEVICE_REQUEST},
        {"DataUsed past FrameExtent", in, IOCTL_KS_WRITE_STREAM, write(11, 10, 16, 0),
         STATUS_INVALID_PARAMETER},
        {"FrameExtent past the payload", in, IOCTL_KS_WRITE_STREAM, write(10, 17, 16, 0),
         STATUS_INVALID_PARAMETER},
        {"no data and no end of stream", in, IOCTL_KS_WRITE_STREAM, write(0, 16, 16, 0),
         STATUS_INVALID_PARAMETER},
        {"a frame to a filter", filter, IOCTL_KS_READ_STREAM, std::make_shared<TestFrame>(kFrameBytes, 0),
         STATUS_INVALID_DEVICE_REQUEST},
    };
    // The first row needs the output pin in STOP, so it must stay first. The later rows want both
    // pins in ACQUIRE, so that a refusal is due to the frame and not to the state.
    bool first = true;
    for (const Row& row : rows) {
        if (!first) {
            ASSERT_EQ(H().SetState(out, KSSTATE_ACQUIRE), STATUS_SUCCESS);
            ASSERT_EQ(H().SetState(in, KSSTATE_ACQUIRE), STATUS_SUCCESS);
        }
        first = false;
        // The sender gets the refusal twice over, as the return value and through the sink, and
        // both must carry the same status.
        EXPECT_EQ(SendFrame(row.target, row.code, row.frame->Get()), row.status) << row.what;
        EXPECT_EQ(row.frame->Completions(), 1) << row.what;
        EXPECT_EQ(row.frame->Status(), row.status) << row.what;
    }
    // A write frame with nothing in it but the end of the stream is taken.
    EXPECT_EQ(H().SendWrite(in, {}, KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM)->Status(), STATUS_PENDING);
    // A stream request from user mode carries no frame.
    EXPECT_EQ(H().Ioctl(out, IOCTL_KS_READ_STREAM, {}, std::vector<UCHAR>(64)).status,
              STATUS_INVALID_DEVICE_REQUEST);
    // Refused frames do not count as queued.
    EXPECT_EQ(Stats(out).framesQueued, 0u);
}

// A host that answers a frame's end by sending it again at once, from inside its sink: the framework holds
// none of its locks there, and a frame may be sent again as soon as its sink is called.
class ResendingSink final : public FrameSink {
  public:
    // The frame names this object as its sink, so the object has to outlive the frame's stay in
    // the pin.
    ResendingSink(PFILE_OBJECT pin, int times)
        : pin_(pin), left_(times), frame_(*this, MakeHeapRegion(kFrameBytes), 0, kFrameBytes) {}
    Frame& Get() { return frame_; }
    void frameCompleted(Frame& frame, NTSTATUS status) override {
        // Recorded before the frame is sent again, since a refused send would call this function
        // once more before it returns.
        statuses.push_back(status);
        // With 3 the tests see 3, 2 and 1 and send again, then 0 and stop, which makes four
        // completions in all.
        if (left_-- > 0) {
            SendFrame(pin_, IOCTL_KS_READ_STREAM, frame);
        }
    }
    std::vector<NTSTATUS> statuses;

  private:
    PFILE_OBJECT pin_;
    int left_;
    Frame frame_;
};

TEST_F(StreamTest, ASinkMaySendItsFrameAgainFromInsideTheCompletion) {
    script.process = [](PKSPIN pin) { return CompleteLeading(pin, 8); };
    PFILE_OBJECT pin = Open(kDpcOut);
    ASSERT_EQ(H().SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    ResendingSink sink(pin, 3);
    // For a frame that was taken, the send answers success at once; how the frame ended comes
    // later through the sink.
    ASSERT_EQ(SendFrame(pin, IOCTL_KS_READ_STREAM, sink.Get()), STATUS_SUCCESS);
    H().RunUntilIdle();
    EXPECT_EQ(sink.statuses, std::vector<NTSTATUS>(4, STATUS_SUCCESS));
    EXPECT_EQ(Stats(pin).framesCompleted, 4u);
}

// ---- Stop, reset, close
// ------------------------------------------------------------------------------------

TEST_F(StreamTest, StopCancelsUnlockedFramesAfterTheDriversStepAndTheLockedOneEndsAtItsUnlock) {
    PKSSTREAM_POINTER held = nullptr;
    script.process = [&](PKSPIN pin) {
        // Locks the first frame once and keeps it; later calls leave the queue alone, so two of
        // the three frames stay unlocked.
        if (!held) {
            held = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        }
        return STATUS_PENDING;
    };
    PFILE_OBJECT pin = Open(kDpcOut);
    ASSERT_EQ(H().SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<std::shared_ptr<TestFrame>> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(H().SendRead(pin));
    }
    H().RunUntilIdle();
    ASSERT_NE(held, nullptr);
    std::vector<std::string> seenAtStop;
    // Drops the steps up to RUN, so the check below reads a step of the way down.
    script.log.clear();
    ASSERT_EQ(H().SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    // The driver sees the last step as ACQUIRE to STOP, not RUN to STOP: the framework walks
    // through the states in between.
    EXPECT_EQ(script.log.back(), "state 0 1>0");
    EXPECT_FALSE(frames[0]->Done()) << "locked";
    EXPECT_EQ(frames[1]->Status(), STATUS_CANCELLED);
    EXPECT_EQ(frames[2]->Status(), STATUS_CANCELLED);

    // The pin and its filter close; the driver lets go of the frame later, as a late chip completion does.
    PKSPIN pub = PinOf(pin);
    H().Close(pin);
    H().Close(filter);
    filter = nullptr;
    H().RunUntilIdle();
    // Just the locked frame keeps its allocation; the cancelled ones have already released theirs.
    EXPECT_EQ(kernel::PoolLiveCount(kFrameTag), 1);
    std::memset(held->OffsetOut.Data, 7, 64);
    // The driver ends the frame itself, so it completes as a success with 64 bytes despite the
    // stop. The other frames were cancelled, so there is nothing to move on to.
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(held, 0, 64, TRUE), STATUS_DEVICE_NOT_READY);
    KsStreamPointerUnlock(held, FALSE);
    KsPinAttemptProcessing(pub, TRUE);  // what the completion does next still finds the pin
    H().RunUntilIdle();
    EXPECT_EQ(frames[0]->Status(), STATUS_SUCCESS);
    EXPECT_EQ(frames[0]->Header().DataUsed, 64u);
    EXPECT_EQ(kernel::PoolLiveCount(kFrameTag), 0);
}

TEST_F(StreamTest, AFrameLeftAtTheEdgeOfAStoppedPinIsCancelledAtItsUnlock) {
    PFILE_OBJECT pin = Open(kPassiveOut);
    ASSERT_EQ(H().SetState(pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    auto frame = H().SendRead(pin);
    PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(PinOf(pin), KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_EQ(H().SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    H().Close(pin);
    EXPECT_FALSE(frame->Done());
    // Unlocked without an eject, the frame would normally stay at the edge, but a stopped pin has
    // no further use for it and it ends as cancelled.
    KsStreamPointerUnlock(sp, FALSE);
    EXPECT_EQ(frame->Status(), STATUS_CANCELLED);
    EXPECT_EQ(frame->Completions(), 1);
}

TEST_F(StreamTest, ResetCancelsUnlockedFramesAndRefusesNewOnesUntilItEnds) {
    PFILE_OBJECT pin = Open(kPassiveIn);
    ASSERT_EQ(H().SetState(pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
    const auto bytes = Bytes(64);
    auto locked = H().SendWrite(pin, bytes);
    auto waiting = H().SendWrite(pin, bytes);
    // Locks the leading frame, so the reset finds one frame it may cancel and one it has to leave
    // for now.
    PKSSTREAM_POINTER sp = KsPinGetLeadingEdgeStreamPointer(PinOf(pin), KSSTREAM_POINTER_STATE_LOCKED);
    EXPECT_EQ(H().ResetState(pin, KSRESET_BEGIN), STATUS_SUCCESS);
    EXPECT_EQ(script.resets, 1);
    EXPECT_EQ(PinOf(pin)->ResetState, KSRESET_BEGIN);
    EXPECT_EQ(waiting->Status(), STATUS_CANCELLED);
    // Until KSRESET_END a new frame is turned away, although the pin is still in ACQUIRE.
    EXPECT_EQ(H().SendWrite(pin, bytes)->Status(), STATUS_DEVICE_NOT_READY);
    KsStreamPointerUnlock(sp, FALSE);
    // The reset is remembered for the locked frame: its unlock cancels it instead of leaving it at
    // the edge.
    EXPECT_EQ(locked->Status(), STATUS_CANCELLED);
    EXPECT_EQ(H().ResetState(pin, KSRESET_END), STATUS_SUCCESS);
    auto after = H().SendWrite(pin, bytes);
    EXPECT_EQ(after->Status(), STATUS_PENDING);
    // Neither KSRESET_BEGIN nor KSRESET_END. The pin rejects the value, while the filter rejects
    // the request as a whole.
    const ULONG bad = 7;
    EXPECT_EQ(H().Ioctl(pin, IOCTL_KS_RESET_STATE, BytesOf(bad), {}).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(H().Ioctl(filter, IOCTL_KS_RESET_STATE, BytesOf(bad), {}).status,
              STATUS_INVALID_DEVICE_REQUEST);
}

// ---- The sample driver's streaming pins
// ----------------------------------------------------------------------------

class SampleStreamTest : public SampleFixture {
  protected:
    // The frame size travels in the data format, and the pin's framing follows from it, as the
    // output test checks with 8192.
    PFILE_OBJECT OpenStream(ULONG id, ULONG frameSize = 0) {
        const KSDATAFORMAT format = Sample::StreamFormat(frameSize);
        PFILE_OBJECT pin = nullptr;
        EXPECT_EQ(H().CreatePin(filter, id, BytesOf(format), &pin), STATUS_SUCCESS);
        return pin;
    }
};

TEST_F(SampleStreamTest, TheOutputPinFillsFramesFromItsTimer) {
    // Set before the pin runs, so its timer starts with the short period.
    Sample::SetStreamPeriodMs(2);
    PFILE_OBJECT pin = OpenStream(Sample::kStreamOut, 8192);
    ASSERT_EQ(Harness::FramingSize(pin), 8192u);
    ASSERT_EQ(H().SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<std::shared_ptr<TestFrame>> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(H().SendRead(pin));
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Runs the kernel until this frame ends; the frames were all sent beforehand and complete
        // in the order sent.
        ASSERT_TRUE(H().Finish(*frames[i]));
        EXPECT_EQ(frames[i]->Status(), STATUS_SUCCESS);
        const auto data = frames[i]->Data();
        ASSERT_EQ(data.size(), 8192u);
        // Byte j of frame i is (i + j) % 251, so byte 1000 of frame 0 is 247 and of frame 1 is
        // 248. The shift by i shows that no frame was filled twice or out of order.
        EXPECT_EQ(data[0], i % 251);
        EXPECT_EQ(data[1000], (i + 1000) % 251);
        EXPECT_EQ(frames[i]->Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID, 0u) << "no clock";
    }
    // Stopped with a frame held, the frame is handed back and cancelled.
    auto last = H().SendRead(pin);
    // Gives the driver the chance to take the frame before the stop, so the stop meets a held
    // frame and not just a queued one.
    H().RunUntilIdle();
    ASSERT_EQ(H().SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(last->Status(), STATUS_CANCELLED);
}

TEST_F(SampleStreamTest, TheInputPinConsumesPartOfEachFrameUpToTheEndOfTheStream) {
    Sample::SetStreamChunk(1000);
    PFILE_OBJECT pin = OpenStream(Sample::kStreamIn);
    ASSERT_EQ(H().SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<UCHAR> bytes(2500);
    // The values wrap to 0 after 255.
    std::iota(bytes.begin(), bytes.end(), UCHAR{0});
    auto frame = H().WriteFrame(pin, bytes);
    EXPECT_EQ(frame->Status(), STATUS_SUCCESS);
    auto tail = H().WriteFrame(pin, std::span(bytes).first(1500), KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM);
    auto end = H().WriteFrame(pin, {}, KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM);
    EXPECT_EQ(end->Status(), STATUS_SUCCESS);
    const Sample::Consumed consumed = Sample::StreamConsumed();
    EXPECT_EQ(consumed.bytes, 4000u);
    // With chunks of 1000, the 2500 bytes take calls of 1000, 1000 and 500, the 1500 bytes take
    // 1000 and 500, and the empty frame takes one call of its own.
    EXPECT_EQ(consumed.calls, 3u + 2u + 1u);
    // Both the tail, which carries data, and the empty frame have the flag.
    EXPECT_EQ(consumed.endOfStream, 2u);
    // The type of the start value sets the type of the sum, so it is given as 32 bits unsigned.
    const auto sum = [](auto first, auto last) { return std::accumulate(first, last, std::uint32_t{0}); };
    EXPECT_EQ(consumed.checksum, sum(bytes.begin(), bytes.end()) + sum(bytes.begin(), bytes.begin() + 1500));
}

}  // namespace
}  // namespace ks::testing
