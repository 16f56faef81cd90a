/*
 * Presents a device description as a COM moniker, and a list of monikers as an enumerator. Binding
 * to storage builds a property bag from the description. Binding to an object runs the
 * description's own bind function or, without one, creates the class by CLSID and loads it from
 * such a bag. The moniker owns its description and does not change it; comparison and hash both
 * rest on the display name. The enumerator keeps the list and a position that Next, Skip and Reset
 * move.
 */
#include "platform/dshow/system/device_moniker.h"

#include <cstring>

#include "platform/com/guid_text.h"
#include "platform/com/persist_bag.h"

namespace dshow::detail {
namespace {

// The receiver frees the text with CoTaskMemFree, hence this allocator. The extra character is the
// terminator: "abc" takes 4 characters. Returns null when memory runs out.
LPOLESTR TaskMemoryCopy(const std::wstring& text) {
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (out) {
        std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    }
    return out;
}

class DevicePropertyBag final : public com::ObjectBase<DevicePropertyBag, IPropertyBag> {
  public:
    explicit DevicePropertyBag(const DeviceDescription& device) {
        // These two go in first, and Read returns the first match, so a further property with the
        // same name cannot replace them.
        values_.emplace_back(L"FriendlyName", device.friendlyName);
        values_.emplace_back(L"CLSID", com::GuidText(device.clsid));
        for (const auto& property : device.properties) {
            values_.push_back(property);
        }
    }

    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        if (!name || !value) {
            return E_POINTER;
        }
        for (const auto& [key, text] : values_) {
            // The comparison is exact: "devicepath" does not find "DevicePath".
            if (key == name) {
                // Releases what the variant held before, so the caller must pass an initialized
                // one; VariantClear would act on garbage otherwise.
                VariantClear(value);
                value->vt = VT_BSTR;
                value->bstrVal = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
                // Even an empty text gives a non-null BSTR, so null here means that the allocation
                // failed.
                return value->bstrVal ? S_OK : E_OUTOFMEMORY;
            }
        }
        return E_FAIL;
    }
    HRESULT Write(LPCOLESTR, VARIANT*) override { return E_FAIL; }

  private:
    std::vector<std::pair<std::wstring, std::wstring>> values_;
};

class DeviceMoniker final : public com::ObjectBase<DeviceMoniker, IMoniker> {
  public:
    explicit DeviceMoniker(DeviceDescription device) : device_(std::move(device)) {}

    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid) {
            return E_POINTER;
        }
        *clsid = kDeviceMonikerClass;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream*) override { return E_NOTIMPL; }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        return com::Guard([&] {
            // A description's own bind takes precedence over its CLSID, which may name a class
            // shared by several devices.
            if (device_.bind) {
                return device_.bind(iid, object);
            }
            return CreateLoaded(iid, object);
        });
    }
    HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        return com::Guard([&] {
            // The bag copies the texts, so it stays usable after the moniker is released. Each
            // call makes a new one.
            auto bag = com::MakeObject<DevicePropertyBag>(device_);
            return bag->QueryInterface(iid, object);
        });
    }
    // The moniker is already in its simplest form, so it returns itself with a reference added for
    // the caller.
    HRESULT Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** reduced) override {
        if (reduced) {
            *reduced = this;
            AddRef();
        }
        return MK_S_REDUCED_TO_SELF;
    }
    HRESULT ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
    // Success with a null enumerator tells the caller that the moniker has no component parts.
    HRESULT Enum(BOOL, IEnumMoniker** monikers) override {
        if (monikers) {
            *monikers = nullptr;
        }
        return S_OK;
    }
    // Compares names and not objects, so monikers from two separate enumerations of the same
    // device are equal.
    HRESULT IsEqual(IMoniker* other) override {
        if (!other) {
            return E_POINTER;
        }
        LPOLESTR name = nullptr;
        // A moniker that cannot give its name counts as different; the failure is not passed on.
        if (FAILED(other->GetDisplayName(nullptr, nullptr, &name)) || !name) {
            return S_FALSE;
        }
        const bool same = device_.displayName == name;
        CoTaskMemFree(name);
        return same ? S_OK : S_FALSE;
    }
    HRESULT Hash(DWORD* hash) override {
        if (!hash) {
            return E_POINTER;
        }
        // Built from the same text IsEqual compares, so equal device monikers have equal hashes.
        // "ab" gives 97, then 97 * 31 + 98 = 3105; long names wrap around in the DWORD.
        DWORD h = 0;
        for (wchar_t c : device_.displayName) {
            h = h * 31 + static_cast<DWORD>(c);
        }
        *hash = h;
        return S_OK;
    }
    HRESULT IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
    HRESULT GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
    HRESULT Inverse(IMoniker**) override { return E_NOTIMPL; }
    HRESULT CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    HRESULT RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
        if (!name) {
            return E_POINTER;
        }
        *name = TaskMemoryCopy(device_.displayName);
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override {
        return E_NOTIMPL;
    }
    HRESULT IsSystemMoniker(DWORD* kind) override {
        if (!kind) {
            return E_POINTER;
        }
        *kind = MKSYS_NONE;
        return S_FALSE;
    }

  private:
    // A class that keeps its settings in a property bag (a kernel-streaming proxy reads "DevicePath") gets
    // the device's bag before the caller sees it; a refused bag fails the bind.
    HRESULT CreateLoaded(REFIID iid, void** object) {
        // Created as IUnknown because the wanted interface may go out only after loading. On an
        // early return this pointer releases the half-prepared object.
        com::ComPtr<IUnknown> created;
        HRESULT hr = CoCreateInstance(device_.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      created.ReceiveVoid());
        if (FAILED(hr)) {
            return hr;
        }
        com::ComPtr<IPersistPropertyBag> persist;
        // A class without this interface needs no settings from the bag and is used as created.
        if (SUCCEEDED(created->QueryInterface(IID_IPersistPropertyBag, persist.ReceiveVoid()))) {
            auto bag = com::MakeObject<DevicePropertyBag>(device_);
            if (hr = persist->Load(bag.get(), nullptr); FAILED(hr)) {
                return hr;
            }
        }
        return created->QueryInterface(iid, object);
    }

    static constexpr CLSID kDeviceMonikerClass = com::GuidLiteral("{4315D437-5B8C-11D0-BD3B-00A0C911CE86}");
    DeviceDescription device_;
};

class MonikerEnumerator final : public com::ObjectBase<MonikerEnumerator, IEnumMoniker> {
  public:
    MonikerEnumerator(std::vector<com::ComPtr<IMoniker>> monikers, size_t position)
        : monikers_(std::move(monikers)), position_(position) {}

    HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
        // The count may be left out when at most one moniker is asked for, since the return code
        // then says whether it was given.
        if (!monikers || (count > 1 && !fetched)) {
            return E_POINTER;
        }
        ULONG given = 0;
        // With three monikers, Next(2) gives two and S_OK; a second Next(2) gives one and S_FALSE.
        while (given < count && position_ < monikers_.size()) {
            monikers[given++] = monikers_[position_++].CopyOut();
        }
        if (fetched) {
            *fetched = given;
        }
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        const size_t left = monikers_.size() - position_;
        // Skipping 5 with 3 left stops at the end and returns S_FALSE.
        position_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    // The copy starts at the current position and then moves on its own; the two share the moniker
    // objects.
    HRESULT Clone(IEnumMoniker** copy) override {
        if (!copy) {
            return E_POINTER;
        }
        return com::Guard([&] {
            *copy = com::MakeObject<MonikerEnumerator>(monikers_, position_).Detach();
            return S_OK;
        });
    }

  private:
    std::vector<com::ComPtr<IMoniker>> monikers_;
    // Never beyond monikers_.size(): Next stops there, Skip limits its step, and a new enumerator
    // starts at 0 or at a clone's valid position. Skip's subtraction relies on this.
    size_t position_;
};

}  // namespace

com::ComPtr<IMoniker> MakeDeviceMoniker(DeviceDescription device) {
    return com::MakeObject<DeviceMoniker>(std::move(device));
}

com::ComPtr<IEnumMoniker> MakeMonikerEnumerator(std::vector<com::ComPtr<IMoniker>> monikers) {
    return com::MakeObject<MonikerEnumerator>(std::move(monikers), 0);
}

}  // namespace dshow::detail
