// The file writer: a table of modes fed in steps from a source on the test's thread, checked on the file's
// bytes and on every getter; its errors, its fault hooks and the slot order its clients rely on.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/com/testing/vtable_slot.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/dshow/tests/system_filter_helpers.h"
#include "platform/outside/media/tests/outside_env.h"

namespace {

using dshow::testing::ScriptedSource;
using dshow::testing::SimpleType;
using dshow_test::PinOf;
using dshow_test::ReadBytes;
using dshow_test::TempFolder;
using outside_test::DrainEvents;

// Three samples make a 300-byte stream, which overruns the 250-byte limits and the 256-byte memory
// ring used below.
constexpr int kSample = 100;

// The pattern repeats every 251 bytes, which matches neither ring size, so a byte written one lap
// later differs from the one it replaces: with a ring of 250, position 0 holds 0 at first and 250
// after the wrap.
std::vector<BYTE> Stream(int bytes) {
    std::vector<BYTE> data(static_cast<size_t>(bytes));
    for (int i = 0; i < bytes; ++i) {
        data[i] = static_cast<BYTE>(i % 251);
    }
    return data;
}

// Takes the half-open range from `from` up to but not including `to`; both must lie within the
// data, since nothing is checked here.
std::vector<BYTE> Slice(const std::vector<BYTE>& data, int from, int to) {
    return {data.begin() + from, data.begin() + to};
}

// A source pushing into a writer in a running graph, with the writer's file in a temporary folder.
class WriterRig {
  public:
    // Connects the filters but does not start the graph, so a test can name the file and set
    // limits or modes before calling Run.
    WriterRig() : graph_(env_.NewGraph()) {
        source_ =
            ScriptedSource::Create(SimpleType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM), {4, 4096, 1, 0});
        writer_ = outside_test::Create(CLSID_QnFileWriter);
        control_ = writer_.As<IQnFileWriter>();
        EXPECT_EQ(graph_->AddFilter(source_.get(), L"Source"), S_OK);
        EXPECT_EQ(graph_->AddFilter(writer_.get(), L"Quenlor File Writer"), S_OK);
        EXPECT_EQ(graph_->ConnectDirect(source_->OutputPin(), PinOf(writer_.get(), L"Input"), nullptr), S_OK);
    }
    // Stops the graph while the filters are still held; the members are released only after this
    // body has finished.
    ~WriterRig() { graph_.As<IMediaControl>()->Stop(); }
    // A failed ASSERT returns from this function only, so the calling test carries on after
    // recording the failure.
    void Run() { ASSERT_EQ(graph_.As<IMediaControl>()->Run(), S_OK); }
    // The result is handed back unchecked because several tests expect a push to be refused.
    HRESULT Push(const std::vector<BYTE>& bytes) { return source_->Push(bytes); }
    IQnFileWriter* writer() { return control_.get(); }
    std::wstring File() const { return folder_.Windows("rec.mpg"); }
    std::vector<BYTE> FileBytes() const { return ReadBytes(folder_.Host("rec.mpg")); }
    std::vector<outside_test::Event> Events() { return DrainEvents(graph_.get()); }
    ScriptedSource* source() { return source_.get(); }

  private:
    // Declaration order matters: graph_ is built from env_, so env_ must come first, and
    // destruction in reverse releases the filters and graph before the environment and the folder.
    TempFolder folder_;
    outside_test::Environment env_;
    com::ComPtr<IGraphBuilder> graph_;
    com::ComPtr<ScriptedSource> source_;
    com::ComPtr<IBaseFilter> writer_;
    com::ComPtr<IQnFileWriter> control_;
};

// Reads any getter that fills a LONGLONG, so one helper serves the lengths, the offset, the rate
// and the amount. A failing call is recorded as a test failure without ending the test.
LONGLONG Get(IQnFileWriter* w, HRESULT (IQnFileWriter::*getter)(LONGLONG*)) {
    LONGLONG value = -1;
    EXPECT_EQ((w->*getter)(&value), S_OK);
    return value;
}

// One row describes a whole recording: set-up before the graph runs, optional actions between
// samples, then the expected file bytes and the three counters. A null step means that nothing
// happens between samples.
struct ModeCase {
    const char* name;
    std::function<void(IQnFileWriter*)> configure;
    int samples;                                    // pushed, each kSample bytes of one stream
    std::function<void(IQnFileWriter*, int)> step;  // after each push (index from 0)
    std::vector<BYTE> file;                         // the file afterwards
    LONGLONG written;
    LONGLONG current;
    LONGLONG offset;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

// Must stay above kModes, whose rows copy from it: globals in one source file are initialised in
// the order they are defined.
const std::vector<BYTE> kStream = Stream(3 * kSample);

std::vector<BYTE> Wrapped() {
    // A ring of 250 bytes after 300: the last 50 at its start, the rest as first written.
    std::vector<BYTE> ring = Slice(kStream, 250, 300);
    const auto rest = Slice(kStream, 50, 250);
    ring.insert(ring.end(), rest.begin(), rest.end());
    return ring;
}

// The sample pushed during the hold leaves no gap: bytes 200 to 299 follow directly after byte 99.
std::vector<BYTE> HeldMiddle() {
    std::vector<BYTE> file = Slice(kStream, 0, 100);
    const auto last = Slice(kStream, 200, 300);
    file.insert(file.end(), last.begin(), last.end());
    return file;
}

// The counters part ways only when the ring wraps: 300 bytes written in total, 250 in the file,
// and the next write at 300 - 250 = 50. With a plain limit the third sample is cut to its first 50
// bytes and all three counters stop at 250.
const ModeCase kModes[] = {
    {"Plain", [](IQnFileWriter*) {}, 3, nullptr, kStream, 300, 300, 300},
    {"PlainStopsAtTheLimit", [](IQnFileWriter* w) { w->SetLimit(250, 0); }, 3, nullptr,
     Slice(kStream, 0, 250), 250, 250, 250},
    {"RingWraps",
     [](IQnFileWriter* w) {
         // The limit has to come first, because turning the ring on with no limit set is refused.
         w->SetLimit(250, 0);
         w->SetTimeShiftOff(0);
     },
     3, nullptr, Wrapped(), 300, 250, 50},
    {"GrowingIgnoresTheRing",
     [](IQnFileWriter* w) {
         // The same limit and ring as the row above, yet the growing mode keeps all 300 bytes.
         w->SetLimit(250, 0);
         w->SetTimeShiftOff(0);
         w->SetMode(kQnWriterModeGrowing);
     },
     3, nullptr, kStream, 300, 300, 300},
    {"HoldDropsSamples", [](IQnFileWriter*) {}, 3, [](IQnFileWriter* w, int i) { w->Enable(i == 0 ? 0 : 1); },
     HeldMiddle(), 200, 200, 200},
    {"CloseEndsTheFile", [](IQnFileWriter*) {}, 3,
     [](IQnFileWriter* w, int i) {
         // Runs after the second sample; the third push still succeeds but adds nothing, and the
         // counters keep their 200.
         if (i == 1) {
             w->Close();
         }
     },
     Slice(kStream, 0, 200), 200, 200, 200},
    {"EmptyNameEndsTheFile", [](IQnFileWriter*) {}, 3,
     [](IQnFileWriter* w, int i) {
         // Unlike Close, an empty name also sets the counters back to 0, while the 100 bytes
         // already written stay in the file.
         if (i == 0) {
             w->SetFileName(L"");
         }
     },
     Slice(kStream, 0, 100), 0, 0, 0},
};

class WriterModes : public ::testing::TestWithParam<ModeCase> {};

// The file is read while the graph is still running and, in most rows, without a Close, so pushed
// bytes must have reached the file by the time Push returns.
TEST_P(WriterModes, WritesStepByStep) {
    const ModeCase& c = GetParam();
    WriterRig rig;
    IQnFileWriter* w = rig.writer();
    ASSERT_EQ(w->SetFileName(rig.File().c_str()), S_OK);
    c.configure(w);
    rig.Run();
    // Step i runs after push i (before push i + 1).
    for (int i = 0; i < c.samples; ++i) {
        // Steps run only between pushes, so with three samples a step sees indexes 0 and 1 and
        // none follows the last push.
        if (c.step && i > 0) {
            c.step(w, i - 1);
        }
        ASSERT_EQ(rig.Push(Slice(kStream, i * kSample, (i + 1) * kSample)), S_OK) << "sample " << i;
    }
    EXPECT_EQ(rig.FileBytes(), c.file);
    EXPECT_EQ(Get(w, &IQnFileWriter::GetWrittenLength), c.written);
    EXPECT_EQ(Get(w, &IQnFileWriter::GetCurrentLength), c.current);
    EXPECT_EQ(Get(w, &IQnFileWriter::GetWriteOffset), c.offset);
}

INSTANTIATE_TEST_SUITE_P(Modes, WriterModes, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(FileWriter, MemoryRingShowsTheNewestBytes) {
    WriterRig rig;
    IQnFileWriter* w = rig.writer();
    DWORD live = 9;
    ASSERT_EQ(w->GetLiveFlag(&live), S_OK);
    EXPECT_EQ(live, 0u);
    // The outputs start at values that could not be right, so the null base below shows that
    // PeekBuffer clears it when there is no ring.
    BYTE* base = reinterpret_cast<BYTE*>(1);
    DWORD size = 1;
    DWORD offset = 1;
    DWORD guard = 1;
    EXPECT_EQ(w->PeekBuffer(&base, &size, &offset, &guard), S_FALSE);
    EXPECT_EQ(base, nullptr);

    // SetParameter takes the address of its value, here the ring size in bytes; setting it is what
    // turns the live flag to 1.
    int ringSize = 256;
    ASSERT_EQ(w->SetParameter(kQnWriterParamMemoryRing, &ringSize), S_OK);
    ASSERT_EQ(w->GetLiveFlag(&live), S_OK);
    EXPECT_EQ(live, 1u);
    rig.Run();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(rig.Push(Slice(kStream, i * kSample, (i + 1) * kSample)), S_OK);
    }
    ASSERT_EQ(w->PeekBuffer(&base, &size, &offset, &guard), S_OK);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(size, 256u);
    // The offset is where the next byte will go: 300 bytes into a ring of 256 leaves it at 44,
    // which is also the oldest byte still held.
    EXPECT_EQ(offset, 300u % 256u);
    EXPECT_GT(guard, 0u);
    EXPECT_LT(guard, size);
    // The ring's 256 bytes are the stream's last 256, rotated to the write offset.
    for (DWORD i = 0; i < size; ++i) {
        // At i = 0 this reads position 44, still stream byte 44; at i = 212 it comes round to
        // position 0, which holds stream byte 256.
        EXPECT_EQ(base[(offset + i) % size], kStream[44 + i]) << "ring byte " << i;
    }
    // No file was named: nothing counts as written.
    EXPECT_EQ(Get(w, &IQnFileWriter::GetWrittenLength), 0);
    // The ring cannot be resized at this point, with the graph running and data in it, so a
    // pointer from PeekBuffer is not pulled away by a new size.
    int other = 512;
    EXPECT_EQ(w->SetParameter(kQnWriterParamMemoryRing, &other), VFW_E_WRONG_STATE);
}

TEST(FileWriter, RateAndRecordedAmount) {
    WriterRig rig;
    IQnFileWriter* w = rig.writer();
    ASSERT_EQ(w->SetFileName(rig.File().c_str()), S_OK);
    rig.Run();
    ASSERT_EQ(rig.Push(Stream(1000)), S_OK);
    // The amount is worked out from the bytes written and the rate, so until a rate is set it
    // reads 0 and the call still succeeds.
    EXPECT_EQ(Get(w, &IQnFileWriter::GetRecordedAmount), 0) << "no rate, no amount";
    int rate = 8000;
    ASSERT_EQ(w->SetParameter(kQnWriterParamBitRate, &rate), S_OK);
    EXPECT_EQ(Get(w, &IQnFileWriter::GetBitRate), 8000);
    EXPECT_EQ(Get(w, &IQnFileWriter::GetRecordedAmount), 1000);  // 8000 bits at 8000 bit/s: 1000 ms
    rate = -1;
    EXPECT_EQ(w->SetParameter(kQnWriterParamBitRate, &rate), E_INVALIDARG);
    EXPECT_EQ(w->SetParameter(7, &rate), E_INVALIDARG);
    EXPECT_EQ(w->SetParameter(kQnWriterParamBitRate, nullptr), E_POINTER);
    // The writer is the graph's only end point, so its end of stream is enough for the graph to
    // signal completion.
    ASSERT_EQ(rig.source()->PushEndOfStream(), S_OK);
    bool complete = false;
    for (const auto& e : rig.Events()) {
        complete = complete || e.code == EC_COMPLETE;
    }
    EXPECT_TRUE(complete);
}

TEST(FileWriter, RefusesRingsThatCannotHoldASample) {
    WriterRig rig;
    IQnFileWriter* w = rig.writer();
    // No limit has been set yet, so the ring would have a size of 0.
    EXPECT_EQ(w->SetTimeShiftOff(0), E_INVALIDARG) << "a ring of no bytes";
    ASSERT_EQ(w->SetLimit(150, 0), S_OK);
    ASSERT_EQ(w->SetTimeShiftOff(0), S_OK);
    // Once the ring is on, the limit is its size and can no longer be taken back to zero.
    EXPECT_EQ(w->SetLimit(0, 0), E_INVALIDARG);
    EXPECT_EQ(w->SetLimit(0, -1), E_INVALIDARG);
    int none = 0;
    EXPECT_EQ(w->SetParameter(kQnWriterParamMemoryRing, &none), E_INVALIDARG);
    ASSERT_EQ(w->SetFileName(rig.File().c_str()), S_OK);
    rig.Run();
    ASSERT_EQ(rig.Push(Stream(100)), S_OK);
    // 200 bytes cannot fit in a ring of 150, so the sample is refused whole and the written length
    // below stays at 100.
    EXPECT_EQ(rig.Push(Stream(200)), E_FAIL) << "a sample larger than the ring";
    // The failure lasts: even a sample that would fit is now refused, and the second refusal
    // raises no further abort event.
    EXPECT_FAILED(rig.Push(Stream(100)));
    int aborts = 0;
    for (const auto& e : rig.Events()) {
        aborts += e.code == EC_ERRORABORT ? 1 : 0;
    }
    EXPECT_EQ(aborts, 1);
    EXPECT_EQ(Get(w, &IQnFileWriter::GetWrittenLength), 100);
}

TEST(FileWriter, FaultHooks) {
    WriterRig rig;
    IQnFileWriter* w = rig.writer();
    outside::SetWriterFaults({E_ACCESSDENIED, -1});
    // The first hook makes opening the file fail with the given code; the same writer then accepts
    // the name once the hook is replaced.
    EXPECT_EQ(w->SetFileName(rig.File().c_str()), E_ACCESSDENIED);
    outside::SetWriterFaults({S_OK, 150});
    ASSERT_EQ(w->SetFileName(rig.File().c_str()), S_OK);
    rig.Run();
    ASSERT_EQ(rig.Push(Stream(100)), S_OK);
    // The second hook is a byte count: 100 bytes stay under 150, but another 100 would reach 200.
    // That sample fails as a whole, so the file keeps exactly 100 bytes.
    EXPECT_EQ(rig.Push(Stream(100)), E_FAIL);
    int aborts = 0;
    for (const auto& e : rig.Events()) {
        aborts += e.code == EC_ERRORABORT ? 1 : 0;
    }
    EXPECT_EQ(aborts, 1);
    EXPECT_EQ(rig.FileBytes().size(), 100u);
}

TEST(FileWriter, PathsGoThroughTheDriveMap) {
    WriterRig rig;
    // Drive Q is not mapped here, so the failure is a missing path, reported as a Win32 error
    // wrapped in an HRESULT.
    EXPECT_EQ(rig.writer()->SetFileName(L"Q:\\nowhere\\rec.mpg"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(rig.writer()->SetFileName(nullptr), E_POINTER);
}

TEST(FileWriter, SlotOrder) {
    using com::testing::VtableSlot;
    // Three IUnknown slots first; the clients call the others by position.
    EXPECT_EQ(VtableSlot(&IQnFileWriter::GetWrittenLength), 3);
    // Adding, removing or reordering a method shifts every slot after it. Slots 4, 11, 12, 15 to
    // 17 and 19 of this interface are not checked here, so changes there need extra care.
    EXPECT_EQ(VtableSlot(&IQnFileWriter::SetFileName), 5);
    EXPECT_EQ(VtableSlot(&IQnFileWriter::GetWriteOffset), 6);
    EXPECT_EQ(VtableSlot(&IQnFileWriter::SetLimit), 7);
    EXPECT_EQ(VtableSlot(&IQnFileWriter::GetCurrentLength), 8);
    EXPECT_EQ(VtableSlot(&IQnFileWriter::GetLiveFlag), 9);
    EXPECT_EQ(VtableSlot(&IQnFileWriter::SetTimeShiftOff), 10);
    EXPECT_EQ(VtableSlot(&IQnFileWriter::GetBitRate), 13);
    EXPECT_EQ(VtableSlot(&IQnFileWriter::PeekBuffer), 14);
    EXPECT_EQ(VtableSlot(&IQnFileWriter::SetMode), 18);
    EXPECT_EQ(VtableSlot(&IQnFileWriter::SetParameter), 20);
    // The remaining interfaces are checked at one or two slots each, which catches a shift in any
    // method declared before them.
    EXPECT_EQ(VtableSlot(&IQnVideoDataTransformer::GetFrameFormat), 5);
    EXPECT_EQ(VtableSlot(&IQnVideoDataTransformer::RegisterValueCallback), 12);
    EXPECT_EQ(VtableSlot(&IMcVideoDecoderSettings::GetSettings), 8);
    EXPECT_EQ(VtableSlot(&IQnSoftwareEncoderSettings::ApplyStreamBlock), 14);
    EXPECT_EQ(VtableSlot(&IQnStreamerSettings::SetBlockD), 8);
    EXPECT_EQ(VtableSlot(&IKelmStreamInfo::Open), 14);
}

TEST(FileWriter, AbsentWhenItsKeyIsRemoved) {
    outside_test::Environment env;
    // The environment must exist before its key is removed. Creation then fails with the
    // class-not-registered error, which shows that the writer is found through the registry and
    // not by a built-in fallback.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{8E08FDE4-3BB0-4A35-B8A5-ED1F909C3234}"),
              ERROR_SUCCESS);
    com::ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CoCreateInstance(CLSID_QnFileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               filter.ReceiveVoid()),
              REGDB_E_CLASSNOTREG);
}

}  // namespace
