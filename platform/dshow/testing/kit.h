#pragma once
// The media graph test kit: an environment on the virtual clock with leak checks, a source that pushes on
// the test's thread, an asynchronous reader over memory, a sink that records everything, a one-line-per-
// connection description of a graph, and fault hooks by class id.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/testing/failing_factory.h"
#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/base/renderer.h"
#include "platform/dshow/base/seeking.h"
#include "platform/win32/testing/system.h"

namespace dshow::testing {

inline constexpr CLSID CLSID_ScriptedSource = com::GuidLiteral("{6B0E4D2A-3C51-4E0F-9A7B-1D2C3E4F5A01}");
inline constexpr CLSID CLSID_RecordingSink = com::GuidLiteral("{6B0E4D2A-3C51-4E0F-9A7B-1D2C3E4F5A02}");
inline constexpr CLSID CLSID_MemoryReader = com::GuidLiteral("{6B0E4D2A-3C51-4E0F-9A7B-1D2C3E4F5A03}");

// A fresh Win32 system on the virtual clock (or the real one), COM initialised, renderers immediate. At the
// end: objects of the test module and of the runtime, task memory and BSTRs beyond those alive at the start
// are test failures.
class Environment {
  public:
    explicit Environment(
        win32::testing::System::ClockKind clock = win32::testing::System::ClockKind::Virtual);
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    base::VirtualClock* clock() { return system_.clock(); }
    // A new filter graph manager.
    com::ComPtr<IGraphBuilder> NewGraph();

  private:
    win32::testing::System system_;
    long objects_;
    long runtimeObjects_;
    long taskMemory_;
    long bstrs_;
};

// Fault hooks by class id: a state change of a kit filter of that class answers the injected result.
class FaultHooks {
  public:
    static void FailStateChange(const CLSID& clsid, FILTER_STATE target, HRESULT hr);
    static void Clear();
    // The injected result for this class and state, or S_OK.
    static HRESULT StateChangeResult(const CLSID& clsid, FILTER_STATE target);
};

// Creation of a class by id fails with hr for the object's lifetime.
using FailCreation = com::testing::FailingFactory;

// A media type with a major type, a subtype and no format block.
CMediaType SimpleType(const GUID& major, const GUID& subtype);

struct RecordedSample {
    std::vector<BYTE> data;
    std::optional<REFERENCE_TIME> start;
    std::optional<REFERENCE_TIME> stop;
    bool sync = false;
    bool discontinuity = false;
    bool preroll = false;
    bool typeChanged = false;
    DWORD typeSpecificFlags = 0;
};

// One kit filter: a base filter with a state-change fault hook and a lock of its own.
class KitFilter : public CBaseFilter {
  public:
    KitFilter(LPCTSTR name, REFCLSID clsid) : CBaseFilter(name, nullptr, &m_lock, clsid) {}
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    // Every state change asked of the filter, in order ("Stop", "Pause", "Run").
    std::vector<std::string> stateCalls;

  protected:
    CCritSec m_lock;
};

// A source with one output pin "Output" that delivers on the caller's thread, and source seeking that
// records the order of its change calls.
class ScriptedSource final : public KitFilter {
  public:
    static com::ComPtr<ScriptedSource> Create(const CMediaType& type,
                                              ALLOCATOR_PROPERTIES buffers = {4, 4096, 1, 0});

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    // Gets a buffer (waiting for one like a streaming thread), fills it and delivers it.
    HRESULT Push(const std::vector<BYTE>& data, std::optional<REFERENCE_TIME> start = {},
                 std::optional<REFERENCE_TIME> stop = {}, bool discontinuity = false);
    HRESULT PushEndOfStream();
    HRESULT PushBeginFlush();
    HRESULT PushEndFlush();
    HRESULT PushNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    CBaseOutputPin* OutputPin();
    IMemAllocator* Allocator();

    // What the source's seeking saw: "ChangeStart", "ChangeStop", "ChangeRate", with the positions then
    // stored.
    struct SeekCall {
        std::string what;
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
        double rate;
        bool lockHeld;             // whether the seeking lock was held during the call (it must not be)
        FILTER_STATE filterState;  // the source's state during the call
    };
    std::vector<SeekCall> seekCalls;
    // Quality messages that reached the output pin, with their sender.
    struct QualityMessage {
        IBaseFilter* sender;
        Quality quality;
    };
    std::vector<QualityMessage> qualityMessages;
    // Repaint requests the graph passed to the output pin.
    int repaints = 0;
    void SetDuration(REFERENCE_TIME duration);
    ~ScriptedSource() override;

  private:
    ScriptedSource(const CMediaType& type, ALLOCATOR_PROPERTIES buffers);
    class Pin;
    class Seeking;
    std::unique_ptr<Pin> pin_;
    Seeking* seeking_ = nullptr;  // aggregated; one reference
    CCritSec seekLock_;
};

// An asynchronous reader over memory with one output pin "Output": short reads, a failing offset and a
// length that grows.
class MemoryReader final : public KitFilter {
  public:
    static com::ComPtr<MemoryReader> Create(std::vector<BYTE> data, const CMediaType& type,
                                            LONG alignment = 1);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    void Append(const std::vector<BYTE>& more);
    // Each read returns at most this many bytes (0: no limit); a short read before the end is E_FAIL.
    void SetReadLimit(LONG bytes);
    // A read touching this offset fails with hr.
    void FailAt(LONGLONG offset, HRESULT hr);
    int ReadCount() const { return reads_; }
    ~MemoryReader() override;

  private:
    MemoryReader(std::vector<BYTE> data, const CMediaType& type, LONG alignment);
    class Pin;
    friend class Pin;
    HRESULT Read(LONGLONG position, LONG length, BYTE* buffer, LONG* read);
    std::unique_ptr<Pin> pin_;
    CCritSec dataLock_;
    std::vector<BYTE> data_;
    LONG alignment_;
    LONG readLimit_ = 0;
    std::optional<std::pair<LONGLONG, HRESULT>> failure_;
    int reads_ = 0;
};

// A renderer-like sink with one input pin "In" that records every call, can hold samples, block in Receive
// until a flush or stop, and answer scripted results. Seeking passes upstream; IBasicAudio is stored.
class RecordingSink final : public KitFilter, public IAMFilterMiscFlags, public NoDispatch<IBasicAudio> {
  public:
    static com::ComPtr<RecordingSink> Create(std::optional<CMediaType> accepted = {});

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT Stop() override;
    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
    HRESULT put_Volume(LONG v) override;
    HRESULT get_Volume(LONG* v) override;
    HRESULT put_Balance(LONG b) override;
    HRESULT get_Balance(LONG* b) override;

    // Keeps a reference on each received sample until ReleaseHeld.
    void HoldSamples(bool hold);
    void ReleaseHeld();
    size_t HeldCount();
    // Receive blocks until a flush or a stop lets it go.
    void BlockReceive(bool block);
    // Receive of sample number n (from 0) answers hr (the sample is still recorded).
    void ScriptResult(int n, HRESULT hr);
    // Sends a quality message upstream from the input pin, as a renderer running late does.
    HRESULT SendQuality(Quality q);
    // Allocator requirements given to the upstream pin.
    void SetRequirements(ALLOCATOR_PROPERTIES props);
    // Whether IBasicAudio is offered.
    void OfferAudio(bool offer) { offerAudio_ = offer; }

    // Recorded, in order: "Receive", "EndOfStream", "BeginFlush", "EndFlush", "NewSegment".
    std::vector<std::string> Calls();
    std::vector<RecordedSample> Samples();
    std::vector<LONG> Batches();  // sizes of the ReceiveMultiple calls
    bool blockedNow() const { return blocked_; }
    LONG volume = 0;
    LONG balance = 0;
    ~RecordingSink() override;

  private:
    explicit RecordingSink(std::optional<CMediaType> accepted);
    class Pin;
    friend class Pin;
    std::unique_ptr<Pin> pin_;
    CPosPassThru* position_ = nullptr;  // aggregated
    CCritSec recordLock_;
    std::vector<std::string> calls_;
    std::vector<RecordedSample> samples_;
    std::vector<LONG> batches_;
    std::vector<IMediaSample*> held_;
    std::map<int, HRESULT> script_;
    bool hold_ = false;
    bool block_ = false;
    std::atomic<bool> blocked_{false};
    bool offerAudio_ = false;
    bool eosSent_ = false;
    bool eosPending_ = false;
    HANDLE release_ = nullptr;  // set by a flush or stop to free a blocked Receive
};

// One line per connection, in the graph's enumeration order: "Source.Output -> Sink.In".
std::string DescribeGraph(IFilterGraph* graph);

}  // namespace dshow::testing
