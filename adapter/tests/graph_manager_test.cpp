// The graph manager with test builders in its slots and kit graphs on the virtual clock: state words by
// type and channel, branch choice, state changes with their hooks and the whole-adapter sequence.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapter/graph_core.h"
#include "adapter/graph_manager.h"
#include "adapter/tests/fake_seeking.h"
#include "filters/interface/filter_classes.h"
#include "platform/base/clock.h"
#include "platform/dshow/testing/kit.h"
#include "platform/dshow/tests/media_files.h"
#include "platform/outside/interfaces.h"
#include "platform/outside/media/module.h"

namespace nuvra {
namespace {

using dshow::testing::FaultHooks;
using dshow::testing::RecordingSink;
using dshow::testing::ScriptedSource;

// Sets the built flag of the channel it adds, like a graph object; answers `result` instead when set.
class TestBuilder final : public BranchBuilder {
  public:
    // The flag pointer is the start of a type's array and firstChannel is the channel number of
    // its first element, so builders whose channels do not start at 0 can share this class.
    TestBuilder(std::vector<std::string>* log, std::string name, SharedInt* built, int firstChannel)
        : log_(log), name_(std::move(name)), built_(built), first_(firstChannel) {}
    ~TestBuilder() override { log_->push_back(name_ + " destroyed"); }
    // The call is logged before the scripted failure is returned, so a test sees the attempt,
    // while the flag and the remembered channel stay as they were.
    HRESULT AddBranch(int channel) override {
        log_->push_back(name_ + " add " + std::to_string(channel));
        if (FAILED(result)) {
            return result;
        }
        channel_ = channel;
        // Channels are numbered from firstChannel: for the software encoder, channel 66 sets
        // element 66 - 64 = 2.
        built_[channel - first_] = 1;
        return S_OK;
    }
    // No channel is passed, so the flag cleared is that of the last successful add. After adding 2
    // and then 4, only the flag of 4 is cleared.
    HRESULT RemoveBranch() override {
        log_->push_back(name_ + " remove");
        if (FAILED(result)) {
            return result;
        }
        built_[channel_ - first_] = 0;
        return S_OK;
    }
    // The callback runs inside the manager's own stop sequence, which lets a test look at the
    // graph at that exact moment. The scripted result does not apply here.
    HRESULT FinishRecord() override {
        log_->push_back(name_ + " finish");
        if (onFinish) {
            onFinish();
        }
        return S_OK;
    }
    HRESULT result = S_OK;
    std::function<void()> onFinish;

  private:
    std::vector<std::string>* log_;
    std::string name_;
    SharedInt* built_;
    int first_;
    int channel_ = 0;
};

// A core that builds nothing and logs what it is asked.
class LoggingCore final : public CGraphCore {
  public:
    LoggingCore(AdapterPartA* a, AdapterPartB* b, std::vector<std::string>* log)
        : CGraphCore(a, b), log_(log) {}
    ~LoggingCore() override { log_->push_back("core destroyed"); }
    // Logged before the scripted result is returned, so a failing build still leaves its line and
    // the log shows whether a release followed it.
    HRESULT BuildCore() override {
        log_->push_back("core build");
        return result;
    }
    HRESULT ReleaseCore() override {
        log_->push_back("core release");
        return S_OK;
    }
    HRESULT result = S_OK;

  private:
    std::vector<std::string>* log_;
};

// Logs every hook with the virtual time it ran at.
class LoggingManager final : public CGraphManager {
  public:
    LoggingManager(AdapterPartA* a, AdapterPartB* b, std::vector<std::string>* log)
        : CGraphManager(a, b), log_(log) {}
    HRESULT failBeforeRun = S_OK;

  protected:
    // A scripted failure takes the place of the base hook, so none of the base work is done in
    // that case. The log line is written either way.
    HRESULT BeforeRun(int index) override {
        Log("BeforeRun", index);
        return FAILED(failBeforeRun) ? failBeforeRun : CGraphManager::BeforeRun(index);
    }
    // The comma runs Log first and returns the base hook's result. The hook's own line therefore
    // comes before anything the base hook causes to be logged, such as a builder's finish.
    HRESULT AfterRun(int index) override { return Log("AfterRun", index), CGraphManager::AfterRun(index); }
    HRESULT BeforePause(int index) override {
        return Log("BeforePause", index), CGraphManager::BeforePause(index);
    }
    HRESULT AfterPause(int index) override {
        return Log("AfterPause", index), CGraphManager::AfterPause(index);
    }
    HRESULT BeforeStop(int index) override {
        return Log("BeforeStop", index), CGraphManager::BeforeStop(index);
    }
    HRESULT AfterStop(int index) override { return Log("AfterStop", index), CGraphManager::AfterStop(index); }

  private:
    // Writes lines such as "BeforeRun 0 @50": hook, graph index and milliseconds of the adapter's
    // clock. Tests split at the space or the "@", so this format has to stay.
    void Log(const char* hook, int index) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(base::SystemClock().Now()).count();
        log_->push_back(std::string(hook) + " " + std::to_string(index) + " @" + std::to_string(ms));
    }
    std::vector<std::string>* log_;
};

class GraphManagerTest : public ::testing::Test {
  protected:
    // The availability set here explains the words expected below: preview, all hardware encoders,
    // the first software encoder (channel 64), file source 1, entry 1 of type 64, and remux. Type
    // 65 and the remaining entries stay unavailable.
    GraphManagerTest() {
        a_->availablePreview = 1;
        for (int& available : a_->availableHwEncoder) {
            available = 1;
        }
        a_->availableSwEncoder[0] = 1;
        a_->availableFileSource[1] = 1;
        a_->availableType64[1] = 1;
        a_->availableRemux = 1;
        // The raw pointer is kept for scripting and the manager takes ownership. The pointers in
        // builders are therefore valid only until the manager drops its graph objects.
        auto add = [this](GraphSlot slot, const char* name, SharedInt* built, int first) {
            auto builder = std::make_unique<TestBuilder>(&log, name, built, first);
            builders[static_cast<int>(slot)] = builder.get();
            manager.SetBuilder(slot, std::move(builder));
        };
        add(GraphSlot::Preview, "preview", &b_->builtPreview, 0);
        add(GraphSlot::MpegCapture, "mpeg", b_->builtHwEncoder, 0);
        add(GraphSlot::SoftwareCapture, "software", b_->builtSwEncoder, 64);
        add(GraphSlot::FilePlayback, "playback", b_->builtFileSource, 0);
        add(GraphSlot::Remux, "remux", &b_->builtRemux, 0);
    }
    // Faults are cleared first so that no scripted failure gets in the way of the stops. The
    // graphs are stopped before their control interfaces are released.
    ~GraphManagerTest() override {
        FaultHooks::Clear();
        for (auto& graph : graphs_) {
            if (graph) {
                graph.As<IMediaControl>()->Stop();
            }
        }
        // Releases the references that AttachGraph stored in the shared part. A test that releases
        // one itself must set the entry to null, or it would be released twice here.
        for (IMediaControl* control : b_->graphControl) {
            if (control) {
                control->Release();
            }
        }
    }

    // A kit graph (source into sink) as graph `index`'s filter graph.
    void AttachGraph(int index) {
        // The graph is connected but left stopped. A caller that needs its branches to count as
        // built must set that up separately.
        auto graph = env.NewGraph();
        auto source = ScriptedSource::Create(dshow::testing::SimpleType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
        auto sink = RecordingSink::Create();
        ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
        ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), sink->GetPin(0), nullptr), S_OK);
        // QueryInterface stores a counted reference straight into the shared part, where the
        // manager finds it. The graph itself is kept in graphs_ so that the destructor can stop
        // it.
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&b_->graphControl[index]));
        graphs_[index] = graph;
    }
    OAFilterState StateOf(int index) {
        OAFilterState state = -1;
        // A timeout of 0 asks for the state at once without waiting for a change to finish. The -1
        // would show that nothing was written.
        b_->graphControl[index]->GetState(0, &state);
        return state;
    }
    std::int32_t Branch(int type, int channel) {
        std::int32_t word = -1;
        manager.GetBranchState(type, channel, &word);
        return word;
    }

    dshow::testing::Environment env;
    std::unique_ptr<AdapterPartA> a_ = std::make_unique<AdapterPartA>();
    std::unique_ptr<AdapterPartB> b_ = std::make_unique<AdapterPartB>();
    // Declared before the manager and so destroyed after it: the builders and the core write to
    // this log from their destructors. The two adapter parts come earlier for the same reason,
    // since the manager works on them.
    std::vector<std::string> log;
    LoggingManager manager{a_.get(), b_.get(), &log};
    // Indexed by the number of the graph slot, so the position of a builder does not depend on the
    // order of the add calls.
    TestBuilder* builders[5] = {};

  private:
    com::ComPtr<IGraphBuilder> graphs_[4];
};

TEST(GraphManagerNames, StateNameMasksByKindAndNamesTheValue) {
    // Kind 1 keeps the lowest hex digit, 2 the middle one and 3 the highest: 0x422 becomes 2, 0x20
    // or 0x400. Other kinds keep the whole value, so 0x200 still has a name but 0x422 does not.
    // Zero after masking reads "NotSet".
    struct Case {
        int kind;
        std::int32_t value;
        std::int32_t masked;
        const char* text;
    } cases[] = {
        {1, 0x422, 2, "Enabled"},         {1, 0x421, 1, "Disabled"},    {1, 0x420, 0, "NotSet"},
        {2, 0x422, 0x20, "Built"},        {2, 0x112, 0x10, "NotBuilt"}, {3, 0x422, 0x400, "Running"},
        {3, 0x222, 0x200, "Paused"},      {3, 0x122, 0x100, "Stopped"}, {3, 0x22, 0, "NotSet"},
        {0, 0x422, 0x422, "Unknown/All"}, {0, 0x200, 0x200, "Paused"},  {1, 0xF, 0xF, "Unknown/All"},
    };
    for (const Case& c : cases) {
        char text[32] = "x";
        EXPECT_EQ(CGraphManager::StateName(c.kind, c.value, text, sizeof text), c.masked)
            << c.kind << " " << c.value;
        EXPECT_STREQ(text, c.text) << c.kind << " " << c.value;
    }
    // The masked value is returned even when there is nowhere to put the text.
    EXPECT_EQ(CGraphManager::StateName(2, 0x422, nullptr, 0), 0x20) << "no buffer";
}

TEST_F(GraphManagerTest, BranchStateOverEveryPair) {
    // Two branches are marked built, each in a graph with its own run state. This gives 0x422 for
    // hardware channel 2 (enabled, built, running) and 0x222 for file channel 1, where the graph
    // is paused.
    b_->builtHwEncoder[2] = 1;
    b_->runState[0] = NUVRA_STATE_RUNNING;
    b_->builtFileSource[1] = 1;
    b_->runState[2] = NUVRA_STATE_PAUSED;
    // Unbuilt branches carry no run state: type 2 channel 0 stays 0x12 although its graph runs.
    // Unavailable ones are just 1. Past the last channel most types fail, but 64 and 65 answer
    // S_OK with 0. A negative channel is refused before the type is looked at, as 99 with -3
    // shows.
    struct Case {
        int type;
        int channel;
        HRESULT hr;
        std::int32_t word;
    } cases[] = {
        {0, 0, S_OK, 0x12},        {0, 1, E_FAIL, 0},   {1, 0, S_OK, 1},          {2, 0, S_OK, 0x12},
        {2, 1, S_OK, 0x12},        {2, 2, S_OK, 0x422}, {2, 3, S_OK, 0x12},       {2, 4, S_OK, 0x12},
        {2, 5, E_FAIL, 0},         {3, 63, E_FAIL, 0},  {3, 64, S_OK, 0x12},      {3, 65, S_OK, 1},
        {3, 67, S_OK, 1},          {3, 68, E_FAIL, 0},  {64, 0, S_OK, 1},         {64, 1, S_OK, 0x12},
        {64, 5, S_OK, 0},          {65, 0, S_OK, 1},    {65, 1, S_OK, 0},         {128, 0, S_OK, 1},
        {128, 1, S_OK, 0x222},     {128, 3, S_OK, 1},   {128, 4, E_FAIL, 0},      {160, 0, S_OK, 0x12},
        {160, 1, E_FAIL, 0},       {7, 0, E_FAIL, 0},   {0, -1, E_INVALIDARG, 0}, {64, -1, E_INVALIDARG, 0},
        {99, -3, E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        // The word starts at -1, so the refused rows also check that it is cleared to 0 and not
        // left as it was.
        std::int32_t word = -1;
        EXPECT_EQ(manager.GetBranchState(c.type, c.channel, &word), c.hr) << c.type << "/" << c.channel;
        EXPECT_EQ(word, c.word) << c.type << "/" << c.channel;
    }
}

TEST_F(GraphManagerTest, TypeGraphAndQueryStatesCombineTheirBranches) {
    b_->builtPreview = 1;
    b_->runState[0] = NUVRA_STATE_RUNNING;
    // One available channel is enough to enable a type: type 3 has only channel 64 and still reads
    // 0x12. Type 1 has none and reads 1.
    struct TypeCase {
        int type;
        HRESULT hr;
        std::int32_t word;
    } types[] = {
        {0, S_OK, 0x422}, {1, S_OK, 1},      {2, S_OK, 0x12},   {3, S_OK, 0x12}, {64, S_OK, 0x12},
        {65, S_OK, 1},    {128, S_OK, 0x12}, {160, S_OK, 0x12}, {4, E_FAIL, 0},
    };
    for (const TypeCase& c : types) {
        std::int32_t word = -1;
        EXPECT_EQ(manager.GetTypeState(c.type, &word), c.hr) << c.type;
        EXPECT_EQ(word, c.word) << c.type;
    }
    a_->availableType64[1] = 0;
    b_->builtFileSource[3] = 1;  // built though not available: counts for the build nibble alone
    b_->runState[2] = NUVRA_STATE_STOPPED;
    std::int32_t word = -1;
    // With no available channel left the lowest digit is 0 and not 1, unlike the answer for a
    // single unavailable branch. The 0x10 is the not-built digit.
    EXPECT_EQ(manager.GetTypeState(64, &word), S_OK);
    EXPECT_EQ(word, 0x10) << "no channel available";

    // The valid indexes are 0 to 3. On either side of them the call fails and the word is cleared.
    struct GraphCase {
        int index;
        HRESULT hr;
        std::int32_t word;
    } graphs[] = {{0, S_OK, 0x422}, {1, S_OK, 0x10}, {2, S_OK, 0x12},
                  {3, S_OK, 0x12},  {4, E_FAIL, 0},  {-1, E_FAIL, 0}};
    for (const GraphCase& c : graphs) {
        word = -1;
        EXPECT_EQ(manager.GetGraphState(c.index, &word), c.hr) << c.index;
        EXPECT_EQ(word, c.word) << c.index;
    }

    // An index above 0 wins over the other arguments: graph 1 answers 0x10 although type 0 channel
    // 0 alone would give 0x422. Otherwise a channel of 0 or more picks the branch and -1 picks the
    // whole type. With neither index nor type the query is invalid.
    struct QueryCase {
        int index;
        int type;
        int channel;
        HRESULT hr;
        std::int32_t word;
    } queries[] =
        {
            {-1, -1, 0, E_INVALIDARG, 0}, {1, 0, 0, S_OK, 0x10},   {3, -1, -1, S_OK, 0x12},
            {0, 0, 0, S_OK, 0x422},       {-1, 2, -1, S_OK, 0x12}, {0, 0, 1, E_FAIL, 0},
            {0, 4, -1, E_FAIL, 0},  // index 0 reads the type, never the graph
        };
    for (const QueryCase& c : queries) {
        word = -1;
        EXPECT_EQ(manager.QueryState(c.index, c.type, c.channel, &word), c.hr) << c.index << "/" << c.type;
        EXPECT_EQ(word, c.word) << c.index << "/" << c.type;
    }
}

TEST_F(GraphManagerTest, SetBranchChecksInOrderAndRecordsOneChannelPerType) {
    // Flag 0 adds and 1 removes. A negative channel or another flag is E_INVALIDARG, even for an
    // unknown type; everything else is E_FAIL. Type 2 channel 1 is refused although its state
    // reads available, so being available is not enough to be added.
    struct Case {
        int type;
        int channel;
        int flag;
        HRESULT hr;
    } refused[] = {
        {99, -1, 0, E_INVALIDARG}, {2, 2, 2, E_INVALIDARG}, {2, 1, 0, E_FAIL},  {1, 0, 0, E_FAIL},
        {64, 0, 0, E_FAIL},        {65, 0, 1, E_FAIL},      {0, 1, 0, E_FAIL},  {128, 4, 0, E_FAIL},
        {3, 68, 0, E_FAIL},        {160, 1, 0, E_FAIL},     {-5, 0, 0, E_FAIL},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(manager.SetBranch(c.type, c.channel, c.flag), c.hr) << c.type << "/" << c.channel;
    }
    EXPECT_TRUE(log.empty()) << "no builder ran";

    ASSERT_EQ(manager.SetBranch(2, 2, 0), S_OK);
    ASSERT_EQ(manager.SetBranch(2, 4, 0), S_OK);
    std::int32_t enabled = -1;
    std::int32_t channel = -1;
    ASSERT_EQ(manager.GetBranch(2, &enabled, &channel), S_OK);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(channel, 4) << "the second channel overwrites the first";

    // The builder's own error code must reach the caller unchanged, and the record of the type
    // must not be touched.
    builders[static_cast<int>(GraphSlot::Preview)]->result = E_OUTOFMEMORY;
    EXPECT_EQ(manager.SetBranch(0, 0, 0), E_OUTOFMEMORY);
    ASSERT_EQ(manager.GetBranch(0, &enabled, &channel), S_OK);
    EXPECT_EQ(enabled, 0) << "a failed add records nothing";

    // Channel 3 was never added, yet the call succeeds and the builder takes off what it added
    // last. The channel passed to a remove has to be valid, but it does not select what is
    // removed.
    ASSERT_EQ(manager.SetBranch(2, 3, 1), S_OK);
    ASSERT_EQ(manager.GetBranch(2, &enabled, &channel), S_OK);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(channel, 4) << "remove keeps the channel";
    EXPECT_EQ(manager.GetBranch(5, &enabled, &channel), E_FAIL);
    // There is no second add line for the preview: the failed attempt is logged once and nothing
    // is retried.
    EXPECT_EQ(log, (std::vector<std::string>{"mpeg add 2", "mpeg add 4", "preview add 0", "mpeg remove"}));
}

TEST_F(GraphManagerTest, RemoveBranchesRewindsThenRemovesTheRecordedChannel) {
    auto source = ScriptedSource::Create(dshow::testing::SimpleType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    auto sink = RecordingSink::Create();
    auto graph = env.NewGraph();
    ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), sink->GetPin(0), nullptr), S_OK);
    com::ComPtr<IMediaSeeking> seeking = graph.As<IMediaSeeking>();
    // The pointer is stored without a reference of its own; the local holder keeps the interface
    // alive. That is why the entry is set to null at the end, before the holder goes and while the
    // manager still exists.
    b_->graphSeeking[3] = seeking.get();

    // The flag must be 1 here. The check comes before the rewind, so a wrong call leaves the
    // playing position alone.
    EXPECT_EQ(manager.RemoveBranches(3, 0), E_INVALIDARG);
    EXPECT_TRUE(source->seekCalls.empty()) << "a refused call does not rewind";

    // Succeeds without calling a builder, since no branch of the type is recorded. The rewind
    // still happens, and it is seen at the source because the graph passes the seek on.
    EXPECT_EQ(manager.RemoveBranches(3, 1), S_OK) << "nothing enabled";
    EXPECT_FALSE(source->seekCalls.empty()) << "rewound first";
    EXPECT_EQ(manager.RemoveBranches(7, 1), E_FAIL);

    ASSERT_EQ(manager.SetBranch(3, 64, 0), S_OK);
    // Channel 64 is the first software encoder, so it is element 0 of the array.
    EXPECT_EQ(b_->builtSwEncoder[0].Load(), 1);
    EXPECT_EQ(manager.RemoveBranches(3, 1), S_OK);
    EXPECT_EQ(b_->builtSwEncoder[0].Load(), 0);
    // A single remove line: the calls made before anything was added reached no builder.
    EXPECT_EQ(log, (std::vector<std::string>{"software add 64", "software remove"}));
    b_->graphSeeking[3] = nullptr;
}

TEST_F(GraphManagerTest, SetGraphStateAcrossCurrentStateAndAction) {
    // Each row checks the real state of the graph and the run word kept for it, which must agree.
    // A request for the state already held succeeds without hooks, and so does pausing a stopped
    // graph. A failed change skips the After hook and ends in stopped, even when the graph was
    // running before.
    struct Case {
        const char* name;
        int from;  // -1 stopped, 2 run, 3 pause before the call
        int action;
        FILTER_STATE failing;  // State_Stopped: no fault
        HRESULT hr;
        OAFilterState after;
        std::int32_t word;
        std::vector<std::string> hooks;
    } cases[] = {
        {"run stopped", -1, 2, State_Stopped, S_OK, State_Running, 0x400, {"BeforeRun", "AfterRun"}},
        {"run running", 2, 2, State_Stopped, S_OK, State_Running, 0x400, {}},
        {"run paused", 3, 2, State_Stopped, S_OK, State_Running, 0x400, {"BeforeRun", "AfterRun"}},
        {"run fails", -1, 2, State_Running, E_FAIL, State_Stopped, 0x100, {"BeforeRun"}},
        {"pause running", 2, 3, State_Stopped, S_OK, State_Paused, 0x200, {"BeforePause", "AfterPause"}},
        {"pause paused", 3, 3, State_Stopped, S_OK, State_Paused, 0x200, {}},
        {"pause stopped", -1, 3, State_Stopped, S_OK, State_Stopped, 0x100, {}},
        {"pause fails", 2, 3, State_Paused, E_FAIL, State_Stopped, 0x100, {"BeforePause"}},
        {"stop running", 2, 4, State_Stopped, S_OK, State_Stopped, 0x100, {"BeforeStop", "AfterStop"}},
        {"stop paused", 3, 4, State_Stopped, S_OK, State_Stopped, 0x100, {"BeforeStop", "AfterStop"}},
        {"stop stopped", -1, 4, State_Stopped, S_OK, State_Stopped, 0x100, {}},
    };
    AttachGraph(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the graph behind the manager's back, so the kept run word may still say running.
        // The row "run fails" expects BeforeRun all the same, so the manager has to decide by the
        // graph's real state.
        b_->graphControl[2]->Stop();
        if (c.from == 2) {
            ASSERT_EQ(manager.SetGraphState(2, 2), S_OK);
        } else if (c.from == 3) {
            // A stopped graph does not pause, so the paused starting state is reached by running
            // it first.
            ASSERT_EQ(manager.SetGraphState(2, 2), S_OK);
            ASSERT_EQ(manager.SetGraphState(2, 3), S_OK);
        }
        // The preparation logs hooks as well; from here on the log holds those of the tested call
        // alone.
        log.clear();
        // The fault is set after the preparation, which would otherwise fail, and it is cleared
        // before the next row prepares its graph. State_Stopped serves as the mark for a row
        // without a fault.
        if (c.failing != State_Stopped) {
            FaultHooks::FailStateChange(dshow::testing::CLSID_RecordingSink, c.failing, E_FAIL);
        }
        EXPECT_EQ(manager.SetGraphState(2, c.action), c.hr);
        FaultHooks::Clear();
        EXPECT_EQ(StateOf(2), c.after);
        EXPECT_EQ(b_->runState[2].Load(), c.word);
        std::vector<std::string> hooks;
        for (const std::string& line : log) {
            // Cuts "BeforeRun 2 @0" down to "BeforeRun", because index and time do not matter in
            // this test.
            hooks.push_back(line.substr(0, line.find(' ')));
        }
        EXPECT_EQ(hooks, c.hooks);
    }

    manager.failBeforeRun = E_ACCESSDENIED;
    b_->graphControl[2]->Stop();
    // The direct stop does not update the kept word, so it is set by hand to match the graph.
    b_->runState[2] = NUVRA_STATE_STOPPED;
    EXPECT_EQ(manager.SetGraphState(2, 2), E_ACCESSDENIED);
    EXPECT_EQ(StateOf(2), State_Stopped) << "a failed hook leaves the graph as it was";

    EXPECT_EQ(manager.SetGraphState(2, 5), E_INVALIDARG);
    EXPECT_EQ(manager.SetGraphState(4, 2), E_FAIL);
    // A graph that does not exist counts as success, so a caller can address graphs that were not
    // built. Its run word stays 0, which keeps it from looking as if it ran.
    EXPECT_EQ(manager.SetGraphState(1, 2), S_OK) << "graph 1 has no filter graph";
    EXPECT_EQ(b_->runState[1].Load(), 0);
}

TEST_F(GraphManagerTest, ControlRoutesToBranchAndGraphCommands) {
    AttachGraph(0);
    // The rows share one manager and build on each other: the fourth adds hardware channel 2, the
    // sixth runs graph 0, the seventh stops it and the eighth removes the branch. Adding needs a
    // channel while removing accepts -1. Actions 2 to 4 need a graph index and ignore type and
    // channel.
    struct Case {
        int index;
        int type;
        int channel;
        int action;
        HRESULT hr;
    } cases[] = {
        {0, 0, 0, 5, E_FAIL}, {0, -1, 0, 0, E_INVALIDARG}, {0, 2, -1, 0, E_INVALIDARG},
        {0, 2, 2, 0, S_OK},   {-1, 0, 0, 2, E_INVALIDARG}, {0, -1, -1, 2, S_OK},
        {0, 0, 0, 4, S_OK},   {0, 2, -1, 1, S_OK},         {0, 2, 1, 0, E_FAIL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manager.Control(c.index, c.type, c.channel, c.action), c.hr)
            << c.index << " " << c.type << " " << c.channel << " " << c.action;
    }
    std::vector<std::string> builderCalls;
    for (const std::string& line : log) {
        // Matches at position 0 only, a test for the prefix, so hook lines and other builders are
        // left out.
        if (line.rfind("mpeg", 0) == 0) {
            builderCalls.push_back(line);
        }
    }
    // The stop finishes the record branch first; the remove takes what was added.
    EXPECT_EQ(builderCalls, (std::vector<std::string>{"mpeg add 2", "mpeg finish", "mpeg remove"}));
}

TEST_F(GraphManagerTest, SetAllStateRunsBuiltGraphsInOrderWithItsPauses) {
    AttachGraph(0);
    AttachGraph(2);
    AttachGraph(3);
    // Building the preview makes graph 0 count as built and file channel 1 does the same for graph
    // 2. Graph 3 has a filter graph but no branch, so it must be passed over.
    ASSERT_EQ(manager.SetBranch(0, 0, 0), S_OK);
    ASSERT_EQ(manager.SetBranch(128, 1, 0), S_OK);
    log.clear();
    // The pauses are waited out on this virtual clock, so the times below can be compared exactly
    // and do not depend on the machine.
    const auto start = base::SystemClock().Now();
    auto msSince = [start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(base::SystemClock().Now() - start)
            .count();
    };

    EXPECT_EQ(manager.SetAllState(2), S_OK);
    EXPECT_EQ(msSince(), 60) << "50 after graph 0, 10 after graph 2; graph 3 unbuilt";
    // Two graphs with a Before and an After line each, so entries 0 and 2 are the moments at which
    // the graphs start to change.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].substr(0, log[0].find('@')), "BeforeRun 0 ");
    EXPECT_EQ(log[2].substr(0, log[2].find('@')), "BeforeRun 2 ");
    // Takes the numbers after the "@". Their difference is the wait after graph 0, measured
    // between the two BeforeRun hooks.
    EXPECT_EQ(
        std::stoll(log[2].substr(log[2].find('@') + 1)) - std::stoll(log[0].substr(log[0].find('@') + 1)),
        50);
    EXPECT_EQ(StateOf(3), State_Stopped);

    log.clear();
    EXPECT_EQ(manager.SetAllState(3), S_OK);
    // The time is counted from the start of the test: 60 for the run plus 10 for each of the two
    // pauses.
    EXPECT_EQ(msSince(), 80) << "10 after each built graph";
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].substr(0, log[0].find('@')), "BeforePause 2 ") << "graph 2 first";
    EXPECT_EQ(log[2].substr(0, log[2].find('@')), "BeforePause 0 ");

    // Out-of-range actions change nothing.
    ASSERT_EQ(manager.SetAllState(4), S_OK);
    ASSERT_EQ(manager.SetAllState(2), S_OK);
    ASSERT_EQ(manager.SetAllState(4), S_OK);
    EXPECT_EQ(manager.SetAllState(5), E_FAIL);
    // Adding a branch has no form for the whole adapter, as it would need a channel, so 0 is
    // refused here although Control accepts it.
    EXPECT_EQ(manager.SetAllState(0), E_FAIL);

    log.clear();
    const auto before = msSince();
    EXPECT_EQ(manager.SetAllState(1), S_OK);
    EXPECT_EQ(msSince() - before, 20) << "10 after each built type";
    // The playback branch goes first, the reverse of the order in which the graphs are started.
    EXPECT_EQ(log, (std::vector<std::string>{"playback remove", "preview remove"}));
    std::int32_t word = -1;
    manager.GetGraphState(0, &word);
    // The mask keeps the build digit alone, and 0x10 there means that nothing is built any more.
    EXPECT_EQ(word & 0xF0, 0x10);
}

TEST_F(GraphManagerTest, GraphObjectsAreMadeOnceStartedOnceAndDestroyedInOrder) {
    int made = 0;
    LoggingCore* core = nullptr;
    // The plain pointer is taken before ownership passes to the manager. It may be used until
    // DestroyGraphs and is stale from then on.
    const CoreFactory factory = [&](AdapterPartA* a, AdapterPartB* b) {
        ++made;
        auto fresh = std::make_unique<LoggingCore>(a, b, &log);
        core = fresh.get();
        return fresh;
    };
    ASSERT_EQ(manager.CreateGraphs(factory), S_OK);
    ASSERT_EQ(manager.CreateGraphs(factory), S_OK);
    EXPECT_EQ(made, 1) << "a second call does nothing";
    ASSERT_EQ(manager.Core(), core);
    EXPECT_EQ(manager.Builder(GraphSlot::Preview), builders[0]) << "slots already filled are kept";

    // A failed build is followed by a release and is not remembered as started, so the next
    // StartCore builds again.
    core->result = E_FAIL;
    EXPECT_EQ(manager.StartCore(), E_FAIL);
    EXPECT_EQ(log, (std::vector<std::string>{"core build", "core release"})) << "a failed start releases";
    core->result = S_OK;
    log.clear();
    EXPECT_EQ(manager.StartCore(), S_OK);
    EXPECT_EQ(manager.StartCore(), S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"core build"})) << "started once";
    // Built branches leave the live graph before the core lets it go.
    ASSERT_EQ(manager.SetBranch(NUVRA_GRAPH_HWENC, NUVRA_CH_HW_REC, 0), S_OK);
    // The preview is added after the hardware branch but removed before it: the order of removal
    // is fixed and does not follow the order of adding.
    ASSERT_EQ(manager.SetBranch(NUVRA_GRAPH_PREVIEW, 0, 0), S_OK);
    log.clear();
    manager.StopCore();
    EXPECT_EQ(log, (std::vector<std::string>{"preview remove", "mpeg remove", "core release"}));

    log.clear();
    manager.DestroyGraphs();
    // The core goes last, so no builder outlives the object whose graph it extends.
    EXPECT_EQ(log, (std::vector<std::string>{"remux destroyed", "playback destroyed", "mpeg destroyed",
                                             "software destroyed", "preview destroyed", "core destroyed"}));
    EXPECT_EQ(manager.Core(), nullptr);
    EXPECT_EQ(manager.SetBranch(0, 0, 0), E_FAIL) << "no graph object behind the slot";
    ASSERT_EQ(manager.CreateGraphs(factory), S_OK);
    EXPECT_EQ(made, 2) << "made again after destruction";
}

// A reader's control that keeps the live flag it is given.
class LiveFlagReader final : public IQnFileReaderControl {
  public:
    // Like the reference counts below, this suits an object on the test's stack: nobody can obtain
    // a further interface or delete it.
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT SetPosition(LONGLONG) override { return E_NOTIMPL; }
    HRESULT Reserved(DWORD) override { return E_NOTIMPL; }
    HRESULT GetFileName(LPWSTR) override { return E_NOTIMPL; }
    HRESULT GetLength(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetLiveFlag(BYTE*) override { return E_NOTIMPL; }
    HRESULT SetValue64(LONGLONG) override { return E_NOTIMPL; }
    HRESULT GetLiveSource(IQnFileWriter**) override { return E_NOTIMPL; }
    // Stores the flag and then returns S_OK by way of the comma operator; the test reads the
    // stored value afterwards.
    HRESULT SetLiveFlag(DWORD flag) override { return live = flag, S_OK; }
    HRESULT SetLiveSource(IQnFileWriter*) override { return E_NOTIMPL; }
    DWORD live = 0;
};

// Graph 0 records through the outside file writer: pausing suspends writing, running resumes it, and the
// record file is finished while the graph still runs; a stop of graph 0 while graph 2 plays sets the reader's
// live flag; every stop rewinds.
TEST_F(GraphManagerTest, HooksDriveTheWriterAndTheReader) {
    outside::RegisterOutsideMediaClasses();
    ASSERT_EQ(outside::InstallOutsideMedia(), S_OK);
    dshow_test::TempFolder folder;
    auto graph = env.NewGraph();
    auto source =
        ScriptedSource::Create(dshow::testing::SimpleType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM));
    com::ComPtr<IBaseFilter> writerFilter;
    ASSERT_EQ(CoCreateInstance(CLSID_QnFileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               writerFilter.ReceiveVoid()),
              S_OK);
    auto writer = writerFilter.As<IQnFileWriter>();
    ASSERT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(writerFilter.get(), L"Quenlor File Writer"), S_OK);
    com::ComPtr<IEnumPins> pins;
    com::ComPtr<IPin> input;
    // The file is fed through the first pin that the writer enumerates.
    ASSERT_EQ(writerFilter->EnumPins(pins.Receive()), S_OK);
    ASSERT_EQ(pins->Next(1, input.Receive(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), input.get(), nullptr), S_OK);
    ASSERT_EQ(writer->SetFileName(folder.Windows("record.mpg").c_str()), S_OK);
    // Attached by hand because AttachGraph would use a recording sink and this graph needs the
    // file writer. The reference obtained here is released at the end of the test.
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&b_->graphControl[0]));
    b_->fileWriterControl = writer.get();
    // Marks the record branch as built without going through AddBranch. The stop hook needs this
    // flag to know that there is a file to finish.
    b_->builtHwEncoder[NUVRA_CH_HW_REC] = 1;
    AttachGraph(2);
    LiveFlagReader reader;
    b_->fileReaderControl = &reader;
    // Starts from -1, so a failed query cannot be taken for an empty file.
    auto written = [&] {
        LONGLONG bytes = -1;
        writer->GetWrittenLength(&bytes);
        return bytes;
    };
    const std::vector<BYTE> block(1000, 0x5A);

    ASSERT_EQ(manager.SetGraphState(0, NUVRA_GS_RUN), S_OK);
    ASSERT_EQ(source->Push(block), S_OK);
    EXPECT_EQ(written(), 1000);
    ASSERT_EQ(manager.SetGraphState(0, NUVRA_GS_PAUSE), S_OK);
    // The result is not checked, since a delivery to a paused graph may fail. What counts is that
    // the 1000 bytes never arrive: after the next push the total is 2000 and not 3000.
    source->Push(block);
    EXPECT_EQ(written(), 1000) << "nothing written while paused";
    ASSERT_EQ(manager.SetGraphState(0, NUVRA_GS_RUN), S_OK);
    ASSERT_EQ(source->Push(block), S_OK);
    EXPECT_EQ(written(), 2000) << "writing resumed";

    // The record branch's graph object finishes the file; the graph still runs then.
    OAFilterState stateAtFinish = -1;
    auto* mpeg = builders[static_cast<int>(GraphSlot::MpegCapture)];
    // Runs while the manager is stopping graph 0. It notes the graph's state first and then closes
    // the file, so that its size can be read from disk afterwards.
    mpeg->onFinish = [&] {
        b_->graphControl[0]->GetState(0, &stateAtFinish);
        writer->Close();
    };
    // Graph 2 has to be running before graph 0 stops; otherwise the reader's live flag would not
    // be set.
    ASSERT_EQ(manager.SetGraphState(2, NUVRA_GS_RUN), S_OK);
    log.clear();
    ASSERT_EQ(manager.SetGraphState(0, NUVRA_GS_STOP), S_OK);
    EXPECT_EQ(stateAtFinish, State_Running);
    // The same file under two names: the writer was given the Windows form of the path and the
    // standard library needs the host form.
    EXPECT_EQ(std::filesystem::file_size(folder.Host("record.mpg")), 2000u) << "finished with every byte";
    EXPECT_EQ(reader.live, 1u) << "graph 2 still plays";
    ASSERT_GE(log.size(), 3u);
    // Entry 0 is the BeforeStop line of graph 0, so the record is finished directly after it and
    // before AfterStop.
    EXPECT_EQ(log[1], "mpeg finish");

    // Every stop rewinds; a stop of graph 0 while graph 2 is stopped leaves the flag.
    testing::FakeSeeking seeking;
    b_->graphSeeking[2] = &seeking;
    ASSERT_EQ(manager.SetGraphState(2, NUVRA_GS_STOP), S_OK);
    EXPECT_EQ(seeking.calls, (std::vector<std::string>{"SetPositions 0", "SetRate 1"}));
    // The callback uses locals of this test and would close the writer a second time at the next
    // stop.
    mpeg->onFinish = nullptr;
    reader.live = 0;
    ASSERT_EQ(manager.SetGraphState(0, NUVRA_GS_RUN), S_OK);
    ASSERT_EQ(manager.SetGraphState(0, NUVRA_GS_STOP), S_OK);
    EXPECT_EQ(reader.live, 0u);
    // Two calls from the stop of graph 2 and two more from the stop of graph 0: stopping graph 0
    // rewinds the seeking interface of graph 2 as well.
    EXPECT_EQ(seeking.calls.size(), 4u);
    // These entries point to locals without owning them, so they are cleared before the locals go.
    // The control reference is released and set to null because the fixture releases any entry
    // still filled.
    b_->graphSeeking[2] = nullptr;
    b_->fileReaderControl = nullptr;
    b_->fileWriterControl = nullptr;
    b_->graphControl[0]->Release();
    b_->graphControl[0] = nullptr;
}

// The still picture is held while graph 0 pauses and dropped when it runs again; the value events are
// registered after every run by the monitor mask and dropped before every stop.
TEST_F(GraphManagerTest, HooksHoldTheStillFrameAndRegisterTheValueSource) {
    AttachGraph(0);
    // Captured by reference, so assigning it later changes what the hook answers without
    // installing the targets again.
    HRESULT stillResult = S_OK;
    manager.SetHookTargets({[&](int hold) {
                                log.push_back("still " + std::to_string(hold));
                                return stillResult;
                            },
                            [&](bool on) { log.push_back(on ? "values on" : "values off"); }});
    // Applies one action under a given mask and returns what was logged. It expects the call to
    // answer the same code as the still hook, which is how a failure of that hook is seen to reach
    // the caller.
    auto steps = [&](int action, std::int32_t mask) {
        b_->monitorMask = mask;
        log.clear();
        EXPECT_EQ(manager.SetGraphState(0, action), stillResult);
        std::vector<std::string> hooks;
        for (const std::string& line : log) {
            // Drops the time from the manager's lines. Lines from the two targets contain no " @",
            // so they are kept whole.
            hooks.push_back(line.substr(0, line.find(" @")));
        }
        return hooks;
    };
    using Lines = std::vector<std::string>;
    // Bit 32 of the mask decides: with 1 | 32 the values are switched on after the run, with 1
    // alone they are switched off. A stop switches them off even when the bit is set.
    EXPECT_EQ(steps(NUVRA_GS_RUN, 1 | 32), (Lines{"BeforeRun 0", "still 0", "AfterRun 0", "values on"}));
    EXPECT_EQ(steps(NUVRA_GS_PAUSE, 1 | 32), (Lines{"BeforePause 0", "still 1", "AfterPause 0"}));
    EXPECT_EQ(steps(NUVRA_GS_RUN, 1), (Lines{"BeforeRun 0", "still 0", "AfterRun 0", "values off"}));
    EXPECT_EQ(steps(NUVRA_GS_STOP, 32), (Lines{"BeforeStop 0", "values off", "AfterStop 0"}));

    // A grabber that fails keeps the graph where it was.
    stillResult = E_OUTOFMEMORY;
    // No AfterRun line and no values line: the failed release of the still picture ends the run
    // before the graph is touched.
    EXPECT_EQ(steps(NUVRA_GS_RUN, 32), (Lines{"BeforeRun 0", "still 0"}));
    EXPECT_EQ(StateOf(0), State_Stopped);
}

TEST_F(GraphManagerTest, SetAllStateStopsAtTheFirstFailure) {
    AttachGraph(0);
    AttachGraph(2);
    ASSERT_EQ(manager.SetBranch(0, 0, 0), S_OK);
    ASSERT_EQ(manager.SetBranch(128, 1, 0), S_OK);
    // Graph 0 is run first, so its hook is the one that fails. The hook's own code comes back and
    // graph 2 is never tried.
    manager.failBeforeRun = E_ACCESSDENIED;
    EXPECT_EQ(manager.SetAllState(2), E_ACCESSDENIED);
    EXPECT_EQ(StateOf(2), State_Stopped) << "graph 2 is left as it was";

    manager.failBeforeRun = S_OK;
    // Playback is the first branch to be removed, so failing there leaves the preview builder
    // uncalled, which the single log line shows.
    builders[static_cast<int>(GraphSlot::FilePlayback)]->result = E_OUTOFMEMORY;
    log.clear();
    EXPECT_EQ(manager.SetAllState(1), E_OUTOFMEMORY);
    EXPECT_EQ(log, (std::vector<std::string>{"playback remove"})) << "the preview is not torn down";
}

}  // namespace
}  // namespace nuvra
