/*
 * Answers the codec interfaces by turning each call into a property request on the proxy filter's
 * kernel object, with the parameter's GUID as the property set and 0 as the property id. Ranges,
 * value lists, defaults and types come from a support image that ReadSupport fetches anew for each
 * call and splits into its description and member lists. Two helpers translate between raw bytes
 * and VARIANTs, for 4- and 8-byte integers alone. The calls with notification clear the driver's
 * change list, make the change and then read the list back, in that order.
 */
#include "platform/devhost/ksproxy/codec_api.h"

#include <cstring>
#include <vector>

#include "platform/devhost/ksproxy/proxy_filter.h"

namespace ksproxy {
namespace {

// The parameter sets whose presence makes a filter an encoder for these interfaces.
constexpr GUID kMarkers[] = {ENCAPIPARAM_BITRATE, CODECAPI_ALLSETTINGS};

// A view into the VARIANT itself, so it must not outlive `v`. The union's members share one
// address, and on a little-endian machine the first 4 bytes are the 32-bit value.
std::span<const std::uint8_t> Bytes(const VARIANT& v, std::size_t size) {
    return {reinterpret_cast<const std::uint8_t*>(&v.ullVal), size};
}

}  // namespace

// Takes the leading 4 or 8 bytes and ignores the rest; too few bytes or another type leaves
// `value` as VT_EMPTY. VariantInit does not free earlier contents, so the caller must not pass a
// VARIANT that still owns something.
bool VariantOfBytes(VARTYPE type, const std::uint8_t* bytes, std::size_t size, VARIANT* value) {
    VariantInit(value);
    switch (type) {
        case VT_UI4:
        case VT_I4:
            if (size < 4) {
                return false;
            }
            // The signed and unsigned members overlap, so one copy serves both types; memcpy also
            // copes with unaligned input.
            std::memcpy(&value->ulVal, bytes, 4);
            break;
        case VT_UI8:
        case VT_I8:
            if (size < 8) {
                return false;
            }
            std::memcpy(&value->ullVal, bytes, 8);
            break;
        default:
            return false;
    }
    value->vt = type;
    return true;
}

// Replaces the contents of `bytes` with 4 or 8 bytes, a VT_I4 of -1 giving four bytes of 0xFF. For
// another type it answers false and leaves `bytes` as it was.
bool BytesOfVariant(const VARIANT& value, std::vector<std::uint8_t>* bytes) {
    switch (value.vt) {
        case VT_UI4:
        case VT_I4: {
            const auto b = Bytes(value, 4);
            bytes->assign(b.begin(), b.end());
            return true;
        }
        case VT_UI8:
        case VT_I8: {
            const auto b = Bytes(value, 8);
            bytes->assign(b.begin(), b.end());
            return true;
        }
        default:
            return false;
    }
}

// A basic-support image: the description, then its member lists (header and members each).
struct CodecControl::Support {
    KSPROPERTY_DESCRIPTION description{};
    struct List {
        KSPROPERTY_MEMBERSHEADER header{};
        std::span<const std::uint8_t> members;
    };
    // The spans in `lists` point into this vector, so it must not change once parsed, and a copied
    // Support would still refer to the original's bytes.
    std::vector<std::uint8_t> image;
    std::vector<List> lists;
};

CodecControl::CodecControl(LPUNKNOWN owner, CKsProxy& filter)
    : CUnknown(L"codec interfaces", owner), filter_(filter) {}

// One of the marker sets is enough.
bool CodecControl::Offered(const KsObject& filter) {
    for (const GUID& set : kMarkers) {
        if (filter.SupportsSet(set)) {
            return true;
        }
    }
    return false;
}

// `verb` picks what is asked for, basic support or default values; both answers are parsed with
// the same layout. `support` should be fresh, since lists are appended to it, and after a failure
// it may be partly filled.
HRESULT CodecControl::ReadSupport(const GUID& api, ULONG verb, Support* support) const {
    const KsObject* object = filter_.Object();
    if (!object) {
        return E_UNEXPECTED;
    }
    if (const NTSTATUS s = object->GetBytes(api, 0, verb, {}, &support->image); !NT_SUCCESS(s)) {
        return HResultOf(s);
    }
    const std::vector<std::uint8_t>& image = support->image;
    if (image.size() < sizeof(KSPROPERTY_DESCRIPTION)) {
        return HResultOf(STATUS_INVALID_BUFFER_SIZE);
    }
    std::memcpy(&support->description, image.data(), sizeof support->description);
    // `at` is the offset of the next unread byte. With one stepped range the image is 40 + 16 + 16
    // = 72 bytes: the list header is read at 40, its members start at 56, and `at` ends at 72.
    std::size_t at = sizeof(KSPROPERTY_DESCRIPTION);
    for (ULONG i = 0; i < support->description.MembersListCount; ++i) {
        Support::List list;
        // The checks keep `at` within the image, so this unsigned subtraction cannot wrap.
        if (image.size() - at < sizeof list.header) {
            return HResultOf(STATUS_INVALID_BUFFER_SIZE);
        }
        std::memcpy(&list.header, image.data() + at, sizeof list.header);
        at += sizeof list.header;
        // Multiplied in 64 bits because both factors come from the image: 65536 members of 65536
        // bytes would come out as 0 in 32 bits and pass the check.
        const std::uint64_t bytes = std::uint64_t{list.header.MembersSize} * list.header.MembersCount;
        if (bytes > image.size() - at) {
            return HResultOf(STATUS_INVALID_BUFFER_SIZE);
        }
        list.members = std::span(image).subspan(at, static_cast<std::size_t>(bytes));
        at += static_cast<std::size_t>(bytes);
        support->lists.push_back(list);
    }
    return S_OK;
}

// The id in the description's type set is taken as the VARTYPE of the parameter's value.
HRESULT CodecControl::Typed(const GUID& api, VARTYPE* type) const {
    Support support;
    if (const HRESULT hr = ReadSupport(api, KSPROPERTY_TYPE_BASICSUPPORT, &support); FAILED(hr)) {
        return hr;
    }
    *type = static_cast<VARTYPE>(support.description.PropTypeSet.Id);
    return S_OK;
}

// Whatever made the support request fail, the caller sees E_NOTIMPL.
HRESULT CodecControl::IsSupported(const GUID* api) {
    if (!api) {
        return E_POINTER;
    }
    Support support;
    return SUCCEEDED(ReadSupport(*api, KSPROPERTY_TYPE_BASICSUPPORT, &support)) ? S_OK : E_NOTIMPL;
}

// A read-only parameter gives S_FALSE, which SUCCEEDED also accepts, so callers have to compare
// with S_OK.
HRESULT CodecControl::IsModifiable(const GUID* api) {
    if (!api) {
        return E_POINTER;
    }
    Support support;
    if (FAILED(ReadSupport(*api, KSPROPERTY_TYPE_BASICSUPPORT, &support))) {
        return E_NOTIMPL;
    }
    return (support.description.AccessFlags & KSPROPERTY_TYPE_SET) ? S_OK : S_FALSE;
}

// Uses the first member of the first range list and ignores lists of other kinds; without a range
// list the answer is E_NOTIMPL.
HRESULT CodecControl::GetParameterRange(const GUID* api, VARIANT* minimum, VARIANT* maximum, VARIANT* step) {
    if (!api || !minimum || !maximum || !step) {
        return E_POINTER;
    }
    Support support;
    if (const HRESULT hr = ReadSupport(*api, KSPROPERTY_TYPE_BASICSUPPORT, &support); FAILED(hr)) {
        return hr;
    }
    const auto type = static_cast<VARTYPE>(support.description.PropTypeSet.Id);
    for (const Support::List& list : support.lists) {
        if (list.header.MembersFlags != KSPROPERTY_MEMBER_STEPPEDRANGES &&
            list.header.MembersFlags != KSPROPERTY_MEMBER_RANGES) {
            continue;
        }
        // An empty list may still state a large enough member size, so both are checked; together
        // they guarantee that the copy below stays inside the members.
        if (list.header.MembersSize < sizeof(KSPROPERTY_STEPPING_LONG) || list.header.MembersCount == 0) {
            return HResultOf(STATUS_INVALID_BUFFER_SIZE);
        }
        KSPROPERTY_STEPPING_LONG range;
        std::memcpy(&range, list.members.data(), sizeof range);
        const auto bytes = [](const auto& v) { return reinterpret_cast<const std::uint8_t*>(&v); };
        // The bounds and the step are 32-bit fields, so an 8-byte parameter type is refused by
        // VariantOfBytes and ends as E_NOTIMPL.
        if (!VariantOfBytes(type, bytes(range.Bounds.SignedMinimum), 4, minimum) ||
            !VariantOfBytes(type, bytes(range.Bounds.SignedMaximum), 4, maximum) ||
            !VariantOfBytes(type, bytes(range.SteppingDelta), 4, step)) {
            return E_NOTIMPL;
        }
        return S_OK;
    }
    return E_NOTIMPL;
}

// Answers with the first non-empty value list, in an array from CoTaskMemAlloc that the caller
// frees with CoTaskMemFree. On failure the caller gets a null pointer and a count of 0.
HRESULT CodecControl::GetParameterValues(const GUID* api, VARIANT** values, ULONG* count) {
    if (!api || !values || !count) {
        return E_POINTER;
    }
    *values = nullptr;
    *count = 0;
    Support support;
    if (const HRESULT hr = ReadSupport(*api, KSPROPERTY_TYPE_BASICSUPPORT, &support); FAILED(hr)) {
        return hr;
    }
    const auto type = static_cast<VARTYPE>(support.description.PropTypeSet.Id);
    for (const Support::List& list : support.lists) {
        if (list.header.MembersFlags != KSPROPERTY_MEMBER_VALUES || list.header.MembersCount == 0) {
            continue;
        }
        // Converted into a local vector first, so a member that does not convert ends the call
        // before anything is allocated for the caller.
        std::vector<VARIANT> found(list.header.MembersCount);
        for (ULONG i = 0; i < list.header.MembersCount; ++i) {
            // Members lie MembersSize bytes apart: three of 4 bytes are read at offsets 0, 4 and
            // 8.
            if (!VariantOfBytes(type, list.members.data() + std::size_t{i} * list.header.MembersSize,
                                list.header.MembersSize, &found[i])) {
                return E_NOTIMPL;
            }
        }
        *values = static_cast<VARIANT*>(CoTaskMemAlloc(found.size() * sizeof(VARIANT)));
        if (!*values) {
            return E_OUTOFMEMORY;
        }
        // A bitwise copy is enough, because these VARIANTs hold plain integers and own no memory.
        std::memcpy(*values, found.data(), found.size() * sizeof(VARIANT));
        *count = static_cast<ULONG>(found.size());
        return S_OK;
    }
    return E_NOTIMPL;
}

// Asks with the default-values verb and takes the first member that converts to the parameter's
// type, whatever kind of list holds it.
HRESULT CodecControl::GetDefaultValue(const GUID* api, VARIANT* value) {
    if (!api || !value) {
        return E_POINTER;
    }
    Support support;
    if (const HRESULT hr = ReadSupport(*api, KSPROPERTY_TYPE_DEFAULTVALUES, &support); FAILED(hr)) {
        return hr;
    }
    for (const Support::List& list : support.lists) {
        if (list.header.MembersCount &&
            VariantOfBytes(static_cast<VARTYPE>(support.description.PropTypeSet.Id), list.members.data(),
                           list.header.MembersSize, value)) {
            return S_OK;
        }
    }
    return E_NOTIMPL;
}

HRESULT CodecControl::GetValue(const GUID* api, VARIANT* value) {
    if (!api || !value) {
        return E_POINTER;
    }
    // The type is asked for first because it sets the buffer size. Typed succeeds only if the
    // filter has an object, which is why Object() is used below without a check.
    VARTYPE type = VT_EMPTY;
    if (const HRESULT hr = Typed(*api, &type); FAILED(hr)) {
        return hr;
    }
    // Types other than the 8-byte integers get 4 bytes; those that are not integers at all are
    // turned down by VariantOfBytes afterwards.
    const std::size_t size = type == VT_UI8 || type == VT_I8 ? 8 : 4;
    std::uint8_t bytes[8] = {};
    ULONG returned = 0;
    const NTSTATUS s = filter_.Object()->Property(*api, 0, KSPROPERTY_TYPE_GET, {}, {bytes, size}, &returned);
    if (!NT_SUCCESS(s)) {
        return HResultOf(s);
    }
    // The length the driver returned is passed on, so an answer of 2 bytes for a 4-byte type is an
    // error and not a value padded with zeros.
    return VariantOfBytes(type, bytes, returned, value) ? S_OK : HResultOf(STATUS_INVALID_BUFFER_SIZE);
}

// The VARIANT's own type decides how many bytes are sent. One that is not a 4- or 8-byte integer
// gives E_INVALIDARG before the driver is asked.
HRESULT CodecControl::SetValue(const GUID* api, VARIANT* value) {
    if (!api || !value) {
        return E_POINTER;
    }
    const KsObject* object = filter_.Object();
    std::vector<std::uint8_t> bytes;
    if (!object) {
        return E_UNEXPECTED;
    }
    if (!BytesOfVariant(*value, &bytes)) {
        return E_INVALIDARG;
    }
    ULONG returned = 0;
    return HResultOf(object->Property(*api, 0, KSPROPERTY_TYPE_SET, {}, bytes, &returned));
}

HRESULT CodecControl::SetAllDefaults() {
    const KsObject* object = filter_.Object();
    if (!object) {
        return E_UNEXPECTED;
    }
    ULONG returned = 0;
    // The set request carries no data; sending it is the whole command.
    return HResultOf(object->Property(CODECAPI_SETALLDEFAULTS, 0, KSPROPERTY_TYPE_SET, {}, {}, &returned));
}

// Sends an empty set request to the change list. Callers check Object() first, as neither this nor
// Changes does.
HRESULT CodecControl::ClearChanges() const {
    ULONG returned = 0;
    return HResultOf(
        filter_.Object()->Property(CODECAPI_CURRENTCHANGELIST, 0, KSPROPERTY_TYPE_SET, {}, {}, &returned));
}

// Copies the driver's change list into an array the caller frees with CoTaskMemFree. An empty list
// is a success that leaves `*changed` untouched, so callers set it to null beforehand.
HRESULT CodecControl::Changes(GUID** changed, ULONG* count) const {
    std::vector<std::uint8_t> bytes;
    if (const NTSTATUS s =
            filter_.Object()->GetBytes(CODECAPI_CURRENTCHANGELIST, 0, KSPROPERTY_TYPE_GET, {}, &bytes);
        !NT_SUCCESS(s)) {
        return HResultOf(s);
    }
    *count = static_cast<ULONG>(bytes.size() / sizeof(GUID));
    if (*count == 0) {
        return S_OK;
    }
    *changed = static_cast<GUID*>(CoTaskMemAlloc(*count * sizeof(GUID)));
    if (!*changed) {
        *count = 0;
        return E_OUTOFMEMORY;
    }
    std::memcpy(*changed, bytes.data(), *count * sizeof(GUID));
    return S_OK;
}

// The list is cleared first so that it reports this change and not earlier ones. A null `api` or
// `value` is caught by SetValue, after the clearing. If reading the list fails, the call fails
// although the value has been set.
HRESULT CodecControl::SetValueWithNotify(const GUID* api, VARIANT* value, GUID** changed, ULONG* count) {
    if (!changed || !count) {
        return E_POINTER;
    }
    *changed = nullptr;
    *count = 0;
    if (!filter_.Object()) {
        return E_UNEXPECTED;
    }
    if (const HRESULT hr = ClearChanges(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = SetValue(api, value); FAILED(hr)) {
        return hr;
    }
    return Changes(changed, count);
}

// Same order as SetValueWithNotify: clear, change, read back.
HRESULT CodecControl::SetAllDefaultsWithNotify(GUID** changed, ULONG* count) {
    if (!changed || !count) {
        return E_POINTER;
    }
    *changed = nullptr;
    *count = 0;
    if (!filter_.Object()) {
        return E_UNEXPECTED;
    }
    if (const HRESULT hr = ClearChanges(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = SetAllDefaults(); FAILED(hr)) {
        return hr;
    }
    return Changes(changed, count);
}

HRESULT CodecControl::GetAllSettings(IStream* stream) {
    if (!stream) {
        return E_POINTER;
    }
    const KsObject* object = filter_.Object();
    if (!object) {
        return E_UNEXPECTED;
    }
    std::vector<std::uint8_t> image;
    if (const NTSTATUS s = object->GetBytes(CODECAPI_ALLSETTINGS, 0, KSPROPERTY_TYPE_GET, {}, &image);
        !NT_SUCCESS(s)) {
        return HResultOf(s);
    }
    ULONG written = 0;
    const HRESULT hr = stream->Write(image.data(), static_cast<ULONG>(image.size()), &written);
    // A short write counts as failure, because SetAllSettings refuses an image that is not
    // complete.
    return FAILED(hr) ? hr : (written == image.size() ? S_OK : E_FAIL);
}

// Reads from the stream's current position, so the caller has to place it at the start of the
// image.
HRESULT CodecControl::SetAllSettings(IStream* stream) {
    if (!stream) {
        return E_POINTER;
    }
    const KsObject* object = filter_.Object();
    if (!object) {
        return E_UNEXPECTED;
    }
    // The image is as long as the driver's own.
    ULONG size = 0;
    // A get with an empty buffer asks for the length: the expected answer is
    // STATUS_BUFFER_OVERFLOW with the needed size in `size`.
    const NTSTATUS probe = object->Property(CODECAPI_ALLSETTINGS, 0, KSPROPERTY_TYPE_GET, {}, {}, &size);
    if (probe != STATUS_BUFFER_OVERFLOW || size == 0 || size > 65532) {
        // A success or overflow with an unusable size becomes E_UNEXPECTED; another failure is
        // passed on as the driver gave it.
        return NT_SUCCESS(probe) || probe == STATUS_BUFFER_OVERFLOW ? E_UNEXPECTED : HResultOf(probe);
    }
    std::vector<std::uint8_t> image(size);
    ULONG read = 0;
    if (const HRESULT hr = stream->Read(image.data(), size, &read); FAILED(hr)) {
        return hr;
    }
    if (read != size) {
        return E_INVALIDARG;  // a short image is never sent
    }
    ULONG returned = 0;
    return HResultOf(object->Property(CODECAPI_ALLSETTINGS, 0, KSPROPERTY_TYPE_SET, {}, image, &returned));
}

// A null or short stream is found by SetAllSettings once the change list has been cleared; the
// outputs then stay null and 0.
HRESULT CodecControl::SetAllSettingsWithNotify(IStream* stream, GUID** changed, ULONG* count) {
    if (!changed || !count) {
        return E_POINTER;
    }
    *changed = nullptr;
    *count = 0;
    if (!filter_.Object()) {
        return E_UNEXPECTED;
    }
    if (const HRESULT hr = ClearChanges(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = SetAllSettings(stream); FAILED(hr)) {
        return hr;
    }
    return Changes(changed, count);
}

}  // namespace ksproxy
