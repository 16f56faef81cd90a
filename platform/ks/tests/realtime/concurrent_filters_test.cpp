// The framework on the kernel's real threads: filters of one card serve property requests, pin creates,
// state changes and closes from several threads at once, with the lock ranks checked.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ks/object.h"
#include "platform/ks/testing/harness.h"
#include "platform/ks/testing/sample_driver.h"

namespace ks::testing {
namespace {

TEST(ConcurrentFiltersTest, FiltersOfACardRunAtOnce) {
    SampleDriver::Reset();
    {
        Harness::Options options;
        options.mode = kernel::RunMode::Threaded;
        Harness h(SampleDriver::DriverEntry, options);
        ASSERT_EQ(h.StartStatus(), STATUS_SUCCESS);
        constexpr int kThreads = 4;
        constexpr int kRounds = 150;
        std::vector<PFILE_OBJECT> filters(kThreads);
        for (PFILE_OBJECT& f : filters) {
            ASSERT_EQ(h.OpenFilter(SampleDriver::kFilterReference, &f), STATUS_SUCCESS);
        }
        std::atomic<int> failures{0};
        auto check = [&](bool ok) {
            if (!ok) {
                failures.fetch_add(1);
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                PFILE_OBJECT filter = filters[t];
                KS_DATAFORMAT_VIDEOINFOHEADER format{};
                format.DataFormat = SampleDriver::VideoRange().DataRange;
                format.DataFormat.FormatSize = sizeof format;
                format.VideoInfoHeader = SampleDriver::VideoRange().VideoInfoHeader;
                for (int round = 0; round < kRounds; ++round) {
                    LONG level = 0;
                    check(h.Set(filter, SampleDriver::kVendorSet, SampleDriver::kLevel, LONG{10 * (t + 1)}) ==
                          STATUS_SUCCESS);
                    check(h.Get(filter, SampleDriver::kVendorSet, SampleDriver::kLevel, level) ==
                          STATUS_SUCCESS);
                    PFILE_OBJECT pin = nullptr;
                    check(h.CreatePin(filter, SampleDriver::kVideoOut, BytesOf(format), &pin) ==
                          STATUS_SUCCESS);
                    if (pin) {
                        check(h.SetState(pin, KSSTATE_RUN) == STATUS_SUCCESS);
                        check(h.State(pin) == KSSTATE_RUN);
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
    for (ULONG tag : {kDeviceTag, kFilterTag, kPinTag, kBagTag}) {
        EXPECT_EQ(kernel::PoolLiveCount(tag), 0);
    }
}

}  // namespace
}  // namespace ks::testing
