// Stream configurations and profiles. A profile keeps its own copies: AddStream and ReconfigStream copy the
// caller's configuration, GetStream hands out a copy, so a change reaches the profile only through them.

#include "platform/outside/media/wm_profile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/com/object_base.h"
#include "platform/dshow/base/media_type.h"
#include "platform/outside/media/wm_codecs.h"

namespace outside::wm {
namespace {

// Builds stream configurations and the profiles that collect them, as COM objects. A configuration
// starts with nothing but its major type; the caller gives it a number and a media type, then
// hands it to a profile, which looks streams up by number and not by pointer. Copies into and out
// of a profile go through CopyStreamConfig, which reads the source by its interfaces and fills a
// fresh object, leaving the format to CopyMedia and the property vault to CopyPropertiesFrom. The
// major type has to be known first, since it is fixed at construction and later limits which media
// types are accepted.
constexpr WORD kLargestStreamNumber = 63;

// The value stays as raw bytes and type tells how to read them. SetProperty is the one place that
// stores these, after SizeFits has agreed, so a stored DWORD has exactly four bytes.
struct Property {
    WMT_ATTR_DATATYPE type;
    std::vector<BYTE> value;
};

// Types of fixed size must match to the byte, while strings and binary data may have any length,
// zero included. A BOOL is the four-byte Windows type, so a one-byte C++ bool is refused. A type
// outside the list ends at the final false.
bool SizeFits(WMT_ATTR_DATATYPE type, DWORD size) {
    switch (type) {
        case WMT_TYPE_DWORD:
        case WMT_TYPE_BOOL:
            return size == 4;
        case WMT_TYPE_QWORD:
            return size == 8;
        case WMT_TYPE_WORD:
            return size == 2;
        case WMT_TYPE_GUID:
            return size == sizeof(GUID);
        case WMT_TYPE_STRING:
        case WMT_TYPE_BINARY:
            return true;
    }
    return false;
}

// Supports asking for the size first: a null value yields S_OK with the type and the needed size.
// With a buffer that is too small, say 4 bytes for an 8-byte QWORD, size becomes 8, the buffer
// stays untouched and ASF_E_BUFFERTOOSMALL comes back, with the type already written.
HRESULT CopyValueOut(const Property& p, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) {
    if (!type || !size) {
        return E_POINTER;
    }
    *type = p.type;
    const auto needed = static_cast<DWORD>(p.value.size());
    if (value && *size < needed) {
        *size = needed;
        return ASF_E_BUFFERTOOSMALL;
    }
    *size = needed;
    if (value) {
        std::memcpy(value, p.value.data(), p.value.size());
    }
    return S_OK;
}

// One class serves video and audio. type_ is set once in the constructor and decides both what
// SetMediaType accepts and whether the video properties are offered. A number of 0 and a null
// mediaType_ mean "not set yet", and Profile::Put refuses a configuration in either state.
class StreamConfig final : public com::ObjectBase<StreamConfig, IWMStreamConfig3, IWMPropertyVault>,
                           public IWMVideoMediaProps {
  public:
    explicit StreamConfig(const GUID& type) : type_(type) {}
    ~StreamConfig() override {
        if (mediaType_) {
            DeleteMediaType(mediaType_);
        }
    }

    // IUnknown arrives through two bases, ObjectBase and IWMVideoMediaProps. These overrides send
    // both to the ObjectBase versions, so that a reference taken through either interface counts
    // on the same object.
    HRESULT QueryInterface(REFIID iid, void** object) override { return Base::QueryInterface(iid, object); }
    ULONG AddRef() override { return Base::AddRef(); }
    ULONG Release() override { return Base::Release(); }

    // IWMStreamConfig
    HRESULT GetStreamType(GUID* type) override { return Out(type, type_); }
    HRESULT GetStreamNumber(WORD* number) override { return Out(number, number_); }
    // Accepts 1 to 63; 0 is kept to mean unnumbered. Whether the number is already taken is
    // checked in Profile::Put, since a configuration knows nothing of the profile it may join.
    HRESULT SetStreamNumber(WORD number) override {
        if (number == 0 || number > kLargestStreamNumber) {
            return E_INVALIDARG;
        }
        number_ = number;
        return S_OK;
    }
    HRESULT GetStreamName(WCHAR* name, WORD* length) override { return CopyTextOut(name_, name, length); }
    HRESULT SetStreamName(WCHAR* name) override { return SetText(name_, name); }
    HRESULT GetConnectionName(WCHAR* name, WORD* length) override {
        return CopyTextOut(connection_, name, length);
    }
    HRESULT SetConnectionName(WCHAR* name) override { return SetText(connection_, name); }
    HRESULT GetBitrate(DWORD* bitsPerSecond) override { return Out(bitsPerSecond, bitRate_); }
    HRESULT SetBitrate(DWORD bitsPerSecond) override {
        bitRate_ = bitsPerSecond;
        return S_OK;
    }
    HRESULT GetBufferWindow(DWORD* milliseconds) override { return Out(milliseconds, bufferWindow_); }
    HRESULT SetBufferWindow(DWORD milliseconds) override {
        bufferWindow_ = milliseconds;
        return S_OK;
    }

    // IWMStreamConfig2
    HRESULT GetTransportType(DWORD* type) override { return Out(type, transport_); }
    HRESULT SetTransportType(DWORD type) override {
        transport_ = type;
        return S_OK;
    }
    // Extensions cannot be added, and the other three methods agree with that: the count is 0,
    // each index is out of range, and removing them all succeeds with nothing to do.
    HRESULT AddDataUnitExtension(GUID, WORD, BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetDataUnitExtensionCount(WORD* count) override { return Out(count, WORD{0}); }
    HRESULT GetDataUnitExtension(WORD, GUID*, WORD*, BYTE*, DWORD*) override { return E_INVALIDARG; }
    HRESULT RemoveAllDataUnitExtensions() override { return S_OK; }

    // IWMStreamConfig3
    HRESULT GetLanguage(WCHAR* language, WORD* length) override {
        return CopyTextOut(language_, language, length);
    }
    HRESULT SetLanguage(LPWSTR language) override { return SetText(language_, language); }

    // IWMMediaProps
    HRESULT GetType(GUID* type) override { return Out(type, type_); }
    // Hands the format out as one block, the structure followed directly by its format bytes. A
    // null type asks only for the size, and this call fails while no media type is set, which
    // Profile::Put and CopyMedia use as their test for one.
    HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
        if (!size) {
            return E_POINTER;
        }
        if (!mediaType_) {
            return NS_E_INVALID_REQUEST;
        }
        // If the structure takes 88 bytes and the format 18, a caller needs 106 in a single
        // buffer.
        const DWORD needed = sizeof(WM_MEDIA_TYPE) + mediaType_->cbFormat;
        if (type && *size < needed) {
            *size = needed;
            return ASF_E_BUFFERTOOSMALL;
        }
        *size = needed;
        if (type) {
            *type = *mediaType_;
            // The structure was copied bit by bit without taking a reference, so the pointer is
            // cleared to keep the caller from releasing something it does not hold.
            type->pUnk = nullptr;
            // The copied pointer still names this object's own format block. It is redirected to
            // the space right behind the structure, so the caller's block stays usable after this
            // object changes or goes away.
            type->pbFormat = mediaType_->cbFormat ? reinterpret_cast<BYTE*>(type + 1) : nullptr;
            if (mediaType_->cbFormat) {
                std::memcpy(type->pbFormat, mediaType_->pbFormat, mediaType_->cbFormat);
            }
        }
        return S_OK;
    }
    // The major type must equal the stream's own, so a video stream cannot be given an audio
    // format. A format length without a format pointer is refused before anything is copied.
    HRESULT SetMediaType(WM_MEDIA_TYPE* type) override {
        if (!type) {
            return E_POINTER;
        }
        if (type->majortype != type_ || (type->cbFormat && !type->pbFormat)) {
            return E_INVALIDARG;
        }
        // The new copy is made before the old one is deleted, so running out of memory leaves the
        // previous media type in place.
        AM_MEDIA_TYPE* copy = CreateMediaType(type);
        if (!copy) {
            return E_OUTOFMEMORY;
        }
        if (mediaType_) {
            DeleteMediaType(mediaType_);
        }
        mediaType_ = copy;
        return S_OK;
    }

    // IWMVideoMediaProps (video streams only)
    HRESULT GetMaxKeyFrameSpacing(LONGLONG* time) override { return Out(time, keySpacing_); }
    HRESULT SetMaxKeyFrameSpacing(LONGLONG time) override {
        if (time < 0) {
            return E_INVALIDARG;
        }
        keySpacing_ = time;
        return S_OK;
    }
    HRESULT GetQuality(DWORD* quality) override { return Out(quality, quality_); }
    // Both ends count: 0 and 100 are accepted, 101 is refused and the old quality stays.
    HRESULT SetQuality(DWORD quality) override {
        if (quality > 100) {
            return E_INVALIDARG;
        }
        quality_ = quality;
        return S_OK;
    }

    // IWMPropertyVault
    HRESULT GetPropertyCount(DWORD* count) override { return Out(count, static_cast<DWORD>(vault_.size())); }
    HRESULT GetPropertyByName(const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) override {
        if (!name) {
            return E_INVALIDARG;
        }
        const auto found = vault_.find(name);
        return found == vault_.end() ? NS_E_UNSUPPORTED_PROPERTY
                                     : CopyValueOut(found->second, type, value, size);
    }
    // Adds a property or replaces the one of that name, type included. A null value passes only
    // with size 0, which SizeFits allows just for strings and binary data.
    HRESULT SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type, BYTE* value, DWORD size) override {
        if (!name || !*name || (!value && size) || !SizeFits(type, size)) {
            return E_INVALIDARG;
        }
        return com::Guard([&] {
            // The right side of the assignment is evaluated first, so if copying the bytes throws,
            // no empty entry has been left under the name.
            vault_[name] = Property{type, std::vector<BYTE>(value, value + size)};
            return S_OK;
        });
    }
    // The name is delivered before the value. If the name part fails, the value's type and size
    // are not written, so a caller must not read them after a failure.
    HRESULT GetPropertyByIndex(DWORD index, LPWSTR name, DWORD* nameLength, WMT_ATTR_DATATYPE* type,
                               BYTE* value, DWORD* size) override {
        if (index >= vault_.size()) {
            return E_INVALIDARG;
        }
        // The index follows the sorted names and not the order of insertion: after setting "b" and
        // then "a", index 0 is "a". Adding or clearing properties during a walk therefore shifts
        // the entries.
        const auto entry = std::next(vault_.begin(), index);
        const HRESULT hr = CopyTextOut(entry->first, name, nameLength);
        return FAILED(hr) ? hr : CopyValueOut(entry->second, type, value, size);
    }
    HRESULT CopyPropertiesFrom(IWMPropertyVault* from) override;
    HRESULT Clear() override {
        vault_.clear();
        return S_OK;
    }

  protected:
    // IWMMediaProps is offered for each major type, IWMVideoMediaProps for video alone. The same
    // pointer answers both, since the video interface extends the general one.
    HRESULT QueryExtraInterface(REFIID iid, void** object) override {
        const bool video = type_ == WMMEDIATYPE_Video;
        if (iid == IID_IWMMediaProps || (video && iid == IID_IWMVideoMediaProps)) {
            *object = static_cast<IWMVideoMediaProps*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

  private:
    using Base = com::ObjectBase<StreamConfig, IWMStreamConfig3, IWMPropertyVault>;

    template <typename T>
    static HRESULT Out(T* to, const T& value) {
        if (!to) {
            return E_POINTER;
        }
        *to = value;
        return S_OK;
    }
    // A null text is an error, but an empty one is accepted and clears the string. The assignment
    // runs inside com::Guard because it can throw when memory runs out.
    static HRESULT SetText(std::wstring& to, const WCHAR* text) {
        if (!text) {
            return E_POINTER;
        }
        return com::Guard([&] {
            to = text;
            return S_OK;
        });
    }

    GUID type_;
    WORD number_ = 0;
    std::wstring name_;
    std::wstring connection_;
    std::wstring language_;
    DWORD bitRate_ = 0;
    // Milliseconds, so a new stream begins with a window of three seconds.
    DWORD bufferWindow_ = 3000;
    DWORD transport_ = 0;
    // Owned here: made by CreateMediaType, freed with DeleteMediaType on replacement and in the
    // destructor.
    AM_MEDIA_TYPE* mediaType_ = nullptr;
    LONGLONG keySpacing_ = 0;
    DWORD quality_ = 0;
    std::map<std::wstring, Property> vault_;
};

// Merges the other vault into this one: equal names are overwritten and other entries stay. It
// works through the interface alone, so the source may be a different implementation. The first
// failure ends the loop, and entries already taken over remain.
HRESULT StreamConfig::CopyPropertiesFrom(IWMPropertyVault* from) {
    if (!from) {
        return E_POINTER;
    }
    DWORD count = 0;
    HRESULT hr = from->GetPropertyCount(&count);
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
        DWORD nameLength = 0;
        DWORD size = 0;
        WMT_ATTR_DATATYPE type{};
        // The first call, with null buffers, only learns the lengths; the second one fetches name
        // and value into buffers of that size.
        hr = from->GetPropertyByIndex(i, nullptr, &nameLength, &type, nullptr, &size);
        if (FAILED(hr)) {
            break;
        }
        std::wstring name(nameLength, L'\0');
        // At least one byte is allocated so that data() is not null for an empty value, since a
        // null buffer would turn the fetch into another size query.
        std::vector<BYTE> value(std::max<DWORD>(size, 1));
        hr = from->GetPropertyByIndex(i, name.data(), &nameLength, &type, value.data(), &size);
        if (SUCCEEDED(hr)) {
            // The reported length may include the terminator, so the name is cut at its first zero
            // character.
            name.resize(std::wcslen(name.c_str()));
            hr = SetProperty(name.c_str(), type, value.data(), size);
        }
    }
    return hr;
}

// Moves a text from one object to another by asking for its length, fetching it and passing it to
// the setter. Length is the integer type the getter counts in, WORD for the stream configuration
// calls.
template <typename Length, typename Get, typename Set>
HRESULT CopyText(Get get, Set set) {
    Length length = 0;
    HRESULT hr = get(nullptr, &length);
    if (FAILED(hr)) {
        return hr;
    }
    // The extra zeroed character keeps the text terminated whether or not the getter counts the
    // terminator in its length.
    std::wstring text(length + 1, L'\0');
    hr = get(text.data(), &length);
    return FAILED(hr) ? hr : set(text.data());
}

// Holds its streams in the order they were added, each with a nonzero number when it was accepted.
// The version is fixed at construction.
class Profile final : public com::ObjectBase<Profile, IWMProfile> {
  public:
    explicit Profile(WMT_VERSION version) : version_(version) {}

    HRESULT GetVersion(WMT_VERSION* version) override {
        if (!version) {
            return E_POINTER;
        }
        *version = version_;
        return S_OK;
    }
    HRESULT GetName(WCHAR* name, DWORD* length) override { return CopyTextOut(name_, name, length); }
    HRESULT SetName(const WCHAR* name) override { return Set(name_, name); }
    HRESULT GetDescription(WCHAR* text, DWORD* length) override {
        return CopyTextOut(description_, text, length);
    }
    HRESULT SetDescription(const WCHAR* text) override { return Set(description_, text); }
    HRESULT GetStreamCount(DWORD* count) override {
        if (!count) {
            return E_POINTER;
        }
        *count = static_cast<DWORD>(streams_.size());
        return S_OK;
    }
    // The index is the position in the list and shifts down when an earlier stream is removed; the
    // stream number does not. *config is cleared first, so it is null after a failure.
    HRESULT GetStream(DWORD index, IWMStreamConfig** config) override {
        if (!config) {
            return E_POINTER;
        }
        *config = nullptr;
        return index < streams_.size() ? Hand(streams_[index].get(), config) : E_INVALIDARG;
    }
    HRESULT GetStreamByNumber(WORD number, IWMStreamConfig** config) override {
        if (!config) {
            return E_POINTER;
        }
        *config = nullptr;
        const auto found = Find(number);
        return found == streams_.end() ? NS_E_INVALID_REQUEST : Hand(found->get(), config);
    }
    // Only the number of the given configuration matters. The copy from GetStream, or an unrelated
    // object with the same number, removes the stored stream.
    HRESULT RemoveStream(IWMStreamConfig* config) override {
        WORD number = 0;
        if (!config) {
            return E_POINTER;
        }
        const HRESULT hr = config->GetStreamNumber(&number);
        return FAILED(hr) ? hr : RemoveStreamByNumber(number);
    }
    HRESULT RemoveStreamByNumber(WORD number) override {
        const auto found = Find(number);
        if (found == streams_.end()) {
            return NS_E_INVALID_REQUEST;
        }
        streams_.erase(found);
        return S_OK;
    }
    HRESULT AddStream(IWMStreamConfig* config) override { return Put(config, false); }
    HRESULT ReconfigStream(IWMStreamConfig* config) override { return Put(config, true); }
    // The new stream is not part of the profile. The caller must give it a number and a media type
    // and then pass it to AddStream, which refuses it otherwise.
    HRESULT CreateNewStream(REFGUID type, IWMStreamConfig** config) override {
        if (!config) {
            return E_POINTER;
        }
        *config = nullptr;
        if (type != WMMEDIATYPE_Video && type != WMMEDIATYPE_Audio) {
            return E_INVALIDARG;
        }
        return com::Guard([&] {
            *config = NewStreamConfig(type).Detach();
            return S_OK;
        });
    }
    HRESULT GetMutualExclusionCount(DWORD* count) override {
        if (!count) {
            return E_POINTER;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT GetMutualExclusion(DWORD, IWMMutualExclusion**) override { return E_INVALIDARG; }
    HRESULT RemoveMutualExclusion(IWMMutualExclusion*) override { return E_INVALIDARG; }
    HRESULT AddMutualExclusion(IWMMutualExclusion*) override { return E_NOTIMPL; }
    HRESULT CreateNewMutualExclusion(IWMMutualExclusion**) override { return E_NOTIMPL; }

  private:
    static HRESULT Set(std::wstring& to, const WCHAR* text) {
        if (!text) {
            return E_POINTER;
        }
        return com::Guard([&] {
            to = text;
            return S_OK;
        });
    }
    // Writes the output only after a complete copy, relying on the caller to have cleared it.
    // Detach passes the copy's reference on to the receiver.
    static HRESULT Hand(IWMStreamConfig* stream, IWMStreamConfig** out) {
        com::ComPtr<IWMStreamConfig> copy;
        const HRESULT hr = CopyStreamConfig(stream, &copy);
        if (SUCCEEDED(hr)) {
            *out = copy.Detach();
        }
        return hr;
    }
    // Gives end() when no stream has the number. A stream that cannot tell its number counts as no
    // match.
    std::vector<com::ComPtr<IWMStreamConfig>>::iterator Find(WORD number) {
        return std::find_if(streams_.begin(), streams_.end(), [number](const auto& s) {
            WORD n = 0;
            return SUCCEEDED(s->GetStreamNumber(&n)) && n == number;
        });
    }
    // A stream needs a number of its own and a media type; a reconfigured one replaces its namesake.
    HRESULT Put(IWMStreamConfig* config, bool replace) {
        if (!config) {
            return E_POINTER;
        }
        WORD number = 0;
        HRESULT hr = config->GetStreamNumber(&number);
        if (FAILED(hr)) {
            return hr;
        }
        const auto found = Find(number);
        // With streams 1 and 3 present, adding 3 is refused and reconfiguring 3 is allowed; for 2
        // it is the other way round.
        if (number == 0 || (replace ? found == streams_.end() : found != streams_.end())) {
            return NS_E_INVALID_REQUEST;
        }
        com::ComPtr<IWMMediaProps> props;
        DWORD size = 0;
        // Passing null asks only whether a media type exists; the size it reports is not used.
        if (FAILED(config->QueryInterface(IID_IWMMediaProps, props.ReceiveVoid())) ||
            FAILED(props->GetMediaType(nullptr, &size))) {
            return NS_E_INVALID_REQUEST;
        }
        // The copy is finished before the list is touched, so a failed copy leaves the profile as
        // it was. The iterator from Find is still used below, so nothing in between may add or
        // remove streams.
        com::ComPtr<IWMStreamConfig> copy;
        hr = CopyStreamConfig(config, &copy);
        if (FAILED(hr)) {
            return hr;
        }
        return com::Guard([&] {
            if (replace) {
                *found = copy;
            } else {
                streams_.push_back(copy);
            }
            return S_OK;
        });
    }

    WMT_VERSION version_;
    std::wstring name_;
    std::wstring description_;
    std::vector<com::ComPtr<IWMStreamConfig>> streams_;
};

// Both objects must already have the same major type, or SetMediaType on a StreamConfig target
// refuses the format. A side without IWMMediaProps means there is nothing to carry over, which
// counts as success.
HRESULT CopyMedia(IWMStreamConfig* from, IWMStreamConfig* to) {
    com::ComPtr<IWMMediaProps> source;
    com::ComPtr<IWMMediaProps> target;
    if (FAILED(from->QueryInterface(IID_IWMMediaProps, source.ReceiveVoid())) ||
        FAILED(to->QueryInterface(IID_IWMMediaProps, target.ReceiveVoid()))) {
        return S_OK;
    }
    DWORD size = 0;
    if (FAILED(source->GetMediaType(nullptr, &size))) {
        return S_OK;  // none set yet
    }
    // One buffer holds the structure and its format bytes, and pbFormat points into it, so it must
    // live until SetMediaType has taken its own copy.
    std::vector<BYTE> bytes(size);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data());
    HRESULT hr = source->GetMediaType(type, &size);
    if (SUCCEEDED(hr)) {
        hr = target->SetMediaType(type);
    }
    com::ComPtr<IWMVideoMediaProps> videoFrom;
    com::ComPtr<IWMVideoMediaProps> videoTo;
    // Only a pair in which both sides offer the video interface gets these settings; for audio the
    // query fails and the result so far stands.
    if (SUCCEEDED(hr) && SUCCEEDED(from->QueryInterface(IID_IWMVideoMediaProps, videoFrom.ReceiveVoid())) &&
        SUCCEEDED(to->QueryInterface(IID_IWMVideoMediaProps, videoTo.ReceiveVoid()))) {
        LONGLONG spacing = 0;
        DWORD quality = 0;
        videoFrom->GetMaxKeyFrameSpacing(&spacing);
        videoFrom->GetQuality(&quality);
        videoTo->SetMaxKeyFrameSpacing(spacing);
        videoTo->SetQuality(quality);
    }
    return hr;
}

}  // namespace

com::ComPtr<IWMStreamConfig> NewStreamConfig(REFGUID type) {
    return com::MakeObject<StreamConfig>(type);
}

com::ComPtr<IWMProfile> NewProfile(WMT_VERSION version) {
    return com::MakeObject<Profile>(version);
}

// Needs a readable stream type; a failure to read the number, bit rate or buffer window just
// leaves the new object's default. Texts, format and properties are stricter, and the first error
// there ends the copy. *to is assigned only on success and otherwise keeps what it held.
HRESULT CopyStreamConfig(IWMStreamConfig* from, com::ComPtr<IWMStreamConfig>* to) {
    if (!from || !to) {
        return E_POINTER;
    }
    return com::Guard([&] {
        GUID type{};
        HRESULT hr = from->GetStreamType(&type);
        if (FAILED(hr)) {
            return hr;
        }
        auto copy = NewStreamConfig(type);
        WORD number = 0;
        DWORD value = 0;
        // 0 means the source has no number yet. SetStreamNumber would refuse it, and the copy
        // starts at 0 anyway.
        if (SUCCEEDED(from->GetStreamNumber(&number)) && number) {
            copy->SetStreamNumber(number);
        }
        if (SUCCEEDED(from->GetBitrate(&value))) {
            copy->SetBitrate(value);
        }
        if (SUCCEEDED(from->GetBufferWindow(&value))) {
            copy->SetBufferWindow(value);
        }
        hr = CopyText<WORD>([&](WCHAR* t, WORD* n) { return from->GetStreamName(t, n); },
                            [&](WCHAR* t) { return copy->SetStreamName(t); });
        if (SUCCEEDED(hr)) {
            hr = CopyText<WORD>([&](WCHAR* t, WORD* n) { return from->GetConnectionName(t, n); },
                                [&](WCHAR* t) { return copy->SetConnectionName(t); });
        }
        com::ComPtr<IWMStreamConfig3> languageFrom;
        com::ComPtr<IWMStreamConfig3> languageTo;
        // Language and properties sit on optional interfaces. A source without them is still
        // copied, just without those parts.
        if (SUCCEEDED(hr) &&
            SUCCEEDED(from->QueryInterface(IID_IWMStreamConfig3, languageFrom.ReceiveVoid())) &&
            SUCCEEDED(copy->QueryInterface(IID_IWMStreamConfig3, languageTo.ReceiveVoid()))) {
            hr = CopyText<WORD>([&](WCHAR* t, WORD* n) { return languageFrom->GetLanguage(t, n); },
                                [&](WCHAR* t) { return languageTo->SetLanguage(t); });
        }
        if (SUCCEEDED(hr)) {
            hr = CopyMedia(from, copy.get());
        }
        com::ComPtr<IWMPropertyVault> vaultFrom;
        com::ComPtr<IWMPropertyVault> vaultTo;
        if (SUCCEEDED(hr) && SUCCEEDED(from->QueryInterface(IID_IWMPropertyVault, vaultFrom.ReceiveVoid())) &&
            SUCCEEDED(copy->QueryInterface(IID_IWMPropertyVault, vaultTo.ReceiveVoid()))) {
            hr = vaultTo->CopyPropertiesFrom(vaultFrom.get());
        }
        if (SUCCEEDED(hr)) {
            *to = copy;
        }
        return hr;
    });
}

}  // namespace outside::wm
