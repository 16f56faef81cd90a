// The system filters' costs beside the plain work they stand for: the MPEG-2 Demultiplexer in MB/s of
// program stream beside memcpy of the same bytes, and the AVI Mux with the File Writer beside a plain
// loop of writes of the same pictures to the same folder.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/com/registration.h"
#include "platform/dshow/base/renderer.h"
#include "platform/dshow/base/source.h"
#include "platform/dshow/graph/runtime.h"
#include "platform/dshow/tests/streaming_filters.h"
#include "platform/win32/testing/system.h"

namespace {

constexpr size_t kPesPayload = 2028;

// One MB of program stream: packs, each with one video PES of 2028 bytes of payload.
std::vector<BYTE> ProgramStreamBlock() {
    std::vector<BYTE> block;
    const BYTE pack[] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
    // Each round adds 14 + 6 + 3 + 2028 = 2051 bytes, and only whole packs are added. The loop
    // stops after 511 of them, at 1048061 bytes, 515 short of a full MB. Ending on a pack boundary
    // lets the block be repeated end to end as one continuous stream.
    while (block.size() + 14 + 6 + 3 + kPesPayload <= (1u << 20)) {
        block.insert(block.end(), std::begin(pack), std::end(pack));
        // The PES length field counts what follows it: three more header bytes and the payload.
        // That is 2031, or 0x07EF, stored high byte first as 0x07 and 0xEF.
        const size_t length = 3 + kPesPayload;
        const BYTE header[] = {0,    0, 1, 0xE0, static_cast<BYTE>(length >> 8), static_cast<BYTE>(length),
                               0x80, 0, 0};
        block.insert(block.end(), std::begin(header), std::end(header));
        // A constant nonzero filler can't form the 00 00 01 start code prefix, so the payload
        // holds nothing a parser could take for a new packet.
        block.insert(block.end(), kPesPayload, 0x5A);
    }
    return block;
}

// Sets only the major type and subtype; a caller that needs a format block, as the AVI benchmark
// does, adds it afterwards.
CMediaType TypeOf(const GUID& major, const GUID& subtype) {
    CMediaType mt;
    mt.InitMediaType();
    mt.SetType(&major);
    mt.SetSubtype(&subtype);
    return mt;
}

// Pushes `count` buffers cut from a prepared block, on its own thread.
class BlockSource final : public CSource {
  public:
    BlockSource(const CMediaType& type, std::vector<BYTE> block, LONG size, LONG count)
        : CSource(L"Block source", nullptr, GUID_NULL) {
        stream_ = new Stream(this, type, std::move(block), size, count);
    }
    CSourceStream* Pin() { return stream_; }

  private:
    class Stream final : public CSourceStream {
      public:
        Stream(BlockSource* owner, const CMediaType& type, std::vector<BYTE> block, LONG size, LONG count)
            : CSourceStream(L"Block stream", nullptr, owner, L"Output"),
              type_(type),
              block_(std::move(block)),
              size_(size),
              count_(count) {}
        HRESULT GetMediaType(CMediaType* mt) override {
            *mt = type_;
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
            ALLOCATOR_PROPERTIES wanted{8, size_, 16, 0};
            ALLOCATOR_PROPERTIES actual{};
            return allocator->SetProperties(&wanted, &actual);
        }
        HRESULT OnThreadStartPlay() override {
            // Both the count and the read position go back to the start, so every run of the same
            // graph pushes identical bytes.
            sent_ = 0;
            at_ = 0;
            return S_OK;
        }
        HRESULT FillBuffer(IMediaSample* sample) override {
            if (sent_++ >= count_) {
                return S_FALSE;
            }
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            // Treats the block as a ring, so a buffer may straddle its end. With the 1048061-byte
            // program stream and 64 KB buffers, fifteen buffers take 983040 bytes; the sixteenth
            // copies the last 65021, then 515 from the start, leaving at_ at 515. The block must
            // not be empty, or the loop could not advance. When block and buffer are the same
            // size, each call is a single copy.
            for (LONG done = 0; done < size_;) {
                const size_t n = std::min<size_t>(static_cast<size_t>(size_ - done), block_.size() - at_);
                std::memcpy(data + done, block_.data() + at_, n);
                done += static_cast<LONG>(n);
                at_ = (at_ + n) % block_.size();
            }
            sample->SetActualDataLength(size_);
            // sent_ has already been incremented, so the first sample is stamped 1 to 2 and the
            // next 2 to 3. The times rise without gaps or overlaps, but they number the samples
            // and don't reflect a real frame rate.
            REFERENCE_TIME start = sent_;
            REFERENCE_TIME stop = sent_ + 1;
            sample->SetTime(&start, &stop);
            // Each buffer is marked as a point where decoding can start, which holds for the
            // uncompressed pictures of the AVI benchmark.
            sample->SetSyncPoint(TRUE);
            return S_OK;
        }

      private:
        CMediaType type_;
        std::vector<BYTE> block_;
        LONG size_;
        LONG count_;
        LONG sent_ = 0;
        size_t at_ = 0;
    };
    Stream* stream_;
};

class CountingSink final : public CBaseRenderer {
  public:
    CountingSink() : CBaseRenderer(GUID_NULL, L"Counting sink", nullptr, nullptr) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        bytes += static_cast<uint64_t>(sample->GetActualDataLength());
        return S_OK;
    }
    uint64_t bytes = 0;
};

struct Runtime {
    // As a member it is built before the constructor body registers anything and destroyed after
    // the destructor body has called CoUninitialize. Benchmarks declare their Runtime first and
    // keep COM pointers in an inner scope, so that these are released while COM is still
    // initialized.
    win32::testing::System system{win32::testing::System::ClockKind::Real};
    Runtime() {
        dshow::RegisterRuntimeClasses();
        com::InstallPlatformClasses();
        dshow::InstallMediaGraphSystem();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        dshow::SetRenderTiming(dshow::RenderTiming::kImmediate);
        dshow::SetRuntimeRenderTiming(true);
    }
    ~Runtime() { CoUninitialize(); }
};

// The result code is not passed on; a class that can't be created gives an empty pointer.
com::ComPtr<IBaseFilter> Create(const CLSID& clsid) {
    com::ComPtr<IBaseFilter> filter;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.ReceiveVoid());
    return filter;
}

IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted, int skip = 0) {
    com::ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.Receive());
    com::ComPtr<IPin> pin;
    while (pins->Next(1, pin.Receive(), nullptr) == S_OK) {
        PIN_DIRECTION direction{};
        pin->QueryDirection(&direction);
        // skip is lowered only for pins of the wanted direction, because the direction is tested
        // first. With skip at 1 the first match is passed over and the second is returned.
        if (direction == wanted && skip-- == 0) {
            // The pointer carries no reference, since the local ComPtr gives its own up on return.
            // It stays usable only as long as the filter keeps the pin alive, so callers use it at
            // once and don't release it.
            return pin.get();
        }
    }
    return nullptr;
}

void RunToEnd(IGraphBuilder* graph) {
    com::ComPtr<IMediaControl> control;
    com::ComPtr<IMediaEvent> events;
    graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid());
    graph->QueryInterface(IID_IMediaEvent, events.ReceiveVoid());
    control->Run();
    LONG code = 0;
    // Run only starts the streaming, so this waits without a time limit until the graph completes.
    // The Stop that follows brings the graph back to a state from which the next call can play the
    // source from its beginning.
    events->WaitForCompletion(-1, &code);
    control->Stop();
}

void BM_Demultiplexer(benchmark::State& state) {
    Runtime runtime;
    const LONG size = 64 * 1024;
    const LONG count = (256 << 20) / size;
    {
        auto source = dshow_test::Make<BlockSource>(TypeOf(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM),
                                                    ProgramStreamBlock(), size, count);
        auto demux = Create(CLSID_MPEG2Demultiplexer);
        auto sink = dshow_test::Make<CountingSink>();
        com::ComPtr<IGraphBuilder> graph;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.ReceiveVoid());
        graph->AddFilter(source.get(), L"Source");
        graph->AddFilter(demux.get(), L"Demultiplexer");
        graph->AddFilter(sink.get(), L"Sink");
        // ConnectDirect joins exactly these two pins, so no extra filter can slip into the
        // measured path.
        graph->ConnectDirect(source->Pin(), FirstPin(demux.get(), PINDIR_INPUT), nullptr);
        com::ComPtr<IMpeg2Demultiplexer> demuxer;
        demux->QueryInterface(IID_IMpeg2Demultiplexer, demuxer.ReceiveVoid());
        CMediaType video = TypeOf(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO);
        com::ComPtr<IPin> out;
        demuxer->CreateOutputPin(&video, const_cast<LPWSTR>(L"Video"), out.Receive());
        com::ComPtr<IMPEG2StreamIdMap> map;
        out->QueryInterface(IID_IMPEG2StreamIdMap, map.ReceiveVoid());
        // 0xE0 is the stream id that ProgramStreamBlock writes into each PES header. Without this
        // mapping the new output pin would get no data from the stream.
        map->MapStreamId(0xE0, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0);
        graph->ConnectDirect(out.get(), sink->InputPin(), nullptr);
        map.Reset();
        out.Reset();
        for (auto _ : state) {
            sink->bytes = 0;
            RunToEnd(graph.get());
            // The exact total isn't compared, because the sink sees less than the source sends:
            // each 2051-byte pack carries only 2028 bytes of payload.
            if (sink->bytes == 0) {
                state.SkipWithError("nothing came out");
                break;
            }
        }
        // The rate counts the program stream going in, headers included, which is what makes it
        // comparable with the memcpy of the same stream.
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size) * count);
    }
}
// The work runs on the source's thread, so wall-clock time is used here as well.
BENCHMARK(BM_Demultiplexer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyOfTheStream(benchmark::State& state) {
    const std::vector<BYTE> block = ProgramStreamBlock();
    std::vector<BYTE> to(block.size());
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            std::memcpy(to.data(), block.data(), block.size());
            benchmark::DoNotOptimize(to.data());
        }
    }
    // The real block length is used, since 256 blocks of 1048061 bytes come to slightly less than
    // 256 MB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size() * 256));
}
BENCHMARK(BM_MemcpyOfTheStream)->Unit(benchmark::kMillisecond);

constexpr LONG kWidth = 320;
constexpr LONG kHeight = 240;
// 230400 bytes. A row takes 320 * 3 = 960 bytes, already a multiple of four, so the bitmap rows
// need no padding.
constexpr LONG kFrameBytes = kWidth * kHeight * 3;
constexpr LONG kFrames = 400;

std::filesystem::path BenchFolder() {
    auto folder = std::filesystem::temp_directory_path() / "dshow-bench";
    std::filesystem::create_directories(folder);
    return folder;
}

void BM_AviMuxAndFileWriter(benchmark::State& state) {
    Runtime runtime;
    const auto file = BenchFolder() / "mux.avi";
    // The file writer takes a Windows path, so /tmp/a.avi would become Z:\\tmp\\a.avi. Drive Z:
    // has to stand for the root of the host's file system, because the size check and the removal
    // below reach the same file by its native path.
    std::wstring windows = L"Z:";
    for (char c : file.string()) {
        windows.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
    }
    {
        CMediaType type = TypeOf(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
        type.SetFormatType(&FORMAT_VideoInfo);
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        vih->AvgTimePerFrame = kUnitsPerSecond / 25;
        vih->bmiHeader = BITMAPINFOHEADER{40, kWidth, kHeight, 1, 24, BI_RGB, kFrameBytes, 0, 0, 0, 0};
        // The block is exactly one picture, so each buffer carries one whole frame.
        auto source =
            dshow_test::Make<BlockSource>(type, std::vector<BYTE>(kFrameBytes, 0x40), kFrameBytes, kFrames);
        auto mux = Create(CLSID_AviDest);
        auto writer = Create(CLSID_FileWriter);
        com::ComPtr<IFileSinkFilter2> sink;
        writer->QueryInterface(IID_IFileSinkFilter2, sink.ReceiveVoid());
        sink->SetFileName(windows.c_str(), nullptr);
        // Each iteration writes the same file name; overwriting starts the file afresh, so its
        // size doesn't grow from one run to the next.
        sink->SetMode(AM_FILE_OVERWRITE);
        com::ComPtr<IGraphBuilder> graph;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.ReceiveVoid());
        graph->AddFilter(source.get(), L"Source");
        graph->AddFilter(mux.get(), L"AVI Mux");
        graph->AddFilter(writer.get(), L"File Writer");
        graph->ConnectDirect(source->Pin(), FirstPin(mux.get(), PINDIR_INPUT), nullptr);
        graph->ConnectDirect(FirstPin(mux.get(), PINDIR_OUTPUT), FirstPin(writer.get(), PINDIR_INPUT),
                             nullptr);
        for (auto _ : state) {
            RunToEnd(graph.get());
            // The pictures alone take 230400 * 400 = 92160000 bytes, and the AVI headers and index
            // come on top. Only a smaller file shows that frames are missing, so this is a lower
            // bound and not an equality.
            if (std::filesystem::file_size(file) < static_cast<uintmax_t>(kFrameBytes) * kFrames) {
                state.SkipWithError("the file is short");
                break;
            }
        }
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrameBytes) * kFrames);
    }
    // Comes after the inner scope, when the writer and the graph have been released.
    std::filesystem::remove(file);
}
BENCHMARK(BM_AviMuxAndFileWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWriteLoop(benchmark::State& state) {
    const auto file = BenchFolder() / "plain.bin";
    const std::vector<BYTE> frame(kFrameBytes, 0x40);
    for (auto _ : state) {
        // Opening with "wb" inside the timed loop empties the file for each iteration, matching
        // the overwrite mode of the graph. The fclose is timed too, so data still buffered by the
        // library is written out before the iteration ends.
        FILE* out = std::fopen(file.c_str(), "wb");
        for (LONG i = 0; i < kFrames; ++i) {
            std::fwrite(frame.data(), 1, frame.size(), out);
        }
        std::fclose(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrameBytes) * kFrames);
    std::filesystem::remove(file);
}
// Time spent blocked on the disk doesn't count as CPU time, so this also uses the wall clock, like
// the graph it is compared with.
BENCHMARK(BM_PlainWriteLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
