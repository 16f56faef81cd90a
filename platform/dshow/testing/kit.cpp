/*
 * Supplies filters and helpers for driving a filter graph from tests: a source that pushes samples
 * on demand, a reader that serves bytes from memory, and a sink that records what reaches it. An
 * Environment comes first, since it installs the classes and starts COM, and has to outlive the
 * rest, since it compares counts of live objects at its end. The filters share a base that logs
 * state calls and looks up planned failures in one table guarded by a mutex. The sink keeps its
 * records under a lock of its own, so a test can read them while another thread delivers.
 */
#include "platform/dshow/testing/kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>

#include "platform/com/objbase.h"
#include "platform/dshow/graph/runtime.h"

namespace dshow::testing {
namespace {

// A static inside the function is built on first use, so the order in which source files are
// initialised does not matter.
std::mutex& FaultLock() {
    static std::mutex lock;
    return lock;
}

// Keyed by filter class and target state. The reference is used only with FaultLock held.
std::map<std::pair<GUID, int>, HRESULT>& Faults() {
    static std::map<std::pair<GUID, int>, HRESULT> faults;
    return faults;
}

// Null gives an empty string, and each character from 0x80 up becomes one '?', so the output stays
// plain ASCII.
std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) {
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    }
    return out;
}

// Takes over a freshly made object, whose count starts at zero: it adds the first reference and
// attaches it without adding another.
template <typename T>
com::ComPtr<T> Own(T* object) {
    object->NonDelegatingAddRef();
    return com::ComPtr<T>::Attach(object);
}

}  // namespace

// ----- Environment -----

Environment::Environment(win32::testing::System::ClockKind clock)
    : system_(clock),
      objects_(CBaseObject::ObjectsActive()),
      runtimeObjects_(RuntimeObjectsActive()),
      taskMemory_(com::LiveTaskMemoryBlocks()),
      bstrs_(com::LiveBstrCount()) {
    // The counts in the initialiser list were taken before this setup, so objects that the setup
    // makes and leaves alive show up as leaks as well.
    RegisterRuntimeClasses();
    EXPECT_EQ(com::InstallPlatformClasses(), S_OK);
    EXPECT_EQ(InstallMediaGraphSystem(), S_OK);
    EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // The timing has two switches. The destructor sets both back to fixed values, not to what was
    // in force before.
    SetRenderTiming(RenderTiming::kImmediate);
    SetRuntimeRenderTiming(true);
}

Environment::~Environment() {
    // The table is shared by the whole process, so a fault left in it would reach the next test.
    FaultHooks::Clear();
    SetRenderTiming(RenderTiming::kClocked);
    SetRuntimeRenderTiming(false);
    // Libraries and COM are let go before the counts are compared, so that what they release is no
    // longer counted.
    CoFreeUnusedLibraries();
    CoUninitialize();
    EXPECT_EQ(CBaseObject::ObjectsActive(), objects_) << "objects of the test module leaked";
    EXPECT_EQ(RuntimeObjectsActive(), runtimeObjects_) << "objects of the graph runtime leaked";
    EXPECT_EQ(com::LiveTaskMemoryBlocks(), taskMemory_) << "task memory leaked";
    EXPECT_EQ(com::LiveBstrCount(), bstrs_) << "BSTRs leaked";
}

com::ComPtr<IGraphBuilder> Environment::NewGraph() {
    com::ComPtr<IGraphBuilder> graph;
    // A failed expectation does not end the test, so the caller gets a pointer back even then.
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.ReceiveVoid()),
              S_OK);
    return graph;
}

// ----- Fault hooks -----

void FaultHooks::FailStateChange(const CLSID& clsid, FILTER_STATE target, HRESULT hr) {
    std::lock_guard guard(FaultLock());
    // A second plan for the same class and state replaces the first. Plans are not used up by a
    // lookup; they stay until Clear.
    Faults()[{clsid, static_cast<int>(target)}] = hr;
}

void FaultHooks::Clear() {
    std::lock_guard guard(FaultLock());
    Faults().clear();
}

HRESULT FaultHooks::StateChangeResult(const CLSID& clsid, FILTER_STATE target) {
    std::lock_guard guard(FaultLock());
    auto it = Faults().find({clsid, static_cast<int>(target)});
    // S_OK stands for no plan. The callers test with FAILED, so planning a success code changes
    // nothing.
    return it == Faults().end() ? S_OK : it->second;
}

CMediaType SimpleType(const GUID& major, const GUID& subtype) {
    CMediaType type(&major);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_None);
    return type;
}

// ----- KitFilter -----

HRESULT KitFilter::Stop() {
    // Logged before the fault lookup, so refused attempts appear in the list too. A planned fault
    // returns before the base class is reached, which leaves the filter's state as it was.
    stateCalls.push_back("Stop");
    if (const HRESULT hr = FaultHooks::StateChangeResult(m_clsid, State_Stopped); FAILED(hr)) {
        return hr;
    }
    return CBaseFilter::Stop();
}

HRESULT KitFilter::Pause() {
    stateCalls.push_back("Pause");
    if (const HRESULT hr = FaultHooks::StateChangeResult(m_clsid, State_Paused); FAILED(hr)) {
        return hr;
    }
    return CBaseFilter::Pause();
}

HRESULT KitFilter::Run(REFERENCE_TIME start) {
    stateCalls.push_back("Run");
    if (const HRESULT hr = FaultHooks::StateChangeResult(m_clsid, State_Running); FAILED(hr)) {
        return hr;
    }
    return CBaseFilter::Run(start);
}

// ----- ScriptedSource -----

class ScriptedSource::Pin final : public CBaseOutputPin, public IMediaEventSink {
  public:
    Pin(ScriptedSource* filter, const CMediaType& type, ALLOCATOR_PROPERTIES buffers)
        : CBaseOutputPin(L"Scripted output", filter, &filter->m_lock, nullptr, L"Output"),
          type_(type),
          buffers_(buffers) {}

    DECLARE_IUNKNOWN
    // The source's seeking answers on its pin too, where downstream filters look for it.
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // Filter and pin hand out the same seeking object, so both report the same positions and
        // rate.
        if (iid == IID_IMediaSeeking) {
            return static_cast<ScriptedSource*>(m_pFilter)->NonDelegatingQueryInterface(iid, object);
        }
        if (iid == IID_IMediaEventSink) {
            return GetInterface(static_cast<IMediaEventSink*>(this), object);
        }
        return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
    }
    // The graph asks the pin to send its last sample again.
    HRESULT Notify(LONG code, LONG_PTR, LONG_PTR) override {
        if (code != EC_REPAINT) {
            return E_NOTIMPL;
        }
        // The request is only counted; no sample goes out.
        ++static_cast<ScriptedSource*>(m_pFilter)->repaints;
        return S_OK;
    }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        // type_ is the pattern: a field it leaves as GUID_NULL matches anything the peer proposes.
        return mt->MatchesPartial(&type_) ? S_OK : S_FALSE;
    }
    HRESULT Notify(IBaseFilter* sender, Quality q) override {
        // The message ends here, recorded and answered with S_OK; the source does not change its
        // pace.
        static_cast<ScriptedSource*>(m_pFilter)->qualityMessages.push_back({sender, q});
        return S_OK;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) {
            return E_INVALIDARG;
        }
        // There is one type, at position 0; position 1 already ends the enumeration.
        if (position > 0) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *mt = type_;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // Takes the larger of both sides for count, size and alignment: 1 buffer of 100 bytes here
        // and a request for 4 of 50 give 4 of 100.
        ALLOCATOR_PROPERTIES wanted = buffers_;
        wanted.cBuffers = std::max(wanted.cBuffers, request->cBuffers);
        wanted.cbBuffer = std::max(wanted.cbBuffer, request->cbBuffer);
        wanted.cbAlign = std::max(wanted.cbAlign, request->cbAlign);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(&wanted, &actual);
    }

  private:
    CMediaType type_;
    ALLOCATOR_PROPERTIES buffers_;
};

// Answers seeking for the source and, instead of moving any data, notes each change of start, stop
// or rate together with the lock and filter state at that moment.
class ScriptedSource::Seeking final : public CSourceSeeking {
  public:
    // The source's owner is passed as the outer object, so references to the seeking interface
    // keep the source alive.
    Seeking(ScriptedSource* owner, CCritSec* lock)
        : CSourceSeeking(L"Scripted seeking", owner->GetOwner(), nullptr, lock), owner_(owner), lock_(lock) {
        // Ten seconds until SetDuration says otherwise, with the stop position at the end.
        m_rtDuration = m_rtStop = 10 * kUnitsPerSecond;
        m_dwSeekingCaps |= AM_SEEKING_CanGetCurrentPos;
    }
    void SetDuration(REFERENCE_TIME d) {
        CAutoLock lock(lock_);
        // The stop position moves to the new end as well, and no ChangeStop is recorded for it.
        m_rtDuration = m_rtStop = d;
    }

  private:
    HRESULT Record(const char* what) {
        // Whether the seeking lock is held, asked from another thread (the lock is recursive).
        bool held = false;
        std::thread probe([&] {
            // A lock that was won is given back at once, so the probe leaves it as it was.
            if (lock_->TryLock()) {
                lock_->Unlock();
            } else {
                held = true;
            }
        });
        // The thread writes to held by reference, so it must have finished before held is read.
        probe.join();
        FILTER_STATE state = State_Stopped;
        // A timeout of 0 asks for the state without waiting for a pending change.
        owner_->GetState(0, &state);
        owner_->seekCalls.push_back({what, m_rtStart, m_rtStop, m_dRateSeeking, held, state});
        return S_OK;
    }
    HRESULT ChangeStart() override { return Record("ChangeStart"); }
    HRESULT ChangeStop() override { return Record("ChangeStop"); }
    HRESULT ChangeRate() override { return Record("ChangeRate"); }

    // A plain pointer: the source holds a reference to this object, and a counted one back would
    // keep both alive for good.
    ScriptedSource* owner_;
    CCritSec* lock_;
};

ScriptedSource::ScriptedSource(const CMediaType& type, ALLOCATOR_PROPERTIES buffers)
    : KitFilter(L"Scripted source", CLSID_ScriptedSource), pin_(std::make_unique<Pin>(this, type, buffers)) {
    seeking_ = new Seeking(this, &seekLock_);
    // The source's own hold must be non-delegating. A delegating AddRef would count on the source
    // itself, which could then never reach zero.
    seeking_->NonDelegatingAddRef();
}

ScriptedSource::~ScriptedSource() {
    seeking_->NonDelegatingRelease();
}

com::ComPtr<ScriptedSource> ScriptedSource::Create(const CMediaType& type, ALLOCATOR_PROPERTIES buffers) {
    return Own(new ScriptedSource(type, buffers));
}

HRESULT ScriptedSource::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IMediaSeeking) {
        return seeking_->NonDelegatingQueryInterface(iid, object);
    }
    return KitFilter::NonDelegatingQueryInterface(iid, object);
}

CBasePin* ScriptedSource::GetPin(int n) {
    // The pin belongs to the filter and comes without an added reference. Null for other indexes
    // ends the walk over the pins.
    return n == 0 ? pin_.get() : nullptr;
}

CBaseOutputPin* ScriptedSource::OutputPin() {
    return pin_.get();
}

IMemAllocator* ScriptedSource::Allocator() {
    return pin_->Allocator();
}

void ScriptedSource::SetDuration(REFERENCE_TIME duration) {
    seeking_->SetDuration(duration);
}

// Sends one sample on the calling thread and returns what downstream answered, so a test sees
// refusals such as S_FALSE directly.
HRESULT ScriptedSource::Push(const std::vector<BYTE>& data, std::optional<REFERENCE_TIME> start,
                             std::optional<REFERENCE_TIME> stop, bool discontinuity) {
    IMediaSample* sample = nullptr;
    // With flags 0 this waits for a free buffer. If a sink holds all the samples, the push stands
    // still until some are released.
    HRESULT hr = pin_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    // Setting the length fails when the data is larger than the buffer, so it has to come before
    // the copy.
    hr = sample->SetActualDataLength(static_cast<LONG>(data.size()));
    if (FAILED(hr)) {
        sample->Release();
        return hr;
    }
    if (!data.empty()) {
        std::memcpy(buffer, data.data(), data.size());
    }
    REFERENCE_TIME s = start.value_or(0);
    REFERENCE_TIME e = stop.value_or(0);
    // Without a start the sample carries no times; a start alone leaves the stop time unset.
    sample->SetTime(start ? &s : nullptr, stop ? &e : nullptr);
    sample->SetDiscontinuity(discontinuity);
    sample->SetSyncPoint(TRUE);
    hr = pin_->Deliver(sample);
    // Drops the reference that came with the buffer. Whoever downstream keeps the sample has added
    // one.
    sample->Release();
    return hr;
}

HRESULT ScriptedSource::PushEndOfStream() {
    return pin_->DeliverEndOfStream();
}

// Downstream refuses samples from here until PushEndFlush, so the two belong together.
HRESULT ScriptedSource::PushBeginFlush() {
    return pin_->DeliverBeginFlush();
}

HRESULT ScriptedSource::PushEndFlush() {
    return pin_->DeliverEndFlush();
}

HRESULT ScriptedSource::PushNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return pin_->DeliverNewSegment(start, stop, rate);
}

// ----- MemoryReader -----

class MemoryReader::Pin final : public CBasePin, public IAsyncReader {
  public:
    Pin(MemoryReader* filter, const CMediaType& type)
        : CBasePin(L"Memory reader output", filter, &filter->m_lock, nullptr, L"Output", PINDIR_OUTPUT),
          reader_(filter),
          type_(type) {}
    ~Pin() override {
        // Requests that were never collected still hold the reference taken in Request.
        for (auto& [sample, user] : pending_) {
            sample->Release();
        }
    }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IAsyncReader) {
            return GetInterface(static_cast<IAsyncReader*>(this), object);
        }
        return CBasePin::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return mt->MatchesPartial(&type_) ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) {
            return E_INVALIDARG;
        }
        if (position > 0) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *mt = type_;
        return S_OK;
    }

    // Settles on an allocator whose alignment suits the reader: the caller's if it can be set up
    // that way, otherwise a new one. The caller owns a reference in both cases.
    HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                             IMemAllocator** actual) override {
        if (!props || !actual) {
            return E_POINTER;
        }
        *actual = nullptr;
        const LONG align = reader_->alignment_;
        ALLOCATOR_PROPERTIES wanted = *props;
        // A multiple of the reader's alignment is kept. With 512, a request for 1024 stays, while
        // 0 and 100 become 512.
        if (wanted.cbAlign == 0 || wanted.cbAlign % align != 0) {
            wanted.cbAlign = align;
        }
        auto fits = [&](IMemAllocator* allocator) {
            ALLOCATOR_PROPERTIES got{};
            // An allocator may grant something other than what was asked, so the granted alignment
            // is what counts.
            return SUCCEEDED(allocator->SetProperties(&wanted, &got)) && got.cbAlign % align == 0;
        };
        if (preferred && fits(preferred)) {
            preferred->AddRef();
            *actual = preferred;
            return S_OK;
        }
        IMemAllocator* created = nullptr;
        HRESULT hr = S_OK;
        auto* allocator = new CMemAllocator(L"Reader allocator", nullptr, &hr);
        // The new allocator starts without references, and this query adds the first. It goes to
        // the caller, or its release below frees the allocator.
        allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&created));
        if (!fits(created)) {
            created->Release();
            return VFW_E_BADALIGN;
        }
        *actual = created;
        return S_OK;
    }
    // Only queues the sample. The bytes are read later, on the thread that calls WaitForNext.
    HRESULT Request(IMediaSample* sample, DWORD_PTR user) override {
        CAutoLock lock(&reader_->dataLock_);
        if (flushing_) {
            return VFW_E_WRONG_STATE;
        }
        sample->AddRef();
        pending_.emplace_back(sample, user);
        return S_OK;
    }
    // Takes the oldest request and reads it on the spot. The timeout is not used: an empty queue
    // is reported at once.
    HRESULT WaitForNext(DWORD, IMediaSample** sample, DWORD_PTR* user) override {
        if (!sample || !user) {
            return E_POINTER;
        }
        *sample = nullptr;
        std::pair<IMediaSample*, DWORD_PTR> next;
        {
            CAutoLock lock(&reader_->dataLock_);
            if (pending_.empty()) {
                return flushing_ ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
            }
            next = pending_.front();
            pending_.erase(pending_.begin());
            // The reader's own reference ends here; the caller's, taken with the buffer, carries the sample
            // on.
            next.first->Release();
            // During a flush, queued samples come back unread, one per call. Once the queue is
            // empty the answer changes to VFW_E_WRONG_STATE.
            if (flushing_) {
                *sample = next.first;
                *user = next.second;
                return VFW_E_TIMEOUT;
            }
        }
        *sample = next.first;
        *user = next.second;
        // The outputs are already set, so the caller knows which request it was even if the read
        // fails.
        return SyncReadAligned(next.first);
    }
    HRESULT SyncReadAligned(IMediaSample* sample) override {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        if (FAILED(sample->GetTime(&start, &stop))) {
            return VFW_E_SAMPLE_TIME_NOT_SET;
        }
        // The sample's times carry byte offsets multiplied by kUnitsPerSecond: a start of 512 and
        // a stop of 1536 units mean 1024 bytes from offset 512.
        const LONGLONG position = start / kUnitsPerSecond;
        LONGLONG length = (stop - start) / kUnitsPerSecond;
        const LONG align = reader_->alignment_;
        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        // Checked before the length is cut at the end of the data, so a last piece of odd length
        // is not refused.
        if (position % align != 0 || length % align != 0 ||
            reinterpret_cast<uintptr_t>(buffer) % align != 0) {
            return VFW_E_BADALIGN;
        }
        LONGLONG total = 0;
        LONGLONG available = 0;
        Length(&total, &available);
        // With 1300 bytes in total, a request for 512 at offset 1024 shrinks to 276, and the stop
        // time is rewritten to match offset 1300.
        if (position + length > total) {
            length = std::max<LONGLONG>(0, total - position);
            stop = (position + length) * kUnitsPerSecond;
            sample->SetTime(&start, &stop);
        }
        // Compared after the cut, so the buffer only has to hold what really exists.
        if (length > sample->GetSize()) {
            return VFW_E_BUFFER_OVERFLOW;
        }
        LONG read = 0;
        const HRESULT hr = reader_->Read(position, static_cast<LONG>(length), buffer, &read);
        if (FAILED(hr)) {
            return hr;
        }
        sample->SetActualDataLength(read);
        // A read limit ends up here: 100 bytes out of 512 wanted at offset 0 of 1000 do not reach
        // the total, so the result is E_FAIL.
        if (read < length) {
            // Short only at the end of the data.
            return position + read == total ? S_OK : E_FAIL;
        }
        return S_OK;
    }
    // Has no alignment rule, unlike SyncReadAligned. A short read gives S_FALSE without telling
    // how many bytes came.
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
        if (!buffer) {
            return E_POINTER;
        }
        LONG read = 0;
        const HRESULT hr = reader_->Read(position, length, buffer, &read);
        return FAILED(hr) ? hr : (read == length ? S_OK : S_FALSE);
    }
    // All bytes are in memory, so total and available are equal; Append raises both.
    HRESULT Length(LONGLONG* total, LONGLONG* available) override {
        CAutoLock lock(&reader_->dataLock_);
        if (total) {
            *total = static_cast<LONGLONG>(reader_->data_.size());
        }
        if (available) {
            *available = static_cast<LONGLONG>(reader_->data_.size());
        }
        return S_OK;
    }
    HRESULT BeginFlush() override {
        CAutoLock lock(&reader_->dataLock_);
        // There is no waiter to wake, as WaitForNext does not block. The flag makes Request refuse
        // new work and WaitForNext return samples unread.
        flushing_ = true;
        return S_OK;
    }
    HRESULT EndFlush() override {
        CAutoLock lock(&reader_->dataLock_);
        flushing_ = false;
        return S_OK;
    }

  private:
    MemoryReader* reader_;
    CMediaType type_;
    bool flushing_ = false;
    // Each entry owns one reference to its sample, dropped by WaitForNext or by the destructor.
    std::vector<std::pair<IMediaSample*, DWORD_PTR>> pending_;
};

// An alignment below 1 becomes 1, which keeps the remainder checks in the pin from dividing by
// zero.
MemoryReader::MemoryReader(std::vector<BYTE> data, const CMediaType& type, LONG alignment)
    : KitFilter(L"Memory reader", CLSID_MemoryReader),
      pin_(std::make_unique<Pin>(this, type)),
      data_(std::move(data)),
      alignment_(alignment > 0 ? alignment : 1) {}

MemoryReader::~MemoryReader() = default;

com::ComPtr<MemoryReader> MemoryReader::Create(std::vector<BYTE> data, const CMediaType& type,
                                               LONG alignment) {
    return Own(new MemoryReader(std::move(data), type, alignment));
}

CBasePin* MemoryReader::GetPin(int n) {
    return n == 0 ? pin_.get() : nullptr;
}

void MemoryReader::Append(const std::vector<BYTE>& more) {
    CAutoLock lock(&dataLock_);
    data_.insert(data_.end(), more.begin(), more.end());
}

void MemoryReader::SetReadLimit(LONG bytes) {
    CAutoLock lock(&dataLock_);
    // Zero or less means no limit.
    readLimit_ = bytes;
}

void MemoryReader::FailAt(LONGLONG offset, HRESULT hr) {
    CAutoLock lock(&dataLock_);
    // One failure is kept at a time, and it is not cleared when it strikes: reads across that
    // offset go on failing.
    failure_ = std::make_pair(offset, hr);
}

// The one place where both the synchronous and the queued reads get their bytes. Starting past the
// end is no error but gives S_OK with 0 bytes.
HRESULT MemoryReader::Read(LONGLONG position, LONG length, BYTE* buffer, LONG* read) {
    CAutoLock lock(&dataLock_);
    // Counts refused and failing reads too.
    ++reads_;
    *read = 0;
    if (position < 0 || length < 0) {
        return E_INVALIDARG;
    }
    // Fails only if the range covers the offset. For offset 100, 50 bytes from 50 end at 99 and
    // succeed, while 50 bytes from 51 fail.
    if (failure_ && failure_->first >= position && failure_->first < position + length) {
        return failure_->second;
    }
    const LONGLONG size = static_cast<LONGLONG>(data_.size());
    // With 1000 bytes of data, 512 wanted at 900 become 100; a read limit of 64 then makes it 64.
    LONGLONG n = std::min<LONGLONG>(length, std::max<LONGLONG>(0, size - position));
    if (readLimit_ > 0) {
        n = std::min<LONGLONG>(n, readLimit_);
    }
    if (n > 0) {
        std::memcpy(buffer, data_.data() + position, static_cast<size_t>(n));
    }
    *read = static_cast<LONG>(n);
    return S_OK;
}

// ----- RecordingSink -----

class RecordingSink::Pin final : public CBaseInputPin {
  public:
    Pin(RecordingSink* sink, std::optional<CMediaType> accepted)
        : CBaseInputPin(L"Recording input", sink, &sink->m_lock, nullptr, L"In"),
          sink_(sink),
          accepted_(std::move(accepted)) {}

    HRESULT CheckMediaType(const CMediaType* mt) override {
        // Without an accepted type the sink connects with anything.
        return !accepted_ || mt->MatchesPartial(&*accepted_) ? S_OK : S_FALSE;
    }
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
        // E_NOTIMPL tells the output pin that the sink has no wishes for the allocator.
        if (!requirements_) {
            return E_NOTIMPL;
        }
        *props = *requirements_;
        return S_OK;
    }
    // S_OK says that Receive may block, which it does while BlockReceive is on.
    HRESULT ReceiveCanBlock() override { return S_OK; }
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override {
        {
            CAutoLock lock(&sink_->recordLock_);
            sink_->batches_.push_back(count);
        }
        // The base class passes the samples to Receive one by one, so a batch is also recorded
        // sample by sample.
        return CBaseInputPin::ReceiveMultiple(samples, count, processed);
    }
    HRESULT Receive(IMediaSample* sample) override {
        // The base class comes first: it refuses samples while flushing or stopped and fills
        // m_SampleProps, which is read below. A refused sample is not recorded.
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK) {
            return hr;
        }
        RecordedSample record;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        record.data.assign(data, data + sample->GetActualDataLength());
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        const HRESULT timed = sample->GetTime(&start, &stop);
        // Three outcomes: no times at all, a start only, or both. The optional fields stay empty
        // for what the sample does not carry.
        if (timed != VFW_E_SAMPLE_TIME_NOT_SET) {
            record.start = start;
            if (timed == S_OK) {
                record.stop = stop;
            }
        }
        record.sync = sample->IsSyncPoint() == S_OK;
        record.discontinuity = sample->IsDiscontinuity() == S_OK;
        record.preroll = sample->IsPreroll() == S_OK;
        record.typeChanged = (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
        record.typeSpecificFlags = m_SampleProps.dwTypeSpecificFlags;
        int index;
        bool block;
        {
            CAutoLock lock(&sink_->recordLock_);
            // Taken before the record is added, so scripted results count from 0: ScriptResult(2,
            // hr) answers the third sample recorded.
            index = static_cast<int>(sink_->samples_.size());
            sink_->samples_.push_back(std::move(record));
            sink_->calls_.push_back("Receive");
            // The extra reference keeps the buffer from going back to its allocator until
            // ReleaseHeld.
            if (sink_->hold_) {
                sample->AddRef();
                sink_->held_.push_back(sample);
            }
            auto it = sink_->script_.find(index);
            hr = it == sink_->script_.end() ? S_OK : it->second;
            // Copied under the lock and acted on outside it. Waiting with the lock held would stop
            // the test from reading the records meanwhile.
            block = sink_->block_;
        }
        if (block) {
            sink_->blocked_ = true;
            // Set by BeginFlush and by Stop, which let a waiting delivery go.
            WaitForSingleObject(sink_->release_, INFINITE);
            sink_->blocked_ = false;
        }
        return hr;
    }
    HRESULT EndOfStream() override {
        if (const HRESULT hr = CheckStreaming(); hr != S_OK) {
            return hr;
        }
        bool send;
        {
            CAutoLock lock(&sink_->recordLock_);
            sink_->calls_.push_back("EndOfStream");
            // The completion event goes out only while running; otherwise it is left pending for
            // Run. eosSent_ holds it to one event until a flush or a stop.
            send = sink_->m_State == State_Running && !sink_->eosSent_;
            sink_->eosPending_ = !send;
            sink_->eosSent_ = sink_->eosSent_ || send;
        }
        if (send) {
            sink_->NotifyEvent(EC_COMPLETE, S_OK, 0);
        }
        return S_OK;
    }
    HRESULT BeginFlush() override {
        {
            CAutoLock lock(&sink_->recordLock_);
            sink_->calls_.push_back("BeginFlush");
        }
        // The pin is put into flushing before the blocked call wakes, so samples that follow are
        // refused.
        CBaseInputPin::BeginFlush();
        SetEvent(sink_->release_);
        return S_OK;
    }
    HRESULT EndFlush() override {
        {
            CAutoLock lock(&sink_->recordLock_);
            sink_->calls_.push_back("EndFlush");
            // After a flush the stream may end again, and that end must be able to send a new
            // event.
            sink_->eosSent_ = sink_->eosPending_ = false;
        }
        // The event is manual-reset and would stay open, so it is closed before the pin takes
        // samples again.
        ResetEvent(sink_->release_);
        return CBaseInputPin::EndFlush();
    }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        CAutoLock lock(&sink_->recordLock_);
        sink_->calls_.push_back("NewSegment");
        return CBasePin::NewSegment(start, stop, rate);
    }

    std::optional<ALLOCATOR_PROPERTIES> requirements_;

  private:
    RecordingSink* sink_;
    std::optional<CMediaType> accepted_;
};

RecordingSink::RecordingSink(std::optional<CMediaType> accepted)
    : KitFilter(L"Recording sink", CLSID_RecordingSink),
      pin_(std::make_unique<Pin>(this, std::move(accepted))),
      release_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    HRESULT hr = S_OK;
    // Seeking requests go on upstream through the input pin. The object counts on the sink's
    // owner, hence the separate non-delegating reference, which the destructor gives back.
    position_ = new CPosPassThru(L"Sink position", GetOwner(), &hr, pin_.get());
    position_->NonDelegatingAddRef();
}

RecordingSink::~RecordingSink() {
    ReleaseHeld();
    position_->NonDelegatingRelease();
    CloseHandle(release_);
}

com::ComPtr<RecordingSink> RecordingSink::Create(std::optional<CMediaType> accepted) {
    return Own(new RecordingSink(std::move(accepted)));
}

HRESULT RecordingSink::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IMediaSeeking || iid == IID_IMediaPosition) {
        return position_->NonDelegatingQueryInterface(iid, object);
    }
    if (iid == IID_IAMFilterMiscFlags) {
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
    }
    // Audio control is offered only when offerAudio_ is set; otherwise the base class answers.
    if (iid == IID_IBasicAudio && offerAudio_) {
        return GetInterface(static_cast<IBasicAudio*>(this), object);
    }
    return KitFilter::NonDelegatingQueryInterface(iid, object);
}

CBasePin* RecordingSink::GetPin(int n) {
    return n == 0 ? pin_.get() : nullptr;
}

HRESULT RecordingSink::Run(REFERENCE_TIME start) {
    const HRESULT hr = KitFilter::Run(start);
    bool send = false;
    {
        CAutoLock lock(&recordLock_);
        // If the run failed, the pending end stays noted for the next attempt.
        if (SUCCEEDED(hr) && eosPending_ && !eosSent_) {
            send = true;
            eosSent_ = true;
            eosPending_ = false;
        }
    }
    if (send) {
        // Sent with recordLock_ released, so whoever handles the event can call back into the
        // sink.
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
    return hr;
}

HRESULT RecordingSink::Stop() {
    // A blocked Receive lets go before the pin is made inactive.
    SetEvent(release_);
    const HRESULT hr = KitFilter::Stop();
    // Closes the event again, so that blocking works after a restart.
    ResetEvent(release_);
    CAutoLock lock(&recordLock_);
    // Also cleared when a planned fault made the stop fail.
    eosSent_ = eosPending_ = false;
    return hr;
}

HRESULT RecordingSink::put_Volume(LONG v) {
    // Only stored for the test to look at; no range is checked.
    volume = v;
    return S_OK;
}
HRESULT RecordingSink::get_Volume(LONG* v) {
    *v = volume;
    return S_OK;
}
HRESULT RecordingSink::put_Balance(LONG b) {
    balance = b;
    return S_OK;
}
HRESULT RecordingSink::get_Balance(LONG* b) {
    *b = balance;
    return S_OK;
}

void RecordingSink::HoldSamples(bool hold) {
    CAutoLock lock(&recordLock_);
    // Turning this off affects later samples; those already held stay until ReleaseHeld.
    hold_ = hold;
}

void RecordingSink::ReleaseHeld() {
    std::vector<IMediaSample*> held;
    {
        CAutoLock lock(&recordLock_);
        // The list is emptied under the lock and released outside it, because a release can return
        // a buffer to its allocator and wake a waiting source.
        held.swap(held_);
    }
    for (IMediaSample* sample : held) {
        sample->Release();
    }
}

size_t RecordingSink::HeldCount() {
    CAutoLock lock(&recordLock_);
    return held_.size();
}

void RecordingSink::BlockReceive(bool block) {
    CAutoLock lock(&recordLock_);
    // Clearing the flag affects later samples and does not wake a delivery that is already
    // waiting.
    block_ = block;
}

void RecordingSink::ScriptResult(int n, HRESULT hr) {
    CAutoLock lock(&recordLock_);
    script_[n] = hr;
}

HRESULT RecordingSink::SendQuality(Quality q) {
    // Goes to the quality sink if one was set, otherwise to the connected output pin.
    return pin_->PassNotify(q);
}

void RecordingSink::SetRequirements(ALLOCATOR_PROPERTIES props) {
    // Consulted when the allocator is negotiated, so it has to be set before connecting.
    pin_->requirements_ = props;
}

std::vector<std::string> RecordingSink::Calls() {
    CAutoLock lock(&recordLock_);
    // Returns a copy, so the caller's list does not change while samples keep arriving.
    return calls_;
}

std::vector<RecordedSample> RecordingSink::Samples() {
    CAutoLock lock(&recordLock_);
    return samples_;
}

std::vector<LONG> RecordingSink::Batches() {
    CAutoLock lock(&recordLock_);
    return batches_;
}

// ----- DescribeGraph -----

std::string DescribeGraph(IFilterGraph* graph) {
    // Writes one line per connection, such as "Source.Output -> Sink.In", in the order in which
    // the graph and its filters enumerate. An unconnected filter leaves no line.
    std::ostringstream out;
    com::ComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.Receive()))) {
        return "";
    }
    IBaseFilter* filter = nullptr;
    ULONG fetched = 0;
    while (filters->Next(1, &filter, &fetched) == S_OK && fetched == 1) {
        FILTER_INFO info{};
        filter->QueryFilterInfo(&info);
        // QueryFilterInfo adds a reference to the graph, which would leak if it were not released.
        if (info.pGraph) {
            info.pGraph->Release();
        }
        com::ComPtr<IEnumPins> pins;
        filter->EnumPins(pins.Receive());
        IPin* pin = nullptr;
        while (pins && pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
            PIN_DIRECTION dir;
            IPin* peer = nullptr;
            // Only output pins are followed, so each connection is written once, from its upstream
            // end.
            if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT &&
                SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                PIN_INFO mine{};
                PIN_INFO theirs{};
                pin->QueryPinInfo(&mine);
                peer->QueryPinInfo(&theirs);
                FILTER_INFO peerFilter{};
                theirs.pFilter->QueryFilterInfo(&peerFilter);
                if (peerFilter.pGraph) {
                    peerFilter.pGraph->Release();
                }
                out << Narrow(info.achName) << '.' << Narrow(mine.achName) << " -> "
                    << Narrow(peerFilter.achName) << '.' << Narrow(theirs.achName) << '\n';
                // Each QueryPinInfo added a reference to the pin's filter, and ConnectedTo one to
                // the peer.
                mine.pFilter->Release();
                theirs.pFilter->Release();
                peer->Release();
            }
            pin->Release();
        }
        filter->Release();
    }
    return out.str();
}

}  // namespace dshow::testing
