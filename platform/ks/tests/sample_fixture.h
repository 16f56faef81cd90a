#pragma once
// The sample driver on a harness with its filter open; pool tags of the framework and the driver are
// checked once everything is gone.

#include <gtest/gtest.h>

#include <optional>

#include "platform/kernel/live_counts.h"
#include "platform/ks/object.h"
#include "platform/ks/pin_stream.h"
#include "platform/ks/testing/harness.h"
#include "platform/ks/testing/sample_driver.h"

namespace ks::testing {

class SampleFixture : public ::testing::Test {
  protected:
    using Sample = SampleDriver;

    void SetUp() override {
        SampleDriver::Reset();
        harness.emplace(SampleDriver::DriverEntry);
        ASSERT_EQ(harness->StartStatus(), STATUS_SUCCESS);
        ASSERT_EQ(harness->OpenFilter(SampleDriver::kFilterReference, &filter), STATUS_SUCCESS);
    }
    void TearDown() override {
        harness.reset();
        for (ULONG tag : {kDeviceTag, kFilterTag, kPinTag, kBagTag, kFrameTag, PoolTag("Smpl")}) {
            EXPECT_EQ(kernel::PoolLiveCount(tag), 0) << std::string(reinterpret_cast<const char*>(&tag), 4);
        }
        EXPECT_EQ(kernel::CurrentLiveCounts(), kernel::LiveCounts{});
    }

    Harness& H() { return *harness; }

    // A video format from the sample's first range (VIDEOINFO, YUY2) with the given picture size.
    static KS_DATAFORMAT_VIDEOINFOHEADER VideoFormat(ULONG imageSize = 691200) {
        return SampleDriver::VideoFormat(imageSize);
    }

    std::optional<Harness> harness;
    PFILE_OBJECT filter = nullptr;
};

}  // namespace ks::testing
