/*
 * Records media objects in the registry and lists the decoders among them as catalog entries.
 * DMORegister writes an object key with the name and type lists, and a key under the category that
 * lists the object. DmoDecoderEntries walks the video and audio decoder categories and follows
 * each listed CLSID back to its object key. The resulting entries bind through the wrapper filter,
 * which is told which object to host. DMOUnregister removes the listing first, then the object key
 * if no category needs it.
 */
#include "platform/dshow/system/dmo_registry.h"

#include <cstring>

#include "platform/com/guid_text.h"
#include "platform/dshow/system/registry_key.h"

namespace dshow::detail {
namespace {

const std::wstring kObjects = L"DirectShow\\MediaObjects";
// Uses kObjects, so it must stay below it: within a file, such constants are initialized in order.
const std::wstring kCategories = kObjects + L"\\Categories";
// Limits both directions of the round trip: DMORegister refuses longer lists, and DecoderEntry
// reads at most 256 * 32 = 8192 bytes per list.
constexpr size_t kMaxTypes = 256;
// Hosted decoders rank with ordinary decoders.
constexpr DWORD kDmoMerit = MERIT_NORMAL;

std::wstring ObjectPath(REFCLSID clsid) {
    return kObjects + L"\\" + com::GuidText(clsid);
}

std::wstring CategoryPath(REFGUID category) {
    return kCategories + L"\\" + com::GuidText(category);
}

std::vector<BYTE> EncodeTypes(DWORD count, const DMO_PARTIAL_MEDIATYPE* types) {
    std::vector<BYTE> bytes(count * sizeof(DMO_PARTIAL_MEDIATYPE));
    // With no types the pointer may be null, so it must not reach memcpy.
    if (count) {
        std::memcpy(bytes.data(), types, bytes.size());
    }
    return bytes;
}

// A type is two GUIDs, 32 bytes: 64 bytes give two types, 65 give nullopt. No bytes give an empty
// list, which is not a failure.
std::optional<std::vector<std::pair<GUID, GUID>>> DecodeTypes(const std::vector<BYTE>& bytes) {
    if (bytes.size() % sizeof(DMO_PARTIAL_MEDIATYPE) != 0) {
        return std::nullopt;
    }
    std::vector<std::pair<GUID, GUID>> types(bytes.size() / sizeof(DMO_PARTIAL_MEDIATYPE));
    for (size_t i = 0; i < types.size(); ++i) {
        DMO_PARTIAL_MEDIATYPE t;
        // Copied out because a byte buffer may not be read directly as a structure.
        std::memcpy(&t, bytes.data() + i * sizeof t, sizeof t);
        types[i] = {t.type, t.subtype};
    }
    return types;
}

std::optional<CatalogEntry> DecoderEntry(REFGUID category, const std::wstring& clsidText) {
    const auto clsid = com::ParseGuid(clsidText);
    // A listing whose name is not a GUID, or whose object key is gone, ends up as nullopt and is
    // left out by the caller.
    auto key = clsid ? RegistryKey::Open(HKEY_CLASSES_ROOT, ObjectPath(*clsid)) : std::nullopt;
    if (!key) {
        return std::nullopt;
    }
    auto name = key->ReadString(L"", kMaxFriendlyNameChars);
    auto in = key->ReadBinary(L"InputTypes", kMaxTypes * sizeof(DMO_PARTIAL_MEDIATYPE));
    auto out = key->ReadBinary(L"OutputTypes", kMaxTypes * sizeof(DMO_PARTIAL_MEDIATYPE));
    auto inTypes = in ? DecodeTypes(*in) : std::nullopt;
    auto outTypes = out ? DecodeTypes(*out) : std::nullopt;
    if (!name || !inTypes || !outTypes) {
        return std::nullopt;
    }
    RegisteredFilter data;
    data.merit = kDmoMerit;
    // The object is described as one input and one output pin, told apart by the output flag.
    data.pins.push_back(RegisteredPin{0, 1, GUID_NULL, std::move(*inTypes), {}});
    data.pins.push_back(RegisteredPin{REG_PINFLAG_B_OUTPUT, 1, GUID_NULL, std::move(*outTypes), {}});
    CatalogEntry entry;
    // Holds both CLSID and category, so an object listed as a video and an audio decoder gets two
    // distinct names.
    entry.device.displayName = L"@device:dmo:" + com::GuidText(*clsid) + com::GuidText(category);
    entry.device.friendlyName = *name;
    // The wrapper's CLSID is the same for each of these entries, so it does not identify the
    // object; the bind function below does.
    entry.device.clsid = CLSID_DMOWrapperFilter;
    // Both GUIDs are captured by value: the function outlives this call, while category is just a
    // reference to the caller's variable.
    entry.device.bind = [object = *clsid, category = GUID(category)](REFIID iid, void** result) {
        com::ComPtr<IBaseFilter> wrapper;
        HRESULT hr = CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      wrapper.ReceiveVoid());
        if (FAILED(hr)) {
            return hr;
        }
        com::ComPtr<IDMOWrapperFilter> init;
        hr = wrapper->QueryInterface(IID_IDMOWrapperFilter, init.ReceiveVoid());
        if (SUCCEEDED(hr)) {
            // Init must succeed before an interface goes out. On failure the local pointers
            // release the wrapper and the caller gets the error.
            hr = init->Init(object, category);
        }
        return FAILED(hr) ? hr : wrapper->QueryInterface(iid, result);
    };
    entry.filterData = std::move(data);
    return entry;
}

}  // namespace

std::vector<CatalogEntry> DmoDecoderEntries() {
    std::vector<CatalogEntry> entries;
    for (const GUID& category : {DMOCATEGORY_VIDEO_DECODER, DMOCATEGORY_AUDIO_DECODER}) {
        auto listed = RegistryKey::Open(HKEY_CLASSES_ROOT, CategoryPath(category));
        if (!listed) {
            continue;
        }
        for (const std::wstring& name : listed->SubkeyNames(38)) {
            if (auto entry = DecoderEntry(category, name)) {
                entries.push_back(std::move(*entry));
            }
        }
    }
    return entries;
}

}  // namespace dshow::detail

HRESULT DMORegister(LPCWSTR name, REFCLSID clsid, REFGUID category, DWORD, DWORD inputTypeCount,
                    const DMO_PARTIAL_MEDIATYPE* inputTypes, DWORD outputTypeCount,
                    const DMO_PARTIAL_MEDIATYPE* outputTypes) {
    using namespace dshow::detail;
    // A null array is accepted when its count is zero.
    if (!name || (inputTypeCount && !inputTypes) || (outputTypeCount && !outputTypes)) {
        return E_POINTER;
    }
    if (inputTypeCount > kMaxTypes || outputTypeCount > kMaxTypes) {
        return E_INVALIDARG;
    }
    auto object = RegistryKey::Create(HKEY_CLASSES_ROOT, ObjectPath(clsid));
    auto listed = RegistryKey::Create(HKEY_CLASSES_ROOT, CategoryPath(category) + L"\\" + com::GuidText(clsid));
    if (!object || !listed || !object->WriteString(L"", name) ||
        !object->WriteBinary(L"InputTypes", EncodeTypes(inputTypeCount, inputTypes)) ||
        !object->WriteBinary(L"OutputTypes", EncodeTypes(outputTypeCount, outputTypes))) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT DMOUnregister(REFCLSID clsid, REFGUID category) {
    using namespace dshow::detail;
    const std::wstring clsidText = com::GuidText(clsid);
    // This listing has to go first, or the scan below would find it and keep the object's key.
    if (!DeleteKeyTree(HKEY_CLASSES_ROOT, CategoryPath(category) + L"\\" + clsidText)) {
        return E_FAIL;
    }
    // The object's own entry goes once no category lists it.
    if (auto categories = RegistryKey::Open(HKEY_CLASSES_ROOT, kCategories)) {
        for (const std::wstring& other : categories->SubkeyNames(38)) {
            // An object in two categories keeps its key after the first DMOUnregister, because the
            // other category still lists it; the second call deletes it. The scan covers whatever
            // categories exist, not just the two decoder ones.
            if (RegistryKey::Open(HKEY_CLASSES_ROOT, kCategories + L"\\" + other + L"\\" + clsidText)) {
                return S_OK;
            }
        }
    }
    return DeleteKeyTree(HKEY_CLASSES_ROOT, ObjectPath(clsid)) ? S_OK : E_FAIL;
}
