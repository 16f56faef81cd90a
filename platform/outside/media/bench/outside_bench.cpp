// The outside media filters beside the plain work they stand for: the MPEG video decoder filter (behind the
// MPEG splitter) in frames per second beside libavcodec decoding the same file directly, and the file
// writer in MB/s beside a plain loop of writes of the same buffers to the same folder.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/com/objbase.h"
#include "platform/com/registration.h"
#include "platform/dshow/base/renderer.h"
#include "platform/dshow/base/source.h"
#include "platform/dshow/graph/runtime.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/streaming_filters.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/module.h"
#include "platform/win32/testing/system.h"

namespace {

constexpr int kFrames = 100;  // four seconds of 720 x 480 at 25 frames per second

std::filesystem::path BenchFolder() {
    auto folder = std::filesystem::temp_directory_path() / "outside-bench";
    std::filesystem::create_directories(folder);
    return folder;
}

// Makes /tmp/outside-bench/video.mpg into Z:\tmp\outside-bench\video.mpg for the filters. Each
// byte becomes one wide character, which holds for ASCII paths.
std::wstring WindowsPath(const std::filesystem::path& path) {
    std::wstring windows = L"Z:";
    for (char c : path.string()) {
        windows.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
    }
    return windows;
}

const std::filesystem::path& VideoFile() {
    // The static makes the tool run once per process; both decoder benchmarks then read the same
    // file.
    static const std::filesystem::path file = [] {
        const auto path = BenchFolder() / "video.mpg";
        dshow_test::RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=25 -frames:v " +
                            std::to_string(kFrames) + " -c:v mpeg2video -b:v 6M -f vob '" + path.string() +
                            "'");
        return path;
    }();
    return file;
}

struct Runtime {
    // A member, so it exists before the constructor's body registers classes and enters COM.
    win32::testing::System system{win32::testing::System::ClockKind::Real};
    // The classes must be registered and installed before CoCreateInstance can find them.
    // Rendering is set to immediate so that a run measures how fast the filters work, not the four
    // seconds the video lasts.
    Runtime() {
        dshow::RegisterRuntimeClasses();
        outside::RegisterOutsideMediaClasses();
        com::InstallPlatformClasses();
        dshow::InstallMediaGraphSystem();
        outside::InstallOutsideMedia();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        dshow::SetRenderTiming(dshow::RenderTiming::kImmediate);
        dshow::SetRuntimeRenderTiming(true);
    }
    ~Runtime() { CoUninitialize(); }
};

// Takes any media type and only counts, so it adds little to the time measured.
class CountingSink final : public CBaseRenderer {
  public:
    CountingSink() : CBaseRenderer(GUID_NULL, L"Counting sink", nullptr, nullptr) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        ++samples;
        bytes += static_cast<uint64_t>(sample->GetActualDataLength());
        return S_OK;
    }
    uint64_t samples = 0;
    uint64_t bytes = 0;
};

com::ComPtr<IBaseFilter> Create(const CLSID& clsid) {
    com::ComPtr<IBaseFilter> filter;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.ReceiveVoid());
    return filter;
}

// The returned pointer carries no reference: callers must not release it and must keep the filter
// while they use it. It is null when the filter has no pin of that name.
IPin* PinNamed(IBaseFilter* filter, const wchar_t* name) {
    IPin* pin = nullptr;
    filter->FindPin(name, &pin);
    if (pin) {
        pin->Release();  // pins live as long as their filter
    }
    return pin;
}

void RunToEnd(IGraphBuilder* graph) {
    com::ComPtr<IMediaControl> control;
    com::ComPtr<IMediaEvent> events;
    graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid());
    graph->QueryInterface(IID_IMediaEvent, events.ReceiveVoid());
    control->Run();
    LONG code = 0;
    // Waits without a time limit for the graph to finish; stopping it afterwards lets the next
    // iteration run the same graph again.
    events->WaitForCompletion(-1, &code);
    control->Stop();
}

void BM_VideoDecoderFilter(benchmark::State& state) {
    // The file is made and the graph built and connected before the loop, so neither is in the
    // measured time.
    const auto file = VideoFile();
    // Declared outside the inner block, so the filters and the graph are released before
    // CoUninitialize runs.
    Runtime runtime;
    {
        auto reader = Create(CLSID_AsyncReader);
        com::ComPtr<IFileSourceFilter> source;
        reader->QueryInterface(IID_IFileSourceFilter, source.ReceiveVoid());
        source->Load(WindowsPath(file).c_str(), nullptr);
        auto splitter = Create(CLSID_McMpegSplitter);
        auto decoder = Create(CLSID_McMpegVideoDecoder);
        auto sink = dshow_test::Make<CountingSink>();
        com::ComPtr<IGraphBuilder> graph;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.ReceiveVoid());
        graph->AddFilter(reader.get(), L"Reader");
        graph->AddFilter(splitter.get(), L"Splitter");
        graph->AddFilter(decoder.get(), L"Decoder");
        graph->AddFilter(sink.get(), L"Sink");
        // The links are made from the source on, because a transform filter can offer an output
        // type only once its input is connected.
        graph->ConnectDirect(PinNamed(reader.get(), L"Output"), PinNamed(splitter.get(), L"Input"), nullptr);
        graph->ConnectDirect(PinNamed(splitter.get(), L"Video"), PinNamed(decoder.get(), L"Video In"),
                             nullptr);
        graph->ConnectDirect(PinNamed(decoder.get(), L"Video Out"), PinNamed(sink.get(), L"In"), nullptr);
        for (auto _ : state) {
            sink->samples = 0;
            RunToEnd(graph.get());
            // A run that lost frames would look faster than it is, so the benchmark is marked as
            // failed.
            if (sink->samples != kFrames) {
                state.SkipWithError("frames are missing");
                break;
            }
        }
        // Total frames over elapsed time: 10 iterations in 2 seconds give 10 * 100 / 2 = 500.
        state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                                                   benchmark::Counter::kIsRate);
    }
}
// Real time is used because work done on other threads would be missed in the main thread's CPU
// time.
BENCHMARK(BM_VideoDecoderFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file decoded by libavcodec alone: demux, decode, nothing else.
void BM_LibavcodecDirect(benchmark::State& state) {
    const auto file = VideoFile();
    for (auto _ : state) {
        // Opening the file and the codec is inside the loop, so it counts in each iteration's
        // time.
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format, nullptr) < 0) {
            state.SkipWithError("cannot open the file");
            break;
        }
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
        avcodec_open2(context, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int frames = 0;
        // Takes all frames that are ready; receiving ends with a nonzero code when the decoder
        // needs another packet or is drained.
        auto drain = [&] {
            while (avcodec_receive_frame(context, frame) == 0) {
                ++frames;
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream) {
                avcodec_send_packet(context, packet);
                drain();
            }
            // Packets of other streams are read too, so each one is released here, used or not.
            av_packet_unref(packet);
        }
        // A null packet makes the decoder give out the frames it still holds; without it the count
        // could fall short of kFrames.
        avcodec_send_packet(context, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        avformat_close_input(&format);
        if (frames != kFrames) {
            state.SkipWithError("frames are missing");
            break;
        }
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibavcodecDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr LONG kBuffer = 64 * 1024;
constexpr LONG kBuffers = 2048;  // 128 MB

// Pushes kBuffers buffers of kBuffer bytes on its own thread.
class BlockSource final : public CSource {
  public:
    // The stream adds itself to its owner, and CSource deletes its pins, so stream_ is a plain
    // pointer that is not deleted here.
    BlockSource() : CSource(L"Block source", nullptr, GUID_NULL) { stream_ = new Stream(this); }
    CSourceStream* Pin() { return stream_; }

  private:
    class Stream final : public CSourceStream {
      public:
        explicit Stream(BlockSource* owner) : CSourceStream(L"Block stream", nullptr, owner, L"Output") {}
        HRESULT GetMediaType(CMediaType* mt) override {
            mt->InitMediaType();
            mt->SetType(&MEDIATYPE_Stream);
            mt->SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
            ALLOCATOR_PROPERTIES wanted{8, kBuffer, 16, 0};
            ALLOCATOR_PROPERTIES actual{};
            return allocator->SetProperties(&wanted, &actual);
        }
        HRESULT OnThreadStartPlay() override {
            // Each run of the graph starts the count anew, so every iteration sends the full
            // amount.
            sent_ = 0;
            return S_OK;
        }
        HRESULT FillBuffer(IMediaSample* sample) override {
            // sent_ goes from 0 to 2047 for the 2048 buffers; the next call finds 2048 and ends
            // the stream with S_FALSE.
            if (sent_++ >= kBuffers) {
                return S_FALSE;
            }
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            // sent_ is already one higher here, so the first buffer is filled with 1 and the 256th
            // with 0, the same bytes as in BM_PlainWriteLoop.
            std::memset(data, static_cast<int>(sent_ & 0xFF), kBuffer);
            sample->SetActualDataLength(kBuffer);
            return S_OK;
        }

      private:
        LONG sent_ = 0;
    };
    Stream* stream_;
};

void BM_FileWriterFilter(benchmark::State& state) {
    Runtime runtime;
    const auto file = BenchFolder() / "writer.mpg";
    {
        auto source = dshow_test::Make<BlockSource>();
        auto writer = Create(CLSID_QnFileWriter);
        com::ComPtr<IQnFileWriter> control;
        writer->QueryInterface(IID_IQnFileWriter, control.ReceiveVoid());
        com::ComPtr<IGraphBuilder> graph;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.ReceiveVoid());
        graph->AddFilter(source.get(), L"Source");
        graph->AddFilter(writer.get(), L"Quenlor File Writer");
        graph->ConnectDirect(source->Pin(), PinNamed(writer.get(), L"Input"), nullptr);
        for (auto _ : state) {
            // Naming and closing the file are inside the timed loop, as opening and closing are in
            // the plain loop.
            control->SetFileName(WindowsPath(file).c_str());
            RunToEnd(graph.get());
            LONGLONG written = 0;
            control->GetWrittenLength(&written);
            control->Close();
            // The full length is 65536 * 2048 = 134217728 bytes; a shorter file would make the
            // rate meaningless.
            if (written != static_cast<LONGLONG>(kBuffer) * kBuffers) {
                state.SkipWithError("the file is short");
                break;
            }
        }
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBuffer) * kBuffers);
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_FileWriterFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWriteLoop(benchmark::State& state) {
    const auto file = BenchFolder() / "plain.mpg";
    std::vector<BYTE> buffer(kBuffer);
    for (auto _ : state) {
        FILE* out = std::fopen(file.c_str(), "wb");
        for (LONG i = 0; i < kBuffers; ++i) {
            // The buffer is filled again each time, as the block source does, so both benchmarks
            // pay for it.
            std::memset(buffer.data(), static_cast<int>((i + 1) & 0xFF), buffer.size());
            std::fwrite(buffer.data(), 1, buffer.size(), out);
        }
        // Inside the loop, so that what stdio still buffers is handed to the system within the
        // measured time.
        std::fclose(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBuffer) * kBuffers);
    std::filesystem::remove(file);
}
BENCHMARK(BM_PlainWriteLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
