// The MPEG-2 Demultiplexer for program streams: the input "MPEG-2 Stream" takes the stream pushed on the
// caller's thread; outputs are made with IMpeg2Demultiplexer::CreateOutputPin and fed by the stream ids
// mapped on them: the PES payload of the id (for private stream 1 only packets whose first payload byte is
// the sub-stream value), with the mapped number of bytes dropped from its start (a payload no longer than
// that is dropped whole). Times come from the PTS, relative to the first one of the stream (earlier ones are
// negative); each output starts with a new segment and a discontinuity, and again after a flush. A stream
// that does not resynchronise within a byte budget ends with EC_ERRORABORT.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/filters/ps_parser.h"
#include "platform/dshow/filters/system_filters.h"

namespace dshow::filters {
namespace {

// Splits one pushed program stream into separate outputs on the pushing thread, with no queue or
// thread of its own. A sample reaching the input goes through Demultiplexer::Receive into the
// parser, whose callback, Route, works out a relative time and offers the packet to the outputs;
// there Select picks the bytes wanted and Send copies them into a sample of that output. Outputs
// are created and deleted only while the filter is stopped, whereas stream ids can be mapped in
// other states too. The parser, the output list and the maps are guarded by locks separate from
// the filter lock.
constexpr uint64_t kResyncBudget = 1 << 20;
// The largest packet is 6 bytes of start code and length plus a 16-bit length of up to 65535, so
// 65541 bytes; these 65600 hold even a whole PES packet.
constexpr LONG kOutputBuffer = 64 * 1024 + 64;
constexpr DWORD MPEG2_PROGRAM_PES_STREAM = 2;

class Demultiplexer;

// One output with its media type and stream maps. Maps can change through IMPEG2StreamIdMap while
// the pushing thread reads them in Select, so both sides take mapLock_.
class DemuxOutputPin final : public CBaseOutputPin, public IMPEG2StreamIdMap {
  public:
    DemuxOutputPin(Demultiplexer* demux, CCritSec* lock, const std::wstring& name, const CMediaType& type);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IMPEG2StreamIdMap) {
            return GetInterface(static_cast<IMPEG2StreamIdMap*>(this), object);
        }
        return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
    }
    // Takes only a type equal to type_, the one GetMediaType offers, so a connection cannot settle
    // on anything else.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        CAutoLock lock(&mapLock_);
        return *mt == type_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) {
            return E_INVALIDARG;
        }
        if (position > 0) {
            return VFW_S_NO_MORE_ITEMS;
        }
        CAutoLock lock(&mapLock_);
        *mt = type_;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES wanted = *request;
        wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 16);
        wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, kOutputBuffer);
        wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = allocator->SetProperties(&wanted, &actual);
        // SetProperties can succeed and still grant less than was asked, so the granted size is
        // checked too; a smaller buffer would make Send fail on large packets.
        return FAILED(hr) ? hr : (actual.cbBuffer < kOutputBuffer ? E_FAIL : S_OK);
    }
    HRESULT Active() override {
        // Set before the pin becomes active, so the first sample after an activation opens a
        // segment and carries the discontinuity.
        restart_ = true;
        return CBaseOutputPin::Active();
    }

    // An id can be mapped once per pin, so a pin takes at most one sub-stream of 0xBD, and
    // changing a mapping means unmapping it first. Ids up to 0xFF are accepted, but the parser
    // hands on only 0xBD and 0xC0 to 0xEF, so a mapping of another id yields no data.
    HRESULT MapStreamId(ULONG streamId, DWORD content, ULONG substream, int offset) override {
        if (streamId > 0xFF || offset < 0 ||
            (content != MPEG2_PROGRAM_ELEMENTARY_STREAM && content != MPEG2_PROGRAM_PES_STREAM)) {
            return E_INVALIDARG;
        }
        CAutoLock lock(&mapLock_);
        for (const STREAM_ID_MAP& m : maps_) {
            if (m.stream_id == streamId) {
                return E_INVALIDARG;
            }
        }
        maps_.push_back(STREAM_ID_MAP{streamId, content, substream, offset});
        return S_OK;
    }
    // Ids that are not mapped are passed over and the result is still S_OK. A null array is
    // accepted only with a count of zero.
    HRESULT UnmapStreamId(ULONG count, ULONG* streamIds) override {
        if (!streamIds && count) {
            return E_POINTER;
        }
        CAutoLock lock(&mapLock_);
        for (ULONG i = 0; i < count; ++i) {
            std::erase_if(maps_, [&](const STREAM_ID_MAP& m) { return m.stream_id == streamIds[i]; });
        }
        return S_OK;
    }
    HRESULT EnumStreamIdMap(IEnumStreamIdMap** maps) override;

    void SetType(const CMediaType& type) {
        CAutoLock lock(&mapLock_);
        type_ = type;
    }
    // What of the packet this pin takes; empty when none.
    std::span<const uint8_t> Select(const PesPacket& packet) {
        // The returned span points into the parser's buffer, not into a copy, so it must be used
        // before the parser's callback returns; Send copies it at once.
        CAutoLock lock(&mapLock_);
        for (const STREAM_ID_MAP& m : maps_) {
            if (m.stream_id != packet.streamId) {
                continue;
            }
            // A PES mapping gets the packet from its start code on, and neither the sub-stream
            // value nor the offset is looked at.
            if (m.dwMediaSampleContent == MPEG2_PROGRAM_PES_STREAM) {
                return packet.whole;
            }
            if (packet.streamId == 0xBD &&
                (packet.payload.empty() || packet.payload[0] != m.ulSubstreamFilterValue)) {
                return {};
            }
            // The offset counts from the payload start, so for 0xBD it includes the sub-stream
            // byte. With an offset of 4, a payload of 2000 bytes gives 1996, and one of 4 bytes
            // gives nothing.
            const auto offset = static_cast<size_t>(m.iDataOffset);
            if (offset >= packet.payload.size()) {
                return {};
            }
            return packet.payload.subspan(offset);
        }
        return {};
    }
    // Copies the bytes into a buffer from the connection's allocator and delivers it on the
    // calling thread. An unconnected output counts as success. restart_ is cleared only once the
    // sample is filled, so when no buffer can be had, the next packet opens the segment again and
    // still carries the discontinuity.
    HRESULT Send(std::span<const uint8_t> bytes, const std::optional<REFERENCE_TIME>& start) {
        if (!IsConnected()) {
            return S_OK;
        }
        if (restart_) {
            DeliverNewSegment(0, MAX_TIME, 1.0);
        }
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            return hr;
        }
        // Attach takes over the reference that GetDeliveryBuffer returned, so the sample is
        // released on the overflow return as well as after delivery.
        auto owned = com::ComPtr<IMediaSample>::Attach(sample);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        if (static_cast<LONG>(bytes.size()) > sample->GetSize()) {
            return VFW_E_BUFFER_OVERFLOW;
        }
        std::memcpy(data, bytes.data(), bytes.size());
        sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
        // Only a packet with its own PTS is timed and marked as a sync point. Its duration is not
        // known here, so the stop time is simply one 100 ns unit after the start.
        if (start) {
            REFERENCE_TIME from = *start;
            REFERENCE_TIME to = *start + 1;
            sample->SetTime(&from, &to);
            sample->SetSyncPoint(TRUE);
        } else {
            sample->SetTime(nullptr, nullptr);
            sample->SetSyncPoint(FALSE);
        }
        sample->SetDiscontinuity(restart_ ? TRUE : FALSE);
        restart_ = false;
        return Deliver(sample);
    }
    void Restart() { restart_ = true; }
    std::vector<STREAM_ID_MAP> Maps() {
        CAutoLock lock(&mapLock_);
        return maps_;
    }

  private:
    CCritSec mapLock_;
    CMediaType type_;
    std::vector<STREAM_ID_MAP> maps_;
    // Atomic because Active sets it without taking the locks that Send runs under.
    std::atomic<bool> restart_{true};
};

// Walks a snapshot of the maps taken when the enumerator was made, so later mapping or unmapping
// on the pin does not disturb it.
class StreamIdMapEnum final : public com::ObjectBase<StreamIdMapEnum, IEnumStreamIdMap> {
  public:
    StreamIdMapEnum(std::vector<STREAM_ID_MAP> maps, size_t at) : maps_(std::move(maps)), at_(at) {}
    HRESULT Next(ULONG count, STREAM_ID_MAP* maps, ULONG* fetched) override {
        if (!maps) {
            return E_POINTER;
        }
        ULONG given = 0;
        // Ends at the count or at the last map, whichever comes first: with three maps and at_ at
        // 2, Next(2) gives one map and S_FALSE.
        while (given < count && at_ < maps_.size()) {
            maps[given++] = maps_[at_++];
        }
        if (fetched) {
            *fetched = given;
        }
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        const size_t left = maps_.size() - at_;
        // at_ stops at the end instead of passing it, which keeps the subtraction above from
        // wrapping on a later call.
        at_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        at_ = 0;
        return S_OK;
    }
    // The copy starts at the current position, not at the first map, and moves independently from
    // there.
    HRESULT Clone(IEnumStreamIdMap** copy) override {
        if (!copy) {
            return E_POINTER;
        }
        return com::Guard([&] {
            *copy = com::MakeObject<StreamIdMapEnum>(maps_, at_).Detach();
            return S_OK;
        });
    }

  private:
    std::vector<STREAM_ID_MAP> maps_;
    size_t at_;
};

HRESULT DemuxOutputPin::EnumStreamIdMap(IEnumStreamIdMap** maps) {
    if (!maps) {
        return E_POINTER;
    }
    return com::Guard([&] {
        *maps = com::MakeObject<StreamIdMapEnum>(Maps(), 0).Detach();
        return S_OK;
    });
}

// The pushed side of the filter. It lets the base class decide whether data may flow and leaves
// the stream state to the filter.
class DemuxInputPin final : public CBaseInputPin {
  public:
    DemuxInputPin(Demultiplexer* demux, CCritSec* lock);
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return mt->majortype == MEDIATYPE_Stream && mt->subtype == MEDIASUBTYPE_MPEG2_PROGRAM
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        // The segment from upstream is not passed on: outputs open their own in Send, from 0 to
        // MAX_TIME, to match times counted from the first PTS.
        return CBasePin::NewSegment(start, stop, rate);
    }

  private:
    Demultiplexer* demux_;
};

// Owns the pins and the parser. Where its locks nest, lock_ is taken first, then receiveLock_,
// then outputsLock_; a new path must keep this order, or two threads can block each other.
class Demultiplexer final : public CBaseFilter, public IMpeg2Demultiplexer {
  public:
    Demultiplexer(LPUNKNOWN outer, HRESULT* phr)
        : CBaseFilter(L"MPEG-2 Demultiplexer", outer, &lock_, CLSID_MPEG2Demultiplexer, phr),
          input_(this, &lock_),
          parser_([this](const PesPacket& packet) { Route(packet); }) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IMpeg2Demultiplexer) {
            return GetInterface(static_cast<IMpeg2Demultiplexer*>(this), object);
        }
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }
    int GetPinCount() override {
        CAutoLock lock(&lock_);
        return 1 + static_cast<int>(outputs_.size());
    }
    CBasePin* GetPin(int n) override {
        CAutoLock lock(&lock_);
        if (n == 0) {
            return &input_;
        }
        // Pin 0 is the input, so output n sits at index n - 1. Deleting an output shifts the
        // numbers after it, hence the raised pin version there.
        return n > 0 && n <= static_cast<int>(outputs_.size()) ? outputs_[n - 1].get() : nullptr;
    }
    HRESULT Pause() override {
        CAutoLock lock(&lock_);
        // Only a start from the stopped state discards the stream state; pausing while running
        // keeps a half-received packet and the first PTS.
        if (m_State == State_Stopped) {
            CAutoLock streaming(&receiveLock_);
            ResetStream();
        }
        return CBaseFilter::Pause();
    }

    HRESULT CreateOutputPin(AM_MEDIA_TYPE* mt, LPWSTR name, IPin** pin) override {
        if (!mt || !name || !pin) {
            return E_POINTER;
        }
        *pin = nullptr;
        CAutoLock lock(&lock_);
        if (m_State != State_Stopped) {
            return VFW_E_NOT_STOPPED;
        }
        // Names must be unique because SetOutputPinMediaType and DeleteOutputPin find a pin by its
        // name alone.
        if (!*name || Find(name)) {
            return E_INVALIDARG;
        }
        return com::Guard([&] {
            auto output = std::make_unique<DemuxOutputPin>(this, &lock_, name, CMediaType(*mt));
            *pin = output.get();
            (*pin)->AddRef();
            // Changes to outputs_ hold both lock_ and outputsLock_, so a reader needs just one of
            // them: GetPin uses lock_, the pushing thread outputsLock_.
            CAutoLock outputs(&outputsLock_);
            outputs_.push_back(std::move(output));
            IncrementPinVersion();
            return S_OK;
        });
    }
    HRESULT SetOutputPinMediaType(LPWSTR name, AM_MEDIA_TYPE* mt) override {
        if (!name || !mt) {
            return E_POINTER;
        }
        CAutoLock lock(&lock_);
        DemuxOutputPin* pin = Find(name);
        if (!pin) {
            return VFW_E_NOT_FOUND;
        }
        // A connected pin has already agreed on its type with the pin downstream, so type_ can be
        // replaced only before that.
        if (pin->IsConnected()) {
            return VFW_E_ALREADY_CONNECTED;
        }
        pin->SetType(CMediaType(*mt));
        return S_OK;
    }
    HRESULT DeleteOutputPin(LPWSTR name) override {
        if (!name) {
            return E_POINTER;
        }
        CAutoLock lock(&lock_);
        if (m_State != State_Stopped) {
            return VFW_E_NOT_STOPPED;
        }
        DemuxOutputPin* pin = Find(name);
        if (!pin) {
            return VFW_E_NOT_FOUND;
        }
        if (pin->IsConnected()) {
            return VFW_E_ALREADY_CONNECTED;
        }
        CAutoLock outputs(&outputsLock_);
        std::erase_if(outputs_, [pin](const auto& p) { return p.get() == pin; });
        IncrementPinVersion();
        return S_OK;
    }

    // By the time this returns, the complete packets received so far have been offered to the
    // outputs. receiveLock_ keeps a reset or the end of the stream from cutting in halfway.
    HRESULT Receive(IMediaSample* sample) {
        CAutoLock streaming(&receiveLock_);
        BYTE* data = nullptr;
        const LONG length = sample->GetActualDataLength();
        if (FAILED(sample->GetPointer(&data)) || length < 0) {
            return E_POINTER;
        }
        parser_.Feed(std::span<const uint8_t>(data, static_cast<size_t>(length)));
        // The parser zeroes its count at a valid structure, so only an unbroken run of unusable
        // bytes adds up: 1,048,576 still pass, one more fails. The test follows the whole sample,
        // so a stream that finds its place again before the sample ends carries on.
        if (parser_.BytesSkippedSinceSync() > kResyncBudget) {
            input_.RaiseRunTimeError();
            NotifyEvent(EC_ERRORABORT, VFW_E_INVALID_FILE_FORMAT, 0);
            return VFW_E_INVALID_FILE_FORMAT;
        }
        return S_OK;
    }
    // f runs with outputsLock_ held, so the list stays put for other threads; f itself must not
    // add or delete outputs, which would upset the loop.
    void ForOutputs(const std::function<void(DemuxOutputPin*)>& f) {
        CAutoLock outputs(&outputsLock_);
        for (auto& out : outputs_) {
            f(out.get());
        }
    }
    // Callers hold receiveLock_, since the pushing thread uses the parser and firstPts_. With the
    // first PTS forgotten, the next one counts as time zero again.
    void ResetStream() {
        parser_.Reset();
        firstPts_.reset();
        ForOutputs([](DemuxOutputPin* out) { out->Restart(); });
    }
    CCritSec& ReceiveLock() { return receiveLock_; }

  private:
    // Callers hold lock_. The comparison is exact, including case.
    DemuxOutputPin* Find(LPCWSTR name) {
        for (auto& out : outputs_) {
            if (std::wcscmp(out->Name(), name) == 0) {
                return out.get();
            }
        }
        return nullptr;
    }
    void Route(const PesPacket& packet) {
        std::optional<REFERENCE_TIME> start;
        if (packet.pts) {
            // The first PTS of any packet sets the zero for all outputs together, even when no
            // output maps its id, so their times stay comparable.
            if (!firstPts_) {
                firstPts_ = *packet.pts;
            }
            // 33-bit times wrap: the distance is taken modulo 2^33, as a signed value (a stream may start
            // a little before the first time seen).
            constexpr int64_t kWrap = int64_t{1} << 33;
            // With a first PTS of 2^33 - 900 and a current one of 900, the masked distance is
            // 1800. With 9000 and 8100 it is 2^33 - 900, which lies in the upper half and becomes
            // -900.
            int64_t ticks = static_cast<int64_t>((*packet.pts - *firstPts_) & (kWrap - 1));
            if (ticks >= kWrap / 2) {
                ticks -= kWrap;
            }
            // Turns 90 kHz ticks into 100 ns units: 90000 ticks give 10,000,000, one second.
            // Multiplying first keeps the precision, and 2^32 * 1000 fits easily in 64 bits.
            start = ticks * 1000 / 9;
        }
        ForOutputs([&](DemuxOutputPin* out) {
            const auto bytes = out->Select(packet);
            if (bytes.empty()) {
                return;
            }
            // One output refusing a sample does not stop the others.
            out->Send(bytes, start);
        });
    }

    CCritSec lock_;
    CCritSec receiveLock_;  // the parser, taken by the pushing thread
    CCritSec outputsLock_;  // the output list, walked by the pushing thread
    DemuxInputPin input_;
    std::vector<std::unique_ptr<DemuxOutputPin>> outputs_;
    ProgramStreamParser parser_;
    std::optional<uint64_t> firstPts_;
};

DemuxOutputPin::DemuxOutputPin(Demultiplexer* demux, CCritSec* lock, const std::wstring& name,
                               const CMediaType& type)
    : CBaseOutputPin(L"Demultiplexer output", demux, lock, nullptr, name.c_str()), type_(type) {}

DemuxInputPin::DemuxInputPin(Demultiplexer* demux, CCritSec* lock)
    : CBaseInputPin(L"Demultiplexer input", demux, lock, nullptr, L"MPEG-2 Stream"), demux_(demux) {}

HRESULT DemuxInputPin::Receive(IMediaSample* sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // Anything but S_OK, such as S_FALSE during a flush, returns before the parser sees the data.
    if (hr != S_OK) {
        return hr;
    }
    return demux_->Receive(sample);
}

HRESULT DemuxInputPin::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) {
        return hr;
    }
    // Waits for a sample still being parsed, so the end of the stream cannot overtake its packets.
    // An incomplete packet left in the parser is not sent.
    CAutoLock streaming(&demux_->ReceiveLock());
    demux_->ForOutputs([](DemuxOutputPin* out) {
        if (out->IsConnected()) {
            out->DeliverEndOfStream();
        }
    });
    return S_OK;
}

HRESULT DemuxInputPin::BeginFlush() {
    CBaseInputPin::BeginFlush();
    demux_->ForOutputs([](DemuxOutputPin* out) {
        if (out->IsConnected()) {
            out->DeliverBeginFlush();
        }
    });
    return S_OK;
}

HRESULT DemuxInputPin::EndFlush() {
    {
        // The old bytes are dropped and the outputs marked for a restart before the flush ends
        // downstream, so no packet is pieced together from data on both sides of the flush.
        CAutoLock streaming(&demux_->ReceiveLock());
        demux_->ResetStream();
    }
    demux_->ForOutputs([](DemuxOutputPin* out) {
        if (out->IsConnected()) {
            out->DeliverEndFlush();
        }
    });
    // The base class comes last, so the input takes samples again only after the outputs have left
    // the flush.
    return CBaseInputPin::EndFlush();
}

}  // namespace

CUnknown* CreateMpeg2Demultiplexer(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) Demultiplexer(outer, phr);
}

}  // namespace dshow::filters
