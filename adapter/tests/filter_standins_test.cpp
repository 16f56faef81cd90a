// The stand-ins of the system's own filters, under the class ids the graphs create them by, with the own file
// reader registered beside them: the reader types its output by the pack header and follows the ring file
// the outside writer grows, the splitter offers a pin
// only for each stream an ffmpeg-made file holds, and the stream source's position runs from 0 to 10000.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adapter/testing/filter_standins.h"
#include "filters/interface/filter_classes.h"
#include "platform/base/clock_threads.h"
#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/system_filter_helpers.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/module.h"

namespace nuvra::testing {
namespace {

using dshow::testing::RecordingSink;
using dshow::testing::ScriptedSource;
using dshow_test::CreateFilter;
using dshow_test::PinOf;
using dshow_test::TempFolder;

std::vector<std::wstring> OutputNames(IBaseFilter* filter) {
    std::vector<std::wstring> names;
    com::ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.Receive());
    com::ComPtr<IPin> pin;
    while (pins->Next(1, pin.Receive(), nullptr) == S_OK) {
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        // QueryPinInfo hands out a counted reference to the owning filter; without this release
        // the filter would outlive the test and the fixture's count would be off.
        if (info.pFilter) {
            info.pFilter->Release();
        }
        if (info.dir == PINDIR_OUTPUT) {
            names.emplace_back(info.achName);
        }
    }
    // Sorting makes the result independent of the order in which a filter enumerates its pins, so
    // expected lists have to be written in sorted order too.
    std::sort(names.begin(), names.end());
    return names;
}

// Returns the all-zero GUID when the pin offers no type, so a caller's comparison with a real
// subtype fails instead of crashing. The enumerator gives the caller ownership of the type, hence
// the separate freeing of its format block, its pUnk reference and the structure itself.
GUID FirstSubtype(IPin* pin) {
    com::ComPtr<IEnumMediaTypes> types;
    pin->EnumMediaTypes(types.Receive());
    AM_MEDIA_TYPE* type = nullptr;
    GUID subtype{};
    if (types && types->Next(1, &type, nullptr) == S_OK) {
        EXPECT_EQ(type->majortype, MEDIATYPE_Stream);
        subtype = type->subtype;
        CoTaskMemFree(type->pbFormat);
        if (type->pUnk) {
            type->pUnk->Release();
        }
        CoTaskMemFree(type);
    }
    return subtype;
}

class StandIns : public ::testing::Test {
  protected:
    // The clock kind is a constructor argument because env is built in the initializer list,
    // before a derived fixture's body could choose one. The checks here are EXPECT since a fatal
    // ASSERT can't be used in a constructor; a failed install is recorded and the body still runs.
    explicit StandIns(win32::testing::System::ClockKind clock = win32::testing::System::ClockKind::Virtual)
        : env(clock) {
        outside::RegisterOutsideMediaClasses();
        EXPECT_EQ(outside::InstallOutsideMedia(), S_OK);
        RegisterFilterStandIns();
        EXPECT_EQ(InstallFilterStandIns(), S_OK);
    }
    // Runs after the test body has returned, so the body's local pointers are already released and
    // a higher count means a reference was kept somewhere.
    ~StandIns() override { EXPECT_EQ(FilterStandInsActive(), standIns) << "objects of the stand-ins leaked"; }

    dshow::testing::Environment env;
    // Read before the constructor body runs, so the baseline is taken before the test creates any
    // filter.
    long standIns = FilterStandInsActive();
};

class StandInsOnFiles : public StandIns {
  protected:
    StandInsOnFiles() : StandIns(win32::testing::System::ClockKind::Real) {}
};

struct FileCase {
    const char* name;
    const char* encode;
    GUID subtype;
    std::vector<std::wstring> outputs;
};

// The reader types its output by the pack header; the splitter behind it offers a pin per stream found.
TEST_F(StandInsOnFiles, ReaderTypesByPackHeaderAndSplitterOffersThePinsOfTheStreamsFound) {
    // The outputs are in the order OutputNames sorts them, for example AC3 before Video. The
    // audio.mpg row drops the picture with -vn, so a Video pin there would mean pins are offered
    // without a matching stream.
    const FileCase cases[] = {
        {"mpeg1.mpg", "-c:v mpeg1video -c:a mp2 -f mpeg", MEDIASUBTYPE_MPEG1System, {L"Audio", L"Video"}},
        {"audio.mpg", "-vn -c:a mp2 -f mpeg", MEDIASUBTYPE_MPEG1System, {L"Audio"}},
        {"ac3.vob", "-c:v mpeg2video -c:a ac3 -f dvd", MEDIASUBTYPE_MPEG2_PROGRAM, {L"AC3", L"Video"}},
        {"lpcm.vob", "-c:v mpeg2video -c:a pcm_dvd -f dvd", MEDIASUBTYPE_MPEG2_PROGRAM, {L"LPCM", L"Video"}},
    };
    TempFolder folder;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Host(c.name).string();
        // Makes a one-second clip from generated picture and tone. ffmpeg gets the host form of
        // the path, while the reader below gets the Windows form of the same file. A missing or
        // failing tool ends the test here, before a filter could be blamed for it.
        ASSERT_EQ(dshow_test::RunTool("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
                                      "sine=frequency=440:sample_rate=48000 -t 1 " +
                                      std::string(c.encode) + " '" + path + "'")
                      .exitCode,
                  0);
        auto graph = env.NewGraph();
        auto reader = CreateFilter(CLSID_QnFileReader);
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader.As<IFileSourceFilter>()->Load(folder.Windows(c.name).c_str(), nullptr), S_OK);
        ASSERT_EQ(graph->AddFilter(reader.get(), kQnFileReaderName), S_OK);
        com::ComPtr<IPin> output(PinOf(reader.get(), kQnFileReaderOutput));
        ASSERT_TRUE(output);
        EXPECT_EQ(FirstSubtype(output.get()), c.subtype);

        auto splitter = CreateFilter(CLSID_QnMPEG2Splitter);
        ASSERT_TRUE(splitter);
        ASSERT_EQ(graph->AddFilter(splitter.get(), kQnSplitterName), S_OK);
        EXPECT_EQ(OutputNames(splitter.get()), std::vector<std::wstring>{}) << "no pins before connection";
        ASSERT_EQ(graph->ConnectDirect(output.get(), PinOf(splitter.get(), kQnSplitterInput), nullptr), S_OK);
        EXPECT_EQ(OutputNames(splitter.get()), c.outputs);
        // Graph, reader and splitter are new in each round; they are taken apart here so that
        // nothing of one file's graph reaches the next.
        graph->Disconnect(output.get());
        graph->RemoveFilter(splitter.get());
        graph->RemoveFilter(reader.get());
    }
}

// The own reader, registered with the stand-ins, follows the ring file the outside writer grows when given
// the writer's live flag (0: the writer keeps no memory ring) and the writer.
TEST_F(StandIns, ReaderFollowsAFileTheWriterGrows) {
    TempFolder folder;
    auto graph = env.NewGraph();
    auto source = ScriptedSource::Create(
        dshow::testing::SimpleType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM), {4, 4096, 1, 0});
    auto writer = CreateFilter(CLSID_QnFileWriter);
    auto control = writer.As<IQnFileWriter>();
    ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(writer.get(), L"Quenlor File Writer"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), PinOf(writer.get(), L"Input"), nullptr), S_OK);
    const std::wstring file = folder.Windows("live.mpg");
    ASSERT_EQ(control->SetFileName(file.c_str()), S_OK);
    ASSERT_EQ(control->Enable(1), S_OK);
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    // A pack header first, so the reader can type the stream.
    std::vector<BYTE> pack = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                              0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    pack.resize(1000, 0xFF);
    ASSERT_EQ(source->Push(pack), S_OK);

    // This reader is never added to the graph; it is queried directly while the graph goes on
    // feeding the writer.
    auto reader = CreateFilter(CLSID_QnFileReader);
    auto readerControl = reader.As<IQnFileReaderControl>();
    ASSERT_TRUE(readerControl);
    DWORD live = 9;
    ASSERT_EQ(control->GetLiveFlag(&live), S_OK);
    EXPECT_EQ(readerControl->SetLiveFlag(live), S_OK);
    EXPECT_EQ(readerControl->SetLiveSource(control.get()), S_OK);
    ASSERT_EQ(reader.As<IFileSourceFilter>()->Load(file.c_str(), nullptr), S_OK);
    com::ComPtr<IPin> output(PinOf(reader.get(), kQnFileReaderOutput));
    EXPECT_EQ(FirstSubtype(output.get()), MEDIASUBTYPE_MPEG2_PROGRAM);
    auto async = output.As<IAsyncReader>();
    ASSERT_TRUE(async);
    LONGLONG total = 0;
    LONGLONG available = 0;
    // SUCCEEDED rather than S_OK, because IAsyncReader::Length may answer with another success
    // code when the length is an estimate, as for a file still growing.
    ASSERT_TRUE(SUCCEEDED(async->Length(&total, &available)));
    EXPECT_EQ(available, 1000);

    const std::vector<BYTE> more(3000, 0x5A);
    ASSERT_EQ(source->Push(more), S_OK);
    ASSERT_TRUE(SUCCEEDED(async->Length(&total, &available)));
    EXPECT_EQ(available, 4000) << "the length the writer reached";
    std::vector<BYTE> read(100);
    // Reads the last 100 of the 1000 + 3000 bytes. They come from the second push, which was made
    // after Load, so a reader that kept to the length seen at loading could not deliver them.
    ASSERT_EQ(async->SyncRead(3900, 100, read.data()), S_OK);
    EXPECT_EQ(read, std::vector<BYTE>(100, 0x5A));
    EXPECT_EQ(readerControl->SetLiveSource(nullptr), S_OK);
    graph.As<IMediaControl>()->Stop();
}

// The stream source delivers the whole file on "Kelm Output"; its position is the progress through it.
TEST_F(StandIns, StreamSourceProgressRunsFromZeroToTheWholeFile) {
    TempFolder folder;
    std::vector<unsigned char> bytes(1000000);
    // The cast keeps the low eight bits: index 36 gives 252 and index 37 gives 259 - 256 = 3.
    // Neighbouring bytes differ, so lost or shifted data shows up in the final comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7);
    }
    dshow_test::WriteBytes(folder.Host("input.mpg"), bytes);

    auto source = CreateFilter(CLSID_KelmSource);
    auto seeking = source.As<IMediaSeeking>();
    // Starts at -1 so that the 0 expected after Load must have been written by the call.
    LONGLONG position = -1;
    EXPECT_EQ(seeking->GetCurrentPosition(&position), E_NOTIMPL) << "nothing loaded";
    ASSERT_EQ(source.As<IFileSourceFilter>()->Load(folder.Windows("input.mpg").c_str(), nullptr), S_OK);
    ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(seeking->GetCurrentPosition(nullptr), S_OK);
    DWORD capabilities = 0;
    ASSERT_EQ(seeking->GetCapabilities(&capabilities), S_OK);
    EXPECT_EQ(capabilities, 0x40u);

    auto graph = env.NewGraph();
    auto sink = RecordingSink::Create();
    ASSERT_EQ(graph->AddFilter(source.get(), kKelmSourceGraphName), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
    com::ComPtr<IPin> output(PinOf(source.get(), kKelmSourceOutput));
    ASSERT_TRUE(output);
    ASSERT_EQ(graph->ConnectDirect(output.get(), PinOf(sink.get(), L"In"), nullptr), S_OK);

    // Has to be set before Run; otherwise the whole file could pass before a position in the
    // middle is read.
    sink->HoldSamples(true);  // the source stops when its buffers are all held downstream
    ASSERT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    ASSERT_TRUE(base::RunUntil([&] { return sink->HeldCount() == 4; }, std::chrono::seconds(10)));
    ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
    // The bounds are loose on purpose of the check: four buffers have left the source, but the
    // rest of the file has not.
    EXPECT_GT(position, 0);
    EXPECT_LT(position, 10000);
    // Holding is switched off before the held samples are released, or those arriving next would
    // be held again and the end of the stream would not come.
    sink->HoldSamples(false);
    sink->ReleaseHeld();
    // Delivery goes on while the test waits, so the end is polled for in the sink's call log
    // before the final position is read.
    ASSERT_TRUE(base::RunUntil(
        [&] {
            const auto calls = sink->Calls();
            return std::find(calls.begin(), calls.end(), "EndOfStream") != calls.end();
        },
        std::chrono::seconds(10)));
    ASSERT_EQ(seeking->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 10000);
    std::vector<unsigned char> received;
    for (const auto& s : sink->Samples()) {
        received.insert(received.end(), s.data.begin(), s.data.end());
    }
    // Joining the samples in order of arrival makes the check independent of how the source cuts
    // the file, while length, order and content must all match.
    EXPECT_EQ(received, bytes);
    graph.As<IMediaControl>()->Stop();
}

}  // namespace
}  // namespace nuvra::testing
