/*
 * Drives a filter graph through its COM interfaces and checks names, connections, states, clocks,
 * positions, events and calls passed on to filters. Many of the tests build a Chain, a scripted
 * source connected to a recording sink in one graph, then act on the graph and read the effect
 * from what the two filters recorded. The exact position checks rely on the Environment's clock
 * moving when a test advances it and not by itself. Each test declares its Environment first, so
 * it is destroyed after the graphs and filters that use it.
 */
#include <gtest/gtest.h>

#include "platform/dshow/graph/filter_graph.h"
#include "platform/dshow/testing/kit.h"

namespace {

using namespace dshow::testing;

std::wstring NameOf(IBaseFilter* filter) {
    FILTER_INFO info{};
    filter->QueryFilterInfo(&info);
    // QueryFilterInfo adds a reference to the graph it returns. Keeping it would hold the graph
    // alive after the test has let go.
    if (info.pGraph) {
        info.pGraph->Release();
    }
    return info.achName;
}

CMediaType Video() {
    return SimpleType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
}

TEST(FilterGraph, NamesAndEnumerationNewestFirst) {
    Environment env;
    auto graph = env.NewGraph();
    auto a = RecordingSink::Create();
    auto b = RecordingSink::Create();
    auto c = RecordingSink::Create();
    auto d = RecordingSink::Create();
    // A null name and an empty one are treated alike: the graph makes up a number for each.
    EXPECT_EQ(graph->AddFilter(a.get(), nullptr), S_OK);
    EXPECT_EQ(graph->AddFilter(b.get(), L""), S_OK);
    EXPECT_EQ(graph->AddFilter(c.get(), L"Sink"), S_OK);
    // This is a success code: the filter is in the graph, but under a changed name. Adding the
    // same filter once more fails and leaves that name as it was.
    EXPECT_EQ(graph->AddFilter(d.get(), L"Sink"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(graph->AddFilter(d.get(), L"Again"), VFW_E_DUPLICATE_NAME);
    EXPECT_EQ(NameOf(a.get()), L"0001");
    EXPECT_EQ(NameOf(b.get()), L"0002");
    // The suffix is counted apart from the unnamed filters: 0001 and 0002 are already taken as
    // whole names, yet the second "Sink" still gets 0001.
    EXPECT_EQ(NameOf(d.get()), L"Sink 0001");

    com::ComPtr<IEnumFilters> filters;
    ASSERT_EQ(graph->EnumFilters(filters.Receive()), S_OK);
    IBaseFilter* got[32] = {};
    ULONG fetched = 0;
    // Asking for 32 when four exist gives S_FALSE, so the fetched count, not the result code,
    // tells which slots are filled.
    EXPECT_EQ(filters->Next(32, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 4u);
    EXPECT_EQ(got[0], static_cast<IBaseFilter*>(d.get()));
    EXPECT_EQ(got[3], static_cast<IBaseFilter*>(a.get()));
    // Next hands out one reference with each pointer, and the raw array does not release them.
    for (ULONG i = 0; i < fetched; ++i) {
        got[i]->Release();
    }
    com::ComPtr<IBaseFilter> found;
    EXPECT_EQ(graph->FindFilterByName(L"Sink 0001", found.Receive()), S_OK);
    EXPECT_EQ(found.get(), static_cast<IBaseFilter*>(d.get()));
    // The lookup is case-sensitive: "sink" does not find the filter named "Sink".
    EXPECT_EQ(graph->FindFilterByName(L"sink", found.Receive()), VFW_E_NOT_FOUND);
}

// The graph and three of its interfaces are held by separate pointers, so the graph is destroyed
// only when all of these, and any copies a test took, are gone.
struct Chain {
    com::ComPtr<IGraphBuilder> graph;
    com::ComPtr<ScriptedSource> source = ScriptedSource::Create(Video());
    com::ComPtr<RecordingSink> sink = RecordingSink::Create();
    com::ComPtr<IMediaControl> control;
    com::ComPtr<IMediaSeeking> seeking;
    com::ComPtr<IMediaEventEx> events;

    // Uses EXPECT because the ASSERT macros return from the function and do not compile in a
    // constructor. A failed setup step is therefore reported, but the test goes on.
    explicit Chain(Environment& env) : graph(env.NewGraph()) {
        EXPECT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
        EXPECT_EQ(graph->AddFilter(sink.get(), L"Sink"), S_OK);
        EXPECT_EQ(graph->Connect(source->OutputPin(), sink->GetPin(0)), S_OK);
        graph.As(&control);
        graph.As(&seeking);
        graph.As(&events);
    }
    // Empties the queue without waiting and returns the codes in order, dropping the parameters. A
    // second call sees only what arrived since, so tests also use it to discard events.
    std::vector<LONG> Events() {
        std::vector<LONG> codes;
        LONG code;
        LONG_PTR p1;
        LONG_PTR p2;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            codes.push_back(code);
        }
        return codes;
    }
};

TEST(FilterGraph, ConnectionsAndTheStoppedRules) {
    Environment env;
    Chain chain(env);
    EXPECT_EQ(DescribeGraph(chain.graph.get()), "Source.Output -> Sink.In\n");
    auto stranger = RecordingSink::Create();
    // The stranger was never added to the graph, so its pin is refused although the pin itself
    // could take a connection.
    EXPECT_EQ(chain.graph->ConnectDirect(chain.source->OutputPin(), stranger->GetPin(0), nullptr),
              VFW_E_NOT_IN_GRAPH);
    EXPECT_EQ(chain.graph->ConnectDirect(chain.sink->GetPin(0), chain.source->OutputPin(), nullptr),
              VFW_E_INVALID_DIRECTION);

    ASSERT_EQ(chain.control->Run(), S_OK);
    // Changing the graph's structure needs a stopped graph. Both calls must fail without effect,
    // since the same removal succeeds after the stop below.
    EXPECT_EQ(chain.graph->RemoveFilter(chain.sink.get()), VFW_E_NOT_STOPPED);
    EXPECT_EQ(chain.graph->Disconnect(chain.sink->GetPin(0)), VFW_E_NOT_STOPPED);
    ASSERT_EQ(chain.control->Stop(), S_OK);
    EXPECT_EQ(chain.graph->RemoveFilter(chain.sink.get()), S_OK);
    EXPECT_FALSE(chain.source->OutputPin()->IsConnected()) << "removal disconnects both ends";
    EXPECT_EQ(DescribeGraph(chain.graph.get()), "");
    // A removed filter must no longer point back at the graph.
    FILTER_INFO info{};
    chain.sink->QueryFilterInfo(&info);
    EXPECT_EQ(info.pGraph, nullptr);
}

// Each filter records only its own calls, so the order between filters is not visible in the
// lists. The failing run shows it: the sink is already running when the source refuses.
TEST(FilterGraph, StatesGoDownstreamFirstAndTheFirstFailureIsTheAnswer) {
    Environment env;
    Chain chain(env);
    ASSERT_EQ(chain.control->Run(), S_OK);
    // A run from the stopped state passes through pause, so one Run call leaves two entries in
    // each filter.
    EXPECT_EQ(chain.sink->stateCalls, (std::vector<std::string>{"Pause", "Run"}));
    EXPECT_EQ(chain.source->stateCalls, (std::vector<std::string>{"Pause", "Run"}));
    // Starts at a value that is no state, so an output left unwritten fails the check.
    OAFilterState state = -1;
    EXPECT_EQ(chain.control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(chain.control->Stop(), S_OK);

    // The source fails to run: the sink, changed first, stays running.
    FaultHooks::FailStateChange(CLSID_ScriptedSource, State_Running, E_OUTOFMEMORY);
    // The fault is set for the running state only, so the pause before it succeeds and the
    // source's own error comes back from Run.
    EXPECT_EQ(chain.control->Run(), E_OUTOFMEMORY);
    FILTER_STATE sinkState;
    chain.sink->GetState(0, &sinkState);
    EXPECT_EQ(sinkState, State_Running);
    FaultHooks::Clear();
    // Stop has to work from the mixed state the failed run left, with the sink running and the
    // source not.
    EXPECT_EQ(chain.control->Stop(), S_OK);
    chain.sink->GetState(0, &sinkState);
    EXPECT_EQ(sinkState, State_Stopped);
}

// A filter whose pause does not settle: the graph reports the intermediate state, or that it cannot cue.
class Unsettled final : public KitFilter {
  public:
    explicit Unsettled(HRESULT answer) : KitFilter(L"Unsettled", GUID_NULL), answer_(answer) {}
    // Without pins the filter can be paused on its own, with no connection to make first.
    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }
    HRESULT GetState(DWORD, FILTER_STATE* state) override {
        *state = m_State;
        // The chosen answer applies only while paused. The state is written in either case,
        // because the answers used here are success codes and the caller reads both.
        return m_State == State_Paused ? answer_ : S_OK;
    }

  private:
    HRESULT answer_;
};

TEST(FilterGraph, GetStateReportsIntermediateAndCannotCue) {
    Environment env;
    for (HRESULT answer : {VFW_S_STATE_INTERMEDIATE, VFW_S_CANT_CUE}) {
        auto graph = env.NewGraph();
        auto* raw = new Unsettled(answer);
        // A new filter starts with no references and Attach takes one over without adding it, so
        // it is added by hand. Otherwise the count would be one short and the filter destroyed too
        // early.
        raw->NonDelegatingAddRef();
        auto filter = com::ComPtr<Unsettled>::Attach(raw);
        graph->AddFilter(filter.get(), nullptr);
        com::ComPtr<IMediaControl> control;
        graph.As(&control);
        control->Pause();
        OAFilterState state = -1;
        // One unsettled filter decides the answer for the whole graph, while the state is still
        // reported as paused.
        EXPECT_EQ(control->GetState(0, &state), answer);
        EXPECT_EQ(state, State_Paused);
    }
}

TEST(FilterGraph, ReleasingTheGraphStopsItAndRemovesEveryFilter) {
    Environment env;
    auto source = ScriptedSource::Create(Video());
    {
        Chain chain(env);
        chain.control->Run();
        // Keeps the chain's source alive beyond the block, so its state can be read once the graph
        // is gone. The graph is deliberately still running when the block ends.
        source = chain.source;
    }
    FILTER_STATE state;
    source->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
    // A filter keeps its graph pointer without a reference, so one left set here would dangle.
    EXPECT_EQ(source->GetFilterGraph(), nullptr);
    EXPECT_FALSE(source->OutputPin()->IsConnected());
}

// A filter that also offers a clock, which the graph can find by asking for IReferenceClock. It
// has no pins and needs no connection.
class ClockFilter final : public KitFilter, public IReferenceClock {
  public:
    ClockFilter() : KitFilter(L"Clock filter", GUID_NULL) {}
    // Both bases derive from IUnknown. The macro supplies one set of reference and query methods
    // for the two, so they share a single count.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IReferenceClock) {
            return GetInterface(static_cast<IReferenceClock*>(this), object);
        }
        return KitFilter::NonDelegatingQueryInterface(iid, object);
    }
    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }
    // The time stands still, which is enough because the test compares which clock was chosen and
    // not what it reads.
    HRESULT GetTime(REFERENCE_TIME* t) override {
        *t = 42;
        return S_OK;
    }
    HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    HRESULT Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
};

TEST(FilterGraph, ClockIsExplicitElseAFiltersElseTheSystemClock) {
    Environment env;
    {
        Chain chain(env);
        // The graph chooses its clock when it leaves the stopped state, so the clock is asked for
        // only after this call.
        chain.control->Pause();
        com::ComPtr<IMediaFilter> filter;
        chain.graph.As(&filter);
        com::ComPtr<IReferenceClock> clock;
        ASSERT_EQ(filter->GetSyncSource(clock.Receive()), S_OK);
        com::ComPtr<IReferenceClock> sourceClock;
        chain.source->GetSyncSource(sourceClock.Receive());
        EXPECT_EQ(clock.get(), sourceClock.get()) << "every filter gets the graph's clock";
        env.clock()->Advance(std::chrono::milliseconds(5));
        REFERENCE_TIME t = 0;
        clock->GetTime(&t);
        // Reference time counts units of 100 ns and the platform clock counts nanoseconds: the 5
        // ms step is 5,000,000 ns, or 50,000 units.
        EXPECT_EQ(t, env.clock()->Now().count() / 100) << "the system clock runs on the platform clock";
        // The clock cannot be changed while the graph is paused. The same call succeeds in the
        // next block after a stop.
        EXPECT_EQ(filter->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
        chain.control->Stop();
    }
    {
        Chain chain(env);
        auto* raw = new ClockFilter;
        raw->NonDelegatingAddRef();
        auto clockFilter = com::ComPtr<ClockFilter>::Attach(raw);
        chain.graph->AddFilter(clockFilter.get(), L"Clock");
        chain.control->Pause();
        com::ComPtr<IMediaFilter> filter;
        chain.graph.As(&filter);
        com::ComPtr<IReferenceClock> clock;
        filter->GetSyncSource(clock.Receive());
        // With two bases the clock interface has its own address inside the object, so the cast is
        // needed to compare the right pointer.
        EXPECT_EQ(clock.get(), static_cast<IReferenceClock*>(raw));
        chain.control->Stop();
        // An explicit "no clock" is kept.
        EXPECT_EQ(filter->SetSyncSource(nullptr), S_OK);
        chain.control->Run();
        // S_FALSE means there is no clock. The clock filter is still in the graph, so the run did
        // not fall back to it.
        EXPECT_EQ(filter->GetSyncSource(clock.Receive()), S_FALSE);
        chain.control->Stop();
    }
}

TEST(FilterGraph, PositionsComeFromTheClockAndSeekingGoesToTheSinks) {
    Environment env;
    auto empty = env.NewGraph();
    com::ComPtr<IMediaSeeking> none;
    empty.As(&none);
    LONGLONG value = 0;
    // With no filters there is nobody to pass the call to, and the graph says so instead of
    // reporting zero.
    EXPECT_EQ(none->GetDuration(&value), E_NOTIMPL);
    EXPECT_EQ(none->SetPositions(&value, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_NOTIMPL);

    Chain chain(env);
    chain.source->SetDuration(10 * kUnitsPerSecond);
    ASSERT_EQ(chain.seeking->GetDuration(&value), S_OK);
    EXPECT_EQ(value, 10 * kUnitsPerSecond);

    const auto position = [&] {
        LONGLONG now = -1;
        EXPECT_EQ(chain.seeking->GetCurrentPosition(&now), S_OK);
        return now;
    };
    // In units of 100 ns this is 100,000, or 10 ms. Stream time starts that much later than the
    // call to Run.
    const LONGLONG settle = 10 * 10'000;  // the start delay of a run
    chain.control->Run();
    env.clock()->Advance(std::chrono::seconds(2));
    // Two seconds on the clock less the delay: 20,000,000 - 100,000 = 19,900,000 units.
    EXPECT_EQ(position(), 2 * kUnitsPerSecond - settle);
    chain.control->Pause();
    const LONGLONG frozen = position();
    env.clock()->Advance(std::chrono::seconds(1));
    EXPECT_EQ(position(), frozen) << "paused: frozen";
    chain.control->Run();
    env.clock()->Advance(std::chrono::seconds(1));
    // Each run pays the delay again: 19,900,000 + 10,000,000 - 100,000 = 29,800,000 units.
    EXPECT_EQ(position(), frozen + kUnitsPerSecond - settle);

    LONGLONG target = 5 * kUnitsPerSecond;
    chain.source->seekCalls.clear();
    ASSERT_EQ(chain.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    EXPECT_EQ(chain.source->seekCalls.size(), 1u) << "the seek reached the source through the sink";
    // The clock has not moved since the seek, so the new start delay is still running. The
    // position holds at the target and does not drop below it.
    EXPECT_EQ(position(), target);
    // A rate change while running seeks the source to the position reached, so its stream goes on from there
    // at the new rate after a new start delay.
    chain.source->seekCalls.clear();
    ASSERT_EQ(chain.seeking->SetRate(2.0), S_OK);
    EXPECT_FALSE(chain.source->seekCalls.empty()) << "the rate change sought the source";
    EXPECT_EQ(position(), target);
    env.clock()->Advance(std::chrono::seconds(1));
    // The rate applies to the time after the delay: 5 s + 2 x (1 s - 10 ms) = 6.98 s.
    EXPECT_EQ(position(), 7 * kUnitsPerSecond - 2 * settle);
    env.clock()->Advance(std::chrono::seconds(10));
    // Ten more seconds at double rate would give 26.98 s, past the 10 s the source reports.
    EXPECT_EQ(position(), 10 * kUnitsPerSecond) << "clamped to the duration";
    chain.source->seekCalls.clear();
    chain.control->Stop();
    chain.control->Run();
    EXPECT_TRUE(chain.source->seekCalls.empty()) << "the graph never seeks on its own";
    chain.control->Stop();
}

TEST(FilterGraph, ASeekWhileRunningPausesTheGraphAndRunsItAgainFromTheNewPosition) {
    Environment env;
    Chain chain(env);
    // Long enough that neither target, 20 s or 40 s, comes near the clamp at the end.
    chain.source->SetDuration(60 * kUnitsPerSecond);
    const auto position = [&] {
        LONGLONG now = -1;
        EXPECT_EQ(chain.seeking->GetCurrentPosition(&now), S_OK);
        return now;
    };
    const LONGLONG settle = 10 * 10'000;
    ASSERT_EQ(chain.control->Run(), S_OK);
    env.clock()->Advance(std::chrono::seconds(3));
    // Drops the entries of the first run, so what is left below was caused by the seek alone.
    chain.sink->stateCalls.clear();

    LONGLONG target = 20 * kUnitsPerSecond;
    ASSERT_EQ(chain.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    ASSERT_EQ(chain.source->seekCalls.size(), 1u);
    EXPECT_EQ(chain.source->seekCalls[0].filterState, State_Paused) << "the source seeks while paused";
    EXPECT_EQ(chain.sink->stateCalls, (std::vector<std::string>{"Pause", "Run"}));
    FILTER_STATE state;
    chain.sink->GetState(0, &state);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(position(), target);
    env.clock()->Advance(std::chrono::seconds(1));
    // 20 s + 1 s - 10 ms = 20.99 s. The three seconds played before the seek must not count.
    EXPECT_EQ(position(), target + kUnitsPerSecond - settle) << "stream time starts again at the seek";

    // Paused: no state change; the next run starts from the new position.
    ASSERT_EQ(chain.control->Pause(), S_OK);
    chain.sink->stateCalls.clear();
    chain.source->seekCalls.clear();
    target = 40 * kUnitsPerSecond;
    ASSERT_EQ(chain.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    EXPECT_TRUE(chain.sink->stateCalls.empty());
    ASSERT_EQ(chain.source->seekCalls.size(), 1u);
    EXPECT_EQ(chain.source->seekCalls[0].filterState, State_Paused);
    env.clock()->Advance(std::chrono::seconds(5));
    EXPECT_EQ(position(), target) << "paused: held at the new position";
    ASSERT_EQ(chain.control->Run(), S_OK);
    env.clock()->Advance(std::chrono::seconds(2));
    // 40 s + 2 s - 10 ms = 41.99 s, so the five seconds spent paused add nothing.
    EXPECT_EQ(position(), target + 2 * kUnitsPerSecond - settle);
    chain.control->Stop();
}

TEST(FilterGraph, EventsTheGraphHandlesByDefault) {
    Environment env;
    Chain chain(env);
    com::ComPtr<IMediaFilter> filter;
    chain.graph.As(&filter);
    // The graph's own event sink, through which the test can post events as a filter would.
    com::ComPtr<IMediaEventSink> sink;
    chain.graph.As(&sink);

    // State changes are the graph's own unless asked for.
    ASSERT_EQ(chain.control->Run(), S_OK);
    ASSERT_EQ(chain.control->Stop(), S_OK);
    EXPECT_TRUE(chain.Events().empty()) << "choosing the clock itself is no clock change either";
    chain.events->CancelDefaultHandling(EC_STATE_CHANGE);
    ASSERT_EQ(chain.control->Pause(), S_OK);
    ASSERT_EQ(chain.control->Stop(), S_OK);
    LONG code;
    LONG_PTR p1;
    LONG_PTR p2;
    std::vector<std::pair<LONG, LONG_PTR>> seen;
    // Reads the queue directly because Events drops the parameters, and here the first one carries
    // the new state.
    while (chain.events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        seen.emplace_back(code, p1);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<LONG, LONG_PTR>>{{EC_STATE_CHANGE, State_Paused},
                                                            {EC_STATE_CHANGE, State_Stopped}}));
    chain.events->RestoreDefaultHandling(EC_STATE_CHANGE);

    // A clock the application sets is announced.
    ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(chain.Events(), (std::vector<LONG>{EC_CLOCK_CHANGED}));
    ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
    // The result is dropped: the test leaves open whether setting the same clock again is
    // announced, and only needs an empty queue for the next check.
    chain.Events();
    // A clock provider leaving is passed on, and the graph chooses a clock again at the next pause.
    ASSERT_EQ(sink->Notify(EC_CLOCK_UNSET, 0, 0), S_OK);
    EXPECT_EQ(chain.Events(), (std::vector<LONG>{EC_CLOCK_UNSET}));
    ASSERT_EQ(chain.control->Pause(), S_OK);
    com::ComPtr<IReferenceClock> clock;
    // S_OK instead of S_FALSE shows that the explicit "no clock" set above no longer holds.
    EXPECT_EQ(filter->GetSyncSource(clock.Receive()), S_OK);
    ASSERT_EQ(chain.control->Stop(), S_OK);

    // A repaint goes to the filter upstream of the renderer's pin, never to the application.
    ASSERT_EQ(
        sink->Notify(EC_REPAINT, reinterpret_cast<LONG_PTR>(static_cast<IPin*>(chain.sink->GetPin(0))), 0),
        S_OK);
    // A repaint that names no pin is accepted too, but must not add to the source's count.
    ASSERT_EQ(sink->Notify(EC_REPAINT, 0, 0), S_OK);
    EXPECT_EQ(chain.source->repaints, 1);
    EXPECT_TRUE(chain.Events().empty());
    // Events without a default action reach the application as they are.
    ASSERT_EQ(sink->Notify(EC_ERRORABORT, E_FAIL, 0), S_OK);
    ASSERT_EQ(sink->Notify(EC_USER + 1, 7, 8), S_OK);
    EXPECT_EQ(chain.Events(), (std::vector<LONG>{EC_ERRORABORT, EC_USER + 1}));
}

TEST(FilterGraph, OneCompletionWhenEverySinkReported) {
    Environment env;
    Chain first(env);
    auto source2 = ScriptedSource::Create(Video());
    auto sink2 = RecordingSink::Create();
    first.graph->AddFilter(source2.get(), L"Source 2");
    first.graph->AddFilter(sink2.get(), L"Sink 2");
    ASSERT_EQ(first.graph->Connect(source2->OutputPin(), sink2->GetPin(0)), S_OK);

    ASSERT_EQ(first.control->Run(), S_OK);
    first.source->PushEndOfStream();
    // One of two sinks has finished, so the graph holds the completion back. The check does not
    // wait, so it relies on the push having delivered before it returns.
    EXPECT_TRUE(first.Events().empty());
    source2->PushEndOfStream();
    EXPECT_EQ(first.Events(), (std::vector<LONG>{EC_COMPLETE}));
    first.control->Stop();

    // Without the default handling every sink's completion is passed on.
    first.events->CancelDefaultHandling(EC_COMPLETE);
    first.control->Run();
    first.source->PushEndOfStream();
    source2->PushEndOfStream();
    EXPECT_EQ(first.Events(), (std::vector<LONG>{EC_COMPLETE, EC_COMPLETE}));
    first.control->Stop();

    first.events->RestoreDefaultHandling(EC_COMPLETE);
    // The tally of finished sinks starts afresh with each run; both must report again before the
    // graph completes.
    first.control->Run();
    first.source->PushEndOfStream();
    source2->PushEndOfStream();
    LONG code = 0;
    EXPECT_EQ(first.events->WaitForCompletion(0, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // The first call used up the completion, so with a zero timeout the second gives up at once.
    EXPECT_EQ(first.events->WaitForCompletion(0, &code), E_ABORT);
    first.control->Stop();
}

TEST(FilterGraph, WindowAndAudioCallsGoToTheFiltersThatOfferThem) {
    Environment env;
    Chain chain(env);
    com::ComPtr<IBasicAudio> audio;
    chain.graph.As(&audio);
    com::ComPtr<IVideoWindow> window;
    chain.graph.As(&window);
    LONG value = 0;
    // The graph has the interface itself, but no filter behind it offers audio yet, so the call
    // fails and not the query.
    EXPECT_EQ(audio->put_Volume(-100), E_NOINTERFACE);
    EXPECT_EQ(window->put_Visible(-1), E_NOINTERFACE);
    EXPECT_EQ(window->GetTypeInfoCount(nullptr), E_NOTIMPL);

    auto second = RecordingSink::Create();
    chain.graph->AddFilter(second.get(), L"Second");
    // Audio is switched on after the filters were added and after a failed call, so the graph has
    // to look for it at call time.
    chain.sink->OfferAudio(true);
    second->OfferAudio(true);
    // The filter added last comes first in the graph's order, so its volume is the one the getter
    // returns.
    second->volume = -500;
    EXPECT_EQ(audio->get_Volume(&value), S_OK);
    EXPECT_EQ(value, -500) << "getters ask the first filter offering the interface";
    EXPECT_EQ(audio->put_Balance(300), S_OK);
    EXPECT_EQ(chain.sink->balance, 300) << "setters go to all";
    EXPECT_EQ(second->balance, 300);
}

}  // namespace
