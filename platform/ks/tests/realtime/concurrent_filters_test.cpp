// The framework on the kernel's real threads: filters of one card serve property requests, pin creates,
// state changes and closes from several threads at once, and stream through their pins while properties run,
// with the lock ranks checked.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ks/clock.h"
#include "platform/ks/object.h"
#include "platform/ks/pin_stream.h"
#include "platform/ks/testing/harness.h"
#include "platform/ks/testing/sample_driver.h"

namespace ks::testing {
namespace {

// Four threads each work on their own filter for 150 rounds, so the filters share just the device
// and the driver beneath them. A round sets and reads a property, then creates, runs, queries and
// closes a pin. Failures are counted during the run, and leaks are looked for once the harness is
// gone.
TEST(ConcurrentFiltersTest, FiltersOfACardRunAtOnce) {
    SampleDriver::Reset();
    {
        Harness::Options options;
        // Threaded mode is what makes the run concurrent.
        options.mode = kernel::RunMode::Threaded;
        Harness h(SampleDriver::DriverEntry, options);
        ASSERT_EQ(h.StartStatus(), STATUS_SUCCESS);
        constexpr int kThreads = 4;
        constexpr int kRounds = 150;
        // The filters are opened before any thread starts, and the vector is not resized later, so
        // the workers can index it without a lock.
        std::vector<PFILE_OBJECT> filters(kThreads);
        for (PFILE_OBJECT& f : filters) {
            ASSERT_EQ(h.OpenFilter(SampleDriver::kFilterReference, &f), STATUS_SUCCESS);
        }
        std::atomic<int> failures{0};
        // Workers report through this counter because a fatal assertion inside a thread would
        // return from its lambda alone and let the test go on.
        auto check = [&](bool ok) {
            if (!ok) {
                failures.fetch_add(1);
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop changes it while threads are starting. What
            // is captured by reference outlives the threads, which are joined below.
            threads.emplace_back([&, t] {
                PFILE_OBJECT filter = filters[t];
                KS_DATAFORMAT_VIDEOINFOHEADER format{};
                format.DataFormat = SampleDriver::VideoRange().DataRange;
                // The size must be set after the range is copied in, since that copy overwrites
                // FormatSize, and it must cover the video header as well.
                format.DataFormat.FormatSize = sizeof format;
                format.VideoInfoHeader = SampleDriver::VideoRange().VideoInfoHeader;
                for (int round = 0; round < kRounds; ++round) {
                    LONG level = 0;
                    // The threads write 10, 20, 30 and 40, so concurrent requests carry different
                    // values.
                    check(h.Set(filter, SampleDriver::kVendorSet, SampleDriver::kLevel, LONG{10 * (t + 1)}) ==
                          STATUS_SUCCESS);
                    check(h.Get(filter, SampleDriver::kVendorSet, SampleDriver::kLevel, level) ==
                          STATUS_SUCCESS);
                    PFILE_OBJECT pin = nullptr;
                    check(h.CreatePin(filter, SampleDriver::kVideoOut, BytesOf(format), &pin) ==
                          STATUS_SUCCESS);
                    // A failed create is already counted; the guard keeps the null handle out of
                    // the calls that follow.
                    if (pin) {
                        check(h.SetState(pin, KSSTATE_RUN) == STATUS_SUCCESS);
                        check(h.State(pin) == KSSTATE_RUN);
                        // The pin is closed while still in KSSTATE_RUN, so closing has to stop it
                        // as well.
                        check(h.Close(pin) == STATUS_SUCCESS);
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(failures.load(), 0);
    }
    // The pool is counted after the inner block has destroyed the harness; before that, the device
    // and the open filters would still hold blocks.
    for (ULONG tag : {kDeviceTag, kFilterTag, kPinTag, kBagTag}) {
        EXPECT_EQ(kernel::PoolLiveCount(tag), 0);
    }
}

// Two filters of one card stream at once: a DPC-level output pin filled from its timer and stamped from a
// master clock, a passive input pin consuming part of each frame, while another thread runs properties and
// state queries. Every frame ends once, in order and whole.
TEST(ConcurrentFiltersTest, TwoFiltersStreamWhilePropertiesRun) {
    SampleDriver::Reset();
    // 10000 is not a multiple of 3000, so a write consumed in such chunks takes three full ones
    // and a rest of 1000, which exercises frames that are left partly consumed.
    SampleDriver::SetStreamChunk(3000);
    constexpr int kFilters = 2;
    constexpr int kReads = 120;
    constexpr int kInFlight = 4;
    constexpr int kWrites = 40;
    constexpr ULONG kFrameSize = 16384;
    constexpr ULONG kWriteSize = 10000;
    // The counter lives outside the block because it is read after the harness has been destroyed.
    std::atomic<int> failures{0};
    auto check = [&](bool ok) {
        if (!ok) {
            failures.fetch_add(1);
        }
    };
    {
        Harness::Options options;
        options.mode = kernel::RunMode::Threaded;
        Harness h(SampleDriver::DriverEntry, options);
        ASSERT_EQ(h.StartStatus(), STATUS_SUCCESS);
        struct Streams {
            PFILE_OBJECT filter = nullptr;
            PFILE_OBJECT out = nullptr;
            PFILE_OBJECT in = nullptr;
        };
        std::vector<Streams> streams(kFilters);
        const KSDATAFORMAT outFormat = SampleDriver::StreamFormat(kFrameSize);
        const KSDATAFORMAT inFormat = SampleDriver::StreamFormat(0);
        for (Streams& s : streams) {
            ASSERT_EQ(h.OpenFilter(SampleDriver::kFilterReference, &s.filter), STATUS_SUCCESS);
            ASSERT_EQ(h.CreatePin(s.filter, SampleDriver::kStreamOut, BytesOf(outFormat), &s.out),
                      STATUS_SUCCESS);
            ASSERT_EQ(h.CreatePin(s.filter, SampleDriver::kStreamIn, BytesOf(inFormat), &s.in),
                      STATUS_SUCCESS);
            // The clock is assigned before the pin runs, because the reader expects a valid time
            // in the very first frame.
            ASSERT_EQ(h.Set(s.out, KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK,
                            MasterClockRequest{kMasterClockCorrelation, 0, 1000}),
                      STATUS_SUCCESS);
            ASSERT_EQ(h.SetState(s.out, KSSTATE_RUN), STATUS_SUCCESS);
            ASSERT_EQ(h.SetState(s.in, KSSTATE_RUN), STATUS_SUCCESS);
        }
        std::atomic<bool> streaming{true};
        std::vector<std::thread> threads;
        for (Streams& s : streams) {
            // This reader keeps up to four reads queued and waits for the oldest, so frames are
            // checked in the order they were sent.
            threads.emplace_back([&, out = s.out] {
                std::vector<std::shared_ptr<TestFrame>> window;
                LONGLONG lastTime = 0;
                for (int sent = 0, done = 0; done < kReads;) {
                    // The first pass queues four reads; after that, each finished frame makes room
                    // for one more until 120 have been sent.
                    while (sent < kReads && static_cast<int>(window.size()) < kInFlight) {
                        window.push_back(h.SendRead(out));
                        ++sent;
                    }
                    // The shared pointer is copied out first, so the frame stays alive after it
                    // leaves the window.
                    const auto frame = window.front();
                    window.erase(window.begin());
                    // Finish comes first because the status and the completion count are final
                    // only once the frame has ended.
                    check(h.Finish(*frame) && frame->Status() == STATUS_SUCCESS && frame->Completions() == 1);
                    const auto data = frame->Data();
                    // Byte i of frame n must be (n + i) % 251. Frame 5 therefore starts with 5 and
                    // ends with (5 + 16383) % 251 = 73. A lost, swapped or short frame breaks the
                    // match, and testing the size first keeps the indexing in range.
                    check(data.size() == kFrameSize && data[0] == done % 251 &&
                          data[kFrameSize - 1] == (done + kFrameSize - 1) % 251);
                    const KSSTREAM_HEADER header = frame->Header();
                    // Equal times are accepted; a time may not go backwards.
                    check((header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) &&
                          header.PresentationTime.Time >= lastTime);
                    lastTime = header.PresentationTime.Time;
                    ++done;
                }
            });
            threads.emplace_back([&, in = s.in] {
                std::vector<UCHAR> bytes(kWriteSize, 1);
                for (int i = 0; i < kWrites; ++i) {
                    const bool last = i == kWrites - 1;
                    // The status is checked as soon as WriteFrame returns, so each writer has one
                    // frame outstanding at a time. The last one carries the end-of-stream flag.
                    auto frame = h.WriteFrame(in, bytes, last ? KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM : 0);
                    check(frame->Status() == STATUS_SUCCESS && frame->Completions() == 1);
                }
            });
        }
        threads.emplace_back([&] {
            int round = 0;
            while (streaming.load()) {
                // Rounds alternate between the two filters, so properties reach both while they
                // stream.
                const Streams& s = streams[round++ % kFilters];
                LONG level = 0;
                check(h.Set(s.filter, SampleDriver::kVendorSet, SampleDriver::kLevel, LONG{10}) ==
                      STATUS_SUCCESS);
                check(h.Get(s.filter, SampleDriver::kVendorSet, SampleDriver::kLevel, level) ==
                      STATUS_SUCCESS);
                check(h.State(s.out) == KSSTATE_RUN);
            }
        });
        // The property thread is last in the vector and loops until streaming is cleared, so it is
        // left out here; joining it now would wait forever.
        for (std::size_t t = 0; t + 1 < threads.size(); ++t) {
            threads[t].join();
        }
        streaming = false;
        // It must have ended before the pins are stopped below, because it counts any state other
        // than KSSTATE_RUN as a failure.
        threads.back().join();
        const SampleDriver::Consumed consumed = SampleDriver::StreamConsumed();
        // The driver's totals cover both filters: 2 * 40 * 10000 = 800000 bytes and one end of
        // stream per filter.
        EXPECT_EQ(consumed.bytes, std::uint64_t{kFilters} * kWrites * kWriteSize);
        EXPECT_EQ(consumed.endOfStream, std::uint64_t{kFilters});
        // Stop with frames still queued: each ends once, cancelled or filled.
        std::vector<std::shared_ptr<TestFrame>> left;
        // The stop follows three fresh reads without a wait, so the timer may fill some of them
        // before the rest are cancelled. Both results are right, but each frame must complete
        // exactly once.
        for (Streams& s : streams) {
            for (int i = 0; i < 3; ++i) {
                left.push_back(h.SendRead(s.out));
            }
            EXPECT_EQ(h.SetState(s.out, KSSTATE_STOP), STATUS_SUCCESS);
        }
        for (const auto& frame : left) {
            check(h.Finish(*frame) && frame->Completions() == 1 &&
                  (frame->Status() == STATUS_SUCCESS || frame->Status() == STATUS_CANCELLED));
        }
    }
    EXPECT_EQ(failures.load(), 0);
    // The frame tag is checked here too, since this test leaves reads queued when the pins stop.
    for (ULONG tag : {kDeviceTag, kFilterTag, kPinTag, kBagTag, kFrameTag}) {
        EXPECT_EQ(kernel::PoolLiveCount(tag), 0);
    }
}

}  // namespace
}  // namespace ks::testing
