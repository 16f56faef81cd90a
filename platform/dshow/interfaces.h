/*
 * Declares the abstract COM contracts between graph, filters, pins and allocators. A graph adds
 * filters and connects their pins; connected pins agree on a media type and an allocator, then
 * samples flow from output to input through IMemInputPin while state changes, clock and seeking go
 * through the filters. Virtual functions are called by table position, so reordering or inserting
 * one breaks binaries built against the same interface id. Interface pointers returned through out
 * parameters carry a reference that the caller releases.
 */
#pragma once
// The core interfaces of the media graph: pins, filters, samples, allocators, clocks, seeking and graphs.

#include "platform/com/objbase.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/records.h"
#include "platform/dshow/uuids.h"

// Needed because the interfaces refer to each other before their definitions, as IPin does with
// IEnumMediaTypes. IBaseFilter and IFilterGraph are already declared in records.h.
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IReferenceClock;
struct IMediaSample;
struct IMemAllocator;

struct COM_INTERFACE(IPin, IUnknown, "{56A86891-0AD4-11CE-B03A-0020AF0BA770}") {
    // Called on the output pin, which settles a type and then offers itself to the peer through
    // ReceiveConnection. Both sides must accept for the connection to stand.
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
    // Breaks only this pin's side, so a complete disconnection needs the call on both pins.
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    // Fills the caller's record, including a format block the caller must free.
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
    // The string is allocated for the caller, who frees it with CoTaskMemFree.
    // IBaseFilter::FindPin turns the same id back into the pin.
    virtual HRESULT QueryId(LPWSTR* id) = 0;
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
    virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
    // Ordered with the data: it follows the last sample, so it must not overtake samples still
    // queued in a filter.
    virtual HRESULT EndOfStream() = 0;
    // Starts discarding: blocked calls are released and samples refused until EndFlush. The two
    // must be paired, or the stream stays closed.
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    // Later sample times count from start. With start 50,000,000, a sample stamped 10,000,000 lies
    // 6 s into the source.
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct COM_INTERFACE(IEnumPins, IUnknown, "{56A86892-0AD4-11CE-B03A-0020AF0BA770}") {
    // Can succeed with fewer items than asked, answering S_FALSE, so callers test for S_OK or read
    // fetched.
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** copy) = 0;
};

struct COM_INTERFACE(IEnumMediaTypes, IUnknown, "{89C31040-846B-11CE-97D3-00AA0055595A}") {
    // Each returned record is allocated for the caller, who frees its format block as well as the
    // record.
    virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** copy) = 0;
};

struct COM_INTERFACE(IReferenceClock, IUnknown, "{56A86897-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
    // The two times are added: a base of 70,000,000 and a stream time of 5,000,000 fall due at
    // clock time 75,000,000. The event is set once, whereas AdvisePeriodic repeats until Unadvise.
    virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                               DWORD_PTR* cookie) = 0;
    virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                   DWORD_PTR* cookie) = 0;
    virtual HRESULT Unadvise(DWORD_PTR cookie) = 0;
};

struct COM_INTERFACE(IMediaFilter, IPersist, "{56A86899-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    // start is the clock time that corresponds to stream time zero, so a sample stamped t is due
    // at start + t.
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    // State changes may finish later, for instance when a renderer waits for its first sample to
    // complete a pause; this waits up to the given time for the outcome.
    virtual HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

struct COM_INTERFACE(IBaseFilter, IMediaFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    // The filter keeps the graph pointer without a reference, because the graph already holds the
    // filter and a second reference would form a cycle.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
    virtual HRESULT QueryVendorInfo(LPWSTR* vendorInfo) = 0;
};

struct COM_INTERFACE(IEnumFilters, IUnknown, "{56A86893-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** copy) = 0;
};

struct COM_INTERFACE(IFilterGraph, IUnknown, "{56A8689F-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    // Joins exactly these two pins, whereas IGraphBuilder::Connect may insert further filters
    // between them.
    virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT Reconnect(IPin* pin) = 0;
    virtual HRESULT Disconnect(IPin* pin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;
};

struct COM_INTERFACE(IGraphBuilder, IFilterGraph, "{56A868A9-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT Connect(IPin* out, IPin* in) = 0;
    virtual HRESULT Render(IPin* out) = 0;
    virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
    virtual HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) = 0;
    virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
    virtual HRESULT Abort() = 0;
    // Long-running work polls this; S_FALSE, a success code, means that Abort was requested.
    virtual HRESULT ShouldOperationContinue() = 0;
};

struct COM_INTERFACE(IFilterGraph2, IGraphBuilder, "{36B73882-C2C8-11CF-8B46-00805F6CEF60}") {
    virtual HRESULT AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context, LPCWSTR filterName,
                                              IBaseFilter** filter) = 0;
    virtual HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT RenderEx(IPin* out, DWORD flags, DWORD* context) = 0;
};

struct COM_INTERFACE(IMediaSample, IUnknown, "{56A8689A-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT GetPointer(BYTE** buffer) = 0;
    // Capacity of the buffer. GetActualDataLength tells how many of those bytes hold data and
    // cannot exceed it.
    virtual LONG GetSize() = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // Answers S_OK for yes and S_FALSE for no. Both pass SUCCEEDED, so compare with S_OK;
    // IsPreroll and IsDiscontinuity work the same way.
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(BOOL sync) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL preroll) = 0;
    virtual LONG GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(LONG length) = 0;
    // Yields a type only when it differs from the previous sample's, otherwise S_FALSE; a returned
    // record is freed by the caller.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** mt) = 0;
    virtual HRESULT SetMediaType(AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
    virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
    virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
};

struct COM_INTERFACE(IMediaSample2, IMediaSample, "{36B73884-C2C8-11CF-8B46-00805F6CEF60}") {
    virtual HRESULT GetProperties(DWORD size, BYTE* properties) = 0;
    virtual HRESULT SetProperties(DWORD size, const BYTE* properties) = 0;
};

struct COM_INTERFACE(IMemAllocator, IUnknown, "{56A8689C-0AD4-11CE-B03A-0020AF0BA770}") {
    // Sizes are fixed before Commit, and actual can differ from request, so callers must use the
    // granted values.
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT Decommit() = 0;
    // Can block until a sample is returned; Decommit makes such waiting calls fail, which lets a
    // streaming thread stop.
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                              DWORD flags) = 0;
    // Called when a sample's last reference goes, putting its buffer back in the pool.
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

struct COM_INTERFACE(IMemInputPin, IUnknown, "{56A8689D-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    // Tells the input which allocator the output has chosen, before the first Receive. With
    // readOnly set, the samples must not be modified in place.
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;
};

struct COM_INTERFACE(IAsyncReader, IUnknown, "{56A868AA-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                     IMemAllocator** actual) = 0;
    // Queues a read that WaitForNext later hands back with the same user value. The file position
    // travels in the sample's times as bytes times 10,000,000, so offset 512 is 5,120,000,000.
    virtual HRESULT Request(IMediaSample* sample, DWORD_PTR user) = 0;
    virtual HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) = 0;
    virtual HRESULT SyncReadAligned(IMediaSample* sample) = 0;
    virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
    virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
};

struct COM_INTERFACE(IMediaSeeking, IUnknown, "{36B73880-C2C8-11CF-8B46-00805F6CEF60}") {
    virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
    // In and out: the caller passes the wanted bits and receives those that are supported.
    virtual HRESULT CheckCapabilities(DWORD* capabilities) = 0;
    virtual HRESULT IsFormatSupported(const GUID* format) = 0;
    virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
    virtual HRESULT GetTimeFormat(GUID* format) = 0;
    virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
    virtual HRESULT SetTimeFormat(const GUID* format) = 0;
    virtual HRESULT GetDuration(LONGLONG* duration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
    virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                      const GUID* sourceFormat) = 0;
    // Each position has its own flags, so one can move while the other stays. The pointers also
    // carry results back when AM_SEEKING_ReturnTime is set.
    virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;
    virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
    virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
    virtual HRESULT SetRate(double rate) = 0;
    virtual HRESULT GetRate(double* rate) = 0;
    virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;
};

struct COM_INTERFACE(IMediaEventSink, IUnknown, "{56A868A2-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct COM_INTERFACE(IQualityControl, IUnknown, "{56A868A5-0AD4-11CE-B03A-0020AF0BA770}") {
    // Reports lateness or flooding from a renderer towards the source; the Quality record is
    // passed by value.
    virtual HRESULT Notify(IBaseFilter* self, Quality q) = 0;
    virtual HRESULT SetSink(IQualityControl* sink) = 0;
};

struct COM_INTERFACE(IAMovieSetup, IUnknown, "{A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20}") {
    virtual HRESULT Register() = 0;
    virtual HRESULT Unregister() = 0;
};

struct COM_INTERFACE(IFileSourceFilter, IUnknown, "{56A868A6-0AD4-11CE-B03A-0020AF0BA770}") {
    virtual HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) = 0;
};

struct COM_INTERFACE(IFileSinkFilter, IUnknown, "{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}") {
    virtual HRESULT SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) = 0;
};

inline constexpr DWORD AM_FILE_OVERWRITE = 0x1;
struct COM_INTERFACE(IFileSinkFilter2, IFileSinkFilter, "{00855B90-CE1B-11D0-BD4F-00A0C911CE86}") {
    virtual HRESULT SetMode(DWORD flags) = 0;
    virtual HRESULT GetMode(DWORD* flags) = 0;
};

struct COM_INTERFACE(IAMFilterMiscFlags, IUnknown, "{2DD74950-A890-11D1-ABE8-00A0C905F375}") {
    virtual ULONG GetMiscFlags() = 0;
};
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

struct COM_INTERFACE(IAMStreamControl, IUnknown, "{36B73881-C2C8-11CF-8B46-00805F6CEF60}") {
    virtual HRESULT StartAt(const REFERENCE_TIME* start, DWORD cookie) = 0;
    // cookie identifies the request in the event that reports it, so overlapping start and stop
    // requests can be told apart.
    virtual HRESULT StopAt(const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) = 0;
    virtual HRESULT GetInfo(void* info) = 0;
};
