/*
 * Builds the graph's view of a driver pin from its data ranges, then creates, steps and closes the
 * driver's pin behind a connection and turns its frames into samples. A type is offered by TypeAt
 * and judged by CheckType; OpenKsPin creates the driver pin for it, StepTo moves that pin through
 * its states, and Active starts the stream that calls Frame. The driver pin, its state, the chosen
 * format and the conversion are guarded by mutex_, which is released before any call into the
 * driver. The stream must go before the driver pin it is attached to is closed.
 */
#include "platform/devhost/ksproxy/proxy_pin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/devhost/ksproxy/media_types.h"
#include "platform/devhost/ksproxy/property_calls.h"
#include "platform/devhost/ksproxy/proxy_filter.h"

namespace ksproxy {
namespace {

KSPIN_MEDIUM StandardMedium() {
    return {KSMEDIUMSETID_Standard, 0, 0};
}

// A null set counts as standard too, so a medium the driver left blank restricts nothing.
bool IsStandard(const KSPIN_MEDIUM& medium) {
    return medium.Set == KSMEDIUMSETID_Standard || medium.Set == GUID_NULL;
}

// The create request of pin `id` for a connection of `type`: KSPIN_CONNECT, then the data format (its
// header, then the type's format block).
std::vector<std::uint8_t> ConnectRequest(ULONG id, const KSPIN_MEDIUM& medium, const CMediaType& type) {
    KSPIN_CONNECT connect{};
    connect.Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    connect.Medium = medium;
    connect.PinId = id;
    connect.Priority = {KSPRIORITY_NORMAL, 1};
    KSDATAFORMAT format{};
    // Counts this header and the format block but not the KSPIN_CONNECT before it: a
    // VIDEOINFOHEADER block of 88 bytes gives 64 + 88 = 152.
    format.FormatSize = static_cast<ULONG>(sizeof format + type.FormatLength());
    format.SampleSize = type.GetSampleSize();
    format.MajorFormat = type.majortype;
    format.SubFormat = type.subtype;
    format.Specifier = type.formattype == FORMAT_None ? GUID_NULL : type.formattype;
    std::vector<std::uint8_t> request(sizeof connect + format.FormatSize);
    std::memcpy(request.data(), &connect, sizeof connect);
    std::memcpy(request.data() + sizeof connect, &format, sizeof format);
    // Format() may be null for a type without a block, and memcpy must not be given a null source
    // even for zero bytes.
    if (type.FormatLength()) {
        std::memcpy(request.data() + sizeof connect + sizeof format, type.Format(), type.FormatLength());
    }
    return request;
}

}  // namespace

// Covers a pin destroyed while still connected; after an ordinary disconnect the close finds
// nothing to do.
ProxyPinCore::~ProxyPinCore() {
    CloseKsPin();
}

// Only the first medium of the pin is compared, the same one OpenKsPin asks the driver for. A peer
// whose medium can't be learned, because it has no property set, fails the request or returns too
// few bytes, is accepted.
HRESULT ProxyPinCore::CheckPeerMedium(IPin* peer) const {
    const KSPIN_MEDIUM own = info_.mediums.empty() ? StandardMedium() : info_.mediums.front();
    com::ComPtr<IKsPropertySet> set;
    if (IsStandard(own) || FAILED(peer->QueryInterface(IID_IKsPropertySet, set.ReceiveVoid()))) {
        return S_OK;
    }
    KSPIN_MEDIUM theirs{};
    DWORD returned = 0;
    if (FAILED(set->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_MEDIUM, nullptr, 0, &theirs, sizeof theirs,
                        &returned)) ||
        returned < sizeof theirs || IsStandard(theirs)) {
        return S_OK;
    }
    return theirs == own ? S_OK : VFW_E_NO_ACCEPTABLE_TYPES;
}

// Fails with E_UNEXPECTED until the filter is loaded. An earlier driver pin is closed before the
// new one is asked for, so the two never exist together, and a failure after that point leaves the
// core with no driver pin.
HRESULT ProxyPinCore::OpenKsPin(const CMediaType& type) {
    const KsObject* filter = filter_.Object();
    if (!filter) {
        return E_UNEXPECTED;
    }
    CloseKsPin();
    CMediaType driverType = type;
    std::optional<Conversion> conversion;
    // Conversion is the fallback: an RGB type that one of the driver's own ranges takes goes to
    // the driver unchanged and its frames are copied as they are.
    if (const auto rgb = RgbFormatOf(type.subtype); rgb && !CheckRanges(type)) {
        const auto yuv = YuvFor(type);
        const BITMAPINFOHEADER* wanted = dshow::BitmapHeader(type);
        if (!yuv || !wanted) {
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        driverType = *yuv;
        // The sign of the height is split off into the row order: a wanted 640 x -480 becomes
        // height 480 with TopDown, 640 x 480 becomes height 480 with BottomUp. YuvFor has already
        // ruled out a zero height and an odd or non-positive width.
        conversion =
            Conversion{*rgb, yuv->subtype == MEDIASUBTYPE_UYVY, wanted->biWidth, std::abs(wanted->biHeight),
                       wanted->biHeight < 0 ? RowOrder::TopDown : RowOrder::BottomUp};
    }
    const KSPIN_MEDIUM medium = info_.mediums.empty() ? StandardMedium() : info_.mediums.front();
    devhost::Handle handle = 0;
    const NTSTATUS s =
        filter->door().createPin(filter->handle(), ConnectRequest(info_.id, medium, driverType), &handle);
    // The handle given to the door is the filter's, so an invalid one here is reported as the
    // device having been removed.
    if (!NT_SUCCESS(s)) {
        return HResultOf(s == STATUS_INVALID_HANDLE ? STATUS_DEVICE_REMOVED : s);
    }
    {
        // The pin, its starting state and its conversion are published under one lock. StepTo
        // counts from state_, so it has to be STOP for a freshly created pin.
        std::lock_guard guard(mutex_);
        ksPin_.emplace(filter->door(), handle);
        state_ = KSSTATE_STOP;
        conversion_ = conversion;
    }
    // Done after the lock is released and with no result to check, so the connection stands
    // whether or not the pin takes a clock.
    filter_.GiveCurrentClock(KsObject(filter->door(), handle));
    return S_OK;
}

// The pin is swapped out under the lock and closed outside it, so of two callers only one gets the
// handle and a repeated call is harmless. Copies returned earlier by KsPin don't keep the handle
// open.
void ProxyPinCore::CloseKsPin() {
    std::optional<KsObject> pin;
    {
        std::lock_guard guard(mutex_);
        pin.swap(ksPin_);
        state_ = KSSTATE_STOP;
        conversion_.reset();
    }
    if (pin) {
        pin->door().close(pin->handle());
    }
}

// Returns a copy so that callers can make driver requests, which may take long, without holding
// mutex_.
std::optional<KsObject> ProxyPinCore::KsPin() const {
    std::lock_guard guard(mutex_);
    return ksPin_;
}

// Returns 0 with no driver pin, a failed request, a short answer or a framing list of zero items;
// DecideBufferSize then falls back on the media type's sample size.
ULONG ProxyPinCore::FrameSize() const {
    const auto pin = KsPin();
    std::uint8_t framing[kFramingExSize] = {};
    ULONG returned = 0;
    if (!pin ||
        !NT_SUCCESS(pin->Property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX,
                                  KSPROPERTY_TYPE_GET, {}, framing, &returned)) ||
        returned < kFramingExSize) {
        return 0;
    }
    ULONG count = 0;
    ULONG size = 0;
    std::memcpy(&count, framing, sizeof count);
    std::memcpy(&size, framing + kFramingMaxFrameSizeOffset, sizeof size);
    return count ? size : 0;
}

// Walks one state at a time in either direction: from STOP (0) to RUN (3) it sends 1, 2 and 3, and
// back down 2, 1 and 0. Without a driver pin it succeeds, so an unconnected pin doesn't fail the
// filter's state change.
HRESULT ProxyPinCore::StepTo(KSSTATE target) {
    const auto pin = KsPin();
    if (!pin) {
        return S_OK;
    }
    KSSTATE state;
    {
        std::lock_guard guard(mutex_);
        state = state_;
    }
    while (state != target) {
        const KSSTATE next = static_cast<KSSTATE>(state < target ? state + 1 : state - 1);
        ULONG value = next;
        ULONG returned = 0;
        const NTSTATUS s =
            pin->Property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, {},
                          {reinterpret_cast<std::uint8_t*>(&value), sizeof value}, &returned);
        // state_ still names the last state the driver accepted, so a later call carries on from
        // there.
        if (!NT_SUCCESS(s)) {
            return HResultOf(s);
        }
        state = next;
        std::lock_guard guard(mutex_);
        state_ = state;
    }
    return S_OK;
}

// S_FALSE means the type is refused; it is a success code, so callers have to compare with S_OK
// rather than use SUCCEEDED.
HRESULT ProxyPinCore::CheckType(const CMediaType* mt) const {
    if (!mt) {
        return E_POINTER;
    }
    if (info_.ranges.empty() || CheckRanges(*mt)) {
        return S_OK;  // a pin without ranges connects by its medium alone
    }
    // An RGB type at a size one of the YUV ranges takes.
    const BITMAPINFOHEADER* wanted = dshow::BitmapHeader(*mt);
    const auto rgb = RgbFormatOf(mt->subtype);
    // Only outputs convert, since the conversion happens in Frame. The bit count must also agree
    // with the subtype, so an RGB24 subtype with a 32-bit header is refused.
    if (info_.direction != PINDIR_OUTPUT || mt->majortype != MEDIATYPE_Video || !rgb || !wanted ||
        wanted->biBitCount != BitsOf(*rgb)) {
        return S_FALSE;
    }
    return YuvFor(*mt) ? S_OK : S_FALSE;
}

// Takes each YUV type of the driver, rewrites it to the wanted size and returns the first that a
// range accepts.
std::optional<CMediaType> ProxyPinCore::YuvFor(const AM_MEDIA_TYPE& rgb) const {
    const BITMAPINFOHEADER* wanted = dshow::BitmapHeader(rgb);
    // YUY2 and UYVY store two pixels in one four-byte group, so an odd width has no whole number
    // of groups.
    if (!wanted || wanted->biWidth <= 0 || wanted->biWidth % 2 != 0 || wanted->biHeight == 0) {
        return std::nullopt;
    }
    for (CMediaType yuv : YuvTypes()) {
        // The header lies inside the format block of the loop's own copy, so the const cast
        // changes nothing but that copy.
        auto* header = const_cast<BITMAPINFOHEADER*>(dshow::BitmapHeader(yuv));
        if (!header) {
            continue;
        }
        const LONG height = std::abs(wanted->biHeight);
        header->biWidth = wanted->biWidth;
        // The driver's own row direction is kept; the RGB type's direction matters only to the
        // conversion.
        header->biHeight = header->biHeight < 0 ? -height : height;
        // Both subtypes take two bytes a pixel: 640 x 480 gives 614400, which is also set as the
        // sample size.
        header->biSizeImage = static_cast<DWORD>(wanted->biWidth) * static_cast<DWORD>(height) * 2;
        yuv.SetSampleSize(header->biSizeImage);
        // The rewritten size may lie outside what the driver allows, so the ranges are asked
        // again.
        if (CheckRanges(yuv)) {
            return yuv;
        }
    }
    return std::nullopt;
}

// False when there are no ranges, which is why CheckType tests for an empty list first.
bool ProxyPinCore::CheckRanges(const AM_MEDIA_TYPE& type) const {
    return std::ranges::any_of(info_.ranges, [&](const auto& range) { return RangeAccepts(range, type); });
}

std::vector<CMediaType> ProxyPinCore::YuvTypes() const {
    std::vector<CMediaType> types;
    const KsObject* filter = filter_.Object();
    for (const auto& range : info_.ranges) {
        auto type = MediaTypeOfRange(range);
        if (!type || type->majortype != MEDIATYPE_Video ||
            (type->subtype != MEDIASUBTYPE_YUY2 && type->subtype != MEDIASUBTYPE_UYVY) ||
            !dshow::BitmapHeader(*type)) {
            continue;
        }
        // The driver's choice is used only if it carries a bitmap header, because callers need one
        // to set or read the size; otherwise the type built from the range stands in.
        auto chosen = filter ? IntersectRange(*filter, info_.id, range) : std::nullopt;
        types.push_back(chosen && dshow::BitmapHeader(*chosen) ? *chosen : *type);
    }
    return types;
}

std::vector<CMediaType> ProxyPinCore::RgbOffers() const {
    std::vector<CMediaType> offers;
    if (info_.direction != PINDIR_OUTPUT) {
        return offers;
    }
    for (const CMediaType& yuv : YuvTypes()) {
        for (RgbFormat format : kRgbFormats) {
            offers.push_back(RgbTypeLike(yuv, format));
        }
    }
    return offers;
}

std::optional<ProxyPinCore::Conversion> ProxyPinCore::Converting() const {
    std::lock_guard guard(mutex_);
    return conversion_;
}

// Positions run through the chosen format if there is one, then the ranges that yield a type, then
// the RGB offers. With a chosen format and two such ranges, 0 is the choice, 1 and 2 are the
// ranges and 3 is the first RGB offer; without a choice each moves down by one.
HRESULT ProxyPinCore::TypeAt(int position, CMediaType* mt) const {
    if (!mt) {
        return E_POINTER;
    }
    if (position < 0) {
        return E_INVALIDARG;
    }
    int n = 0;
    if (auto chosen = Chosen()) {
        if (position == n++) {
            *mt = *chosen;
            return S_OK;
        }
    }
    if (info_.ranges.empty()) {
        // Mediums alone connect such a pin; it offers one type so that the connection can be agreed.
        if (position > n) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *mt = CMediaType(&KSDATAFORMAT_TYPE_ANALOGVIDEO);
        mt->SetFormatType(&FORMAT_None);
        return S_OK;
    }
    for (const auto& range : info_.ranges) {
        // The order of the two tests matters: a range that yields no type is skipped before n++
        // runs and so takes up no position.
        if (!MediaTypeOfRange(range) || n++ != position) {
            continue;
        }
        // The driver's own choice within the range, else the range as it stands.
        const KsObject* filter = filter_.Object();
        auto type = filter ? IntersectRange(*filter, info_.id, range) : std::nullopt;
        *mt = type ? *type : *MediaTypeOfRange(range);
        return S_OK;
    }
    for (const CMediaType& offer : RgbOffers()) {
        if (n++ == position) {
            *mt = offer;
            return S_OK;
        }
    }
    return VFW_S_NO_MORE_ITEMS;
}

// The pin set is answered from the descriptor and works on an unconnected pin; any other set goes
// to the driver's pin and needs a connection. A pin without a category or medium reports that
// property as unsupported.
HRESULT ProxyPinCore::Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data,
                          DWORD dataLength, DWORD* returned) {
    if (set == AMPROPSETID_Pin) {
        if (!data || !returned) {
            return E_POINTER;
        }
        if (id == AMPROPERTY_PIN_CATEGORY && info_.category) {
            if (dataLength < sizeof(GUID)) {
                return E_UNEXPECTED;
            }
            std::memcpy(data, &*info_.category, sizeof(GUID));
            *returned = sizeof(GUID);
            return S_OK;
        }
        if (id == AMPROPERTY_PIN_MEDIUM && !info_.mediums.empty()) {
            if (dataLength < sizeof(KSPIN_MEDIUM)) {
                return E_UNEXPECTED;
            }
            // Gives out the first medium only, the one CheckPeerMedium compares on the other side.
            std::memcpy(data, info_.mediums.data(), sizeof(KSPIN_MEDIUM));
            *returned = sizeof(KSPIN_MEDIUM);
            return S_OK;
        }
        return E_PROP_ID_UNSUPPORTED;
    }
    const auto pin = KsPin();
    if (!pin) {
        return VFW_E_NOT_CONNECTED;
    }
    return GetProperty(*pin, set, id, instance, instanceLength, data, dataLength, returned);
}

HRESULT ProxyPinCore::Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data,
                          DWORD dataLength) {
    // The pin set describes the driver's pin and is read-only, so it is refused here whether or
    // not the pin is connected.
    if (set == AMPROPSETID_Pin) {
        return E_PROP_ID_UNSUPPORTED;
    }
    const auto pin = KsPin();
    if (!pin) {
        return VFW_E_NOT_CONNECTED;
    }
    return SetProperty(*pin, set, id, instance, instanceLength, data, dataLength);
}

HRESULT ProxyPinCore::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (!support) {
        return E_POINTER;
    }
    if (set == AMPROPSETID_Pin) {
        const bool known = (id == AMPROPERTY_PIN_CATEGORY && info_.category) ||
                           (id == AMPROPERTY_PIN_MEDIUM && !info_.mediums.empty());
        *support = known ? KSPROPERTY_SUPPORT_GET : 0;
        return known ? S_OK : E_PROP_ID_UNSUPPORTED;
    }
    const auto pin = KsPin();
    if (!pin) {
        return VFW_E_NOT_CONNECTED;
    }
    return QueryPropertySupport(*pin, set, id, support);
}

namespace {

bool IsVideoRange(std::span<const std::uint8_t> range) {
    KSDATARANGE header{};
    // Copied out because the range is plain bytes with no promise of alignment.
    std::memcpy(&header, range.data(), sizeof header);
    return header.MajorFormat == MEDIATYPE_Video &&
           ((header.Specifier == FORMAT_VideoInfo && range.size() >= kVideoRangeSize) ||
            (header.Specifier == FORMAT_VideoInfo2 && range.size() >= kVideoRange2Size));
}

bool IsAudioRange(std::span<const std::uint8_t> range) {
    KSDATARANGE header{};
    std::memcpy(&header, range.data(), sizeof header);
    // The length test lets Capability copy a whole KSDATARANGE_AUDIO out of any range that passes.
    return header.MajorFormat == MEDIATYPE_Audio && header.Specifier == FORMAT_WaveFormatEx &&
           range.size() >= sizeof(KSDATARANGE_AUDIO);
}

bool IsYuvVideoRange(std::span<const std::uint8_t> range) {
    KSDATARANGE header{};
    std::memcpy(&header, range.data(), sizeof header);
    // The major type isn't tested here, so callers check IsVideoRange first. Requiring a media
    // type is what allows Capability to dereference MediaTypeOfRange for the RGB entries.
    return (header.SubFormat == MEDIASUBTYPE_YUY2 || header.SubFormat == MEDIASUBTYPE_UYVY) &&
           MediaTypeOfRange(range).has_value();
}

// The published place of the video range's configuration caps.
constexpr std::size_t kVideoRangeCapsOffset = 80;

}  // namespace

bool ProxyPinCore::HasStreamConfig() const {
    for (const auto& range : info_.ranges) {
        if (IsVideoRange(range) || IsAudioRange(range)) {
            return true;
        }
    }
    return false;
}

// A YUV video range of an output counts once for itself and once for each RGB format. One size is
// reported for all indexes, and the video structure is the larger, so a mix of video and audio
// ranges reports that one.
HRESULT ProxyPinCore::CapabilityCount(int* count, int* size) const {
    if (!count || !size) {
        return E_POINTER;
    }
    *count = 0;
    *size = 0;
    for (const auto& range : info_.ranges) {
        if (IsVideoRange(range)) {
            *count +=
                1 + (IsYuvVideoRange(range) && info_.direction == PINDIR_OUTPUT ? std::size(kRgbFormats) : 0);
            *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
        } else if (IsAudioRange(range)) {
            ++*count;
            *size = std::max<int>(*size, sizeof(AUDIO_STREAM_CONFIG_CAPS));
        }
    }
    return S_OK;
}

// Indexes number the video and audio ranges first and the RGB entries after them, matching
// CapabilityCount: with two YUY2 ranges on an output, 0 and 1 are the ranges and 2 is the first
// range's first RGB format. An index outside the list, negative ones included, ends in S_FALSE.
// The caller owns the returned type, and caps must have room for the size CapabilityCount gave.
HRESULT ProxyPinCore::Capability(int index, AM_MEDIA_TYPE** mt, BYTE* caps) const {
    if (!mt || !caps) {
        return E_POINTER;
    }
    int n = 0;
    for (const auto& range : info_.ranges) {
        const bool video = IsVideoRange(range);
        // Ranges that are neither video nor audio are passed over before n++ and use up no index.
        if ((!video && !IsAudioRange(range)) || n++ != index) {
            continue;
        }
        const auto type = MediaTypeOfRange(range);
        if (!type) {
            return E_FAIL;
        }
        if (video) {
            std::memcpy(caps, range.data() + kVideoRangeCapsOffset, sizeof(VIDEO_STREAM_CONFIG_CAPS));
        } else {
            KSDATARANGE_AUDIO audio;
            std::memcpy(&audio, range.data(), sizeof audio);
            AUDIO_STREAM_CONFIG_CAPS a{};
            a.guid = MEDIATYPE_Audio;
            // The driver's audio range states no lower channel limit, so the caps start at one
            // channel. With the step of 8 below, a range of 8 to 16 bits reads as 8 or 16.
            a.MinimumChannels = 1;
            a.MaximumChannels = audio.MaximumChannels;
            a.ChannelsGranularity = 1;
            a.MinimumBitsPerSample = audio.MinimumBitsPerSample;
            a.MaximumBitsPerSample = audio.MaximumBitsPerSample;
            a.BitsPerSampleGranularity = 8;
            a.MinimumSampleFrequency = audio.MinimumSampleFrequency;
            a.MaximumSampleFrequency = audio.MaximumSampleFrequency;
            a.SampleFrequencyGranularity = 1;
            std::memcpy(caps, &a, sizeof a);
        }
        *mt = CreateMediaType(&*type);
        return *mt ? S_OK : E_OUTOFMEMORY;
    }
    // Then the RGB offers of the YUV video ranges, each with its range's caps.
    if (info_.direction != PINDIR_OUTPUT) {
        return S_FALSE;
    }
    for (const auto& range : info_.ranges) {
        if (!IsVideoRange(range) || !IsYuvVideoRange(range)) {
            continue;
        }
        for (RgbFormat format : kRgbFormats) {
            if (n++ != index) {
                continue;
            }
            VIDEO_STREAM_CONFIG_CAPS video;
            std::memcpy(&video, range.data() + kVideoRangeCapsOffset, sizeof video);
            // The sizes and frame intervals stay those of the YUV range; only the format id is
            // replaced for the RGB entry.
            video.guid = FORMAT_VideoInfo;
            std::memcpy(caps, &video, sizeof video);
            const CMediaType type = RgbTypeLike(*MediaTypeOfRange(range), format);
            *mt = CreateMediaType(&type);
            return *mt ? S_OK : E_OUTOFMEMORY;
        }
    }
    return S_FALSE;
}

// The choice outlives a disconnect: CloseKsPin leaves it alone, so TypeAt goes on offering it
// first until another one replaces it.
void ProxyPinCore::Choose(const CMediaType& type) {
    std::lock_guard guard(mutex_);
    chosen_ = type;
}

std::optional<CMediaType> ProxyPinCore::Chosen() const {
    std::lock_guard guard(mutex_);
    return chosen_;
}

HRESULT CKsProxyOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IAMStreamConfig && core_.HasStreamConfig()) {
        return GetInterface(static_cast<IAMStreamConfig*>(this), object);
    }
    return CKsProxyPin::NonDelegatingQueryInterface(iid, object);
}

// An unsuitable type is refused before anything is stored, and so is a change while the connected
// filter runs or pauses, so the earlier choice survives both.
HRESULT CKsProxyOutputPin::SetFormat(AM_MEDIA_TYPE* mt) {
    if (!mt) {
        return E_POINTER;
    }
    const CMediaType type(*mt);
    if (core_.CheckType(&type) != S_OK) {
        return VFW_E_INVALIDMEDIATYPE;
    }
    if (!IsConnected()) {
        core_.Choose(type);
        return S_OK;
    }
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    // Stored before reconnecting so that TypeAt already offers the new format first when the types
    // are negotiated again.
    core_.Choose(type);
    return m_pFilter->ReconnectPin(this, &type);
}

HRESULT CKsProxyOutputPin::GetFormat(AM_MEDIA_TYPE** mt) {
    if (!mt) {
        return E_POINTER;
    }
    CMediaType type;
    if (IsConnected()) {
        type = CurrentMediaType();
    } else if (const HRESULT hr = core_.TypeAt(0, &type); hr != S_OK) {
        // TypeAt ends its list with a success code, which would look like a valid answer without a
        // type, so it is turned into an error.
        return FAILED(hr) ? hr : VFW_E_NOT_CONNECTED;
    }
    *mt = CreateMediaType(&type);
    return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKsProxyOutputPin::GetNumberOfCapabilities(int* count, int* size) {
    return core_.CapabilityCount(count, size);
}

HRESULT CKsProxyOutputPin::GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) {
    return core_.Capability(index, mt, caps);
}

// The buffer has to hold both the delivered sample and the driver's frame. For RGB24 at 640 x 480
// made from YUY2 the sample needs 921600 bytes and the image 614400, so the larger decides.
HRESULT CKsProxyOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) {
        return E_POINTER;
    }
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer =
        std::max<LONG>(request->cbBuffer, static_cast<LONG>(CurrentMediaType().GetSampleSize()));
    // A sample holds a whole frame of the driver's.
    request->cbBuffer = std::max<LONG>(request->cbBuffer, static_cast<LONG>(core_.FrameSize()));
    // Keeps the request above zero when neither the type nor the driver names a size.
    request->cbBuffer = std::max<LONG>(request->cbBuffer, 1);
    ALLOCATOR_PROPERTIES actual{};
    if (const HRESULT hr = allocator->SetProperties(request, &actual); FAILED(hr)) {
        return hr;
    }
    // An allocator may succeed with less than was asked for, so the size it settled on is checked
    // as well.
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

}  // namespace ksproxy

namespace ksproxy {
namespace {

constexpr std::uint32_t kStreamSlots = 8;

// The extended header a frame of the connection's format carries.
std::uint32_t ExtendedBytesOf(const CMediaType& type) {
    if (type.formattype == FORMAT_VideoInfo || type.formattype == FORMAT_VideoInfo2) {
        return kVideoFrameInfoSize;
    }
    if (type.formattype == KSDATAFORMAT_SPECIFIER_VBI) {
        return kVbiFrameInfoSize;
    }
    return 0;
}

}  // namespace

// Reset here because members are destroyed in reverse order: lastPicture_ and first_, which Frame
// uses, would otherwise go before stream_. The base's core, which closes the driver pin, is
// destroyed after all of them.
CKsProxyOutputPin::~CKsProxyOutputPin() {
    stream_.reset();
}

// The base goes first because it commits the allocator that Frame takes its buffers from. Pins
// that carry no data stop there, without a stream.
HRESULT CKsProxyOutputPin::Active() {
    if (const HRESULT hr = CKsProxyPin::Active(); FAILED(hr) || !core_.CarriesData()) {
        return hr;
    }
    const HRESULT attached = AttachStreamOnce(
        core_, stream_, [this](devhost::StreamDoor& door, devhost::Handle pin, NTSTATUS* status) {
            // Runs only on the first activation of a connection; later ones find stream_ set and
            // reuse its slots.
            return OutputStream::Attach(door, pin, kStreamSlots, ExtendedBytesOf(CurrentMediaType()), status);
        });
    if (FAILED(attached)) {
        return attached;
    }
    // Set before Start, since from then on the pump thread uses both without a lock.
    first_ = true;
    lastPicture_.reset();
    stream_->Start(*this);
    return S_OK;
}

// The order is stop request, decommit, join. Joining before the decommit could wait forever on a
// pump blocked in GetDeliveryBuffer, and the request comes first so that a freed pump finds it.
// After the join no Frame call is under way.
HRESULT CKsProxyOutputPin::Inactive() {
    if (stream_) {
        stream_->RequestStop();
    }
    // Decommitting frees a pump that waits for a buffer.
    const HRESULT hr = CKsProxyPin::Inactive();
    if (stream_) {
        stream_->Join();
    }
    return hr;
}

HRESULT CKsProxyOutputPin::BreakConnect() {
    // The stream was attached to the driver pin's handle, which the base closes next. Dropping it
    // also makes the next connection attach a new one.
    stream_.reset();
    return CKsProxyPin::BreakConnect();
}

void CKsProxyOutputPin::MarkFrameFlags(IMediaSample* sample, std::span<const std::uint8_t> extended) {
    // Video and VBI frames say which field they hold (and a VBI frame that a tuning notice came with): the
    // sample's type-specific flags, as the stream's readers take them.
    ULONG flags = 0;
    com::ComPtr<IMediaSample2> sample2;
    // A frame with too short an extended header, or a sample without IMediaSample2, is delivered
    // without flags.
    if (extended.size() < kVbiFrameFlagsOffset + sizeof flags ||
        FAILED(sample->QueryInterface(IID_IMediaSample2, sample2.ReceiveVoid()))) {
        return;
    }
    std::memcpy(&flags, extended.data() + kVbiFrameFlagsOffset, sizeof flags);
    AM_SAMPLE2_PROPERTIES properties{};
    // The properties are read first and written back whole, so the times, length and marks Frame
    // has already set are kept.
    if (SUCCEEDED(sample2->GetProperties(sizeof properties, reinterpret_cast<BYTE*>(&properties)))) {
        properties.dwTypeSpecificFlags = flags;
        sample2->SetProperties(sizeof properties, reinterpret_cast<const BYTE*>(&properties));
    }
}

// Updates first_ and lastPicture_ as well as answering, so it has to run exactly once for each
// frame.
bool CKsProxyOutputPin::Discontinuous(const devhost::wire::StreamHeaderImage& header,
                                      std::span<const std::uint8_t> extended) {
    bool gap = first_ || (header.optionsFlags & (KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY |
                                                 KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY));
    first_ = false;
    if (extended.size() >= kFrameInfoPictureNumberOffset + sizeof(LONGLONG)) {
        LONGLONG picture = 0;
        std::memcpy(&picture, extended.data() + kFrameInfoPictureNumberOffset, sizeof picture);
        // After picture 41 only 42 continues the stream; 44, or 41 again, counts as a gap. Frames
        // without a picture number leave the last one in place.
        if (lastPicture_ && picture != *lastPicture_ + 1) {
            gap = true;
        }
        lastPicture_ = picture;
    }
    return gap;
}

void CKsProxyOutputPin::Frame(std::span<const std::uint8_t> data,
                              const devhost::wire::StreamHeaderImage& header,
                              std::span<const std::uint8_t> extended) {
    // Asked before the check for data, so an empty frame still moves the picture count on.
    const bool discontinuous = Discontinuous(header, extended);
    if (!data.empty()) {
        IMediaSample* sample = nullptr;
        if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) {
            return;  // stopping: the allocator is decommitted
        }
        BYTE* out = nullptr;
        sample->GetPointer(&out);
        // A negative size would turn into a huge unsigned one, so it is clamped to no room at all.
        const auto room = static_cast<std::size_t>(std::max<LONG>(sample->GetSize(), 0));
        std::size_t length = 0;
        // The conversion is bounded by the room in the sample and returns the length written; the
        // plain copy takes the smaller of frame and room.
        if (const auto conversion = core_.Converting()) {
            const YuvPicture picture{data, conversion->uyvy, conversion->width, conversion->height};
            length = ConvertToRgb(picture, conversion->format, {out, room}, conversion->order);
        } else {
            length = std::min(data.size(), room);
            std::memcpy(out, data.data(), length);
        }
        sample->SetActualDataLength(static_cast<LONG>(length));
        if (header.optionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) {
            LONGLONG time = header.presentationTime;
            // The fraction scales the driver's time to 100 ns units: 48000 at 10000000/48000
            // becomes 10000000, one second. A zero denominator leaves the time as it is.
            if (header.denominator != 0 && header.numerator != header.denominator) {
                time = time * header.numerator / header.denominator;
            }
            // Sample times count from the graph's start: a frame at 30400000 in a run begun at
            // 30000000 starts at 400000, or 40 ms. Without a stated duration the sample lasts one
            // unit, so that its end still comes after its start.
            REFERENCE_TIME start = time - core_.Filter().StartTime();
            REFERENCE_TIME end =
                start +
                ((header.optionsFlags & KSSTREAM_HEADER_OPTIONSF_DURATIONVALID) ? header.duration : 1);
            sample->SetTime(&start, &end);
        }
        sample->SetDiscontinuity(discontinuous ? TRUE : FALSE);
        sample->SetSyncPoint(TRUE);
        MarkFrameFlags(sample, extended);
        Deliver(sample);
        sample->Release();
    }
    // Tested outside the data branch, so the last frame's sample goes out before the end of
    // stream, and an empty frame can end the stream too.
    if (header.optionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) {
        DeliverEndOfStream();
    }
}

}  // namespace ksproxy
