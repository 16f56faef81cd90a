/*
 * Feeds media samples from the upstream filter into a driver pin through an InputStream.
 * Activation attaches and opens the stream, Receive and EndOfStream write to it, and stopping or
 * flushing closes it so that a writer waiting for a slot returns. The stream survives a stop and
 * is dropped when the connection breaks. Flushing also moves the driver in and out of its reset
 * state.
 */
#include <algorithm>

#include "platform/devhost/ksproxy/proxy_filter.h"
#include "platform/devhost/ksproxy/proxy_pin.h"

namespace ksproxy {
namespace {

constexpr std::uint32_t kInputSlots = 8;
// The stream reset's phases (KSRESET).
constexpr ULONG kResetBegin = 0;
constexpr ULONG kResetEnd = 1;

// A closed stream refuses a sample as a flushing pin does; any other status is the driver's.
HRESULT ResultOfWrite(NTSTATUS s) {
    if (s == STATUS_CANCELLED) {
        return S_FALSE;
    }
    return NT_SUCCESS(s) ? S_OK : HResultOf(s);
}

}  // namespace

// Null when the pin's door does not support streaming, so the result needs a check.
devhost::StreamDoor* StreamDoorOf(const KsObject& pin) {
    return dynamic_cast<devhost::StreamDoor*>(&pin.door());
}

CKsProxyInputPin::~CKsProxyInputPin() {
    stream_.reset();
}

HRESULT CKsProxyInputPin::Active() {
    // A pin that carries no data is done after the base class's part and never gets a stream.
    if (const HRESULT hr = CKsProxyPin::Active(); FAILED(hr) || !core_.CarriesData()) {
        return hr;
    }
    const HRESULT attached = AttachStreamOnce(
        core_, stream_, [](devhost::StreamDoor& door, devhost::Handle pin, NTSTATUS* status) {
            return InputStream::Attach(door, pin, kInputSlots, status);
        });
    if (FAILED(attached)) {
        return attached;
    }
    // Opening on every activation also clears a driver failure left from the previous run.
    stream_->Open();
    return S_OK;
}

// Leaves the stream attached, so a later Open can resume it.
void CKsProxyInputPin::Halt() {
    if (stream_) {
        stream_->Close();
    }
}

void CKsProxyInputPin::Notice(const KS_TVTUNER_CHANGE_INFO& notice) {
    if (stream_ && !IsStopped()) {
        // The result is dropped: WriteRecord does not wait, so with all slots in the driver the
        // notice is lost rather than blocking the caller.
        stream_->WriteRecord(KsObject::AsBytes(notice));
    }
}

HRESULT CKsProxyInputPin::Inactive() {
    // Closing first frees a Receive blocked on a full stream before the allocator is decommitted.
    Halt();
    if (!m_pAllocator) {
        // A connection of mediums (a crossbar's output) gives no allocator: nothing to decommit.
        m_bFlushing = FALSE;
        return S_OK;
    }
    return CKsProxyPin::Inactive();
}

HRESULT CKsProxyInputPin::BreakConnect() {
    stream_.reset();
    return CKsProxyPin::BreakConnect();
}

HRESULT CKsProxyInputPin::Receive(IMediaSample* sample) {
    // S_FALSE from the base class means the pin is flushing, so anything but S_OK ends the call.
    if (const HRESULT hr = CBaseInputPin::Receive(sample); hr != S_OK) {
        return hr;
    }
    if (!stream_) {
        return VFW_E_WRONG_STATE;
    }
    BYTE* data = nullptr;
    if (const HRESULT hr = sample->GetPointer(&data); FAILED(hr)) {
        return hr;
    }
    // A negative length would become a huge size_t, hence the clamp to 0.
    const auto length = static_cast<std::size_t>(std::max<LONG>(sample->GetActualDataLength(), 0));
    devhost::wire::StreamHeaderImage header;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    const HRESULT timed = sample->GetTime(&start, &stop);
    if (SUCCEEDED(timed)) {
        // The driver's presentation time counts from the same origin as the clock's, in 100 ns.
        header.presentationTime = start + core_.Filter().StartTime();
        header.numerator = 1;
        header.denominator = 1;
        header.optionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
        // GetTime also succeeds with only a start time, and then no duration is claimed. With
        // start 400000, stop 800000 and a filter start of 10000000, the presentation time is
        // 10400000 and the duration 400000.
        if (timed == S_OK) {
            header.duration = stop - start;
            header.optionsFlags |= KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
        }
    }
    if (sample->IsDiscontinuity() == S_OK) {
        header.optionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
    }
    return ResultOfWrite(stream_->Write({data, length}, header));
}

HRESULT CKsProxyInputPin::EndOfStream() {
    if (const HRESULT hr = CheckStreaming(); hr != S_OK) {
        return hr;
    }
    if (!stream_) {
        return VFW_E_WRONG_STATE;
    }
    return ResultOfWrite(stream_->WriteEnd());
}

HRESULT CKsProxyInputPin::Reset(ULONG phase) {
    const auto pin = core_.KsPin();
    // Without a driver pin there is nothing to reset, and a flush still succeeds.
    if (!pin) {
        return S_OK;
    }
    ULONG returned = 0;
    const NTSTATUS s = pin->Request(IOCTL_KS_RESET_STATE, KsObject::AsBytes(phase), {}, &returned);
    return NT_SUCCESS(s) ? S_OK : HResultOf(s);
}

HRESULT CKsProxyInputPin::BeginFlush() {
    // The base class goes first so that new samples are refused before waiting writers are
    // released. Later steps run even if it fails, and its error takes precedence.
    const HRESULT hr = CBaseInputPin::BeginFlush();
    Halt();
    // The driver drops what it holds; its frames come back cancelled.
    const HRESULT reset = Reset(kResetBegin);
    return FAILED(hr) ? hr : reset;
}

HRESULT CKsProxyInputPin::EndFlush() {
    // Reverse order of BeginFlush: the driver leaves reset and the stream opens before the base
    // class lets samples in again. A stopped pin stays closed until Active.
    const HRESULT reset = Reset(kResetEnd);
    if (stream_ && IsStopped() == FALSE) {
        stream_->Open();
    }
    const HRESULT hr = CBaseInputPin::EndFlush();
    return FAILED(hr) ? hr : reset;
}

}  // namespace ksproxy
