/*
 * Seeks on one scripted source and checks which change calls follow and what they see. The source
 * keeps its state from step to step, so each step builds on the start and stop left by the one
 * before. The recorded calls are cleared before each new count.
 */
#include <gtest/gtest.h>

#include "platform/dshow/testing/kit.h"

namespace {

using namespace dshow::testing;

TEST(SourceSeeking, StoresFirstThenCallsStopAndStartOutsideTheLock) {
    Environment env;
    auto source = ScriptedSource::Create(SimpleType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2));
    com::ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(source->QueryInterface(IID_IMediaSeeking, seeking.ReceiveVoid()), S_OK);

    LONGLONG start = 2 * kUnitsPerSecond;
    LONGLONG stop = 8 * kUnitsPerSecond;
    ASSERT_EQ(
        seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
        S_OK);
    ASSERT_EQ(source->seekCalls.size(), 2u);
    EXPECT_EQ(source->seekCalls[0].what, "ChangeStop");
    EXPECT_EQ(source->seekCalls[1].what, "ChangeStart");
    for (const auto& call : source->seekCalls) {
        EXPECT_EQ(call.start, start) << call.what << " sees the stored start";
        EXPECT_EQ(call.stop, stop) << call.what << " sees the stored stop";
        EXPECT_FALSE(call.lockHeld) << call.what;
    }

    source->seekCalls.clear();
    // One second back from the stored start of 2 seconds gives 1 second. ReturnTime writes this
    // absolute position over the relative one, and as the stop is left alone, only ChangeStart
    // follows.
    LONGLONG back = -kUnitsPerSecond;
    ASSERT_EQ(seeking->SetPositions(&back, AM_SEEKING_RelativePositioning | AM_SEEKING_ReturnTime, nullptr,
                                    AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(back, kUnitsPerSecond);
    ASSERT_EQ(source->seekCalls.size(), 1u);
    EXPECT_EQ(source->seekCalls[0].what, "ChangeStart");

    // The stop is still at 8 seconds, so a start at 9 is refused.
    LONGLONG late = 9 * kUnitsPerSecond;
    EXPECT_EQ(seeking->SetPositions(&late, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_INVALIDARG)
        << "a start after the stop";
    EXPECT_EQ(seeking->SetRate(0.0), E_INVALIDARG);
    source->seekCalls.clear();
    EXPECT_EQ(seeking->SetRate(2.0), S_OK);
    // A new rate alone makes a single call, which already sees the stored rate.
    ASSERT_EQ(source->seekCalls.size(), 1u);
    EXPECT_EQ(source->seekCalls[0].rate, 2.0);
    GUID format{};
    seeking->GetTimeFormat(&format);
    EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
    EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
}

}  // namespace
