// The file reader: how a load types its output and when it fails, its control interface, and the three read
// modes against the outside writer (plain file, the ring file the writer fills, the writer's memory ring),
// with the waits for the writer on the virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "filters/filereader/tests/reader_rig.h"
#include "platform/base/clock_threads.h"

namespace qnfilereader::testing {
namespace {

using dshow_test::TempFolder;
using dshow_test::WriteBytes;

LONGLONG NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(base::SystemClock().Now()).count();
}

std::vector<BYTE> WithHead(std::vector<BYTE> head, int size) {
    head.resize(static_cast<size_t>(size), 0x55);
    return head;
}

struct SniffCase {
    const char* name;
    std::vector<BYTE> head;
    GUID subtype;
};

class Sniffing : public ::testing::TestWithParam<SniffCase> {};

TEST_P(Sniffing, TypesTheOutputByTheFirstBytes) {
    outside_test::Environment env;
    TempFolder folder;
    WriteBytes(folder.Host("head.bin"), WithHead(GetParam().head, 1000));
    auto reader = NewReader();
    ASSERT_EQ(LoadInto(reader.get(), folder.Windows("head.bin")), S_OK);
    const CMediaType type = dshow_test::FirstType(dshow_test::PinOf(reader.get(), L"Output"));
    EXPECT_EQ(type.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(type.subtype, GetParam().subtype);
    EXPECT_TRUE(type.bFixedSizeSamples);
    EXPECT_EQ(type.lSampleSize, 1u);
    EXPECT_EQ(type.cbFormat, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, Sniffing,
    ::testing::Values(SniffCase{"Mpeg2Pack", {0x00, 0x00, 0x01, 0xBA, 0x44}, MEDIASUBTYPE_MPEG2_PROGRAM},
                      SniffCase{"Mpeg1Pack", {0x00, 0x00, 0x01, 0xBA, 0x21}, MEDIASUBTYPE_MPEG1System},
                      // Byte 4 of a bare video packet is its length's high byte, tested all the same.
                      SniffCase{
                          "VideoPacket", {0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC}, MEDIASUBTYPE_MPEG2_PROGRAM},
                      SniffCase{"EndCode", {0x00, 0x00, 0x01, 0xB9, 0x00}, MEDIASUBTYPE_MPEG2_PROGRAM},
                      SniffCase{"TransportStream", {0x47, 0x40, 0x00, 0x10}, GUID_NULL},
                      SniffCase{"BelowTheRange", {0x00, 0x00, 0x01, 0xB3, 0x20}, GUID_NULL}),
    [](const ::testing::TestParamInfo<SniffCase>& row) { return std::string(row.param.name); });

TEST(FileReaderLoad, AGivenTypeIsUsedUnchanged) {
    outside_test::Environment env;
    TempFolder folder;
    WriteBytes(folder.Host("any.bin"), Numbered(1000));
    auto reader = NewReader();
    com::ComPtr<IFileSourceFilter> source;
    ASSERT_EQ(reader->QueryInterface(IID_IFileSourceFilter, source.ReceiveVoid()), S_OK);
    const CMediaType given = dshow::testing::SimpleType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System);
    ASSERT_EQ(source->Load(folder.Windows("any.bin").c_str(), &given), S_OK);
    EXPECT_EQ(dshow_test::FirstType(dshow_test::PinOf(reader.get(), L"Output")).subtype,
              MEDIASUBTYPE_MPEG1System);
    LPOLESTR name = nullptr;
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(source->GetCurFile(&name, &type), S_OK);
    EXPECT_EQ(std::wstring(name), folder.Windows("any.bin"));
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_MPEG1System);
    CoTaskMemFree(name);
    FreeMediaType(type);
}

// Loads that fail, and the one that waits for a recording's first bytes, on the virtual clock.
struct LoadCase {
    const char* name;
    int bytesAtOnce;  // -1: no file
    int bytesLater;   // written 2 s into the load (0: none)
    HRESULT result;
    LONGLONG atLeastMs;
    LONGLONG atMostMs;
};

class Loads : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Loads, FailOrWaitForTheHead) {
    const LoadCase& c = GetParam();
    outside_test::Environment env;
    TempFolder folder;
    if (c.bytesAtOnce >= 0) {
        WriteBytes(folder.Host("rec.mpg"), Numbered(c.bytesAtOnce));
    }
    std::unique_ptr<base::ClockThread> recorder;
    if (c.bytesLater > 0) {
        recorder = std::make_unique<base::ClockThread>("recorder", [&] {
            base::ClockSleepFor(std::chrono::seconds(2), "recorder");
            WriteBytes(folder.Host("rec.mpg"), Numbered(c.bytesLater));
        });
    }
    auto reader = NewReader();
    const LONGLONG start = NowMs();
    EXPECT_EQ(LoadInto(reader.get(), folder.Windows("rec.mpg")), c.result);
    const LONGLONG took = NowMs() - start;
    EXPECT_GE(took, c.atLeastMs);
    EXPECT_LE(took, c.atMostMs);
}

INSTANTIATE_TEST_SUITE_P(Files, Loads,
                         ::testing::Values(LoadCase{"Whole", 1000, 0, S_OK, 0, 0},
                                           // One more try a second later.
                                           LoadCase{"Missing", -1, 0, E_FAIL, 1000, 1000},
                                           // Fifty more reads of the head, 100 ms apart.
                                           LoadCase{"StaysShort", 100, 0, E_FAIL, 5000, 5000},
                                           LoadCase{"HeadArrivesLater", 0, 1000, S_OK, 2000, 2100}),
                         [](const ::testing::TestParamInfo<LoadCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(FileReaderLoad, NoName) {
    outside_test::Environment env;
    auto reader = NewReader();
    com::ComPtr<IFileSourceFilter> source;
    ASSERT_EQ(reader->QueryInterface(IID_IFileSourceFilter, source.ReceiveVoid()), S_OK);
    EXPECT_EQ(source->Load(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(source->GetCurFile(nullptr, nullptr), E_POINTER);
    LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(source->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(name, nullptr) << "nothing loaded yet";
}

// The control interface's answers before any load, and what it stores.
TEST(FileReaderControl, AnswersAndStores) {
    outside_test::Environment env;
    auto reader = NewReader();
    auto control = ControlOf(reader.get());
    struct Call {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT result;
    };
    const Call calls[] = {
        {"GetPosition(null)", [&] { return control->GetPosition(nullptr); }, E_POINTER},
        {"GetLength(null)", [&] { return control->GetLength(nullptr); }, E_POINTER},
        {"GetLiveFlag(null)", [&] { return control->GetLiveFlag(nullptr); }, E_POINTER},
        {"GetFileName(null)", [&] { return control->GetFileName(nullptr); }, E_POINTER},
        {"SetValue64(0)", [&] { return control->SetValue64(0); }, E_FAIL},
        {"SetValue64(5)", [&] { return control->SetValue64(5); }, S_OK},
        {"Reserved", [&] { return control->Reserved(7); }, S_OK},
        {"SetPosition", [&] { return control->SetPosition(1234); }, S_OK},
    };
    for (const Call& c : calls) {
        EXPECT_EQ(c.call(), c.result) << c.name;
    }
    LONGLONG position = 0;
    ASSERT_EQ(control->GetPosition(&position), S_OK);
    EXPECT_EQ(position, 1234);
    BYTE live = 0;
    ASSERT_EQ(control->GetLiveFlag(&live), S_OK);
    EXPECT_EQ(live, 1) << "live by default";
    ASSERT_EQ(control->SetLiveFlag(0x100), S_OK);
    ASSERT_EQ(control->GetLiveFlag(&live), S_OK);
    EXPECT_EQ(live, 0) << "the low byte only";
    wchar_t name[4] = {L'x', L'x', 0, 0};
    ASSERT_EQ(control->GetFileName(name), S_OK);
    EXPECT_EQ(name[0], L'\0') << "no name before a load";

    IQnFileWriter* writer = reinterpret_cast<IQnFileWriter*>(0x10);
    EXPECT_EQ(control->GetLiveSource(&writer), E_POINTER);
    EXPECT_EQ(writer, reinterpret_cast<IQnFileWriter*>(0x10)) << "untouched";
    WriterRig rig;
    ASSERT_EQ(control->SetLiveSource(rig.writer()), S_OK);
    ASSERT_EQ(control->GetLiveSource(&writer), S_OK);
    EXPECT_EQ(writer, rig.writer());
    ASSERT_EQ(control->SetLiveSource(nullptr), S_OK);
    EXPECT_EQ(control->GetLiveSource(&writer), E_POINTER);
}

// A plain file: reads stop at the length the load found.
TEST(FileReaderModes, PlainFileStopsAtItsLength) {
    outside_test::Environment env;
    TempFolder folder;
    const std::vector<BYTE> bytes = Numbered(1000);
    WriteBytes(folder.Host("plain.mpg"), bytes);
    auto reader = NewReader();
    ASSERT_EQ(LoadInto(reader.get(), folder.Windows("plain.mpg")), S_OK);
    auto control = ControlOf(reader.get());
    auto async = AsyncOf(reader.get());
    LONGLONG length = 0;
    ASSERT_EQ(control->GetLength(&length), S_OK);
    EXPECT_EQ(length, 1000);
    LONGLONG total = 0;
    LONGLONG available = 0;
    ASSERT_EQ(async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(available, 1000);
    WriteBytes(folder.Host("plain.mpg"), Numbered(2000));
    ASSERT_EQ(async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 1000) << "fixed by the load";

    struct Read {
        LONGLONG position;
        LONG length;
        HRESULT result;
        LONGLONG positionAfter;
    };
    const Read reads[] = {
        {0, 100, S_OK, 100},
        {990, 20, S_FALSE, 1000},   // up to the end
        {1000, 10, S_FALSE, 1000},  // nothing at the end
        {1001, 1, S_FALSE, 1000},   // outside: the position stays
    };
    for (const Read& r : reads) {
        HRESULT hr = E_UNEXPECTED;
        const std::vector<BYTE> got = SyncBytes(async.get(), r.position, r.length, &hr);
        EXPECT_EQ(hr, r.result) << "at " << r.position;
        if (hr == S_OK) {
            EXPECT_EQ(got,
                      std::vector<BYTE>(bytes.begin() + r.position, bytes.begin() + r.position + r.length));
        }
        LONGLONG position = -1;
        control->GetPosition(&position);
        EXPECT_EQ(position, r.positionAfter) << "after the read at " << r.position;
    }
}

// Live flag 0 without a writer: the file is a ring of the loaded length, reported as unbounded.
TEST(FileReaderModes, RingFileWithoutAWriterWraps) {
    outside_test::Environment env;
    TempFolder folder;
    const std::vector<BYTE> bytes = Numbered(1000);
    WriteBytes(folder.Host("ring.mpg"), bytes);
    auto reader = NewReader();
    ASSERT_EQ(ControlOf(reader.get())->SetLiveFlag(0), S_OK);
    ASSERT_EQ(LoadInto(reader.get(), folder.Windows("ring.mpg")), S_OK);
    auto async = AsyncOf(reader.get());
    LONGLONG total = 0;
    LONGLONG available = 0;
    ASSERT_EQ(async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 921'270'484'992);
    std::vector<BYTE> expected(bytes.begin() + 950, bytes.end());
    expected.insert(expected.end(), bytes.begin(), bytes.begin() + 50);
    EXPECT_EQ(SyncBytes(async.get(), 950, 100), expected) << "past the ring size, on from its start";
    EXPECT_EQ(SyncBytes(async.get(), 2950, 100), expected) << "positions wrap at the ring size";
}

// Live flag 0 with the writer set: the reader follows the ring file the writer fills, on the writer's
// timeline, waiting for bytes not written yet, and ends where the writer ended once the recording stopped.
TEST(FileReaderModes, RingFileFollowsTheWriter) {
    WriterRig rig;
    IQnFileWriter* w = rig.writer();
    ASSERT_EQ(w->SetFileName(rig.File().c_str()), S_OK);
    ASSERT_EQ(w->SetLimit(4096, 0), S_OK);
    ASSERT_EQ(w->SetTimeShiftOff(0), S_OK);
    rig.Run();
    ASSERT_EQ(rig.Write(0, 1000), S_OK);
    const std::vector<BYTE>& stream = rig.Stream();
    const auto slice = [&](int from, int to) {
        return std::vector<BYTE>(stream.begin() + from, stream.begin() + to);
    };

    auto reader = NewReader();
    auto control = ControlOf(reader.get());
    DWORD live = 9;
    ASSERT_EQ(w->GetLiveFlag(&live), S_OK);
    ASSERT_EQ(control->SetLiveFlag(live), S_OK);
    ASSERT_EQ(control->SetLiveSource(w), S_OK);
    ASSERT_EQ(LoadInto(reader.get(), rig.File()), S_OK);
    auto async = AsyncOf(reader.get());
    LONGLONG length = 0;
    ASSERT_EQ(control->GetLength(&length), S_OK);
    EXPECT_EQ(length, 1000) << "the writer's length at the load";
    LONGLONG total = 0;
    LONGLONG available = 0;
    ASSERT_EQ(async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, QN_UNBOUNDED_LENGTH);
    EXPECT_EQ(available, 1000) << "what the writer has written";

    LONGLONG start = NowMs();
    EXPECT_EQ(SyncBytes(async.get(), 0, 500), slice(0, 500));
    EXPECT_EQ(NowMs(), start) << "written already: no wait";

    // Past the length at the load: the read waits until the writer has written it.
    base::ClockThread recorder("recorder", [&] {
        base::ClockSleepFor(std::chrono::milliseconds(200), "recorder");
        EXPECT_EQ(rig.Write(1000, 1500), S_OK);
    });
    start = NowMs();
    EXPECT_EQ(SyncBytes(async.get(), 900, 300), slice(900, 1200));
    EXPECT_GE(NowMs() - start, 200);
    EXPECT_LT(NowMs() - start, 300);
    recorder.Join();

    // The writer wraps its ring of 4096 bytes; the reader's positions run on.
    ASSERT_EQ(rig.Write(1500, 4000), S_OK);
    ASSERT_EQ(rig.Write(4000, 5000), S_OK);
    EXPECT_EQ(SyncBytes(async.get(), 4500, 400), slice(4500, 4900));
    EXPECT_EQ(SyncBytes(async.get(), 3900, 400), slice(3900, 4300)) << "across the ring's end";

    // Bytes the writer never writes: about 5 s of waiting, then what there is.
    start = NowMs();
    HRESULT hr = E_UNEXPECTED;
    SyncBytes(async.get(), 4950, 100, &hr);
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_GE(NowMs() - start, 5000);
    EXPECT_LE(NowMs() - start, 5100);

    // The recording stops and the library turns the live flag on: the data ends where the writer ended, at
    // once.
    ASSERT_EQ(control->SetLiveFlag(1), S_OK);
    ASSERT_EQ(async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 5000);
    EXPECT_EQ(available, 5000);
    start = NowMs();
    SyncBytes(async.get(), 4950, 100, &hr);
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(NowMs(), start);
    LONGLONG position = 0;
    control->GetPosition(&position);
    EXPECT_EQ(position, 5000);
}

// A writer that starts again from nothing has finished the recording, whether or not the live flag comes: a
// recording that never wrapped ends at the file's last byte, written after the reader last looked.
TEST(FileReaderModes, AStoppedRecordingEndsAtItsFile) {
    WriterRig rig;
    IQnFileWriter* w = rig.writer();
    ASSERT_EQ(w->SetFileName(rig.File().c_str()), S_OK);
    ASSERT_EQ(w->SetLimit(1 << 20, 0), S_OK);
    ASSERT_EQ(w->SetTimeShiftOff(0), S_OK);
    rig.Run();
    ASSERT_EQ(rig.Write(0, 1000), S_OK);
    auto reader = NewReader();
    auto control = ControlOf(reader.get());
    ASSERT_EQ(control->SetLiveFlag(0), S_OK);
    ASSERT_EQ(control->SetLiveSource(w), S_OK);
    ASSERT_EQ(LoadInto(reader.get(), rig.File()), S_OK);
    ASSERT_EQ(rig.Write(1000, 1700), S_OK);
    ASSERT_EQ(w->Close(), S_OK);
    ASSERT_EQ(w->SetFileName(L""), S_OK);
    auto async = AsyncOf(reader.get());
    LONGLONG total = 0;
    LONGLONG available = 0;
    ASSERT_EQ(async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 1700);
    EXPECT_EQ(SyncBytes(async.get(), 1600, 100),
              std::vector<BYTE>(rig.Stream().begin() + 1600, rig.Stream().begin() + 1700));
}

// Live flag 1 with a writer that keeps a memory ring: the reader reads the ring, opens no file and waits for
// the writer; close behind the writer it takes the newest bytes.
TEST(FileReaderModes, MemoryRing) {
    WriterRig rig;
    IQnFileWriter* w = rig.writer();
    int ringSize = 8192;
    ASSERT_EQ(w->SetParameter(kQnWriterParamMemoryRing, &ringSize), S_OK);
    ASSERT_EQ(w->SetFileName(rig.File().c_str()), S_OK);
    rig.Run();
    ASSERT_EQ(rig.Write(0, 1000), S_OK);
    const std::vector<BYTE>& stream = rig.Stream();
    const auto slice = [&](int from, int to) {
        return std::vector<BYTE>(stream.begin() + from, stream.begin() + to);
    };

    auto reader = NewReader();
    auto control = ControlOf(reader.get());
    DWORD live = 0;
    ASSERT_EQ(w->GetLiveFlag(&live), S_OK);
    ASSERT_EQ(live, 1u);
    ASSERT_EQ(control->SetLiveFlag(live), S_OK);
    ASSERT_EQ(control->SetLiveSource(w), S_OK);
    // The name is never opened.
    ASSERT_EQ(LoadInto(reader.get(), L"C:\\no such folder\\rec.mpg"), S_OK);
    auto async = AsyncOf(reader.get());
    LONGLONG total = 0;
    LONGLONG available = 0;
    ASSERT_EQ(async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 1000) << "the length at the load";
    EXPECT_EQ(SyncBytes(async.get(), 0, 500), slice(0, 500));

    // The writer 100 bytes ahead of a read of 2048: it waits until the bytes are there.
    base::ClockThread recorder("recorder", [&] {
        base::ClockSleepFor(std::chrono::milliseconds(300), "recorder");
        EXPECT_EQ(rig.Write(1000, 3000), S_OK);
    });
    const LONGLONG start = NowMs();
    EXPECT_EQ(SyncBytes(async.get(), 900, 2048), slice(900, 2948));
    EXPECT_GE(NowMs() - start, 300);
    EXPECT_LT(NowMs() - start, 400);
    recorder.Join();

    // Within twice the guard (an eighth of the ring) of the writer overtaking the read: the newest bytes.
    EXPECT_EQ(SyncBytes(async.get(), 1000, 256), slice(1000, 1256)) << "far enough behind: its own bytes";
    const int newest = 8192 - 1024 + 500;
    ASSERT_EQ(rig.Write(3000, newest), S_OK);
    EXPECT_EQ(SyncBytes(async.get(), 500, 256), slice(newest - 256, newest));
    HRESULT hr = S_OK;
    SyncBytes(async.get(), 0, 8193, &hr);
    EXPECT_EQ(hr, E_FAIL) << "more than the ring holds";
}

// A ring smaller than the head: the load waits its bound for 256 bytes that never come at the ring's start
// and takes what the ring holds.
TEST(FileReaderModes, AMemoryRingSmallerThanTheHead) {
    WriterRig rig;
    IQnFileWriter* w = rig.writer();
    int ringSize = 128;
    ASSERT_EQ(w->SetParameter(kQnWriterParamMemoryRing, &ringSize), S_OK);
    rig.Run();
    ASSERT_EQ(rig.Write(0, 100), S_OK);
    auto reader = NewReader();
    auto control = ControlOf(reader.get());
    ASSERT_EQ(control->SetLiveSource(w), S_OK);
    const LONGLONG start = NowMs();
    ASSERT_EQ(LoadInto(reader.get(), L"C:\\rec.mpg"), S_OK);
    EXPECT_GE(NowMs() - start, 5100);
    EXPECT_EQ(SyncBytes(AsyncOf(reader.get()).get(), 0, 100), Numbered(100));
}

}  // namespace
}  // namespace qnfilereader::testing
