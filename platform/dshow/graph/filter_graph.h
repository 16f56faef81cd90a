#pragma once
// The filter graph manager: filters by name, connections, states (downstream first), the clock, seeking
// through the sinks, the event queue, and the window and audio forwarders. Notify queues without taking the
// graph lock, and the position is read under a lock of its own, so streaming and monitor threads never wait
// for a state change in progress.

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/dshow/base/media_type.h"
#include "platform/dshow/base/sync.h"

namespace dshow {

// What the graph building services of the system filters add to the manager; unset answers as listed.
struct GraphBuildingServices {
    // Connects through inserted filters after a direct connection failed (unset: that failure).
    std::function<HRESULT(IGraphBuilder* graph, IPin* out, IPin* in)> intelligentConnect;
    // Renders an output pin (unset: VFW_E_CANNOT_RENDER).
    std::function<HRESULT(IGraphBuilder* graph, IPin* out)> render;
    // Builds a playback graph for a file (unset: VFW_E_UNKNOWN_FILE_TYPE).
    std::function<HRESULT(IGraphBuilder* graph, LPCWSTR file)> renderFile;
    // Adds the source filter for a file (unset: VFW_E_UNKNOWN_FILE_TYPE).
    std::function<HRESULT(IGraphBuilder* graph, LPCWSTR file, LPCWSTR name, IBaseFilter** filter)>
        addSourceFilter;
};

__attribute__((visibility("default"))) void SetGraphBuildingServices(GraphBuildingServices services);
GraphBuildingServices CurrentGraphBuildingServices();

}  // namespace dshow

class CFilterGraph final : public CUnknown,
                           public IFilterGraph2,
                           public NoDispatch<IMediaControl>,
                           public NoDispatch<IMediaEventEx>,
                           public IMediaEventSink,
                           public IMediaSeeking,
                           public NoDispatch<IMediaPosition>,
                           public IMediaFilter,
                           public NoDispatch<IVideoWindow>,
                           public NoDispatch<IBasicAudio>,
                           public NoDispatch<IBasicVideo2> {
  public:
    CFilterGraph(LPUNKNOWN outer, HRESULT* phr);
    ~CFilterGraph() override;

    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IFilterGraph, IGraphBuilder, IFilterGraph2
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    HRESULT RemoveFilter(IBaseFilter* filter) override;
    HRESULT EnumFilters(IEnumFilters** filters) override;
    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override;
    HRESULT Reconnect(IPin* pin) override;
    HRESULT Disconnect(IPin* pin) override;
    HRESULT SetDefaultSyncSource() override;
    HRESULT Connect(IPin* out, IPin* in) override;
    HRESULT Render(IPin* out) override;
    HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;
    HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) override;
    HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
    HRESULT Abort() override { return S_OK; }
    HRESULT ShouldOperationContinue() override { return S_OK; }
    HRESULT AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context, LPCWSTR filterName,
                                      IBaseFilter** filter) override;
    HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* mt) override;
    HRESULT RenderEx(IPin* out, DWORD flags, DWORD* context) override;

    // IMediaControl and IMediaFilter
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(LONG timeout, OAFilterState* state) override;
    HRESULT RenderFile(BSTR file) override;
    HRESULT AddSourceFilter(BSTR file, IDispatch** filter) override;
    HRESULT get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT StopWhenReady() override;
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;

    // IMediaEventEx and IMediaEventSink
    HRESULT GetEventHandle(OAEVENT* event) override;
    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) override;
    HRESULT WaitForCompletion(LONG timeout, LONG* code) override;
    HRESULT CancelDefaultHandling(LONG code) override;
    HRESULT RestoreDefaultHandling(LONG code) override;
    HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
    HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) override;
    HRESULT SetNotifyFlags(LONG flags) override;
    HRESULT GetNotifyFlags(LONG* flags) override;
    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

    // IMediaSeeking
    HRESULT GetCapabilities(DWORD* capabilities) override;
    HRESULT CheckCapabilities(DWORD* capabilities) override;
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override;
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

    // IMediaPosition, in seconds over IMediaSeeking
    HRESULT get_Duration(REFTIME* length) override;
    HRESULT put_CurrentPosition(REFTIME time) override;
    HRESULT get_CurrentPosition(REFTIME* time) override;
    HRESULT get_StopTime(REFTIME* time) override;
    HRESULT put_StopTime(REFTIME time) override;
    HRESULT get_PrerollTime(REFTIME* time) override;
    HRESULT put_PrerollTime(REFTIME) override { return E_NOTIMPL; }
    HRESULT put_Rate(double rate) override { return SetRate(rate); }
    HRESULT get_Rate(double* rate) override { return GetRate(rate); }
    HRESULT CanSeekForward(LONG* can) override;
    HRESULT CanSeekBackward(LONG* can) override;

#define DSHOW_GRAPH_DECLARE_FORWARDERS
#include "platform/dshow/graph/forwarders.inc"
#undef DSHOW_GRAPH_DECLARE_FORWARDERS

  private:
    struct Entry {
        IBaseFilter* filter;  // one reference
        std::wstring name;
    };
    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };

    bool HasName(const std::wstring& name) const;
    bool Contains(IBaseFilter* filter) const;
    bool PinInGraph(IPin* pin) const;
    // Filters ordered so that each comes before every filter upstream of it.
    std::vector<IBaseFilter*> DownstreamFirst() const;
    // Filters that end a stream: renderers, or filters with connected inputs and no connected output.
    std::vector<IBaseFilter*> Sinks() const;
    std::vector<IMediaSeeking*> Seekers();  // with references
    HRESULT ChangeState(FILTER_STATE target, REFERENCE_TIME start);
    HRESULT ChooseClockIfNone();
    HRESULT SelectDefaultClock();
    HRESULT ApplySyncSource(IReferenceClock* clock);
    bool DefaultHandlingCancelled(LONG code);
    void RepaintThroughUpstreamPin(IUnknown* rendererPin);
    void AnnounceState(FILTER_STATE state) {
        Notify(EC_STATE_CHANGE, state, 0);
    }
    void DisconnectFilter(IBaseFilter* filter);
    void QueueEvent(const Event& event);
    void ResetCompletion(LONG expected);
    REFERENCE_TIME ClockNow();
    template <typename I, typename F>
    HRESULT ForFirst(F&& call);
    template <typename I, typename F>
    HRESULT ForAll(F&& call);

    CCritSec m_graphLock;          // filters, connections, states
    CCritSec m_timeLock;           // clock and position figures, read by monitor threads
    CCritSec m_eventLock;          // the event queue
    std::vector<Entry> m_filters;  // newest first
    FILTER_STATE m_state = State_Stopped;
    IReferenceClock* m_clock = nullptr;
    bool m_clockChosen = false;         // explicitly, or by SetDefaultSyncSource
    REFERENCE_TIME m_startTime = 0;     // clock time of stream time 0
    REFERENCE_TIME m_pausedStream = 0;  // stream time when paused
    REFERENCE_TIME m_segmentStart = 0;  // the position the last seek set
    double m_rate = 1.0;
    std::deque<Event> m_events;
    HANDLE m_eventHandle = nullptr;  // manual reset: set while events wait
    std::set<LONG> m_noDefault;
    LONG m_completeExpected = 0;
    LONG m_completeReceived = 0;
    bool m_completeSent = false;
    LONG m_notifyFlags = 0;
    OAHWND m_notifyWindow = 0;
    LONG m_notifyMessage = 0;
    LONG_PTR m_notifyData = 0;
};
