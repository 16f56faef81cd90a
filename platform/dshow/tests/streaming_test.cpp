/*
 * Runs small filter graphs from source to sink and checks what comes out: the byte sum a renderer
 * adds up, the number of samples it rendered, the events the graph queued and the way quality
 * messages take. A test makes an Environment, links its filters in order through
 * StreamGraph::Chain and, where samples must flow, runs the graph and pumps with the base::Run
 * functions until the awaited state is there. The two tests on clock timing switch rendering to
 * kClocked and set it back to kImmediate as their last step.
 */
#include <gtest/gtest.h>

#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/streaming_filters.h"

namespace {

using namespace dshow::testing;
using namespace dshow_test;

// The sum of all bytes after one inversion, where byte i of sample n starts out as n + i. With
// size 2 and count 2 the inverted bytes are 255, 254, 254 and 253, which makes 1016.
uint64_t ExpectedInvertedSum(LONG size, LONG count) {
    uint64_t sum = 0;
    for (LONG n = 0; n < count; ++n) {
        for (LONG i = 0; i < size; ++i) {
            // The inner cast wraps n + i at 256. The outer one is needed because ~ works on an int
            // and gives a negative number; it brings the value back to 0..255 before it is added.
            sum += static_cast<BYTE>(~static_cast<BYTE>(n + i));
        }
    }
    return sum;
}

struct StreamGraph {
    com::ComPtr<IGraphBuilder> graph;
    com::ComPtr<IMediaControl> control;
    com::ComPtr<IMediaEventEx> events;

    explicit StreamGraph(Environment& env) : graph(env.NewGraph()) {
        graph.As(&control);
        graph.As(&events);
    }
    // Adds the filters without names and links each one to its predecessor, so the order of the
    // list is the order of the stream. Connecting happens right after adding, because both ends
    // must be in the graph by then.
    void Chain(std::initializer_list<IBaseFilter*> filters) {
        IBaseFilter* previous = nullptr;
        for (IBaseFilter* filter : filters) {
            EXPECT_EQ(graph->AddFilter(filter, nullptr), S_OK);
            if (previous) {
                com::ComPtr<IPin> out;
                com::ComPtr<IPin> in;
                com::ComPtr<IEnumPins> pins;
                previous->EnumPins(pins.Receive());
                // The last pin of the upstream filter is its output; the first of the downstream, its input.
                IPin* pin = nullptr;
                ULONG got = 0;
                while (pins->Next(1, &pin, &got) == S_OK) {
                    // Attach takes over the reference that Next returned, and the assignment lets
                    // go of the pin before it. After the loop out holds the last pin alone.
                    out = com::ComPtr<IPin>::Attach(pin);
                }
                filter->EnumPins(pins.Receive());
                pins->Next(1, &pin, &got);
                in = com::ComPtr<IPin>::Attach(pin);
                // Connect may insert further filters where two pins do not fit directly, so a test
                // that needs the exact chain checks it with DescribeGraph.
                EXPECT_EQ(graph->Connect(out.get(), in.get()), S_OK);
            }
            previous = filter;
        }
    }
    // Takes events off the queue until completion or abort and returns that code. Other events are
    // dropped on the way. After a timeout the expectation fails and the last code seen comes back,
    // or 0 if there was none.
    LONG WaitForCompletion() {
        LONG code = 0;
        EXPECT_TRUE(base::RunUntil(
            [&] {
                LONG_PTR p1;
                LONG_PTR p2;
                LONG event;
                // The timeout of 0 keeps GetEvent from blocking; with an empty queue the predicate
                // returns false and RunUntil goes on.
                if (events->GetEvent(&event, &p1, &p2, 0) == S_OK) {
                    code = event;
                    return event == EC_COMPLETE || event == EC_ERRORABORT;
                }
                return false;
            },
            std::chrono::seconds(10)));
        return code;
    }
};

TEST(Streaming, SourceThroughInPlaceAndCopyingTransformsToARenderer) {
    Environment env;
    auto source = Make<CountingSource>(1000, 25);
    auto inPlace = Make<InPlaceInverter>();
    auto copying = Make<CopyingInverter>();
    auto again = Make<InPlaceInverter>();
    auto renderer = Make<SummingRenderer>();
    StreamGraph g(env);
    g.Chain({source.get(), inPlace.get(), copying.get(), again.get(), renderer.get()});
    // The filters were added without names, so they appear by number in the order of the chain,
    // 0001 being the source. The four links are listed from the renderer's end upwards.
    EXPECT_EQ(DescribeGraph(g.graph.get()),
              "0004.XForm Out -> 0005.In\n0003.XForm Out -> 0004.XForm In\n0002.XForm Out -> 0003.XForm In\n"
              "0001.Output -> 0002.XForm In\n");
    EXPECT_FALSE(inPlace->UsingDifferentAllocators()) << "in place: upstream uses the downstream allocator";

    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(g.WaitForCompletion(), EC_COMPLETE);
    EXPECT_EQ(renderer->rendered, 25);
    // Three inversions make one.
    EXPECT_EQ(renderer->total, ExpectedInvertedSum(1000, 25));
    ASSERT_EQ(g.control->Stop(), S_OK);

    // A second run starts the stream again.
    renderer->total = 0;
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(g.WaitForCompletion(), EC_COMPLETE);
    // The total was cleared before this run, so an equal sum shows that the source delivered all
    // 25 samples again, counting from 0.
    EXPECT_EQ(renderer->total, ExpectedInvertedSum(1000, 25));
    g.control->Stop();
}

TEST(Streaming, AFillFailureAbortsTheStream) {
    Environment env;
    auto source = Make<CountingSource>(100, 10);
    // The source delivers 3 of its 10 samples and then fails, which is why the renderer must end
    // with exactly 3.
    source->failAfter = 3;
    source->failAt = E_OUTOFMEMORY;
    auto renderer = Make<SummingRenderer>();
    StreamGraph g(env);
    g.Chain({source.get(), renderer.get()});
    ASSERT_EQ(g.control->Run(), S_OK);
    // WaitForCompletion would discard the event parameters, and the error code is needed below, so
    // the test runs until idle and reads the queue itself.
    ASSERT_TRUE(base::RunUntilIdle(std::chrono::seconds(5)));
    std::vector<LONG> codes;
    LONG code;
    LONG_PTR p1;
    LONG_PTR p2;
    while (g.events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        codes.push_back(code);
        // The first parameter of EC_ERRORABORT is the HRESULT that stopped the stream, here the
        // one set in failAt.
        if (code == EC_ERRORABORT) {
            EXPECT_EQ(p1, E_OUTOFMEMORY);
        }
    }
    EXPECT_NE(std::find(codes.begin(), codes.end(), EC_ERRORABORT), codes.end());
    EXPECT_EQ(renderer->rendered, 3);
    g.control->Stop();
}

TEST(Streaming, AStopEndsWhileDownstreamHoldsTheSamplesTheSourceWaitsFor) {
    Environment env;
    auto source = Make<CountingSource>(100, 1000, 3);
    auto sink = RecordingSink::Create();
    sink->HoldSamples(true);
    StreamGraph g(env);
    g.Chain({source.get(), sink.get()});
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(base::RunUntil([&] { return sink->HeldCount() == 3; }, std::chrono::seconds(5)));
    // Gives the source time to fill a fourth sample if it could. Without this the count of 3 might
    // only mean that it had not got there yet.
    ASSERT_TRUE(base::RunUntilIdle(std::chrono::seconds(1)));
    EXPECT_EQ(source->filled, 3) << "the source waits for a buffer";
    // Stop must come before ReleaseHeld: releasing first would hand the source a buffer and end
    // the wait that Stop has to break.
    EXPECT_EQ(g.control->Stop(), S_OK);
    sink->ReleaseHeld();
}

TEST(Streaming, ASeekWhileRunningFlushesAndStreamsAgainFromTheNewPosition) {
    Environment env;
    dshow::SetRenderTiming(dshow::RenderTiming::kClocked);
    auto source = Make<CountingSource>(10, 1000);
    auto renderer = Make<SummingRenderer>();
    StreamGraph g(env);
    g.Chain({source.get(), renderer.get()});
    com::ComPtr<IMediaSeeking> seeking;
    g.graph.As(&seeking);
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(base::RunFor(std::chrono::milliseconds(95)));
    // Samples fall due 10, 50 and 90 ms after Run, so 95 ms cover three of them; the next would
    // come at 130 ms.
    EXPECT_EQ(renderer->rendered, 3);
    EXPECT_EQ(renderer->lastFirstByte, 2);

    // Sample 500 lies at 20 s; its stamp counts from 0 again and it is due at the new run's start.
    LONGLONG target = 20 * kUnitsPerSecond;
    // The null stop position with flags 0 leaves the end of the stream as it was.
    ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    ASSERT_TRUE(base::RunFor(std::chrono::milliseconds(15)));
    EXPECT_EQ(renderer->rendered, 4);
    // The first byte of a sample is its number modulo 256: 500 gives 244, and 501 below gives 245.
    EXPECT_EQ(renderer->lastFirstByte, 500 % 256);
    ASSERT_TRUE(base::RunFor(std::chrono::milliseconds(40)));
    EXPECT_EQ(renderer->rendered, 5);
    EXPECT_EQ(renderer->lastFirstByte, 501 % 256);
    EXPECT_EQ(g.control->Stop(), S_OK);
    dshow::SetRenderTiming(dshow::RenderTiming::kImmediate);
}

TEST(Streaming, QualityMessagesTravelUpstreamUntilAFilterActsOnThem) {
    Environment env;
    auto source = ScriptedSource::Create(StreamType());
    auto inPlace = Make<InPlaceInverter>();
    auto copying = Make<CopyingInverter>();
    auto sink = RecordingSink::Create();
    StreamGraph g(env);
    g.Chain({source.get(), inPlace.get(), copying.get(), sink.get()});

    // Late and TimeStamp are in units of 100 ns, so the message reports 25 ms late at 100 ms. Four
    // different values make a mixed-up field show.
    const Quality late{Flood, 800, 250'000, 1'000'000};
    EXPECT_EQ(sink->SendQuality(late), S_OK);
    ASSERT_EQ(source->qualityMessages.size(), 1u);
    EXPECT_EQ(source->qualityMessages[0].sender, static_cast<IBaseFilter*>(inPlace.get()))
        << "each input pin passes the message on in its own filter's name";
    EXPECT_EQ(source->qualityMessages[0].quality.Type, Flood);
    EXPECT_EQ(source->qualityMessages[0].quality.Proportion, 800);
    EXPECT_EQ(source->qualityMessages[0].quality.Late, 250'000);
    EXPECT_EQ(source->qualityMessages[0].quality.TimeStamp, 1'000'000);

    // From here on the copying filter keeps the message to itself, so the source's list must stay
    // at one entry.
    copying->actOnQuality = true;
    EXPECT_EQ(sink->SendQuality(late), S_OK);
    EXPECT_EQ(copying->qualityAltered, 1);
    EXPECT_EQ(source->qualityMessages.size(), 1u) << "a filter that acts on a message ends its way";

    // A sink set on the pin takes the messages in place of the upstream pin.
    com::ComPtr<IQualityControl> sourceQuality;
    ASSERT_EQ(source->OutputPin()->QueryInterface(IID_IQualityControl, sourceQuality.ReceiveVoid()), S_OK);
    com::ComPtr<IQualityControl> sinkQuality;
    ASSERT_EQ(sink->GetPin(0)->QueryInterface(IID_IQualityControl, sinkQuality.ReceiveVoid()), S_OK);
    sinkQuality->SetSink(sourceQuality.get());
    EXPECT_EQ(sink->SendQuality(late), S_OK);
    ASSERT_EQ(source->qualityMessages.size(), 2u);
    // The sender is now the sink and not inPlace, which shows that the message skipped both
    // transforms, although copying would still act on it.
    EXPECT_EQ(source->qualityMessages[1].sender, static_cast<IBaseFilter*>(sink.get()));
    EXPECT_EQ(copying->qualityAltered, 1);
    // Removes the link while both pins are still alive.
    sinkQuality->SetSink(nullptr);

    auto alone = RecordingSink::Create();
    EXPECT_EQ(alone->SendQuality(late), VFW_E_NOT_FOUND) << "nobody upstream to take it";
}

TEST(Streaming, AClockedRendererRendersWhenTheClockReachesTheSample) {
    Environment env;
    dshow::SetRenderTiming(dshow::RenderTiming::kClocked);
    auto source = Make<CountingSource>(10, 5);
    auto renderer = Make<SummingRenderer>();
    StreamGraph g(env);
    g.Chain({source.get(), renderer.get()});
    // Samples are 40 ms apart; the first is due at the run's start (10 ms after Run).
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(base::RunFor(std::chrono::milliseconds(5)));
    EXPECT_EQ(renderer->rendered, 0);
    ASSERT_TRUE(base::RunFor(std::chrono::milliseconds(10)));
    EXPECT_EQ(renderer->rendered, 1);
    ASSERT_TRUE(base::RunFor(std::chrono::milliseconds(80)));
    // 95 ms have passed in all, enough for the samples due at 10, 50 and 90 ms. The fourth is due
    // at 130 ms, so the Stop below meets a renderer that is still waiting.
    EXPECT_EQ(renderer->rendered, 3);
    EXPECT_EQ(g.control->Stop(), S_OK) << "a stop frees a renderer waiting for its time";
    dshow::SetRenderTiming(dshow::RenderTiming::kImmediate);
}

}  // namespace
