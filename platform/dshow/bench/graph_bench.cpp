// Samples of 4 KB and 64 KB through a push source, an in-place transform and a sink, in MB/s, beside memcpy
// of the same bytes. The source fills each buffer with memcpy from a prepared block, the transform touches
// each sample and the sink only counts, so the difference is the cost of the graph.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/com/registration.h"
#include "platform/dshow/base/renderer.h"
#include "platform/dshow/base/source.h"
#include "platform/dshow/base/transform.h"
#include "platform/dshow/graph/runtime.h"
#include "platform/dshow/tests/streaming_filters.h"
#include "platform/win32/testing/system.h"

namespace {

class CopySource final : public CSource {
  public:
    CopySource(LONG size, LONG count) : CSource(L"Copy source", nullptr, GUID_NULL) {
        stream_ = new Stream(this, size, count);
    }
    CSourceStream* Pin() { return stream_; }

  private:
    class Stream final : public CSourceStream {
      public:
        Stream(CopySource* owner, LONG size, LONG count)
            : CSourceStream(L"Copy stream", nullptr, owner, L"Output"), block_(size, 0x5A), count_(count) {}
        HRESULT GetMediaType(CMediaType* mt) override {
            *mt = dshow_test::StreamType();
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
            // Eight buffers, each exactly one block long, aligned to 16 bytes with no prefix.
            // FillBuffer relies on this size when it copies the whole block without checking the
            // room.
            ALLOCATOR_PROPERTIES wanted{8, static_cast<LONG>(block_.size()), 16, 0};
            ALLOCATOR_PROPERTIES actual{};
            return allocator->SetProperties(&wanted, &actual);
        }
        HRESULT OnThreadStartPlay() override {
            // The same graph is run once per benchmark iteration, so the count restarts with each
            // run; otherwise later runs would end at once with no data.
            sent_ = 0;
            return S_OK;
        }
        HRESULT FillBuffer(IMediaSample* sample) override {
            // S_FALSE ends the stream. With count_ at 3, the calls see 0, 1 and 2 and fill a
            // buffer, and the fourth sees 3 and stops.
            if (sent_++ >= count_) {
                return S_FALSE;
            }
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            std::memcpy(data, block_.data(), block_.size());
            sample->SetActualDataLength(static_cast<LONG>(block_.size()));
            return S_OK;
        }

      private:
        std::vector<BYTE> block_;
        LONG count_;
        LONG sent_ = 0;
    };
    Stream* stream_;
};

class Toucher final : public CTransInPlaceFilter {
  public:
    Toucher() : CTransInPlaceFilter(L"Toucher", nullptr, GUID_NULL, nullptr) {}
    HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
    HRESULT Transform(IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // One byte per sample is changed whatever its size, so the transform's own work stays
        // negligible. The sample must hold at least one byte.
        data[0] ^= 1;
        return S_OK;
    }
};

class NullSink final : public CBaseRenderer {
  public:
    NullSink() : CBaseRenderer(GUID_NULL, L"Null sink", nullptr, nullptr) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        bytes += static_cast<uint64_t>(sample->GetActualDataLength());
        return S_OK;
    }
    uint64_t bytes = 0;
};

void BM_GraphSourceTransformSink(benchmark::State& state) {
    // Declared first and so destroyed last, after CoUninitialize has run at the end of the
    // function.
    win32::testing::System system(win32::testing::System::ClockKind::Real);
    dshow::RegisterRuntimeClasses();
    com::InstallPlatformClasses();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    dshow::SetRenderTiming(dshow::RenderTiming::kImmediate);
    const LONG size = static_cast<LONG>(state.range(0));
    // Both sizes move the same total: 65536 samples of 4096 bytes or 4096 samples of 65536 bytes.
    // The small size therefore shows the cost per sample sixteen times as often.
    const LONG count = static_cast<LONG>((256 << 20) / size);  // 256 MB a run
    {
        // The inner scope releases the graph, its interfaces and the filters before CoUninitialize
        // is called.
        auto source = dshow_test::Make<CopySource>(size, count);
        auto toucher = dshow_test::Make<Toucher>();
        auto sink = dshow_test::Make<NullSink>();
        com::ComPtr<IGraphBuilder> graph;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.ReceiveVoid());
        graph->AddFilter(source.get(), L"Source");
        graph->AddFilter(toucher.get(), L"Toucher");
        graph->AddFilter(sink.get(), L"Sink");
        graph->Connect(source->Pin(), toucher->InputPin());
        graph->Connect(toucher->OutputPin(), sink->InputPin());
        com::ComPtr<IMediaControl> control;
        com::ComPtr<IMediaEvent> events;
        graph.As(&control);
        graph.As(&events);
        for (auto _ : state) {
            // The sink outlives the iteration, so its total is cleared to let the check below
            // judge this run alone.
            sink->bytes = 0;
            control->Run();
            LONG code = 0;
            // Run returns while the source is still streaming; -1 waits without a time limit for
            // the graph to finish.
            events->WaitForCompletion(-1, &code);
            control->Stop();
            // The widening to 64 bits comes before the multiplication. A failed connection or a
            // lost sample shows up here as a wrong total, and the benchmark reports an error
            // instead of a rate for data that never arrived.
            if (sink->bytes != static_cast<uint64_t>(size) * static_cast<uint64_t>(count)) {
                state.SkipWithError("not every byte arrived");
                break;
            }
        }
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size) * count);
    }
    CoUninitialize();
}
// The samples travel on the source's thread while this one waits, so wall-clock time is measured;
// the CPU time of the waiting thread would make the graph look far too fast.
BENCHMARK(BM_GraphSourceTransformSink)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const size_t count = (256u << 20) / size;
    std::vector<BYTE> from(size, 0x5A);
    // Eight destinations used in turn match the eight buffers the source asks for, giving a
    // similar cache footprint: 512 KB at the 64 KB size.
    std::vector<std::vector<BYTE>> to(8, std::vector<BYTE>(size));
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(to[i % 8].data(), from.data(), size);
            // Makes the copied bytes count as used, so the compiler can't drop the memcpy.
            benchmark::DoNotOptimize(to[i % 8].data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * count));
}
BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace
