// The stream source stand-in on real threads: runs to the end of its file while the position is read from
// another thread, and stops in the middle of the file without hanging, several times over one filter.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "adapter/testing/filter_standins.h"
#include "filters/interface/filter_classes.h"
#include "platform/base/clock_threads.h"
#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/media_files.h"

namespace nuvra::testing {
namespace {

using namespace std::chrono_literals;
using dshow::testing::RecordingSink;

com::ComPtr<IPin> PinNamed(IBaseFilter* filter, const wchar_t* name) {
    com::ComPtr<IPin> pin;
    filter->FindPin(name, pin.Receive());
    return pin;
}

long Ends(RecordingSink& sink) {
    const auto calls = sink.Calls();
    return static_cast<long>(std::count(calls.begin(), calls.end(), "EndOfStream"));
}

std::size_t Received(RecordingSink& sink) {
    std::size_t total = 0;
    for (const auto& s : sink.Samples()) {
        total += s.data.size();
    }
    return total;
}

void RunsToTheEndAndStopsMidway() {
    dshow::testing::Environment env(win32::testing::System::ClockKind::Real);
    RegisterFilterStandIns();
    ASSERT_EQ(InstallFilterStandIns(), S_OK);
    dshow_test::TempFolder folder;
    std::vector<unsigned char> bytes(3 * 1024 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 13);
    }
    dshow_test::WriteBytes(folder.Host("input.mpg"), bytes);

    com::ComPtr<IBaseFilter> source;
    ASSERT_EQ(CoCreateInstance(CLSID_KelmSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               source.ReceiveVoid()),
              S_OK);
    ASSERT_EQ(source.As<IFileSourceFilter>()->Load(folder.Windows("input.mpg").c_str(), nullptr), S_OK);
    auto seeking = source.As<IMediaSeeking>();
    auto graph = env.NewGraph();
    auto sink = RecordingSink::Create();
    ASSERT_EQ(graph->AddFilter(source.get(), kKelmSourceGraphName), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinNamed(source.get(), kKelmSourceOutput).get(),
                                   PinNamed(sink.get(), L"In").get(), nullptr),
              S_OK);
    auto control = graph.As<IMediaControl>();

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // To the end, with a reader of the position beside the streaming thread.
        const long ends = Ends(*sink);
        const std::size_t before = Received(*sink);
        ASSERT_EQ(control->Run(), S_OK);
        LONGLONG last = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (Ends(*sink) == ends && std::chrono::steady_clock::now() < deadline) {
            LONGLONG position = -1;
            ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
            EXPECT_GE(position, last) << "progress never goes back";
            last = position;
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_GT(Ends(*sink), ends) << "no end of stream within the deadline";
        LONGLONG position = -1;
        ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
        EXPECT_EQ(position, kKelmSourceWholeFile);
        ASSERT_EQ(control->Stop(), S_OK);
        EXPECT_EQ(Received(*sink) - before, bytes.size()) << "the whole file, from its start";

        // Stopped in the middle while the downstream side holds every buffer.
        sink->HoldSamples(true);
        ASSERT_EQ(control->Run(), S_OK);
        const auto held = std::chrono::steady_clock::now() + 30s;
        while (sink->HeldCount() < 4 && std::chrono::steady_clock::now() < held) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
        EXPECT_GT(position, 0);
        EXPECT_LT(position, kKelmSourceWholeFile);
        std::thread release([&] {
            std::this_thread::sleep_for(5ms);
            sink->ReleaseHeld();
        });
        EXPECT_EQ(control->Stop(), S_OK);
        release.join();
        sink->HoldSamples(false);
        sink->ReleaseHeld();
    }
}

// On a thread of its own: the test program's main thread may already be in another COM apartment.
TEST(StandInThreads, StreamSourceRunsToTheEndAndStopsMidwayWhilePositionsAreRead) {
    std::thread body(RunsToTheEndAndStopsMidway);
    body.join();
}

}  // namespace
}  // namespace nuvra::testing
