// The graph and the streaming base classes on real threads and the real clock.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dshow/base/output_queue.h"
#include "platform/dshow/base/pull_pin.h"
#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/streaming_filters.h"
#include "platform/dshow/tests/system_filter_helpers.h"

namespace {

using namespace dshow::testing;
using namespace dshow_test;
// Each test here passes this to its Environment and then waits by yielding in a loop, since real
// threads have to make the progress.
constexpr auto kReal = win32::testing::System::ClockKind::Real;

// One graph seen through three interfaces: to build it, to change its state and to send it events.
struct RealGraph {
    com::ComPtr<IGraphBuilder> graph;
    com::ComPtr<IMediaControl> control;
    com::ComPtr<IMediaEventSink> sink;

    explicit RealGraph(Environment& env) : graph(env.NewGraph()) {
        graph.As(&control);
        graph.As(&sink);
    }
    // Both filters join the graph before their pins are connected. A failed ASSERT here leaves
    // only this helper, not the test that called it.
    void Connect(IBaseFilter* up, IPin* out, IBaseFilter* down, IPin* in) {
        graph->AddFilter(up, nullptr);
        graph->AddFilter(down, nullptr);
        ASSERT_EQ(graph->Connect(out, in), S_OK);
    }
};

TEST(RealThreads, RunAndStopWhileStreamingThroughAnInPlaceTransform) {
    Environment env(kReal);
    // A million samples is far more than the rounds use up, so the stops come in the middle of the
    // stream.
    auto source = Make<CountingSource>(4096, 1'000'000, 4);
    auto transform = Make<InPlaceInverter>();
    auto renderer = Make<SummingRenderer>();
    RealGraph g(env);
    g.graph->AddFilter(source.get(), L"Source");
    g.graph->AddFilter(transform.get(), L"Transform");
    g.graph->AddFilter(renderer.get(), L"Renderer");
    ASSERT_EQ(g.graph->Connect(source->Pin(), transform->InputPin()), S_OK);
    ASSERT_EQ(g.graph->Connect(transform->OutputPin(), renderer->InputPin()), S_OK);
    for (int round = 0; round < 20; ++round) {
        // The renderer's count is not reset between rounds, so each round measures from its own
        // starting value.
        const int before = renderer->rendered;
        ASSERT_EQ(g.control->Run(), S_OK);
        // Stopping only after 50 more samples makes sure that the streaming thread is at work. The
        // loop has no time limit: a stream that stands still shows as a test that hangs.
        while (renderer->rendered < before + 50) {
            std::this_thread::yield();
        }
        // Odd rounds go from running through paused to stopped, even rounds straight from running
        // to stopped.
        if (round % 2) {
            g.control->Pause();
        }
        ASSERT_EQ(g.control->Stop(), S_OK) << "round " << round;
    }
    // Each of the 20 rounds waited for 50 samples, which makes at least 1000.
    EXPECT_GT(renderer->rendered, 20 * 50 - 1);
}

TEST(RealThreads, AbortsReportedWhileTheApplicationStopsDoNotDeadlock) {
    Environment env(kReal);
    auto source = Make<CountingSource>(512, 1'000'000, 2);
    auto sink = RecordingSink::Create();
    RealGraph g(env);
    g.graph->AddFilter(source.get(), L"Source");
    g.graph->AddFilter(sink.get(), L"Sink");
    ASSERT_EQ(g.graph->Connect(source->Pin(), sink->GetPin(0)), S_OK);
    std::atomic<bool> done{false};
    // A streaming-side thread reporting aborts all the time, as a failing source would.
    std::thread reporter([&] {
        while (!done) {
            // The event comes from a thread that is neither the application's nor the source's,
            // and so competes with Run and Stop below at any moment.
            g.sink->Notify(EC_ERRORABORT, E_FAIL, 0);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 50; ++round) {
        // The source's own thread fails too, after 0 to 6 samples: in round 8 sample 0 is
        // delivered and sample 1 answers E_FAIL. Both fields are plain, so they are set while the
        // graph is stopped and no thread reads them.
        source->failAfter = round % 7;
        source->failAt = E_FAIL;
        ASSERT_EQ(g.control->Run(), S_OK);
        // No wait for a sample here: Stop may meet the source before, during or after its failure.
        std::this_thread::yield();
        ASSERT_EQ(g.control->Stop(), S_OK);
    }
    // The flag has to be set before the join, because the reporter loops until it sees it. Getting
    // this far is the test's result, as a deadlock would keep it from ending.
    done = true;
    reporter.join();
}

TEST(RealThreads, OutputQueueKeepsOrderAcrossItsThread) {
    Environment env(kReal);
    // 64 buffers of 8 bytes, each with room for the int written below. The 5000 samples have to
    // reuse them, so GetBuffer waits whenever the queue and the sink hold them all.
    auto source = ScriptedSource::Create(SimpleType(MEDIATYPE_Stream, GUID_NULL), {64, 8, 1, 0});
    auto sink = RecordingSink::Create();
    ASSERT_EQ(source->OutputPin()->Connect(sink->GetPin(0), nullptr), S_OK);
    // Downstream starts first, so the sink is ready before the source can send anything.
    sink->Run(0);
    source->Pause();
    {
        HRESULT hr = S_OK;
        // Not automatic but with a thread of its own, in batches of exactly 50. The 5000 samples
        // make 100 full batches.
        COutputQueue queue(sink->GetPin(0), &hr, FALSE, TRUE, 50, TRUE, 50);
        ASSERT_EQ(hr, S_OK);
        for (int i = 0; i < 5000; ++i) {
            IMediaSample* sample = nullptr;
            ASSERT_EQ(source->Allocator()->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            std::memcpy(data, &i, sizeof(i));
            sample->SetActualDataLength(sizeof(i));
            // The queue takes over the reference from GetBuffer, so there is no Release here. With
            // only 64 buffers, a reference kept back on each sample would soon block the loop.
            queue.Receive(sample);
        }
        // The end of the stream travels behind the samples in the queue, so once the sink has it
        // as its last call, all samples have arrived.
        queue.EOS();
        while (sink->Calls().empty() || sink->Calls().back() != "EndOfStream") {
            std::this_thread::yield();
        }
    }
    const auto samples = sink->Samples();
    ASSERT_EQ(samples.size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        int value = 0;
        std::memcpy(&value, samples[static_cast<size_t>(i)].data.data(), sizeof(value));
        // The number in the sample must equal its index, which shows a lost, doubled or swapped
        // sample at once. ASSERT stops at the first one, since the rest would mostly differ too.
        ASSERT_EQ(value, i);
    }
    // No graph looks after these two filters, so the test stops them itself and disconnects both
    // ends; each connected pin holds a reference to the other.
    source->Stop();
    sink->Stop();
    source->OutputPin()->Disconnect();
    sink->GetPin(0)->Disconnect();
}

}  // namespace

namespace {

// The splitters deliver on threads of their own: stops in the middle of a file and runs to its end, with
// the sinks on the splitter's threads and the application on this one.
TEST(RealThreads, SplitterThreadsStartAndStopWithTheGraph) {
    dshow_test::TempFolder folder;
    // Two seconds at 25 frames a second give 50 video frames, next to a sound track, so the
    // splitter has two streams to deliver.
    ASSERT_EQ(
        dshow_test::RunTool("ffmpeg -v error -f lavfi -i testsrc=size=32x24:rate=25 -f lavfi -i "
                            "sine=frequency=440:sample_rate=8000 -t 2 -c:v rawvideo -pix_fmt bgr24 -c:a "
                            "pcm_s16le '" +
                            folder.Host("in.avi").string() + "'")
            .exitCode,
        0);
    Environment env(kReal);
    RealGraph g(env);
    com::ComPtr<IBaseFilter> reader;
    com::ComPtr<IBaseFilter> splitter;
    ASSERT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reader.ReceiveVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               splitter.ReceiveVoid()),
              S_OK);
    ASSERT_EQ(reader.As<IFileSourceFilter>()->Load(folder.Windows("in.avi").c_str(), nullptr), S_OK);
    g.graph->AddFilter(reader.get(), L"Reader");
    g.graph->AddFilter(splitter.get(), L"Splitter");
    ASSERT_EQ(g.graph->Connect(dshow_test::PinOf(reader.get(), L"Output"),
                               dshow_test::PinOf(splitter.get(), L"input pin")),
              S_OK);
    std::vector<com::ComPtr<RecordingSink>> sinks;
    // The names are those of the splitter's output pins and serve as filter names for the sinks as
    // well. Each stream gets a sink of its own.
    for (const wchar_t* name : {L"Stream 00", L"Stream 01"}) {
        sinks.push_back(RecordingSink::Create());
        g.graph->AddFilter(sinks.back().get(), name);
        ASSERT_EQ(g.graph->Connect(dshow_test::PinOf(splitter.get(), name),
                                   dshow_test::PinOf(sinks.back().get(), L"In")),
                  S_OK);
    }
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(g.control->Run(), S_OK);
        // Rounds 3, 7, 11, 15 and 19 play to the end. They are odd too, so this check comes before
        // the one for odd rounds, which leaves 1, 5, 9, 13 and 17 to pause before the stop; even
        // rounds stop at once.
        if (round % 4 == 3) {
            LONG code = 0;
            ASSERT_EQ(g.graph.As<IMediaEventEx>()->WaitForCompletion(20000, &code), S_OK)
                << "round " << round;
        } else if (round % 2) {
            g.control->Pause();
        }
        ASSERT_EQ(g.control->Stop(), S_OK) << "round " << round;
    }
    for (const auto& sink : sinks) {
        // The last round, 19, is one that plays to the end, and the bound of 40 stays below the 50
        // video frames of such a run.
        EXPECT_GT(sink->Samples().size(), 40u);
    }
}

}  // namespace

namespace {

// Seeks arrive from monitor threads while the application changes states: each seek pauses and runs the
// graph again under the graph's lock, so neither waits for the other forever.
TEST(RealThreads, SeeksFromAMonitorThreadWhileTheApplicationRunsAndStops) {
    Environment env(kReal);
    auto source = Make<CountingSource>(4096, 1'000'000, 4);
    auto renderer = Make<SummingRenderer>();
    RealGraph g(env);
    g.Connect(source.get(), source->Pin(), renderer.get(), renderer->InputPin());
    com::ComPtr<IMediaSeeking> seeking;
    g.graph.As(&seeking);
    std::atomic<bool> done{false};
    std::atomic<int> seeks{0};
    std::thread monitor([&] {
        LONGLONG target = 0;
        while (!done) {
            // Steps of 7 seconds that wrap at 3000: after 2996 comes 3. The source lasts a million
            // times 40 ms, or 40000 seconds, so no target comes near its end.
            target = (target + 7 * kUnitsPerSecond) % (3000 * kUnitsPerSecond);
            // The calls below get a copy, as GetCurrentPosition overwrites it and the next target
            // must continue from the last one.
            LONGLONG position = target;
            // A seek may fail while the state changes; only those that succeed are counted.
            if (SUCCEEDED(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0))) {
                ++seeks;
            }
            seeking->GetCurrentPosition(&position);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 30; ++round) {
        const int before = renderer->rendered;
        ASSERT_EQ(g.control->Run(), S_OK);
        // The seeks flush and restart the source meanwhile, yet 20 more samples must still get
        // through in each round.
        while (renderer->rendered < before + 20) {
            std::this_thread::yield();
        }
        if (round % 3 == 1) {
            ASSERT_EQ(g.control->Pause(), S_OK);
        }
        ASSERT_EQ(g.control->Stop(), S_OK) << "round " << round;
    }
    done = true;
    monitor.join();
    // Without one successful seek the rounds above would have tested nothing but Run and Stop.
    EXPECT_GT(seeks, 0);
}

// Queued reads from the system's asynchronous file reader, with its worker thread: every sample holds the
// bytes of its position, through seeks and stops in the middle of reading.
class CheckingPull final : public CPullPin {
  public:
    // Ends the pull while the counters and overrides are still there for its worker.
    ~CheckingPull() override { Disconnect(); }
    HRESULT Receive(IMediaSample* sample) override {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        sample->GetTime(&start, &stop);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONGLONG position = start / kUnitsPerSecond;
        for (LONG i = 0; i < sample->GetActualDataLength(); ++i) {
            // The file repeats every 251 bytes, which does not divide a power of two: a block from
            // 4096 bytes further on is shifted by 80 and is noticed. One wrong byte is enough, so
            // wrong counts samples, not bytes.
            if (data[i] != static_cast<BYTE>((position + i) % 251)) {
                ++wrong;
                break;
            }
        }
        ++samples;
        return S_OK;
    }
    HRESULT EndOfStream() override {
        ++ends;
        return S_OK;
    }
    void OnError(HRESULT) override { ++errors; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    // Atomic because the pull's worker counts while the test polls.
    std::atomic<int> samples{0};
    std::atomic<int> wrong{0};
    std::atomic<int> ends{0};
    std::atomic<int> errors{0};
};

TEST(RealThreads, QueuedPullReadsThroughSeeksAndStops) {
    dshow_test::TempFolder folder;
    {
        // The stream closes at the end of this block, so all 4 MiB are in the file before the
        // reader loads it.
        std::ofstream out(folder.Host("data.bin"), std::ios::binary);
        for (int i = 0; i < 4 * 1024 * 1024; ++i) {
            out.put(static_cast<char>(i % 251));
        }
    }
    Environment env(kReal);
    com::ComPtr<IBaseFilter> reader;
    ASSERT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reader.ReceiveVoid()),
              S_OK);
    ASSERT_EQ(reader.As<IFileSourceFilter>()->Load(folder.Windows("data.bin").c_str(), nullptr), S_OK);
    {
        // Declared in an inner block so that the pull is gone before the reader and the
        // environment.
        CheckingPull pull;
        ASSERT_EQ(pull.Connect(dshow_test::PinOf(reader.get(), L"Output"), nullptr, FALSE), S_OK);
        const auto waitFor = [](const std::function<bool()>& done) {
            // A limit of 20 seconds turns a pull that stands still into a failed ASSERT with its
            // round instead of a hang.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!done()) {
                if (std::chrono::steady_clock::now() > deadline) {
                    return false;
                }
                std::this_thread::yield();
            }
            return true;
        };
        for (int round = 0; round < 20; ++round) {
            // The counters run on through all rounds, so both starting values are taken before the
            // pull becomes active.
            const int endsBefore = pull.ends;
            const int before = pull.samples;
            ASSERT_EQ(pull.Active(), S_OK);
            // An end counts as well, since a round may reach it before five samples have come.
            ASSERT_TRUE(waitFor([&] { return pull.samples >= before + 5 || pull.ends > endsBefore; }));
            const int endsAtSeek = pull.ends;
            const int seen = pull.samples;
            // Starts at 0, 100003, 200006 and so on up to 1900057 in round 19, inside the 4194304
            // bytes of the file and mostly off any block boundary. The stop is the end of the
            // file.
            ASSERT_EQ(pull.Seek(static_cast<REFERENCE_TIME>(round) * 100'003 * kUnitsPerSecond,
                                4LL * 1024 * 1024 * kUnitsPerSecond),
                      S_OK);
            // Odd rounds read on to the end; even rounds go inactive after about three more
            // samples, with reads possibly still queued.
            if (round % 2) {
                ASSERT_TRUE(waitFor([&] { return pull.ends > endsAtSeek; })) << "round " << round;
            } else {
                ASSERT_TRUE(waitFor([&] { return pull.samples >= seen + 3 || pull.ends > endsAtSeek; }));
            }
            ASSERT_EQ(pull.Inactive(), S_OK) << "round " << round;
        }
        EXPECT_EQ(pull.wrong, 0);
        EXPECT_EQ(pull.errors, 0);
        // Shows that the zero counts above come from many checked samples and not from an idle
        // pull.
        EXPECT_GT(pull.samples, 200);
    }
}

}  // namespace
