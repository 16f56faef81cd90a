// The SetupAPI calls over the door's device tree.

#include "platform/devhost/setupapi/setupapi.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/devhost/setupapi/device_sets.h"
#include "platform/devhost/setupapi/user_side.h"
#include "platform/devhost/setupapi/win32_errors.h"

namespace {

using devhost::InterfaceInfo;
using devhost::NodeInfo;
using devhost::setupapi::DeviceSet;
using devhost::setupapi::SetTable;

// A bit outside this mask is refused by SetupDiGetClassDevsA. Of the accepted ones, only
// DIGCF_ALLCLASSES and DIGCF_DEVICEINTERFACE change what is selected here.
constexpr DWORD kKnownFlags =
    DIGCF_DEFAULT | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE | DIGCF_DEVICEINTERFACE;
// This is 4, not the structure's size of 8: the path starts right after cbSize, inside what sizeof
// counts as the array and its padding.
constexpr DWORD kDetailHeader = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL Succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The size test comes first because std::equal reads as many characters from the text as the
// prefix has. The casts matter because std::tolower is undefined for negative char values other
// than EOF.
bool StartsWithFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Sets the last error itself, so callers just return FALSE on null. They hold the returned pointer
// for the whole call, which keeps the set alive if another thread destroys it.
std::shared_ptr<DeviceSet> SetOf(HDEVINFO handle) {
    auto set = SetTable::Get().Find(handle);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return set;
}

// The position of a caller's device record in the set; the last error says why not.
std::optional<std::size_t> DeviceRecord(const DeviceSet& set, const SP_DEVINFO_DATA* record) {
    if (!record) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    // The size is checked before DeviceOf reads the record's other fields, since a different
    // cbSize means a different layout.
    if (record->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return std::nullopt;
    }
    auto device = set.DeviceOf(*record);
    if (!device) {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return device;
}

// The two-call protocol: the size is always reported; the bytes go only into a buffer that holds them all.
BOOL CopyOut(std::string_view bytes, void* buffer, DWORD size, DWORD* required) {
    // A null buffer with size 0 is the sizing call and goes on to report the size. It cannot reach
    // the memcpy, because the callers pass bytes that include at least a terminator, so the size
    // test below fails first. A three-character text needs 4 bytes; a size of 3 reports 4 and
    // copies nothing.
    if (!buffer && size != 0) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    if (required) {
        *required = static_cast<DWORD>(bytes.size());
    }
    if (size < bytes.size()) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return Succeed();
}

// The terminator becomes part of the string's size, so the sizes reported to callers include it.
std::string Terminated(std::string_view text) {
    std::string out(text);
    out.push_back('\0');
    return out;
}

// A property's type and bytes; no type when the device does not have it.
struct PropertyValue {
    DWORD type = REG_NONE;
    std::string bytes;
};

// Two kinds of absence are kept apart: nullopt for a property code not handled here, which becomes
// ERROR_INVALID_REG_PROPERTY, and a REG_NONE value for a known property the node lacks, which
// becomes ERROR_INVALID_DATA.
std::optional<PropertyValue> PropertyOf(const NodeInfo& node, DWORD property) {
    auto text = [](std::string_view value) {
        return value.empty() ? PropertyValue{} : PropertyValue{REG_SZ, Terminated(value)};
    };
    switch (property) {
        case SPDRP_HARDWAREID: {
            if (node.hardwareIds.empty()) {
                return PropertyValue{};
            }
            // The ids are joined with their terminators and closed by one more: "A" and "B" give
            // A, 0, B, 0, 0, five bytes in all.
            PropertyValue value{REG_MULTI_SZ, {}};
            for (const std::string& id : node.hardwareIds) {
                value.bytes += Terminated(id);
            }
            value.bytes.push_back('\0');
            return value;
        }
        case SPDRP_DEVICEDESC:
            return text(node.description);
        case SPDRP_CLASS:
            return text(node.className);
        case SPDRP_CLASSGUID:
            // An empty class name stands for having no class, so the GUID is not reported then;
            // Select applies the same rule.
            return node.className.empty() ? PropertyValue{} : text(base::FormatGuid(node.classGuid));
        case SPDRP_FRIENDLYNAME:
            return PropertyValue{};  // the host's nodes carry none; the filters have theirs
        case SPDRP_PHYSICAL_DEVICE_OBJECT_NAME:
            return text(node.pdoName);
        default:
            return std::nullopt;
    }
}

// The nodes a set made with these arguments holds, in the host's order.
std::vector<NodeInfo> Select(std::vector<NodeInfo> nodes, const GUID* classGuid, const char* enumerator,
                             DWORD flags, const std::vector<InterfaceInfo>& interfaces) {
    std::erase_if(nodes, [&](const NodeInfo& node) {
        // The appended backslash makes the match cover the whole first part of the id: "PCI" keeps
        // "pci\x" but not "PCIX\x". This filter runs before the flags are looked at, so it narrows
        // DIGCF_ALLCLASSES sets too.
        if (enumerator && !StartsWithFolded(node.instanceId, std::string(enumerator) + "\\")) {
            return true;
        }
        if (flags & DIGCF_ALLCLASSES) {
            return false;
        }
        if (flags & DIGCF_DEVICEINTERFACE) {
            return std::ranges::none_of(interfaces,
                                        [&](const InterfaceInfo& i) { return i.devInst == node.devInst; });
        }
        // classGuid is not null here: SetupDiGetClassDevsA refuses a null one unless
        // DIGCF_ALLCLASSES is set, and that case has already returned.
        return node.className.empty() || node.classGuid != *classGuid;
    });
    return nodes;
}

}  // namespace

extern "C" {

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND, DWORD flags) {
    devhost::InstallUserSide();
    if ((flags & ~kKnownFlags) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    if (!classGuid && !(flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    devhost::Door* door = devhost::currentDoor();
    std::vector<NodeInfo> nodes;
    if (const NTSTATUS s = door->enumerateNodes(nodes); !NT_SUCCESS(s)) {
        SetLastError(devhost::Win32ErrorOf(s));
        return INVALID_HANDLE_VALUE;
    }
    // With DIGCF_ALLCLASSES the GUID may be null even for an interface set; then no category is
    // fetched now, and InterfacesOf asks the door when one is first queried.
    const bool byInterface = (flags & DIGCF_DEVICEINTERFACE) && classGuid;
    std::vector<InterfaceInfo> interfaces;
    if (byInterface) {
        if (const NTSTATUS s = door->enumerateInterfaces(*classGuid, interfaces); !NT_SUCCESS(s)) {
            SetLastError(devhost::Win32ErrorOf(s));
            return INVALID_HANDLE_VALUE;
        }
    }
    std::vector<NodeInfo> devices = Select(std::move(nodes), classGuid, enumerator, flags, interfaces);
    // The category goes in only for an interface set, so its listing is fixed now. Passing it for
    // a setup class would record that GUID as an already listed, empty interface category.
    HDEVINFO set =
        SetTable::Get().Add(std::move(devices), byInterface ? classGuid : nullptr, std::move(interfaces));
    SetLastError(ERROR_SUCCESS);
    return set;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    return SetTable::Get().Remove(set) ? Succeed() : Fail(ERROR_INVALID_HANDLE);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA device) {
    auto set = SetOf(handle);
    if (!set) {
        return FALSE;
    }
    if (!device) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (device->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    if (index >= set->Devices().size()) {
        return Fail(ERROR_NO_MORE_ITEMS);
    }
    // Describe leaves cbSize alone, so a caller can reuse one record through a whole enumeration.
    set->Describe(index, *device);
    return Succeed();
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO handle, PSP_DEVINFO_DATA device, PSTR id, DWORD idSize,
                                 PDWORD requiredSize) {
    auto set = SetOf(handle);
    if (!set) {
        return FALSE;
    }
    auto position = DeviceRecord(*set, device);
    if (!position) {
        return FALSE;
    }
    return CopyOut(Terminated(set->Devices()[*position].instanceId), id, idSize, requiredSize);
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO handle, PSP_DEVINFO_DATA device, DWORD property,
                                       PDWORD valueType, LPBYTE buffer, DWORD bufferSize,
                                       PDWORD requiredSize) {
    auto set = SetOf(handle);
    if (!set) {
        return FALSE;
    }
    auto position = DeviceRecord(*set, device);
    if (!position) {
        return FALSE;
    }
    auto value = PropertyOf(set->Devices()[*position], property);
    if (!value) {
        return Fail(ERROR_INVALID_REG_PROPERTY);
    }
    // Tested before valueType is written, so a missing property leaves the caller's type
    // untouched. A short buffer, by contrast, still gets the type along with the required size.
    if (value->type == REG_NONE) {
        return Fail(ERROR_INVALID_DATA);
    }
    if (valueType) {
        *valueType = value->type;
    }
    return CopyOut(value->bytes, buffer, bufferSize, requiredSize);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA device, const GUID* category, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA deviceInterface) {
    auto set = SetOf(handle);
    if (!set) {
        return FALSE;
    }
    if (!category || !deviceInterface) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (deviceInterface->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    std::optional<std::size_t> position;
    if (device) {
        position = DeviceRecord(*set, device);
        // This must return rather than fall through: an empty position means every device to
        // InterfacesOf, so a bad record would list the whole set.
        if (!position) {
            return FALSE;
        }
    }
    std::vector<std::size_t> listed;
    if (const NTSTATUS s = set->InterfacesOf(*category, position, &listed); !NT_SUCCESS(s)) {
        return Fail(devhost::Win32ErrorOf(s));
    }
    // The index counts within the filtered list, not the set's storage: if a device's interfaces
    // are stored at 2 and 5, index 1 yields 5.
    if (index >= listed.size()) {
        return Fail(ERROR_NO_MORE_ITEMS);
    }
    set->Describe(listed[index], *deviceInterface);
    return Succeed();
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA deviceInterface,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA device) {
    auto set = SetOf(handle);
    if (!set) {
        return FALSE;
    }
    if (!deviceInterface) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (deviceInterface->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    InterfaceInfo info;
    std::size_t position = 0;
    if (!set->InterfaceOf(*deviceInterface, &info, &position)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // A sizing call needs both a null detail and size 0. With a buffer, cbSize must be the fixed
    // structure size 8, not the buffer's length, which goes in detailSize.
    if (detail ? detailSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) ||
                     detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)
               : detailSize != 0) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    // Checked before anything is written, so a wrong cbSize leaves the device record and
    // requiredSize unchanged.
    if (device && device->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    if (device) {
        set->Describe(position, *device);
    }
    const std::string path = Terminated(info.link);
    // A link of 10 characters needs 4 + 11 = 15 bytes. The result always exceeds 0, so a call with
    // a null detail ends at the size test below and never reaches the copy.
    const DWORD required = kDetailHeader + static_cast<DWORD>(path.size());
    if (requiredSize) {
        *requiredSize = required;
    }
    if (detailSize < required) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // The path runs past the declared one-character array, within the size the caller gave.
    std::memcpy(reinterpret_cast<char*>(detail) + kDetailHeader, path.data(), path.size());
    return Succeed();
}

}  // extern "C"
