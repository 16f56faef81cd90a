// The thin Kelm Demultiplexer and video decoder: scripted answers come back through the interfaces the
// stream source filter uses, and the calls it makes are recorded.

#include <gtest/gtest.h>

#include <vector>

#include "platform/dshow/tests/system_filter_helpers.h"
#include "platform/outside/media/tests/outside_env.h"

namespace {

using dshow::testing::ScriptedSource;
using dshow_test::PinOf;

TEST(KelmDemultiplexer, AnswersScriptedValuesAndRecordsCalls) {
    outside_test::Environment env;
    auto demux = outside_test::Create(CLSID_KelmDemultiplexer);
    auto script = demux.As<IKelmDemuxScript>();
    // The two records share only the 32; rate, third, fourth and fifth fields all differ, so an
    // answer taken from the wrong slot shows at once.
    const KelmDemuxStatus video{4.5f, 32, 16, 7, 57344};
    const KelmDemuxStatus audio{192.0f, 32, 8, 3, 4096};
    ASSERT_EQ(script->SetStatus(0, &video), S_OK);
    ASSERT_EQ(script->SetStatus(1, &audio), S_OK);
    float rate = 0;
    DWORD capacity = 0;
    DWORD fill = 0;
    DWORD count = 0;
    LONGLONG bytes = 0;
    // Slot 0 answers the rate (4.5, not the 192 of slot 1), while the queue status below comes
    // from slot 1: 8 and 4096, not 16 and 57344.
    ASSERT_EQ(demux.As<IKelmDemuxStatusA>()->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 4.5f);
    ASSERT_EQ(demux.As<IKelmDemuxStatusB>()->GetQueueStatus(&capacity, &fill, &count, &bytes), S_OK);
    EXPECT_EQ(fill, 8u);
    EXPECT_EQ(bytes, 4096);
    ASSERT_EQ(script->SetPositions(1234, 5678), S_OK);
    LONGLONG position = 0;
    auto positions = demux.As<IKelmDemuxPosition>();
    ASSERT_EQ(positions->GetPlayPosition(&position), S_OK);
    EXPECT_EQ(position, 1234);
    ASSERT_EQ(positions->GetTrickPosition(&position), S_OK);
    // The same variable held 1234 a moment ago, so this also shows that the second getter writes
    // its own value.
    EXPECT_EQ(position, 5678);

    const KelmStreamDesc videoDesc{0, 0x10000001, 1, 0, 0};
    auto setup = demux.As<IKelmDemuxDecoderSetup>();
    // Leaving out the second description is accepted; leaving out both, as in the third call,
    // gives E_POINTER.
    EXPECT_EQ(setup->SetupDecoder(9, &videoDesc, nullptr), S_OK);
    // The scripted result changes what the next call returns, not whether it is recorded: the
    // failing call with context 10 is the one read back below.
    ASSERT_EQ(script->SetSetupResult(E_FAIL), S_OK);
    EXPECT_EQ(setup->SetupDecoder(10, &videoDesc, &videoDesc), E_FAIL);
    EXPECT_EQ(setup->SetupDecoder(11, nullptr, nullptr), E_POINTER);
    DWORD context = 0;
    KelmStreamDesc seenVideo{};
    KelmStreamDesc seenAudio{};
    LONG audioGiven = 0;
    LONG calls = 0;
    // The call refused with E_POINTER leaves no trace: the context is still 10, not 11, and the
    // count is 2.
    ASSERT_EQ(script->GetLastSetup(&context, &seenVideo, &seenAudio, &audioGiven, &calls), S_OK);
    EXPECT_EQ(context, 10u);
    EXPECT_EQ(seenVideo.kind, 0x10000001u);
    EXPECT_EQ(audioGiven, 1);
    EXPECT_EQ(calls, 2);

    ASSERT_EQ(demux.As<IKelmDemuxVideoLimits>()->SetStreamLimits(1, 2, 3, 4, 5, 6, 7, 8, 2, 48000), S_OK);
    // The script gets a bare pointer and no length, so the vector must hold all ten values
    // beforehand.
    std::vector<DWORD> limits(10);
    ASSERT_EQ(script->GetLastLimits(limits.data(), &calls), S_OK);
    EXPECT_EQ(limits, (std::vector<DWORD>{1, 2, 3, 4, 5, 6, 7, 8, 2, 48000}));
    // Limits have a count of their own: the variable still held the 2 setups from above.
    EXPECT_EQ(calls, 1);
}

TEST(KelmDemultiplexer, CountsTheProgramStreamItReceives) {
    outside_test::Environment env;
    auto graph = env.NewGraph();
    auto demux = outside_test::Create(CLSID_KelmDemultiplexer);
    auto source = ScriptedSource::Create(
        dshow::testing::SimpleType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM), {4, 64, 1, 0});
    graph->AddFilter(source.get(), L"Kelm Source");
    graph->AddFilter(demux.get(), L"Kelm Demultiplexer");
    ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), PinOf(demux.get(), L"Input"), nullptr), S_OK);
    // A stopped filter takes no samples, so the graph has to run before the first push.
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(source->Push(std::vector<BYTE>(64, 1)), S_OK);
    }
    LONG samples = 0;
    // Read straight after the last push without waiting, and before Stop, so each push must have
    // been counted by the time it returned.
    ASSERT_EQ(demux.As<IKelmDemuxScript>()->GetSampleCount(&samples), S_OK);
    EXPECT_EQ(samples, 3);
    graph.As<IMediaControl>()->Stop();
}

TEST(NvidiaVideoDecoder, AnswersScriptedProperties) {
    outside_test::Environment env;
    auto decoder = outside_test::Create(CLSID_NvidiaVideoDecoder);
    ASSERT_EQ(decoder.As<IKelmDecoderScript>()->SetProperty(2, 1), S_OK);
    auto properties = decoder.As<IKelmDecoderProperties>();
    DWORD value = 0;
    ASSERT_EQ(properties->GetProperty(2, &value), S_OK);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(properties->GetProperty(5, &value), E_INVALIDARG) << "a property nobody scripted";
    LONG reads = 0;
    ASSERT_EQ(decoder.As<IKelmDecoderScript>()->GetReadCount(&reads), S_OK);
    // The refused read of property 5 counts as well as the one that succeeded.
    EXPECT_EQ(reads, 2);
    EXPECT_NE(PinOf(decoder.get(), L"XForm In"), nullptr);
}

}  // namespace
