// The outside media filters on real threads: a monitor thread reading the writer's memory ring and getters
// while samples arrive on another, and the MPEG splitter seeking while its thread delivers.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/system_filter_helpers.h"
#include "platform/outside/media/tests/outside_env.h"

namespace {

using dshow::testing::RecordingSink;
using dshow::testing::ScriptedSource;
using dshow_test::PinOf;
constexpr auto kReal = win32::testing::System::ClockKind::Real;

TEST(WriterThreads, MonitorReadsTheMemoryRingWhileSamplesArrive) {
    // 900 samples of 1000 bytes make 900,000, below the ring's 1,048,576, so a byte's place in the
    // ring is also its place in the stream.
    constexpr int kSamples = 900;
    constexpr int kSample = 1000;
    int ringSize = 1 << 20;  // larger than the whole stream: the writer never laps the reader
    outside_test::Environment env(kReal);
    auto graph = env.NewGraph();
    auto source = ScriptedSource::Create(
        dshow::testing::SimpleType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM), {4, kSample, 1, 0});
    auto writer = outside_test::Create(CLSID_QnFileWriter);
    auto control = writer.As<IQnFileWriter>();
    // The ring is asked for before the graph is connected and run, so it is in place for the first
    // sample.
    ASSERT_EQ(control->SetParameter(kQnWriterParamMemoryRing, &ringSize), S_OK);
    graph->AddFilter(source.get(), L"Source");
    graph->AddFilter(writer.get(), L"Writer");
    ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), PinOf(writer.get(), L"Input"), nullptr), S_OK);
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);

    // Shared between the two threads, hence atomic: this thread sets the flag and the monitor adds
    // to the count.
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::thread monitor([&] {
        DWORD checked = 0;
        // Goes on after the last push until everything has been checked, so bytes published late
        // are still compared.
        while (!done || checked < static_cast<DWORD>(kSamples * kSample)) {
            // All four start at null or zero: should the call leave them alone, the offset stays 0
            // and the base is not read.
            BYTE* base = nullptr;
            DWORD size = 0;
            DWORD offset = 0;
            DWORD guard = 0;
            control->PeekBuffer(&base, &size, &offset, &guard);
            LONGLONG written = 0;
            // The value is not used; the call is there to run this getter against the arriving
            // samples.
            control->GetWrittenLength(&written);
            // Every byte before the published offset is there.
            for (; checked < offset; ++checked) {
                // Each sample is filled with its own number, so byte 1999 must be 1. Numbers wrap
                // at 256: byte 256,000 belongs to sample 256 and must be 0, as the cast in the
                // push makes it.
                if (base[checked] != static_cast<BYTE>(checked / kSample)) {
                    ++mismatches;
                }
            }
            // Once the pushes are over, catching up with the offset is the end; without this, a
            // total short of 900,000 would keep the loop running.
            if (done && checked >= offset) {
                break;
            }
        }
    });
    for (int i = 0; i < kSamples; ++i) {
        ASSERT_EQ(source->Push(std::vector<BYTE>(kSample, static_cast<BYTE>(i))), S_OK);
    }
    done = true;
    // Joined before the count is read and before Stop, because the monitor still reads the
    // writer's memory until then.
    monitor.join();
    EXPECT_EQ(mismatches, 0);
    graph.As<IMediaControl>()->Stop();
}

TEST(SplitterThreads, SeeksWhileDelivering) {
    dshow_test::TempFolder folder;
    ASSERT_EQ(
        dshow_test::RunTool("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -t 1 -c:v mpeg2video "
                            "-f vob '" +
                            folder.Host("in.vob").string() + "'")
            .exitCode,
        0);
    outside_test::Environment env(kReal);
    auto graph = env.NewGraph();
    auto reader = outside_test::Create(CLSID_AsyncReader);
    ASSERT_EQ(reader.As<IFileSourceFilter>()->Load(folder.Windows("in.vob").c_str(), nullptr), S_OK);
    // The decoder and sink behind the splitter give each seek a whole chain to flush.
    auto splitter = outside_test::Create(CLSID_McMpegSplitter);
    auto decoder = outside_test::Create(CLSID_McMpegVideoDecoder);
    auto sink = RecordingSink::Create();
    graph->AddFilter(reader.get(), L"Reader");
    graph->AddFilter(splitter.get(), L"Splitter");
    graph->AddFilter(decoder.get(), L"Decoder");
    graph->AddFilter(sink.get(), L"Sink");
    ASSERT_EQ(graph->ConnectDirect(PinOf(reader.get(), L"Output"), PinOf(splitter.get(), L"Input"), nullptr),
              S_OK);
    ASSERT_EQ(
        graph->ConnectDirect(PinOf(splitter.get(), L"Video"), PinOf(decoder.get(), L"Video In"), nullptr),
        S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(decoder.get(), L"Video Out"), PinOf(sink.get(), L"In"), nullptr),
              S_OK);
    // Taken from the splitter's own output pin rather than from the graph, so the seeks go
    // straight to the splitter on this thread while its own thread delivers.
    com::ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(PinOf(splitter.get(), L"Video")->QueryInterface(IID_IMediaSeeking, seeking.ReceiveVoid()),
              S_OK);
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    // Seeks race the splitter's thread: each flushes and starts it again.
    for (LONGLONG at : {2'000'000LL, 6'000'000LL, 0LL}) {
        // A copy, because SetPositions takes the address of a variable it may write to. In units
        // of 100 ns the targets are 0.2 s, 0.6 s and 0 in a clip of one second; ending at 0 leaves
        // the whole clip to be played.
        LONGLONG start = at;
        ASSERT_EQ(
            seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
    }
    LONG code = 0;
    // One completion is expected despite three restarts, within 20 seconds; a seek that left the
    // splitter's thread stuck would show here as a timeout.
    ASSERT_EQ(graph.As<IMediaEventEx>()->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(graph.As<IMediaControl>()->Stop(), S_OK);
    EXPECT_FALSE(sink->Samples().empty());
    // Nothing may reach the sink after the end of stream, such as a sample left over from before a
    // seek.
    EXPECT_EQ(sink->Calls().back(), "EndOfStream");
}

// Video and audio arrive on threads of their own; the encoder's one lock keeps its state whole, and the
// writer receives the program stream on whichever thread encodes.
TEST(EncoderThreads, VideoAndAudioFromTwoThreads) {
    dshow_test::TempFolder folder;
    outside_test::Environment env(kReal);
    auto graph = env.NewGraph();
    // One YUY2 picture of 32x32 is 2048 bytes. The sound's 7680 bytes are 40 ms at 192,000 bytes a
    // second, as long as one picture, so 50 of each give two seconds of both.
    auto video = ScriptedSource::Create(outside_test::Yuy2Type(32, 32), {4, 32 * 32 * 2, 1, 0});
    auto audio = ScriptedSource::Create(outside_test::PcmType(), {4, 7680, 1, 0});
    auto encoder = outside_test::Create(CLSID_QnSoftwareMpegEncoder);
    auto writer = outside_test::Create(CLSID_QnFileWriter);
    BYTE* block = nullptr;
    auto settings = encoder.As<IQnSoftwareEncoderSettings>();
    // The encoder hands out its settings as a raw block, which is changed in place and handed
    // back.
    ASSERT_EQ(settings->GetSettings(&block), S_OK);
    const int32_t size = 32;
    // Both fields get 32, matching the pictures the source offers. They are reached by byte
    // offset, and memcpy writes them without assuming any alignment.
    std::memcpy(block + 408, &size, 4);
    std::memcpy(block + 412, &size, 4);
    ASSERT_EQ(settings->ApplySettings(block), S_OK);
    // The writer needs its file name before the graph runs and data arrives.
    ASSERT_EQ(writer.As<IQnFileWriter>()->SetFileName(folder.Windows("two.mpg").c_str()), S_OK);
    graph->AddFilter(video.get(), L"Video");
    graph->AddFilter(audio.get(), L"Audio");
    graph->AddFilter(encoder.get(), L"Encoder");
    graph->AddFilter(writer.get(), L"Writer");
    ASSERT_EQ(graph->ConnectDirect(video->OutputPin(), PinOf(encoder.get(), L"Video In"), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(audio->OutputPin(), PinOf(encoder.get(), L"Audio In"), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(encoder.get(), L"MPEG Out"), PinOf(writer.get(), L"Input"), nullptr),
              S_OK);
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    // The threads only count their failures, and this thread checks the sum after joining them; a
    // fatal assertion inside a lambda would leave just that lambda.
    std::atomic<int> failures{0};
    std::thread pictures([&] {
        for (int i = 0; i < 50; ++i) {
            // Pictures follow each other without gaps: picture 1 runs from 400,000 to 800,000,
            // that is from 40 to 80 ms.
            failures += FAILED(video->Push(std::vector<BYTE>(32 * 32 * 2, static_cast<BYTE>(i)),
                                           i * 400'000LL, (i + 1) * 400'000LL));
        }
        // Each input needs its own end of stream, sent by the thread that fed it, so that it
        // cannot overtake that input's samples.
        failures += FAILED(video->PushEndOfStream());
    });
    std::thread sound([&] {
        for (int i = 0; i < 50; ++i) {
            // Sound is pushed without times, unlike the pictures.
            failures += FAILED(audio->Push(std::vector<BYTE>(7680, static_cast<BYTE>(i))));
        }
        failures += FAILED(audio->PushEndOfStream());
    });
    pictures.join();
    sound.join();
    EXPECT_EQ(failures, 0);
    LONG code = 0;
    EXPECT_EQ(graph.As<IMediaEventEx>()->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    graph.As<IMediaControl>()->Stop();
    // Closed before ffprobe opens the file.
    writer.As<IQnFileWriter>()->Close();
    // Finding both streams shows that neither thread's input was lost on the way through the
    // encoder.
    EXPECT_EQ(dshow_test::Probe(folder.Host("two.mpg"), "v:0", "codec_name"), "mpeg2video");
    EXPECT_EQ(dshow_test::Probe(folder.Host("two.mpg"), "a:0", "codec_name"), "mp2");
}

}  // namespace
