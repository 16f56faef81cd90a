#pragma once
// ICodecAPI and IVideoEncoder on a filter whose driver answers the codec sets: every parameter is a property
// set whose property 0 holds the value, typed by its basic support (VT_UI4 and VT_I4 in 4 bytes, VT_UI8 and
// VT_I8 in 8). Ranges and value lists come from the basic support, defaults from the default values; the
// driver's list sets give all defaults, all settings and the change list the notify forms answer.

#include "platform/com/stream.h"
#include "platform/devhost/ksproxy/ks_object.h"
#include "platform/dshow/base/unknown.h"

namespace ksproxy {

class CKsProxy;

inline constexpr GUID CODECAPI_SETALLDEFAULTS = com::GuidLiteral("{6C5E6A7C-ACF8-4F55-A999-1A628109051B}");
inline constexpr GUID CODECAPI_ALLSETTINGS = com::GuidLiteral("{6A577E92-83E1-4113-ADC2-4FCEC32F83A1}");
inline constexpr GUID CODECAPI_CURRENTCHANGELIST = com::GuidLiteral("{1CB14E83-7D72-4657-83FD-47A2C5B9D13D}");

// The interfaces, a part of the filter: their IUnknown is the filter's.
class CodecControl final : public CUnknown, public ICodecAPI, public IVideoEncoder {
  public:
    CodecControl(LPUNKNOWN owner, CKsProxy& filter);
    DECLARE_IUNKNOWN

    // Whether the driver's filter answers one of the parameter sets.
    static bool Offered(const KsObject& filter);

    HRESULT IsSupported(const GUID* api) override;
    HRESULT IsModifiable(const GUID* api) override;
    HRESULT IsAvailable(const GUID* api) override { return IsSupported(api); }
    HRESULT GetParameterRange(const GUID* api, VARIANT* minimum, VARIANT* maximum, VARIANT* step) override;
    HRESULT GetParameterValues(const GUID* api, VARIANT** values, ULONG* count) override;
    HRESULT GetDefaultValue(const GUID* api, VARIANT* value) override;
    HRESULT GetValue(const GUID* api, VARIANT* value) override;
    HRESULT SetValue(const GUID* api, VARIANT* value) override;
    HRESULT RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
    HRESULT UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
    HRESULT SetAllDefaults() override;
    HRESULT SetValueWithNotify(const GUID* api, VARIANT* value, GUID** changed, ULONG* count) override;
    HRESULT SetAllDefaultsWithNotify(GUID** changed, ULONG* count) override;
    HRESULT GetAllSettings(IStream* stream) override;
    HRESULT SetAllSettings(IStream* stream) override;
    HRESULT SetAllSettingsWithNotify(IStream* stream, GUID** changed, ULONG* count) override;

  private:
    struct Support;
    // The item's basic support (or default values); the reply checked to cover every list it names.
    HRESULT ReadSupport(const GUID& api, ULONG verb, Support* support) const;
    HRESULT Typed(const GUID& api, VARTYPE* type) const;
    HRESULT ClearChanges() const;
    // The change list, in task memory.
    HRESULT Changes(GUID** changed, ULONG* count) const;

    CKsProxy& filter_;
};

// A VARIANT of `type` from `bytes` (4 or 8) and back; false for other types.
bool VariantOfBytes(VARTYPE type, const std::uint8_t* bytes, std::size_t size, VARIANT* value);
bool BytesOfVariant(const VARIANT& value, std::vector<std::uint8_t>* bytes);

}  // namespace ksproxy
