#pragma once
// Windows Media runtime objects that pass every call on to the runtime's own, except that the n-th counted
// call of a plan fails with an injected error: a profile, the stream configurations it makes, and codec
// information with the format configurations it gives. Tests walk n over every call a function makes.

#include <utility>

#include "platform/com/object_base.h"
#include "platform/outside/wm_format.h"

namespace nuvra::testing {

inline constexpr HRESULT kInjectedFault = static_cast<HRESULT>(0x8004DEAD);

// Counts calls; the `failAt`-th (from 1) answers kInjectedFault instead of running.
struct FaultPlan {
    int failAt = 0;
    int calls = 0;
    template <class Call>
    HRESULT Run(Call&& call) {
        return ++calls == failAt ? kInjectedFault : std::forward<Call>(call)();
    }
};

class FaultyStream final : public com::ObjectBase<FaultyStream, IWMStreamConfig3, IWMPropertyVault>,
                           public IWMVideoMediaProps {
  public:
    FaultyStream(IWMStreamConfig* inner, FaultPlan& plan) : inner_(inner), plan_(plan) {
        inner->QueryInterface(IID_IWMStreamConfig3, config3_.ReceiveVoid());
        inner->QueryInterface(IID_IWMVideoMediaProps, video_.ReceiveVoid());
        inner->QueryInterface(IID_IWMMediaProps, media_.ReceiveVoid());
        inner->QueryInterface(IID_IWMPropertyVault, vault_.ReceiveVoid());
    }
    static com::ComPtr<IWMStreamConfig> Wrap(IWMStreamConfig* inner, FaultPlan& plan) {
        return com::ComPtr<IWMStreamConfig>(com::MakeObject<FaultyStream>(inner, plan).get());
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        const bool known = iid == IID_IWMStreamConfig || iid == IID_IWMStreamConfig2 ||
                           iid == IID_IWMStreamConfig3 || iid == IID_IWMPropertyVault ||
                           iid == IID_IWMMediaProps || iid == IID_IWMVideoMediaProps;
        if (!known) {
            return Base::QueryInterface(iid, object);
        }
        return plan_.Run([&] { return Base::QueryInterface(iid, object); });
    }
    ULONG AddRef() override { return Base::AddRef(); }
    ULONG Release() override { return Base::Release(); }

    HRESULT GetStreamType(GUID* type) override { return inner_->GetStreamType(type); }
    HRESULT GetStreamNumber(WORD* n) override { return inner_->GetStreamNumber(n); }
    HRESULT SetStreamNumber(WORD n) override {
        return plan_.Run([&] { return inner_->SetStreamNumber(n); });
    }
    HRESULT GetStreamName(WCHAR* name, WORD* length) override { return inner_->GetStreamName(name, length); }
    HRESULT SetStreamName(WCHAR* name) override {
        return plan_.Run([&] { return inner_->SetStreamName(name); });
    }
    HRESULT GetConnectionName(WCHAR* name, WORD* length) override {
        return inner_->GetConnectionName(name, length);
    }
    HRESULT SetConnectionName(WCHAR* name) override {
        return plan_.Run([&] { return inner_->SetConnectionName(name); });
    }
    HRESULT GetBitrate(DWORD* rate) override {
        return plan_.Run([&] { return inner_->GetBitrate(rate); });
    }
    HRESULT SetBitrate(DWORD rate) override {
        return plan_.Run([&] { return inner_->SetBitrate(rate); });
    }
    HRESULT GetBufferWindow(DWORD* ms) override { return inner_->GetBufferWindow(ms); }
    HRESULT SetBufferWindow(DWORD ms) override {
        return plan_.Run([&] { return inner_->SetBufferWindow(ms); });
    }
    HRESULT GetTransportType(DWORD* type) override { return config3_->GetTransportType(type); }
    HRESULT SetTransportType(DWORD type) override { return config3_->SetTransportType(type); }
    HRESULT AddDataUnitExtension(GUID s, WORD size, BYTE* info, DWORD infoSize) override {
        return config3_->AddDataUnitExtension(s, size, info, infoSize);
    }
    HRESULT GetDataUnitExtensionCount(WORD* count) override {
        return config3_->GetDataUnitExtensionCount(count);
    }
    HRESULT GetDataUnitExtension(WORD i, GUID* s, WORD* size, BYTE* info, DWORD* infoSize) override {
        return config3_->GetDataUnitExtension(i, s, size, info, infoSize);
    }
    HRESULT RemoveAllDataUnitExtensions() override { return config3_->RemoveAllDataUnitExtensions(); }
    HRESULT GetLanguage(WCHAR* language, WORD* length) override {
        return config3_->GetLanguage(language, length);
    }
    HRESULT SetLanguage(LPWSTR language) override {
        return plan_.Run([&] { return config3_->SetLanguage(language); });
    }

    HRESULT GetType(GUID* type) override { return media_->GetType(type); }
    HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
        return plan_.Run([&] { return media_->GetMediaType(type, size); });
    }
    HRESULT SetMediaType(WM_MEDIA_TYPE* type) override {
        return plan_.Run([&] { return media_->SetMediaType(type); });
    }
    HRESULT GetMaxKeyFrameSpacing(LONGLONG* time) override { return video_->GetMaxKeyFrameSpacing(time); }
    HRESULT SetMaxKeyFrameSpacing(LONGLONG time) override {
        return plan_.Run([&] { return video_->SetMaxKeyFrameSpacing(time); });
    }
    HRESULT GetQuality(DWORD* quality) override { return video_->GetQuality(quality); }
    HRESULT SetQuality(DWORD quality) override {
        return plan_.Run([&] { return video_->SetQuality(quality); });
    }

    HRESULT GetPropertyCount(DWORD* count) override { return vault_->GetPropertyCount(count); }
    HRESULT GetPropertyByName(const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) override {
        return vault_->GetPropertyByName(name, type, value, size);
    }
    HRESULT SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type, BYTE* value, DWORD size) override {
        return plan_.Run([&] { return vault_->SetProperty(name, type, value, size); });
    }
    HRESULT GetPropertyByIndex(DWORD index, LPWSTR name, DWORD* nameLength, WMT_ATTR_DATATYPE* type,
                               BYTE* value, DWORD* size) override {
        return vault_->GetPropertyByIndex(index, name, nameLength, type, value, size);
    }
    HRESULT CopyPropertiesFrom(IWMPropertyVault* from) override { return vault_->CopyPropertiesFrom(from); }
    HRESULT Clear() override { return vault_->Clear(); }

  protected:
    HRESULT QueryExtraInterface(REFIID iid, void** object) override {
        if ((iid == IID_IWMMediaProps && media_) || (iid == IID_IWMVideoMediaProps && video_)) {
            *object = static_cast<IWMVideoMediaProps*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

  private:
    using Base = com::ObjectBase<FaultyStream, IWMStreamConfig3, IWMPropertyVault>;

    com::ComPtr<IWMStreamConfig> inner_;
    com::ComPtr<IWMStreamConfig3> config3_;
    com::ComPtr<IWMVideoMediaProps> video_;
    com::ComPtr<IWMMediaProps> media_;
    com::ComPtr<IWMPropertyVault> vault_;
    FaultPlan& plan_;
};

class FaultyProfile final : public com::ObjectBase<FaultyProfile, IWMProfile> {
  public:
    FaultyProfile(IWMProfile* inner, FaultPlan& plan) : inner_(inner), plan_(plan) {}

    HRESULT GetVersion(WMT_VERSION* v) override { return inner_->GetVersion(v); }
    HRESULT GetName(WCHAR* name, DWORD* length) override { return inner_->GetName(name, length); }
    HRESULT SetName(const WCHAR* name) override { return inner_->SetName(name); }
    HRESULT GetDescription(WCHAR* text, DWORD* length) override {
        return inner_->GetDescription(text, length);
    }
    HRESULT SetDescription(const WCHAR* text) override { return inner_->SetDescription(text); }
    HRESULT GetStreamCount(DWORD* count) override { return inner_->GetStreamCount(count); }
    HRESULT GetStream(DWORD i, IWMStreamConfig** config) override { return inner_->GetStream(i, config); }
    HRESULT GetStreamByNumber(WORD n, IWMStreamConfig** config) override {
        return inner_->GetStreamByNumber(n, config);
    }
    HRESULT RemoveStream(IWMStreamConfig* config) override { return inner_->RemoveStream(config); }
    HRESULT RemoveStreamByNumber(WORD n) override { return inner_->RemoveStreamByNumber(n); }
    HRESULT AddStream(IWMStreamConfig* config) override {
        return plan_.Run([&] { return inner_->AddStream(config); });
    }
    HRESULT ReconfigStream(IWMStreamConfig* config) override { return inner_->ReconfigStream(config); }
    HRESULT CreateNewStream(REFGUID type, IWMStreamConfig** config) override {
        return plan_.Run([&] {
            com::ComPtr<IWMStreamConfig> made;
            const HRESULT hr = inner_->CreateNewStream(type, made.Receive());
            if (SUCCEEDED(hr)) {
                *config = FaultyStream::Wrap(made.get(), plan_).Detach();
            }
            return hr;
        });
    }
    HRESULT GetMutualExclusionCount(DWORD* count) override { return inner_->GetMutualExclusionCount(count); }
    HRESULT GetMutualExclusion(DWORD i, IWMMutualExclusion** e) override {
        return inner_->GetMutualExclusion(i, e);
    }
    HRESULT RemoveMutualExclusion(IWMMutualExclusion* e) override { return inner_->RemoveMutualExclusion(e); }
    HRESULT AddMutualExclusion(IWMMutualExclusion* e) override { return inner_->AddMutualExclusion(e); }
    HRESULT CreateNewMutualExclusion(IWMMutualExclusion** e) override {
        return inner_->CreateNewMutualExclusion(e);
    }

  private:
    com::ComPtr<IWMProfile> inner_;
    FaultPlan& plan_;
};

class FaultyCodecInfo final : public com::ObjectBase<FaultyCodecInfo, IWMCodecInfo3> {
  public:
    FaultyCodecInfo(IWMCodecInfo3* inner, FaultPlan& plan) : inner_(inner), plan_(plan) {}

    HRESULT GetCodecInfoCount(REFGUID type, DWORD* codecs) override {
        return inner_->GetCodecInfoCount(type, codecs);
    }
    HRESULT GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* formats) override {
        return inner_->GetCodecFormatCount(type, codec, formats);
    }
    HRESULT GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config) override {
        return plan_.Run([&] {
            com::ComPtr<IWMStreamConfig> made;
            const HRESULT hr = inner_->GetCodecFormat(type, codec, format, made.Receive());
            if (SUCCEEDED(hr)) {
                *config = FaultyStream::Wrap(made.get(), plan_).Detach();
            }
            return hr;
        });
    }
    HRESULT GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) override {
        return inner_->GetCodecName(type, codec, name, length);
    }
    HRESULT GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** config,
                               WCHAR* description, DWORD* length) override {
        return inner_->GetCodecFormatDesc(type, codec, format, config, description, length);
    }
    HRESULT GetCodecFormatProp(REFGUID type, DWORD codec, DWORD format, const WCHAR* name,
                               WMT_ATTR_DATATYPE* valueType, BYTE* value, DWORD* size) override {
        return inner_->GetCodecFormatProp(type, codec, format, name, valueType, value, size);
    }
    HRESULT GetCodecProp(REFGUID type, DWORD codec, const WCHAR* name, WMT_ATTR_DATATYPE* valueType,
                         BYTE* value, DWORD* size) override {
        return inner_->GetCodecProp(type, codec, name, valueType, value, size);
    }
    HRESULT SetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                       WMT_ATTR_DATATYPE valueType, const BYTE* value, DWORD size) override {
        return plan_.Run(
            [&] { return inner_->SetCodecEnumerationSetting(type, codec, name, valueType, value, size); });
    }
    HRESULT GetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                       WMT_ATTR_DATATYPE* valueType, BYTE* value, DWORD* size) override {
        return inner_->GetCodecEnumerationSetting(type, codec, name, valueType, value, size);
    }

  private:
    com::ComPtr<IWMCodecInfo3> inner_;
    FaultPlan& plan_;
};

}  // namespace nuvra::testing
