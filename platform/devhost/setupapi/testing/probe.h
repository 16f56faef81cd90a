/*
 * Collects what the SetupAPI and the device enumerator report into plain structures that tests can
 * compare. ProbeCategory makes a set, lets Probe walk its devices and their interfaces, and
 * destroys it; Monikers does the like for an enumerator category through COM. Failures show up as
 * empty lists, empty texts or "<failed>" instead of error codes, so a test that needs the reason
 * must make the call itself.
 */
#pragma once
// Test helpers that walk the device tree as a program does: through the SetupAPI, configuration-manager and
// device-enumerator calls only.

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/devhost/setupapi/cfgmgr32.h"
#include "platform/dshow/dshow.h"

namespace devhost::testing {

// A set's devices as the calls describe them.
struct ProbedDevice {
    DEVINST devInst = 0;
    std::string instanceId;
    std::vector<std::string> hardwareIds;
    std::vector<std::string> interfacePaths;  // of the set's category when it is one
};

// The calls refuse a record whose cbSize is not set, so records start here, zeroed apart from that
// field.
inline SP_DEVINFO_DATA DeviceRecord() {
    SP_DEVINFO_DATA record{};
    record.cbSize = sizeof record;
    return record;
}

inline SP_DEVICE_INTERFACE_DATA InterfaceRecord() {
    SP_DEVICE_INTERFACE_DATA record{};
    record.cbSize = sizeof record;
    return record;
}

inline std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA& record) {
    char id[1000] = {};
    // An id that does not fit 1000 bytes with its terminator also comes back as "<failed>".
    return SetupDiGetDeviceInstanceIdA(set, &record, id, sizeof id, nullptr) ? id : "<failed>";
}

inline std::vector<std::string> HardwareIds(HDEVINFO set, SP_DEVINFO_DATA& record) {
    BYTE bytes[1000] = {};
    DWORD type = 0;
    std::vector<std::string> ids;
    if (!SetupDiGetDeviceRegistryPropertyA(set, &record, SPDRP_HARDWAREID, &type, bytes, sizeof bytes,
                                           nullptr) ||
        type != REG_MULTI_SZ) {
        return ids;
    }
    // Steps from string to string until an empty one: for A, 0, B, 0, 0 it reads at offsets 0 and
    // 2 and stops at 4.
    for (const char* p = reinterpret_cast<const char*>(bytes); *p; p += std::strlen(p) + 1) {
        ids.emplace_back(p);
    }
    return ids;
}

inline std::string InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& record) {
    DWORD required = 0;
    // This call is expected to fail and is made only for the size. If the record itself is
    // refused, required stays 0 and the second call fails as well.
    SetupDiGetDeviceInterfaceDetailA(set, &record, nullptr, 0, &required, nullptr);
    // DWORD elements give the structure its alignment, and the extra one covers the division's
    // remainder: 15 bytes give 3 + 1 elements, 16 bytes.
    std::vector<DWORD> storage(required / sizeof(DWORD) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    detail->cbSize = sizeof *detail;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &record, detail, required, nullptr, nullptr)) {
        return "<failed>";
    }
    // Reads from the field's offset in the raw storage, because the path is longer than the
    // declared one-character array.
    return reinterpret_cast<const char*>(detail) + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
}

// Every device of the set, with its interfaces of `category` when given.
inline std::vector<ProbedDevice> Probe(HDEVINFO set, const GUID* category) {
    std::vector<ProbedDevice> devices;
    SP_DEVINFO_DATA record = DeviceRecord();
    // Any failure ends the walk, not just ERROR_NO_MORE_ITEMS, so an invalid set gives an empty
    // list. The set stays the caller's to destroy.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &record); ++i) {
        ProbedDevice device;
        device.devInst = record.DevInst;
        device.instanceId = InstanceId(set, record);
        device.hardwareIds = HardwareIds(set, record);
        SP_DEVICE_INTERFACE_DATA item = InterfaceRecord();
        // A null category stops this loop before the first call and leaves interfacePaths empty.
        for (DWORD k = 0; category && SetupDiEnumDeviceInterfaces(set, &record, category, k, &item); ++k) {
            device.interfacePaths.push_back(InterfacePath(set, item));
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

inline std::vector<ProbedDevice> ProbeCategory(const GUID& category) {
    HDEVINFO set = SetupDiGetClassDevsA(&category, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return {};
    }
    auto devices = Probe(set, &category);
    // The probed devices hold their own strings, so they outlive the set.
    SetupDiDestroyDeviceInfoList(set);
    return devices;
}

// A moniker of the device enumerator: its display name and property bag texts.
struct ProbedMoniker {
    com::ComPtr<IMoniker> moniker;
    std::wstring displayName;
    std::wstring friendlyName;
    std::wstring clsid;
    std::wstring devicePath;
};

inline std::wstring BagText(IPropertyBag* bag, const wchar_t* name) {
    VARIANT value;
    VariantInit(&value);
    std::wstring text;
    // A property that is missing or not a string gives an empty text. The text is copied before
    // VariantClear, which frees the BSTR.
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR) {
        text = value.bstrVal;
    }
    VariantClear(&value);
    return text;
}

inline std::vector<ProbedMoniker> Monikers(const GUID& category) {
    std::vector<ProbedMoniker> list;
    com::ComPtr<ICreateDevEnum> devices;
    com::ComPtr<IEnumMoniker> monikers;
    // The second test compares with S_OK instead of using FAILED because an empty category answers
    // S_FALSE, a success code that comes without an enumerator.
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.ReceiveVoid())) ||
        devices->CreateClassEnumerator(category, monikers.Receive(), 0) != S_OK) {
        return list;
    }
    com::ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Receive(), nullptr) == S_OK) {
        ProbedMoniker entry;
        entry.moniker = moniker;
        LPOLESTR name = nullptr;
        if (SUCCEEDED(moniker->GetDisplayName(nullptr, nullptr, &name)) && name) {
            entry.displayName = name;
        }
        // The display name is allocated for the caller, who must free it; CoTaskMemFree accepts
        // the null left by a failed call.
        CoTaskMemFree(name);
        com::ComPtr<IPropertyBag> bag;
        // A moniker whose property bag cannot be opened is still listed, with these three texts
        // empty.
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ReceiveVoid()))) {
            entry.friendlyName = BagText(bag.get(), L"FriendlyName");
            entry.clsid = BagText(bag.get(), L"CLSID");
            entry.devicePath = BagText(bag.get(), L"DevicePath");
        }
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace devhost::testing
