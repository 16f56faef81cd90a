// The Windows Media profile manager: makes empty profiles and tells the codecs, their formats and their
// enumeration settings. A codec that does not do variable bit rates refuses "_VBRENABLED" and
// "_PASSESUSED" with NS_E_UNSUPPORTED_PROPERTY; the settings of the others are kept and marked on the
// formats they give.

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "platform/dshow/base/media_type.h"
#include "platform/dshow/base/unknown.h"
#include "platform/outside/media/filters.h"
#include "platform/outside/media/wm_codecs.h"
#include "platform/outside/media/wm_profile.h"

namespace outside {
namespace {

using wm::Codec;

// Answers questions about codecs and turns their table entries into stream configurations, besides
// making empty profiles. Callers name a codec by major type and index, and wm::FindCodec checks
// that pair before anything else is read. Enumeration settings are kept per codec in a map behind
// a mutex: SetCodecEnumerationSetting stores them, and GetCodecFormatDesc reads them when it
// builds a format. A setting must therefore be made before the format is asked for, as
// configurations already handed out do not change.
constexpr DWORD kMostPasses = 2;

// The defaults stand for a codec without an entry in the map: constant bit rate and a single pass.
struct EnumerationSettings {
    BOOL variableBitRate = FALSE;
    DWORD passes = 1;
};

// Both type and size must match exactly, so a DWORD is not accepted where a BOOL is wanted
// although both take four bytes. The bytes are copied with memcpy because the caller's buffer need
// not be aligned. On failure *out keeps its old value.
template <typename T>
HRESULT ReadValue(WMT_ATTR_DATATYPE wanted, WMT_ATTR_DATATYPE type, const BYTE* value, DWORD size, T* out) {
    if (type != wanted || size != sizeof(T) || !value) {
        return E_INVALIDARG;
    }
    std::memcpy(out, value, sizeof(T));
    return S_OK;
}

// A null value asks for the size alone and succeeds. With a buffer too small, say 2 bytes for a
// BOOL, size becomes 4 and ASF_E_BUFFERTOOSMALL is returned. Nothing checks that T fits the type
// tag, so each call must pair them correctly.
template <typename T>
HRESULT WriteValue(WMT_ATTR_DATATYPE type, const T& v, WMT_ATTR_DATATYPE* outType, BYTE* value, DWORD* size) {
    if (!outType || !size) {
        return E_POINTER;
    }
    *outType = type;
    if (value && *size < sizeof(T)) {
        *size = sizeof(T);
        return ASF_E_BUFFERTOOSMALL;
    }
    *size = sizeof(T);
    if (value) {
        std::memcpy(value, &v, sizeof(T));
    }
    return S_OK;
}

// Shared state is limited to settings_; the codec data comes from the wm functions and is only
// read here.
class ProfileManager final : public CUnknown, public IWMProfileManager, public IWMCodecInfo3 {
  public:
    ProfileManager(LPUNKNOWN outer, HRESULT*) : CUnknown(L"WM Profile Manager", outer) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IWMProfileManager) {
            return GetInterface(static_cast<IWMProfileManager*>(this), object);
        }
        // Each later version of the interface extends the one before it, so a single pointer
        // serves all three identifiers.
        if (iid == IID_IWMCodecInfo || iid == IID_IWMCodecInfo2 || iid == IID_IWMCodecInfo3) {
            return GetInterface(static_cast<IWMCodecInfo3*>(this), object);
        }
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    // IWMProfileManager
    HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) override {
        // Four versions are accepted, and the profile remembers which one it was made for.
        // *profile is cleared before the check, so a refused version leaves null behind.
        if (!profile) {
            return E_POINTER;
        }
        *profile = nullptr;
        if (version != WMT_VER_4_0 && version != WMT_VER_7_0 && version != WMT_VER_8_0 &&
            version != WMT_VER_9_0) {
            return E_INVALIDARG;
        }
        return com::Guard([&] {
            *profile = wm::NewProfile(version).Detach();
            return S_OK;
        });
    }
    HRESULT LoadProfileByID(REFGUID, IWMProfile** profile) override { return NoProfile(profile); }
    HRESULT LoadProfileByData(const WCHAR*, IWMProfile** profile) override { return NoProfile(profile); }
    HRESULT SaveProfile(IWMProfile*, WCHAR*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetSystemProfileCount(DWORD* count) override {
        if (!count) {
            return E_POINTER;
        }
        *count = 0;  // no system profiles: programs build theirs
        return S_OK;
    }
    // The system profile count is 0, so each index is out of range.
    HRESULT LoadSystemProfile(DWORD, IWMProfile** profile) override {
        if (!profile) {
            return E_POINTER;
        }
        *profile = nullptr;
        return E_INVALIDARG;
    }

    // IWMCodecInfo
    HRESULT GetCodecInfoCount(REFGUID type, DWORD* codecs) override {
        if (!codecs) {
            return E_POINTER;
        }
        // Other major types are an error here and not a count of zero.
        if (type != WMMEDIATYPE_Video && type != WMMEDIATYPE_Audio) {
            return E_INVALIDARG;
        }
        *codecs = static_cast<DWORD>(wm::CodecsOf(type).size());
        return S_OK;
    }
    HRESULT GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* formats) override {
        if (!formats) {
            return E_POINTER;
        }
        const Codec* c = wm::FindCodec(type, codec);
        if (!c) {
            return E_INVALIDARG;
        }
        *formats = c->FormatCount();
        return S_OK;
    }
    // Shares the full method without asking for a description. A null config then leaves no output
    // at all, and that method answers E_POINTER.
    HRESULT GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) override {
        return GetCodecFormatDesc(type, codec, format, config, nullptr, nullptr);
    }

    // IWMCodecInfo2
    HRESULT GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) override {
        const Codec* c = wm::FindCodec(type, codec);
        return c ? wm::CopyTextOut(c->name, name, length) : E_INVALIDARG;
    }
    HRESULT GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config,
                               WCHAR* description, DWORD* length) override;

    // IWMCodecInfo3
    HRESULT GetCodecFormatProp(REFGUID type, DWORD codec, DWORD format, const WCHAR* name,
                               WMT_ATTR_DATATYPE* valueType, BYTE* value, DWORD* size) override {
        const Codec* c = wm::FindCodec(type, codec);
        if (!c || format >= c->FormatCount() || !name) {
            return E_INVALIDARG;
        }
        if (std::wstring_view(name) == g_wszVBREnabled && c->variableBitRate) {
            return WriteValue(WMT_TYPE_BOOL, Settings(type, codec).variableBitRate, valueType, value, size);
        }
        return NS_E_UNSUPPORTED_PROPERTY;
    }
    HRESULT GetCodecProp(REFGUID type, DWORD codec, const WCHAR* name, WMT_ATTR_DATATYPE* valueType,
                         BYTE* value, DWORD* size) override {
        const Codec* c = wm::FindCodec(type, codec);
        if (!c || !name) {
            return E_INVALIDARG;
        }
        if (std::wstring_view(name) == g_wszIsVBRSupported) {
            // The BOOL conversion fixes the written size at four bytes, which WMT_TYPE_BOOL calls
            // for, whatever type the codec's own field has.
            return WriteValue(WMT_TYPE_BOOL, BOOL{c->variableBitRate}, valueType, value, size);
        }
        return NS_E_UNSUPPORTED_PROPERTY;
    }
    HRESULT SetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                       WMT_ATTR_DATATYPE valueType, const BYTE* value, DWORD size) override;
    // Before anything was set, this reports the defaults, FALSE and 1. The codec's ability is
    // tested before the name, so a codec with constant rate refuses known and unknown names alike.
    HRESULT GetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                       WMT_ATTR_DATATYPE* valueType, BYTE* value, DWORD* size) override {
        const Codec* c = wm::FindCodec(type, codec);
        if (!c || !name) {
            return E_INVALIDARG;
        }
        if (!c->variableBitRate) {
            return NS_E_UNSUPPORTED_PROPERTY;
        }
        const EnumerationSettings s = Settings(type, codec);
        const std::wstring_view n(name);
        if (n == g_wszVBREnabled) {
            return WriteValue(WMT_TYPE_BOOL, s.variableBitRate, valueType, value, size);
        }
        if (n == g_wszNumPasses) {
            return WriteValue(WMT_TYPE_DWORD, s.passes, valueType, value, size);
        }
        return NS_E_UNSUPPORTED_PROPERTY;
    }

  private:
    static HRESULT NoProfile(IWMProfile** profile) {
        if (!profile) {
            return E_POINTER;
        }
        *profile = nullptr;
        return E_NOTIMPL;
    }
    // Returns a copy made under the lock, so callers can use it after the lock is gone. Looking a
    // codec up does not create an entry for it.
    EnumerationSettings Settings(REFGUID type, DWORD codec) {
        std::lock_guard hold(lock_);
        // The flag in the key separates the two index ranges: video codec 0 is {true, 0} and audio
        // codec 0 is {false, 0}.
        const auto found = settings_.find({type == WMMEDIATYPE_Video, codec});
        return found == settings_.end() ? EnumerationSettings{} : found->second;
    }

    // Guards settings_. Settings() takes it as well and a std::mutex is not recursive, so
    // Settings() must not be called while it is held.
    std::mutex lock_;
    std::map<std::pair<bool, DWORD>, EnumerationSettings> settings_;
};

// Delivers a configuration, a description or both, and needs a place for at least one of them. The
// description goes first, so if it cannot be delivered no configuration is built and *config stays
// null.
HRESULT ProfileManager::GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config,
                                           WCHAR* description, DWORD* length) {
    if (!config && !length) {
        return E_POINTER;
    }
    if (config) {
        *config = nullptr;
    }
    const Codec* c = wm::FindCodec(type, codec);
    if (!c || format >= c->FormatCount()) {
        return E_INVALIDARG;
    }
    const bool video = type == WMMEDIATYPE_Video;
    // The major type picks the format list, and the index was checked against FormatCount() above,
    // so that count has to match the picked list.
    const std::wstring text = video ? wm::FormatDescription(c->videoFormats[format])
                                    : wm::FormatDescription(c->audioFormats[format]);
    if (length) {
        const HRESULT hr = wm::CopyTextOut(text, description, length);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (!config) {
        return S_OK;
    }
    return com::Guard([&] {
        AM_MEDIA_TYPE* mt = video ? wm::VideoMediaType(*c, c->videoFormats[format])
                                  : wm::AudioMediaType(*c, c->audioFormats[format]);
        if (!mt) {
            return E_OUTOFMEMORY;
        }
        auto stream = wm::NewStreamConfig(type);
        HRESULT hr = stream.As<IWMMediaProps>()->SetMediaType(mt);
        // The stream has made its own copy, so this one is released at once, before the result is
        // looked at, and a refused media type is freed too.
        DeleteMediaType(mt);
        if (FAILED(hr)) {
            return hr;
        }
        stream->SetBitrate(video ? c->videoFormats[format].bitRate : c->audioFormats[format].bitRate);
        // The flag is written even when it is FALSE, so the property's presence shows that the
        // codec can vary its rate and its value shows whether that is switched on.
        if (c->variableBitRate) {
            BOOL vbr = Settings(type, codec).variableBitRate;
            hr = stream.As<IWMPropertyVault>()->SetProperty(g_wszVBREnabled, WMT_TYPE_BOOL,
                                                            reinterpret_cast<BYTE*>(&vbr), sizeof(vbr));
        }
        if (SUCCEEDED(hr)) {
            *config = stream.Detach();
        }
        return hr;
    });
}

// Checks run from codec to name to value, and nothing is stored until all have passed. The value
// must have the setting's exact type and size.
HRESULT ProfileManager::SetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                                   WMT_ATTR_DATATYPE valueType, const BYTE* value,
                                                   DWORD size) {
    const Codec* c = wm::FindCodec(type, codec);
    if (!c || !name) {
        return E_INVALIDARG;
    }
    const std::wstring_view n(name);
    if (!c->variableBitRate || (n != g_wszVBREnabled && n != g_wszNumPasses)) {
        return NS_E_UNSUPPORTED_PROPERTY;
    }
    // Starts from the current settings because the whole pair is stored again. With 2 passes set,
    // switching variable bit rate on stores TRUE and 2 instead of resetting the passes.
    EnumerationSettings s = Settings(type, codec);
    if (n == g_wszVBREnabled) {
        const HRESULT hr = ReadValue(WMT_TYPE_BOOL, valueType, value, size, &s.variableBitRate);
        if (FAILED(hr)) {
            return hr;
        }
        // Any nonzero BOOL counts as true; a caller's 5 is stored, and later reported, as 1.
        s.variableBitRate = s.variableBitRate ? TRUE : FALSE;
    } else {
        DWORD passes = 0;
        const HRESULT hr = ReadValue(WMT_TYPE_DWORD, valueType, value, size, &passes);
        // Allows 1 and 2. A wrong type or size ends in the same E_INVALIDARG as a number out of
        // range.
        if (FAILED(hr) || passes == 0 || passes > kMostPasses) {
            return E_INVALIDARG;
        }
        s.passes = passes;
    }
    return com::Guard([&] {
        std::lock_guard hold(lock_);
        settings_[{type == WMMEDIATYPE_Video, codec}] = s;
        return S_OK;
    });
}

}  // namespace

// Gives null when memory runs out, because of std::nothrow. The constructor does not write to phr.
CUnknown* CreateWmProfileManager(LPUNKNOWN outer, HRESULT* phr) {
    return new (std::nothrow) ProfileManager(outer, phr);
}

}  // namespace outside
