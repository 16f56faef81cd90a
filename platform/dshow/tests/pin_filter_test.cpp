/*
 * Checks how filters and pins connect, change state, stream, flush and enumerate, using a scripted
 * source and a recording sink. The pin tests connect the two ends of a Pair, which also settles
 * the allocator, then start the filters, send samples and compare the answers with what the sink
 * kept. The same Receive call answers differently when stopped, flushing or failed, so the order
 * of steps within a test matters.
 */
#include <gtest/gtest.h>

#include "platform/dshow/testing/kit.h"

namespace {

constexpr HRESULT kNotYet = Hresult(0x8000000A);  // no answer yet

using namespace dshow::testing;

// Connected pins hold their peers (and so their filters): a pair outside a graph is disconnected at the end.
struct Pair {
    com::ComPtr<ScriptedSource> source;
    com::ComPtr<RecordingSink> sink;
    // Stopping comes first because Disconnect answers VFW_E_NOT_STOPPED on an active filter. Both
    // pins are disconnected, as breaking one side leaves the other holding its peer.
    ~Pair() {
        if (source) {
            source->Stop();
            sink->Stop();
            out()->Disconnect();
            in()->Disconnect();
        }
    }
    IPin* out() { return source->OutputPin(); }
    IPin* in() { return sink->GetPin(0); }
};

Pair MakePair(std::optional<CMediaType> accepted = {}) {
    return {ScriptedSource::Create(SimpleType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)),
            RecordingSink::Create(accepted)};
}

TEST(PinConnection, Table) {
    Environment env;
    const CMediaType yuy2 = SimpleType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
    const CMediaType uyvy = SimpleType(MEDIATYPE_Video, MEDIASUBTYPE_UYVY);
    const CMediaType anyVideo(&MEDIATYPE_Video);
    struct Row {
        const char* name;
        std::optional<CMediaType> accepted;  // what the sink takes
        const CMediaType* given;             // the type asked for
        HRESULT expected;
    };
    // A type that the caller names and the source refuses gives VFW_E_TYPE_NOT_ACCEPTED. When no
    // type is named and the sink takes just UYVY, the search among the source's types ends in
    // VFW_E_NO_ACCEPTABLE_TYPES.
    const Row rows[] = {
        {"no type: the source's own", {}, nullptr, S_OK},
        {"a full type given", {}, &yuy2, S_OK},
        {"a partial type given", {}, &anyVideo, S_OK},
        {"a given type the source refuses", {}, &uyvy, VFW_E_TYPE_NOT_ACCEPTED},
        {"no common type", uyvy, nullptr, VFW_E_NO_ACCEPTABLE_TYPES},
    };
    for (const Row& row : rows) {
        Pair p = MakePair(row.accepted);
        EXPECT_EQ(p.out()->Connect(p.in(), row.given), row.expected) << row.name;
        if (SUCCEEDED(row.expected)) {
            AM_MEDIA_TYPE mt{};
            ASSERT_EQ(p.in()->ConnectionMediaType(&mt), S_OK) << row.name;
            EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2) << row.name;
            // ConnectionMediaType fills in a copy, and the caller owns its format block.
            FreeMediaType(mt);
            EXPECT_EQ(p.out()->Connect(p.in(), nullptr), VFW_E_ALREADY_CONNECTED) << row.name;
            p.out()->Disconnect();
            p.in()->Disconnect();
        } else {
            EXPECT_FALSE(p.source->OutputPin()->IsConnected()) << row.name;
        }
    }

    Pair twoOutputs = MakePair();
    // Both pins are outputs and their types agree, so the direction is what the connection fails
    // on.
    auto other = ScriptedSource::Create(yuy2);
    EXPECT_EQ(twoOutputs.out()->Connect(other->OutputPin(), nullptr), VFW_E_INVALID_DIRECTION);
}

TEST(PinConnection, StateRulesAndTheAllocatorAgreement) {
    Environment env;
    Pair p = MakePair();
    // Set before Connect, because the allocator is agreed while connecting. The sink gets its 6
    // buffers, and their 4096 bytes exceed the 1000 it asks for.
    p.sink->SetRequirements({6, 1000, 1, 0});
    ASSERT_EQ(p.out()->Connect(p.in(), nullptr), S_OK);
    ALLOCATOR_PROPERTIES props{};
    p.source->Allocator()->GetProperties(&props);
    EXPECT_EQ(props.cBuffers, 6) << "the peer's requirements count";
    EXPECT_EQ(props.cbBuffer, 4096);
    // The peer's allocator is used when it takes the properties.
    com::ComPtr<IMemAllocator> sinkAllocator;
    com::ComPtr<IMemInputPin> memInput;
    p.in()->QueryInterface(IID_IMemInputPin, memInput.ReceiveVoid());
    memInput->GetAllocator(sinkAllocator.Receive());
    EXPECT_EQ(sinkAllocator.get(), p.source->Allocator());

    // Pause from stopped activates the connected pins (commit); stop deactivates them.
    ASSERT_EQ(p.sink->Pause(), S_OK);
    ASSERT_EQ(p.source->Pause(), S_OK);
    EXPECT_EQ(p.source->Push({1, 2, 3}), S_OK);
    EXPECT_EQ(p.out()->Disconnect(), VFW_E_NOT_STOPPED);
    auto late = RecordingSink::Create();
    EXPECT_EQ(p.out()->Connect(late->GetPin(0), nullptr), VFW_E_ALREADY_CONNECTED);
    p.source->Stop();
    p.sink->Stop();
    // Stopping decommitted the allocator, so the push fails without a sample reaching the sink.
    EXPECT_EQ(p.source->Push({1}), VFW_E_NOT_COMMITTED);

    // Run from stopped pauses first.
    p.source->stateCalls.clear();
    p.sink->Run(0);
    // The qualified name calls CBaseFilter's own Run without virtual dispatch; the push that
    // follows shows that the allocator was committed on the way.
    p.source->CBaseFilter::Run(0);
    FILTER_STATE state;
    p.source->GetState(0, &state);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(p.source->Push({9}), S_OK);
    p.source->Stop();
    p.sink->Stop();
    // These are the pushes {1, 2, 3} and {9}; the one refused while stopped does not count.
    EXPECT_EQ(p.sink->Samples().size(), 2u);
}

TEST(InputPin, StreamingChecksAnswerByState) {
    Environment env;
    Pair p = MakePair(SimpleType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2));
    ASSERT_EQ(p.out()->Connect(p.in(), nullptr), S_OK);
    com::ComPtr<IMemInputPin> input;
    p.in()->QueryInterface(IID_IMemInputPin, input.ReceiveVoid());
    p.source->Pause();  // commits the allocator; the sink stays stopped

    IMediaSample* sample = nullptr;
    // The same sample goes through Receive several times, which leaves the test's reference alone;
    // it is released once, before the source stops.
    ASSERT_EQ(p.source->Allocator()->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(input->Receive(sample), VFW_E_WRONG_STATE) << "stopped";
    p.sink->Pause();
    p.in()->BeginFlush();
    EXPECT_EQ(input->Receive(sample), S_FALSE) << "flushing";
    p.in()->EndFlush();
    EXPECT_EQ(input->Receive(sample), S_OK);

    // A type change the pin cannot take is a run-time error until the next flush.
    CMediaType refused = SimpleType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    // The new type travels on the sample. Audio is refused because the sink was made to take YUY2,
    // and from then on even a sample without a type fails until the flush.
    sample->SetMediaType(&refused);
    EXPECT_EQ(input->Receive(sample), VFW_E_INVALIDMEDIATYPE);
    sample->SetMediaType(nullptr);
    EXPECT_EQ(input->Receive(sample), VFW_E_RUNTIME_ERROR);
    p.in()->BeginFlush();
    p.in()->EndFlush();
    EXPECT_EQ(input->Receive(sample), S_OK);
    sample->Release();
    p.source->Stop();
    p.sink->Stop();
}

TEST(InputPin, FlushReleasesABlockedReceive) {
    Environment env;
    Pair p = MakePair();
    ASSERT_EQ(p.out()->Connect(p.in(), nullptr), S_OK);
    p.sink->Pause();
    p.source->Pause();
    p.sink->BlockReceive(true);
    // Lives on this stack while the thread writes to it, so the test waits for the thread to end
    // before it reads the final result.
    struct Pusher {
        ScriptedSource* source;
        HRESULT result = kNotYet;
    } pusher{p.source.get()};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID arg) -> DWORD {
            auto* self = static_cast<Pusher*>(arg);
            self->result = self->source->Push({7});
            return 0;
        },
        &pusher, 0, nullptr);
    // Without this wait the flush could come before Receive blocks, and would have nothing to
    // release.
    ASSERT_TRUE(base::RunUntil([&] { return p.sink->blockedNow(); }, std::chrono::seconds(1)));
    EXPECT_EQ(pusher.result, kNotYet);
    p.in()->BeginFlush();
    EXPECT_EQ(WaitForSingleObject(thread, 1000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(pusher.result, S_OK);
    p.in()->EndFlush();
    p.source->Stop();
    p.sink->Stop();
}

TEST(BaseFilter, PinsByNameAndTheGraphWithoutAReference) {
    Environment env;
    auto source = ScriptedSource::Create(SimpleType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2));
    com::ComPtr<IPin> pin;
    EXPECT_EQ(source->FindPin(L"Output", pin.Receive()), S_OK);
    EXPECT_EQ(pin.get(), static_cast<IPin*>(source->OutputPin()));
    EXPECT_EQ(source->FindPin(L"Input", pin.Receive()), VFW_E_NOT_FOUND);
    com::ComPtr<IEnumPins> pins;
    source->EnumPins(pins.Receive());
    IPin* all[4] = {};
    ULONG fetched = 0;
    // The filter has one pin, so asking for four gives S_FALSE with one fetched; that pin carries
    // a reference the caller releases.
    EXPECT_EQ(pins->Next(4, all, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    all[0]->Release();

    auto graph = env.NewGraph();
    ASSERT_EQ(graph->AddFilter(source.get(), L"Src"), S_OK);
    FILTER_INFO info{};
    // pGraph comes back with a reference for the caller, hence the Release below.
    source->QueryFilterInfo(&info);
    EXPECT_EQ(std::wstring(info.achName), L"Src");
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph.get()));
    info.pGraph->Release();
}

}  // namespace
