// The settings controller: stored choices read back, the record file and limit reaching the filter that
// writes, the recorded figures from the writer, playback position and seeking, and the seek targets as
// hand-worked tables.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapter/graph_manager.h"
#include "adapter/seek_targets.h"
#include "adapter/settings_ctl.h"
#include "adapter/tests/fake_seeking.h"
#include "adapter/tests/fake_transformer.h"
#include "platform/dshow/dmo.h"
#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/module.h"

namespace nuvra {
namespace {

// A writer with set figures that logs the calls that change it.
class FakeWriter final : public IQnFileWriter {
  public:
    // The output pointer is cleared before the refusal, as COM requires, so a caller that ignores
    // the result holds null and not a stray address.
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants and Release frees nothing. The writer is a plain member of the
    // fixture, so its lifetime follows the test and not the references taken on it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // The comma operator stores the figure first and then yields S_OK as the returned value. The
    // other scripted figures below use the same form.
    HRESULT GetWrittenLength(LONGLONG* bytes) override { return *bytes = written, S_OK; }
    HRESULT GetRecordedAmount(LONGLONG* ms) override { return *ms = amount, S_OK; }
    // The call is logged before the scripted result is returned, so a refused name still shows in
    // the log. Each wide character is cut to one byte, which keeps the text intact only for ASCII
    // paths.
    HRESULT SetFileName(LPCWSTR path) override {
        calls.push_back("SetFileName " + std::string(path, path + std::wcslen(path)));
        return fail;
    }
    HRESULT GetWriteOffset(LONGLONG*) override { return E_NOTIMPL; }
    // The low word comes first in the parameters, but the log puts the high word first: a limit of
    // 3 * 2^32 + 5 is logged as "SetLimit 3:5".
    HRESULT SetLimit(DWORD low, LONG high) override {
        calls.push_back("SetLimit " + std::to_string(high) + ":" + std::to_string(low));
        return fail;
    }
    HRESULT GetCurrentLength(LONGLONG* bytes) override { return *bytes = length, S_OK; }
    HRESULT GetLiveFlag(DWORD*) override { return E_NOTIMPL; }
    HRESULT SetTimeShiftOff(int) override { return E_NOTIMPL; }
    HRESULT Close() override { return E_NOTIMPL; }
    HRESULT Enable(int) override { return E_NOTIMPL; }
    HRESULT GetBitRate(LONGLONG* bitsPerSecond) override { return *bitsPerSecond = rate, S_OK; }
    HRESULT PeekBuffer(BYTE**, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Reserved13() override { return E_NOTIMPL; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT SetMode(int) override { return E_NOTIMPL; }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT SetParameter(int, int*) override { return E_NOTIMPL; }

    // The figures are separate so that a test can tell which one an answer came from: the limit
    // check compares written, the recorded size comes from amount, and the recorded time is worked
    // out from length and rate.
    LONGLONG written = 0;
    LONGLONG amount = 0;
    LONGLONG length = 0;
    LONGLONG rate = 0;
    // Result of both SetFileName and SetLimit. It stays in force until a test sets it back, so a
    // refusal carries over into later steps.
    HRESULT fail = S_OK;
    std::vector<std::string> calls;
};

using dshow_test::TempFolder;

// DirectShow counts media time in units of 100 ns, so one millisecond is 10000 of them. The
// controller's own figures are in milliseconds.
constexpr LONGLONG kMs = 10000;

// ---- Seek targets.

TEST(SeekTargets, PlainSeekByType) {
    // With position 20000 and duration 60000, type 0 goes to the start and 1 to the end, 2 steps
    // back (20000 - 5000 = 15000), 3 steps forward (20000 + 5000 = 25000), and 4 takes
    // ten-thousandths of the duration (2500 * 60000 / 10000 = 15000). Steps past either end stop
    // at 0 or 60000.
    struct Case {
        int type;
        std::int64_t amount;
        HRESULT hr;
        std::int64_t target;
    } cases[] = {
        {0, 999, S_OK, 0},        {1, 0, S_OK, 60000},       {2, 5000, S_OK, 15000}, {2, 30000, S_OK, 0},
        {3, 5000, S_OK, 25000},   {3, 50000, S_OK, 60000},   {4, 2500, S_OK, 15000}, {4, 10000, S_OK, 60000},
        {5, 0, E_INVALIDARG, -1}, {-1, 0, E_INVALIDARG, -1},
    };
    for (const Case& c : cases) {
        // The target starts at -1, a value no accepted case yields, so the rows that expect -1
        // prove that a refused type leaves the output untouched.
        std::int64_t target = -1;
        EXPECT_EQ(PlainSeekTarget(c.type, c.amount, 20000, 60000, &target), c.hr)
            << c.type << " " << c.amount;
        EXPECT_EQ(target, c.target) << c.type << " " << c.amount;
    }
    // A file shorter than 10 s: ten-thousandths are no milliseconds to clamp to its length.
    const Case shortFile[] = {{4, 2500, S_OK, 250}, {4, 10000, S_OK, 1000}, {3, 5000, S_OK, 1000}};
    // With position 200 and duration 1000, 2500 ten-thousandths give 250 and 10000 give 1000.
    // Clamping the amount to the duration first would turn 2500 into 1000 and land on 100.
    for (const Case& c : shortFile) {
        std::int64_t target = -1;
        EXPECT_EQ(PlainSeekTarget(c.type, c.amount, 200, 1000, &target), c.hr) << c.type << " " << c.amount;
        EXPECT_EQ(target, c.target) << c.type << " " << c.amount;
    }
}

// Figures (W written, T ring, P position, start margin X, end margin Y with its 500 ms) worked by hand.
TEST(SeekTargets, TimeShiftSeekOverTheRing) {
    constexpr std::int64_t kPast32 = (std::int64_t{1} << 32) + 1234567;  // q 1193, h 1401863 on a 1 h ring
    // Wrapped rows with W = 25000 and T = 10000 hold the span from 15000 to 25000. The margins
    // narrow it to 15000 + 1000 = 16000 and 25000 - 500 = 24500, and relative steps are clamped to
    // those bounds. In the first cycle the span starts at 0, so the bounds for W = 4000 are 1000
    // and 3500.
    struct Case {
        const char* what;
        TimeShiftFigures f;
        int type;
        // For type 4 the amount is ten-thousandths of the span held, before the margins: once
        // wrapped, 2500 gives 15000 + 10000 / 4 = 17500; in the first cycle, 5000 gives half of
        // 4000, which is 2000. A result outside the margins is then clamped, so 0 gives 1000.
        std::int64_t amount;
        // S_FALSE means there is no room between the margins, and the target stays unwritten. With
        // 1500 written, the start bound is 1000 and the end bound 1500 - 500 = 1000; a ring of
        // 1500 is likewise used up by margins of 1000 and 500.
        HRESULT hr;
        std::int64_t target;
    } cases[] = {
        {"first cycle: start", {4000, 10000, 2000, 1000, 500}, 0, 0, S_OK, 1000},
        {"first cycle: end", {4000, 10000, 2000, 1000, 500}, 1, 0, S_OK, 3500},
        {"first cycle: back", {4000, 10000, 2000, 1000, 500}, 2, 500, S_OK, 1500},
        {"first cycle: back past the start", {4000, 10000, 2000, 1000, 500}, 2, 5000, S_OK, 1000},
        {"first cycle: forward", {4000, 10000, 2000, 1000, 500}, 3, 1000, S_OK, 3000},
        {"first cycle: forward past the end", {4000, 10000, 2000, 1000, 500}, 3, 5000, S_OK, 3500},
        {"first cycle: fraction", {4000, 10000, 2000, 1000, 500}, 4, 5000, S_OK, 2000},
        {"first cycle: fraction 0 clamps", {4000, 10000, 2000, 1000, 500}, 4, 0, S_OK, 1000},
        {"first cycle too short", {1500, 10000, 0, 1000, 500}, 1, 0, S_FALSE, -1},
        {"ring not above the margins", {50000, 1500, 0, 1000, 500}, 1, 0, S_FALSE, -1},
        {"unknown type", {25000, 10000, 18000, 1000, 500}, 5, 0, E_INVALIDARG, -1},
        {"wrapped: start", {25000, 10000, 18000, 1000, 500}, 0, 0, S_OK, 16000},
        {"wrapped: end", {25000, 10000, 18000, 1000, 500}, 1, 0, S_OK, 24500},
        {"wrapped: back in the older cycle", {25000, 10000, 18000, 1000, 500}, 2, 1000, S_OK, 17000},
        {"wrapped: back past the start", {25000, 10000, 18000, 1000, 500}, 2, 3000, S_OK, 16000},
        {"wrapped: forward into the next cycle", {25000, 10000, 18000, 1000, 500}, 3, 3000, S_OK, 21000},
        {"wrapped: forward past the end", {25000, 10000, 18000, 1000, 500}, 3, 9000, S_OK, 24500},
        {"wrapped: back into the previous cycle", {25000, 10000, 22000, 1000, 500}, 2, 3000, S_OK, 19000},
        {"wrapped: fraction in the older cycle", {25000, 10000, 0, 1000, 500}, 4, 2500, S_OK, 17500},
        {"wrapped: fraction at the cycle's end", {25000, 10000, 0, 1000, 500}, 4, 5000, S_OK, 20000},
        {"wrapped: fraction in the newer cycle", {25000, 10000, 0, 1000, 500}, 4, 7500, S_OK, 22500},
        {"start margin wraps forward", {29500, 10000, 25000, 1000, 500}, 0, 0, S_OK, 20500},
        {"end margin wraps back", {20200, 10000, 15000, 1000, 500}, 1, 0, S_OK, 19700},
        {"end margin wraps back: start", {20200, 10000, 15000, 1000, 500}, 0, 0, S_OK, 11200},
        {"past 2^32: end 500 behind the head", {kPast32, 3600000, 0, 0, 500}, 1, 0, S_OK, kPast32 - 500},
        {"past 2^32: back from the head",
         {kPast32, 3600000, kPast32 - 1000, 0, 500},
         2,
         60000,
         S_OK,
         kPast32 - 61000},
        {"past 2^32: start", {kPast32, 3600000, 0, 0, 500}, 0, 0, S_OK, kPast32 - 3600000},
        {"first cycle: end with margin 0", {9000, 10000, 0, 0, 500}, 1, 0, S_OK, 8500},
    };
    // Targets are totals since recording began, not offsets into the ring. That is why a step from
    // 22000 back to 19000 crosses the ring boundary at 20000 without a jump in the figure.
    for (const Case& c : cases) {
        std::int64_t target = -1;
        EXPECT_EQ(TimeShiftSeekTarget(c.f, c.type, c.amount, &target), c.hr) << c.what;
        EXPECT_EQ(target, c.target) << c.what;
    }
}

// ---- The controller.

class SettingsTest : public ::testing::Test {
  protected:
    AdapterPartA& a() { return *config.GetPartA(); }
    // Part B is the state the controller works on. Tests plant filters, flags and figures here
    // directly, which skips the checks and forwarding that the controller's setters would do.
    AdapterPartB& b() { return *config.GetPartB(); }
    // Converts one character at a time, so it is right only for ASCII text, which the paths used
    // here are expected to be.
    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
    // Clearing the whole array first supplies the terminating zero and removes the tail of a
    // longer earlier name. The text must be shorter than 260 characters, since the copy has no
    // bound of its own.
    static void Name(char (&file)[260], const std::string& text) {
        std::memset(file, 0, sizeof file);
        std::memcpy(file, text.data(), text.size());
    }
    // The returned pointer owns the filter. Tests hand its plain address to part B, so they keep
    // the owner in a local for as long as the controller may use the filter. A failed creation is
    // recorded with EXPECT because ASSERT cannot be used in a function that returns a value.
    com::ComPtr<IBaseFilter> Sink(const CLSID& clsid) {
        com::ComPtr<IBaseFilter> filter;
        EXPECT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.ReceiveVoid()),
            S_OK);
        return filter;
    }
    // An empty result stands for both a filter without the sink interface and one that reports no
    // name. GetCurFile allocates the name for its caller, so it is copied before CoTaskMemFree
    // releases it.
    static std::wstring CurrentFile(IBaseFilter* filter) {
        com::ComPtr<IFileSinkFilter> sink;
        filter->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid());
        LPOLESTR name = nullptr;
        if (!sink || FAILED(sink->GetCurFile(&name, nullptr))) {
            return L"";
        }
        std::wstring text = name;
        CoTaskMemFree(name);
        return text;
    }

    // Members are built in the order written: the environment comes before anything that might
    // create filters, and config must precede ctl, whose initializer takes both part pointers from
    // it. Destruction runs the other way.
    dshow::testing::Environment env;
    CAdapterConfig config;
    CSettingsCtl ctl{config.GetPartA(), config.GetPartB()};
    FakeWriter writer;
    testing::FakeSeeking playback;
};

TEST_F(SettingsTest, EveryStoreReadsBack) {
    int x = 0, y = 0;
    ASSERT_EQ(ctl.SetStreams(1, 0), S_OK);
    ASSERT_EQ(ctl.GetStreams(&x, &y), S_OK);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(1, 0));
    ASSERT_EQ(ctl.SetTeeKind(0, 1), S_OK);
    ASSERT_EQ(ctl.GetTeeKind(&x, &y), S_OK);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(0, 1));
    // Pairs of member pointers let one loop check every setter that takes a single integer against
    // its getter.
    struct Single {
        HRESULT (CSettingsCtl::*set)(int);
        HRESULT (CSettingsCtl::*get)(int*);
        int value;
    } singles[] = {
        {&CSettingsCtl::SetVideoTransform, &CSettingsCtl::GetVideoTransform, 1},
        {&CSettingsCtl::SetVideoRenderer, &CSettingsCtl::GetVideoRenderer, 3},
        {&CSettingsCtl::SetAudioRenderer, &CSettingsCtl::GetAudioRenderer, 2},
        {&CSettingsCtl::SetVideoSize, &CSettingsCtl::GetVideoSize, 21},
        {&CSettingsCtl::SetVideoSize, &CSettingsCtl::GetVideoSize, 99},  // an unknown id is kept too
    };
    for (const Single& s : singles) {
        // Resetting to -1 keeps a getter that writes nothing from passing on the value left by the
        // previous row.
        x = -1;
        ASSERT_EQ((ctl.*s.set)(s.value), S_OK);
        ASSERT_EQ((ctl.*s.get)(&x), S_OK);
        EXPECT_EQ(x, s.value);
    }
    // The handle is an arbitrary number that is only stored and compared, so no window has to
    // exist.
    HWND window = reinterpret_cast<HWND>(0x1234);
    HWND read = nullptr;
    ASSERT_EQ(ctl.SetOwnerWindow(window), S_OK);
    ASSERT_EQ(ctl.GetOwnerWindow(&read), S_OK);
    EXPECT_EQ(read, window);

    const std::int32_t shift[4] = {1, 1, 3000, 2000};
    std::int32_t shiftRead[4] = {};
    ASSERT_EQ(ctl.SetTimeShift(shift), S_OK);
    ASSERT_EQ(ctl.GetTimeShift(shiftRead), S_OK);
    EXPECT_EQ(std::memcmp(shift, shiftRead, sizeof shift), 0);

    NuvraOutputOption option{1, "C:\\out\\growing.mpg"};
    NuvraOutputOption optionRead{};
    ASSERT_EQ(ctl.SetOutputOption(&option), S_OK);
    ASSERT_EQ(ctl.GetOutputOption(&optionRead), S_OK);
    // The comparison covers the whole record, so the option must come back byte for byte. The wide
    // copy of the name checked next is made by the setter and kept in part B only.
    EXPECT_EQ(std::memcmp(&option, &optionRead, sizeof option), 0);
    EXPECT_STREQ(b().outputOption.wideFile, L"C:\\out\\growing.mpg");

    char source[260] = "C:\\video\\show.mpg";
    char sourceRead[260] = {};
    ASSERT_EQ(ctl.SetSourceFile(source), S_OK);
    ASSERT_EQ(ctl.GetSourceFile(sourceRead), S_OK);
    EXPECT_STREQ(sourceRead, source);
    EXPECT_STREQ(b().wideSourceFile, L"C:\\video\\show.mpg");

    std::uint8_t params[kTranscodeParamsSize];
    for (std::size_t i = 0; i < sizeof params; ++i) {
        // The multiples of 7 wrap at 256 without repeating within 256 bytes, so a shifted or
        // partly copied block would not compare equal.
        params[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::uint8_t paramsRead[kTranscodeParamsSize] = {};
    // Index 1 is accepted with S_OK yet changes nothing, which is why the block is read back
    // through index 0 and must still differ.
    ASSERT_EQ(ctl.SetTranscodeParams(1, params), S_OK);
    ASSERT_EQ(ctl.GetTranscodeParams(0, paramsRead), S_OK);
    EXPECT_NE(std::memcmp(params, paramsRead, sizeof params), 0) << "index 1 stores nothing";
    ASSERT_EQ(ctl.SetTranscodeParams(0, params), S_OK);
    ASSERT_EQ(ctl.GetTranscodeParams(0, paramsRead), S_OK);
    EXPECT_EQ(std::memcmp(params, paramsRead, sizeof params), 0);
    // GetTranscoder hands out the presence word itself as the pointer value: 1 becomes the address
    // 1 for index 0. Index 1 succeeds with null, and the starting value 0x77 shows that the output
    // really was written.
    b().transcoderPresent = 1;
    void* transcoder = reinterpret_cast<void*>(0x77);
    EXPECT_EQ(ctl.GetTranscoder(0, &transcoder), S_OK);
    EXPECT_EQ(transcoder, reinterpret_cast<void*>(1));
    EXPECT_EQ(ctl.GetTranscoder(1, &transcoder), S_OK);
    EXPECT_EQ(transcoder, nullptr);

    // Values for filters that are not there are kept all the same.
    EXPECT_EQ(ctl.SetPlayOption(2), E_FAIL);
    ASSERT_EQ(ctl.GetPlayOption(&x), S_OK);
    EXPECT_EQ(x, 2);
    // E_FAIL here reports that no filter took the value, not that it was lost. Callers that only
    // want to set the choice before a graph exists can read it back afterwards.
    EXPECT_EQ(ctl.SetProcessorMode(5), E_FAIL);
    ASSERT_EQ(ctl.GetProcessorMode(&x), S_OK);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(ctl.HasProcessor(), 0);
    std::uint8_t block[144] = {};
    EXPECT_EQ(ctl.SetProcessorBlock(block), E_FAIL);
    EXPECT_EQ(ctl.RegisterValueCallback(nullptr), E_FAIL);
    NuvraStreamFormatInfo formats{};
    EXPECT_EQ(ctl.GetStreamFormat(&formats), E_FAIL) << "no branch recorded its formats";

    std::int64_t limit = 0;
    // The value is above 2^32, so a limit cut to 32 bits on its way in or out would be noticed.
    // With no branch built it is simply stored.
    ASSERT_EQ(ctl.SetRecordLimit(123456789012), S_OK);
    ASSERT_EQ(ctl.GetRecordLimit(&limit), S_OK);
    EXPECT_EQ(limit, 123456789012);
}

// The record file goes to the filter that writes it for the built branch; a sink that refuses it keeps the
// old name.
TEST_F(SettingsTest, RecordFileReachesTheFilterOfTheBuiltBranch) {
    // The two file writers are separate objects of one class. If the controller confused the ASF
    // and AVI fields, the name would turn up on the wrong one.
    auto dump = Sink(CLSID_Dump);
    auto asf = Sink(CLSID_FileWriter);
    auto avi = Sink(CLSID_FileWriter);
    // All four targets are present throughout, so only the built flag can decide which of them
    // gets the name.
    b().fileWriterControl = &writer;
    b().dumpFilter = dump.get();
    b().asfWriter = asf.get();
    b().aviFileWriter = avi.get();
    // A null sink has two meanings: with a built flag the name must reach the writer, and without
    // one it must reach nobody and only be stored.
    struct Case {
        const char* branch;
        SharedInt* built;
        IBaseFilter* sink;  // null: the writer
    } cases[] = {
        {"record", &b().builtHwEncoder[2], nullptr},  {"software MPEG", &b().builtSwEncoder[2], nullptr},
        {"dump", &b().builtHwEncoder[4], dump.get()}, {"ASF", &b().builtSwEncoder[0], asf.get()},
        {"AVI", &b().builtSwEncoder[1], avi.get()},   {"none", nullptr, nullptr},
    };
    TempFolder folder;  // a sink opens its file when it starts
    char file[260];
    char read[260];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.branch);
        if (c.built) {
            *c.built = 1;
        }
        writer.calls.clear();
        // The name contains the branch, so a name left over from the previous row cannot satisfy
        // the checks.
        const std::string name = Narrow(folder.Windows(std::string(c.branch) + ".mpg"));
        Name(file, name);
        ASSERT_EQ(ctl.SetRecordFile(file), S_OK);
        ASSERT_EQ(ctl.GetRecordFile(read), S_OK);
        EXPECT_STREQ(read, name.c_str());
        if (c.sink) {
            EXPECT_EQ(Narrow(CurrentFile(c.sink)), name);
            EXPECT_TRUE(writer.calls.empty());
        } else if (c.built) {
            EXPECT_EQ(writer.calls, std::vector<std::string>{"SetFileName " + name});
        } else {
            EXPECT_TRUE(writer.calls.empty()) << "stored only";
        }

        // Refused: the old name stays.
        if (c.built) {
            // Set for every built row but felt only by those that go to the writer. The sink rows
            // are refused for their own reason, being paused, hence the two different error codes
            // below.
            writer.fail = E_ACCESSDENIED;
            ASSERT_EQ(c.sink ? c.sink->Pause() : S_OK, S_OK);  // a running sink refuses a new name
            Name(file, "C:\\rec\\refused.mpg");
            EXPECT_EQ(ctl.SetRecordFile(file), c.sink ? VFW_E_NOT_STOPPED : E_ACCESSDENIED);
            ASSERT_EQ(ctl.GetRecordFile(read), S_OK);
            EXPECT_STREQ(read, name.c_str());
            // The refusal has to be lifted and the sink stopped before the next row, which expects
            // its first name to be accepted.
            writer.fail = S_OK;
            if (c.sink) {
                c.sink->Stop();
            }
            *c.built = 0;
        }
    }
}

TEST_F(SettingsTest, RecordLimitReachesTheWriterUnlessTheOutputOptionIsOn) {
    b().fileWriterControl = &writer;
    b().builtHwEncoder[2] = 1;
    // The 64-bit limit is split into two words for the writer: 3 * 2^32 + 5 gives high word 3 and
    // low word 5.
    ASSERT_EQ(ctl.SetRecordLimit((std::int64_t{3} << 32) + 5), S_OK);
    EXPECT_EQ(writer.calls, std::vector<std::string>{"SetLimit 3:5"});
    // The writer is asked before the value is stored, so its refusal leaves the earlier limit
    // readable.
    writer.fail = E_FAIL;
    EXPECT_EQ(ctl.SetRecordLimit(99), E_FAIL);
    std::int64_t limit = 0;
    ctl.GetRecordLimit(&limit);
    EXPECT_EQ(limit, (std::int64_t{3} << 32) + 5) << "a refused limit is not stored";

    // The first member being 1 switches the output option on. The writer is still set to fail at
    // this point, so the S_OK below can only come from bypassing it.
    NuvraOutputOption option{1, "C:\\out.mpg"};
    ASSERT_EQ(ctl.SetOutputOption(&option), S_OK);
    writer.calls.clear();
    EXPECT_EQ(ctl.SetRecordLimit(4096), S_OK) << "the writer is not asked";
    EXPECT_TRUE(writer.calls.empty());
    ctl.GetRecordLimit(&limit);
    EXPECT_EQ(limit, 4096);
}

TEST_F(SettingsTest, RecordedAmountAndTimeFromTheWriter) {
    std::int64_t value = -1;
    // Without a writer or a live graph both figures answer S_OK with 0, and the -1 set above shows
    // that the output is written.
    EXPECT_EQ(ctl.GetRecordTime(&value), S_OK);
    EXPECT_EQ(value, 0) << "no writer";
    EXPECT_EQ(ctl.GetRecordSize(&value), S_OK);
    EXPECT_EQ(value, 0);

    b().fileWriterControl = &writer;
    // Time in milliseconds is length * 8000 / rate, truncated: 1000 * 8000 / 3000 = 2666. A rate
    // of 0 cannot be divided by, so a non-empty recording answers 1. The size is the writer's
    // amount, with negative amounts read as 0.
    struct Case {
        LONGLONG amount;
        LONGLONG length;
        LONGLONG rate;
        std::int64_t size;
        std::int64_t time;
    } cases[] = {
        {1500, 750000, 6000000, 1500, 1000},  // 750 000 bytes at 6 Mbit/s: 1 s
        {7, 1000, 3000, 7, 2666},             // truncated
        {-5, 1000, 0, 0, 1},                  // no rate: the recording exists, no time to tell
        {0, 0, 4000000, 0, 0},                // nothing yet
        {1, (LONGLONG{1} << 40), 8000, 1, LONGLONG{1} << 40},  // past 32 bits
    };
    for (const Case& c : cases) {
        writer.amount = c.amount;
        writer.length = c.length;
        writer.rate = c.rate;
        EXPECT_EQ(ctl.GetRecordSize(&value), S_OK);
        EXPECT_EQ(value, c.size) << c.length << " at " << c.rate;
        EXPECT_EQ(ctl.GetRecordTime(&value), S_OK);
        EXPECT_EQ(value, c.time) << c.length << " at " << c.rate;
    }

    // Without a writer the live graph's position tells the amount.
    b().fileWriterControl = nullptr;
    testing::FakeSeeking live;
    // 42 s in 100 ns units, which the controller turns back into 42000 ms. Index 1 is the live
    // graph's entry; playback uses index 2.
    live.position = 42 * 1000 * kMs;
    b().graphSeeking[1] = &live;
    EXPECT_EQ(ctl.GetRecordSize(&value), S_OK);
    EXPECT_EQ(value, 42000);
}

TEST_F(SettingsTest, LimitReachedByWriterOrFileSize) {
    b().fileWriterControl = &writer;
    b().builtHwEncoder[2] = 1;
    // Set in part B directly, so that no SetLimit call is involved and the check depends only on
    // this limit and the writer's written figure.
    b().recordLimit = 1000;
    writer.written = 5000;
    int reached = -1;
    // Never run: the words are 0, not Stopped.
    EXPECT_EQ(ctl.IsLimitReached(&reached), S_OK);
    EXPECT_EQ(reached, 1);
    // Both words must say stopped before the limit stops counting. Word 1 stays stopped from here
    // on, so the later steps switch the check on and off through word 0 alone.
    b().runState[0] = NUVRA_STATE_STOPPED;
    b().runState[1] = NUVRA_STATE_STOPPED;
    EXPECT_EQ(ctl.IsLimitReached(&reached), S_OK);
    EXPECT_EQ(reached, 0) << "both graphs stopped";
    b().runState[0] = NUVRA_STATE_RUNNING;
    // 999 against a limit of 1000 is not reached and 1000 is: the comparison is "at least", not
    // "more than".
    writer.written = 999;
    EXPECT_EQ(ctl.IsLimitReached(&reached), S_OK);
    EXPECT_EQ(reached, 0);
    writer.written = 1000;
    EXPECT_EQ(ctl.IsLimitReached(&reached), S_OK);
    EXPECT_EQ(reached, 1);
    b().recordLimit = 0;
    writer.written = 0;
    EXPECT_EQ(ctl.IsLimitReached(&reached), S_OK);
    EXPECT_EQ(reached, 1) << "a limit of 0 is reached at once";
    // Limit and written are still both 0, which was reached a moment ago, so only the time shift
    // words can turn the answer to 0. They are cleared again before the dump branch is tried.
    b().timeShift[0] = b().timeShift[1] = 1;
    EXPECT_EQ(ctl.IsLimitReached(&reached), S_OK);
    EXPECT_EQ(reached, 0) << "time shift never reaches it";
    b().timeShift[0] = b().timeShift[1] = 0;

    // The dump branch: the file's size through the file layer.
    b().builtHwEncoder[2] = 0;
    b().builtHwEncoder[4] = 1;
    auto dump = Sink(CLSID_Dump);
    b().dumpFilter = dump.get();
    TempFolder folder;
    // The name is known before the file exists. That state is an error, unlike an empty name,
    // which answers S_OK and not reached.
    const std::string path = Narrow(folder.Windows("dump.bin"));
    Name(b().recordFile, path);
    EXPECT_EQ(ctl.IsLimitReached(&reached), E_FAIL) << "no file yet";
    // The stream is a temporary, closed at the end of the statement, so all 3000 bytes are in the
    // file before its size is asked for.
    std::ofstream(folder.Host("dump.bin"), std::ios::binary) << std::string(3000, 'x');
    struct Case {
        std::int64_t limit;
        int reached;
    } cases[] = {{2999, 1}, {3000, 1}, {3001, 0}, {0, 1}};
    for (const Case& c : cases) {
        b().recordLimit = c.limit;
        EXPECT_EQ(ctl.IsLimitReached(&reached), S_OK);
        EXPECT_EQ(reached, c.reached) << c.limit;
    }
    b().runState[0] = NUVRA_STATE_STOPPED;
    b().recordLimit = 10;
    EXPECT_EQ(ctl.IsLimitReached(&reached), S_OK);
    EXPECT_EQ(reached, 0) << "both stopped: not reached though the file is larger";
    b().runState[0] = NUVRA_STATE_RUNNING;
    b().recordFile[0] = '\0';
    EXPECT_EQ(ctl.IsLimitReached(&reached), S_OK);
    EXPECT_EQ(reached, 0) << "no file name";
}

// A dump file of 2^32 - 1 bytes: its low size word equals the file layer's "invalid size" answer, yet the
// size is known and counts.
TEST_F(SettingsTest, LimitReachedOnAFileWhoseLowSizeWordLooksInvalid) {
    b().builtHwEncoder[4] = 1;
    // One running graph is enough; the other word keeps its initial 0, which does not count as
    // stopped.
    b().runState[0] = NUVRA_STATE_RUNNING;
    TempFolder folder;
    Name(b().recordFile, Narrow(folder.Windows("dump.bin")));
    // The temporary stream creates the file and closes it before the resize, which then extends it
    // to its full size without writing the data out.
    std::ofstream(folder.Host("dump.bin"), std::ios::binary).put('x');
    std::filesystem::resize_file(folder.Host("dump.bin"), 0xFFFFFFFFu);
    // The two limits sit on either side of the size: 2^32 - 1 is met exactly, and 2^32 is one byte
    // more than the file holds. Treating the low word as an error would fail the first row.
    struct Case {
        std::int64_t limit;
        int reached;
    } cases[] = {{0xFFFFFFFF, 1}, {0x100000000, 0}};
    for (const Case& c : cases) {
        b().recordLimit = c.limit;
        int reached = -1;
        EXPECT_EQ(ctl.IsLimitReached(&reached), S_OK);
        EXPECT_EQ(reached, c.reached) << c.limit;
    }
}

// The play option reaches the playback graph's audio effect as its 20-byte block (the effect refuses any
// other size, and options it does not know; the option stays stored). 1902 and 1904 reach the video data
// transformer, the settings record as two halves 72 bytes apart.
TEST_F(SettingsTest, PlayOptionAndProcessorSettingsReachTheirFilters) {
    // The classes must be registered and installed before the wrapper filter's Init can create the
    // audio effect by its class id.
    outside::RegisterOutsideMediaClasses();
    ASSERT_EQ(outside::InstallOutsideMedia(), S_OK);
    auto effect = Sink(CLSID_DMOWrapperFilter);
    ASSERT_EQ(effect.As<IDMOWrapperFilter>()->Init(CLSID_QnAudioProcessorDmo, DMOCATEGORY_AUDIO_EFFECT),
              S_OK);
    b().audioProcessor = effect.get();
    struct Case {
        int option;
        HRESULT result;
    } cases[] = {{0, S_OK}, {1, S_OK}, {2, S_OK}, {3, E_INVALIDARG}};
    for (const Case& c : cases) {
        // Option 3 is refused by the effect, and the refusal is passed on to the caller, but the
        // read-back still gives 3. Storing does not depend on the effect's answer, unlike the
        // record file and limit.
        EXPECT_EQ(ctl.SetPlayOption(c.option), c.result);
        int stored = -1;
        ASSERT_EQ(ctl.GetPlayOption(&stored), S_OK);
        EXPECT_EQ(stored, c.option);
    }
    // The pointer is taken out of part B while the local still owns the filter, so the controller
    // is not left with an address that outlives it. The transformer below is treated the same way.
    b().audioProcessor = nullptr;

    auto transformer = com::MakeObject<testing::FakeTransformer>();
    b().videoTransformer = transformer.get();
    EXPECT_EQ(ctl.HasProcessor(), 1);
    ASSERT_EQ(ctl.SetProcessorMode(6), S_OK);
    EXPECT_EQ(transformer->mode, 6);
    std::uint8_t record[144] = {};
    ASSERT_EQ(ctl.SetProcessorBlock(record), S_OK);
    // Addresses are compared, not contents: the transformer must receive pointers into the
    // caller's own 144-byte record, the second one halfway in at byte 72.
    EXPECT_EQ(transformer->first, record);
    EXPECT_EQ(transformer->second, record + 72);
    b().videoTransformer = nullptr;
}

TEST_F(SettingsTest, PlaybackPositionRateAndDuration) {
    std::int64_t ms = -1;
    double rate = 0;
    // Without playback seeking each call fails, the setters included, so a position or rate set
    // too early is not kept for later.
    EXPECT_EQ(ctl.SetPosition(100), E_FAIL);
    EXPECT_EQ(ctl.GetPosition(&ms), E_FAIL);
    EXPECT_EQ(ctl.GetDuration(&ms), E_FAIL);
    EXPECT_EQ(ctl.SetRate(2.0), E_FAIL);
    EXPECT_EQ(ctl.GetRate(&rate), E_FAIL);

    b().graphSeeking[2] = &playback;
    playback.duration = 60000 * kMs;
    // Outside time shift a seek is held between 0 and 500 ms before the end: with a duration of
    // 60000, 90000 becomes 59500 and -5 becomes 0, while 59500 itself passes unchanged.
    struct Case {
        std::int64_t ms;
        LONGLONG seek;
    } cases[] = {{90000, 59500 * kMs}, {-5, 0}, {30000, 30000 * kMs}, {59500, 59500 * kMs}};
    for (const Case& c : cases) {
        ASSERT_EQ(ctl.SetPosition(c.ms), S_OK);
        EXPECT_EQ(playback.seeks.back(), c.seek) << c.ms;
    }
    playback.position = -3;
    EXPECT_EQ(ctl.GetPosition(&ms), S_OK);
    EXPECT_EQ(ms, 0) << "negative positions read as 0";
    EXPECT_EQ(ctl.GetDuration(&ms), S_OK);
    EXPECT_EQ(ms, 60000);
    ASSERT_EQ(ctl.SetRate(2.0), S_OK);
    ASSERT_EQ(ctl.GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 2.0);

    // In time shift the position is taken as it is and the duration is the recorded time.
    b().timeShift[0] = b().timeShift[1] = 1;
    b().fileWriterControl = &writer;
    // 750000 * 8000 / 6000000 gives a recorded time of 1000 ms. It differs from the playback
    // graph's 60000, so the duration read below shows which source was used.
    writer.length = 750000;
    writer.rate = 6000000;
    // The same 90000 that was cut to 59500 above now goes through unclamped, past the graph's own
    // duration.
    ASSERT_EQ(ctl.SetPosition(90000), S_OK);
    EXPECT_EQ(playback.seeks.back(), 90000 * kMs);
    EXPECT_EQ(ctl.GetDuration(&ms), S_OK);
    EXPECT_EQ(ms, 1000);
}

TEST_F(SettingsTest, StatusFieldsInOrderAndTheFirstFailure) {
    NuvraRecordStatus status;
    // Filling the record with a non-zero pattern shows that the call clears every byte, not just
    // the fields it has values for.
    std::memset(&status, 0xA5, sizeof status);
    ASSERT_EQ(ctl.GetRecordStatus(&status), S_OK);
    const NuvraRecordStatus zero{};
    EXPECT_EQ(std::memcmp(&status, &zero, sizeof status), 0) << "nothing enabled: all zero";

    b().fileWriterControl = &writer;
    writer.amount = 4000;
    writer.length = 750000;
    writer.rate = 6000000;
    // Entry 2 marks recording, 6 playing and 7 remultiplexing. Each enabled entry makes the status
    // ask for that branch's figures, and a disabled one leaves its fields at 0.
    b().branches[2].enabled = 1;
    b().branches[6].enabled = 1;
    b().branches[7].enabled = 1;
    // The fields are filled in order and the first failure ends the work. The recording figures
    // and the playing flag are already set when the missing playback seeking is found, so a caller
    // sees a partly filled record along with E_FAIL.
    EXPECT_EQ(ctl.GetRecordStatus(&status), E_FAIL) << "no playback seeking";
    EXPECT_EQ(status.recordedAmount, 4000);
    EXPECT_EQ(status.recordedTime, 1000);
    EXPECT_EQ(status.playing, 1);
    EXPECT_EQ(status.remultiplexing, 0) << "later fields stay 0";

    b().graphSeeking[2] = &playback;
    playback.position = 12000 * kMs;
    playback.duration = 50000 * kMs;
    testing::FakeSeeking remux;
    remux.position = 3000 * kMs;
    remux.duration = 9000 * kMs;
    b().graphSeeking[3] = &remux;
    ASSERT_EQ(ctl.GetRecordStatus(&status), S_OK);
    EXPECT_EQ(status.recording, 1);
    EXPECT_EQ(status.playPosition, 12000);
    EXPECT_EQ(status.playDuration, 50000);
    EXPECT_EQ(status.remultiplexing, 1);
    EXPECT_EQ(status.remuxPosition, 3000);
    EXPECT_EQ(status.remuxDuration, 9000);
    // Switching the output option on changes only where the remultiplexing duration comes from:
    // the 9000 of its graph gives way to the writer's recorded time, 750000 * 8000 / 6000000 =
    // 1000.
    NuvraOutputOption option{1, ""};
    ctl.SetOutputOption(&option);
    ASSERT_EQ(ctl.GetRecordStatus(&status), S_OK);
    EXPECT_EQ(status.remuxDuration, 1000) << "a growing file: the recorded time";
}

TEST_F(SettingsTest, SeekThroughTheStatus) {
    // The first member is the seek type and the last the amount, with the same meaning as in the
    // tables above. Position and duration are not given by the caller; Seek reads them through the
    // status.
    NuvraSeekRequest request{1, 0, 0};
    EXPECT_EQ(ctl.Seek(&request), E_FAIL) << "not playing";
    b().branches[6].enabled = 1;
    b().graphSeeking[2] = &playback;
    playback.duration = 60000 * kMs;
    playback.position = 20000 * kMs;
    // 20000 - 25000 is negative, so the target is clamped to 0 before the playback graph is asked
    // to seek.
    request = {2, 0, 25000};
    ASSERT_EQ(ctl.Seek(&request), S_OK);
    EXPECT_EQ(playback.seeks.back(), 0) << "back past the start lands on 0";
    request = {5, 0, 0};
    EXPECT_EQ(ctl.Seek(&request), E_INVALIDARG);

    // Time shift: a ring of 10 s, 25 s written, end margin 0.
    const std::int32_t shift[4] = {1, 1, 1000, 0};
    ctl.SetTimeShift(shift);
    request = {1, 0, 0};
    EXPECT_EQ(ctl.Seek(&request), E_FAIL) << "playing but not recording";
    // Time shift seeking needs the recording branch too, since the bounds of the ring come from
    // the recording's figures.
    b().branches[2].enabled = 1;
    b().fileWriterControl = &writer;
    writer.amount = 25000;
    // The length is chosen backwards from the wanted ring: 10000 ms * 6000000 / 8000 = 7500000
    // bytes, which the recorded time formula turns back into 10000 ms. The recorded amount of
    // 25000 is the write head.
    writer.length = LONGLONG{10000} * 6000000 / 8000;
    writer.rate = 6000000;
    ASSERT_EQ(ctl.Seek(&request), S_OK);
    EXPECT_EQ(playback.seeks.back(), 24500 * kMs) << "500 ms behind the write head";
    // With 1200 ms written the end bound is 1200 - 500 = 700, before the start margin of 1000.
    // Seek then answers S_OK without moving playback, so success alone does not tell a caller that
    // the position changed.
    writer.amount = 1200;
    playback.seeks.clear();
    ASSERT_EQ(ctl.Seek(&request), S_OK);
    EXPECT_TRUE(playback.seeks.empty()) << "too short to seek in";
}

}  // namespace
}  // namespace nuvra
