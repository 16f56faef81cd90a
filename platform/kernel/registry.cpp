/*
 * Serves key and value calls by turning names into full paths and asking the current
 * RegistryBackend about them. Opening resolves the path, checks or creates the key and puts a
 * KeyObject with the path and granted rights into the handle table. Later calls find that object
 * by its handle, check the rights and look the path up in the backend again. A handle therefore
 * does not hold the key itself, which can disappear while the handle is open. The entry points for
 * drivers require PASSIVE_LEVEL before they look at their arguments.
 */
#include "platform/kernel/registry.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "platform/kernel/handle_table.h"
#include "platform/kernel/pnp.h"

namespace kernel {
namespace {

// Follows KeyObject lifetimes rather than handle numbers: a call that still holds the shared
// pointer keeps its key counted.
std::atomic<std::int64_t> gLiveKeys{0};

// Path and rights are fixed when the handle is made, so they can be read without a lock.
class KeyObject final : public HandleObject {
  public:
    KeyObject(std::wstring keyPath, ACCESS_MASK granted) : path(std::move(keyPath)), access(granted) {
        ++gLiveKeys;
    }
    ~KeyObject() override { --gLiveKeys; }
    const std::wstring path;
    const ACCESS_MASK access;
};

void RequirePassive(const char* call) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        BugCheck(std::string("IRQL_NOT_LESS_OR_EQUAL: ") + call + " above PASSIVE_LEVEL");
    }
}

ACCESS_MASK MapAccess(ACCESS_MASK desired) {
    // Drops the top eight bits, where the generic rights sit, and the tests below put back the
    // specific rights they stand for. GENERIC_READ alone thus becomes KEY_READ, while a specific
    // right such as KEY_SET_VALUE passes through unchanged.
    ACCESS_MASK granted = desired & 0x00FFFFFF;
    if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) {
        granted |= KEY_ALL_ACCESS;
    }
    if (desired & GENERIC_READ) {
        granted |= KEY_READ;
    }
    if (desired & GENERIC_WRITE) {
        granted |= KEY_WRITE;
    }
    return granted;
}

// Null for an unknown handle and for a handle to another kind of object. The shared pointer keeps
// the key object alive for the rest of the call, even if the handle is closed meanwhile.
std::shared_ptr<KeyObject> KeyFromHandle(HANDLE handle) {
    return std::dynamic_pointer_cast<KeyObject>(LookupHandle(handle));
}

// Length counts bytes and the text need not be terminated, so the size comes from Length alone.
std::wstring Text(const UNICODE_STRING& s) {
    return s.Buffer ? std::wstring(s.Buffer, s.Length / sizeof(wchar_t)) : std::wstring();
}

// The full path the attributes name, or an error status.
NTSTATUS ResolveKeyPath(POBJECT_ATTRIBUTES attributes, ACCESS_MASK parentAccessNeeded, std::wstring& path) {
    if (!attributes || !attributes->ObjectName) {
        return STATUS_INVALID_PARAMETER;
    }
    const std::wstring name = Text(*attributes->ObjectName);
    if (attributes->RootDirectory) {
        auto root = KeyFromHandle(attributes->RootDirectory);
        if (!root) {
            return STATUS_INVALID_HANDLE;
        }
        // Applies to the parent handle alone. ZwCreateKey asks for KEY_CREATE_SUB_KEY; ZwOpenKey
        // passes 0, which any handle satisfies.
        if ((root->access & parentAccessNeeded) != parentAccessNeeded) {
            return STATUS_ACCESS_DENIED;
        }
        // Under a root the name must be relative, without one it must be absolute. Root \A with
        // name B\C gives \A\B\C.
        if (name.empty() || name.front() == L'\\') {
            return STATUS_OBJECT_NAME_INVALID;
        }
        path = root->path + L"\\" + name;
    } else {
        if (name.empty() || name.front() != L'\\') {
            return STATUS_OBJECT_NAME_INVALID;
        }
        path = name;
    }
    // Every component must be a real name within the bound.
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) {
            end = path.size();
        }
        const std::size_t length = end - start;
        if (length == 0 || length > kMaxKeyNameChars) {
            return STATUS_OBJECT_NAME_INVALID;
        }
        start = end + 1;
    }
    return STATUS_SUCCESS;
}

// Grants the requested rights once mapped; they then limit what the value calls accept on this
// handle.
HANDLE OpenHandle(const std::wstring& path, ACCESS_MASK desired) {
    return InsertHandle(std::make_shared<KeyObject>(path, MapAccess(desired)));
}

// Lays out one answer of ZwQueryValueKey: a fixed part and a variable part at `variableOffset`.
struct QueryAnswer {
    std::vector<UCHAR> fixed;
    // Where the variable part starts in the caller's buffer, which in the layouts below is the end
    // of the fixed part.
    ULONG variableOffset = 0;
    std::vector<UCHAR> variable;
};

// Copies bytes, so the offset needs no alignment; `out` must already be large enough.
template <typename T>
void Put(std::vector<UCHAR>& out, std::size_t offset, T value) {
    std::memcpy(out.data() + offset, &value, sizeof(value));
}

std::vector<UCHAR> NameBytes(const std::wstring& name) {
    std::vector<UCHAR> bytes(name.size() * sizeof(wchar_t));
    std::memcpy(bytes.data(), name.data(), bytes.size());
    return bytes;
}

bool BuildAnswer(const RegistryValue& value, KEY_VALUE_INFORMATION_CLASS cls, QueryAnswer& answer) {
    const auto dataLength = static_cast<ULONG>(value.data.size());
    switch (cls) {
        case KeyValuePartialInformation:
            // Zero-filling first gives fields that are not set below a defined value.
            answer.fixed.assign(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data), 0);
            Put(answer.fixed, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Type), value.type);
            Put(answer.fixed, offsetof(KEY_VALUE_PARTIAL_INFORMATION, DataLength), dataLength);
            answer.variableOffset = static_cast<ULONG>(answer.fixed.size());
            answer.variable = value.data;
            return true;
        case KeyValueBasicInformation: {
            // Takes the name the backend returned with the value, not the spelling the caller
            // asked with.
            std::vector<UCHAR> name = NameBytes(value.name);
            answer.fixed.assign(offsetof(KEY_VALUE_BASIC_INFORMATION, Name), 0);
            Put(answer.fixed, offsetof(KEY_VALUE_BASIC_INFORMATION, Type), value.type);
            Put(answer.fixed, offsetof(KEY_VALUE_BASIC_INFORMATION, NameLength),
                static_cast<ULONG>(name.size()));
            answer.variableOffset = static_cast<ULONG>(answer.fixed.size());
            answer.variable = std::move(name);
            return true;
        }
        case KeyValueFullInformation: {
            std::vector<UCHAR> name = NameBytes(value.name);
            const std::size_t nameOffset = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
            // Rounds the data up to a four-byte boundary behind the name. If Name starts at 20 and
            // the name takes 6 bytes, (20 + 6 + 3) & ~3 gives 28, which leaves two bytes of
            // padding.
            const auto dataOffset = static_cast<ULONG>((nameOffset + name.size() + 3) & ~std::size_t{3});
            answer.fixed.assign(nameOffset, 0);
            Put(answer.fixed, offsetof(KEY_VALUE_FULL_INFORMATION, Type), value.type);
            Put(answer.fixed, offsetof(KEY_VALUE_FULL_INFORMATION, DataOffset), dataOffset);
            Put(answer.fixed, offsetof(KEY_VALUE_FULL_INFORMATION, DataLength), dataLength);
            Put(answer.fixed, offsetof(KEY_VALUE_FULL_INFORMATION, NameLength),
                static_cast<ULONG>(name.size()));
            answer.variableOffset = static_cast<ULONG>(nameOffset);
            answer.variable = std::move(name);
            // Extends the name with zeros up to dataOffset, so the data appended next lands where
            // the DataOffset field says.
            answer.variable.resize(dataOffset - nameOffset, 0);
            answer.variable.insert(answer.variable.end(), value.data.begin(), value.data.end());
            return true;
        }
    }
    return false;
}

}  // namespace

std::int64_t LiveKeys() {
    return gLiveKeys.load();
}

}  // namespace kernel

using kernel::RequirePassive;

// Opens the hardware or driver key whose path the physical device carries; a device that is not
// one of the bus driver's is refused.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT device, ULONG devInstKeyType, ACCESS_MASK desiredAccess,
                                 HANDLE* devInstRegKey) {
    RequirePassive("IoOpenDeviceRegistryKey");
    kernel::PhysicalDevice* physical = kernel::PhysicalDevice::From(device);
    if (!physical) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!devInstRegKey) {
        return STATUS_INVALID_PARAMETER;
    }
    std::wstring path;
    if (devInstKeyType == PLUGPLAY_REGKEY_DEVICE) {
        path = physical->DeviceKey();
    } else if (devInstKeyType == PLUGPLAY_REGKEY_DRIVER) {
        path = physical->DriverKey();
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    kernel::RegistryBackend& registry = kernel::CurrentRegistry();
    // The device's own keys exist from its installation on; create the chain the first time.
    for (std::size_t pos = path.find(L'\\', 1);; pos = path.find(L'\\', pos + 1)) {
        // The prefix grows by one component a round: \Registry, then \Registry\Machine, and so on.
        // In the last round pos is npos, so substr yields the whole path and the loop ends after
        // creating it. Prefixes that already exist are passed too, so this relies on CreateKey
        // answering true for them.
        if (!registry.CreateKey(path.substr(0, pos))) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        if (pos == std::wstring::npos) {
            break;
        }
    }
    *devInstRegKey = kernel::OpenHandle(path, desiredAccess);
    return STATUS_SUCCESS;
}

NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes, ULONG,
                     PUNICODE_STRING, ULONG, PULONG disposition) {
    RequirePassive("ZwCreateKey");
    if (!keyHandle) {
        return STATUS_INVALID_PARAMETER;
    }
    std::wstring path;
    if (NTSTATUS s = kernel::ResolveKeyPath(objectAttributes, KEY_CREATE_SUB_KEY, path); !NT_SUCCESS(s)) {
        return s;
    }
    kernel::RegistryBackend& registry = kernel::CurrentRegistry();
    // Asked before CreateKey, since afterwards the key would exist either way and the disposition
    // could not tell a new key from an old one.
    const bool existed = registry.KeyExists(path);
    // Passes the full path in a single call, without the walk over parents that
    // IoOpenDeviceRegistryKey does; a refusal by the backend is reported as a missing name.
    if (!existed && !registry.CreateKey(path)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (disposition) {
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    }
    *keyHandle = kernel::OpenHandle(path, desiredAccess);
    return STATUS_SUCCESS;
}

NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes) {
    RequirePassive("ZwOpenKey");
    if (!keyHandle) {
        return STATUS_INVALID_PARAMETER;
    }
    std::wstring path;
    if (NTSTATUS s = kernel::ResolveKeyPath(objectAttributes, 0, path); !NT_SUCCESS(s)) {
        return s;
    }
    if (!kernel::CurrentRegistry().KeyExists(path)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    *keyHandle = kernel::OpenHandle(path, desiredAccess);
    return STATUS_SUCCESS;
}

// The answer is built completely in memory first, so the full length is known before the caller's
// buffer is touched.
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                         ULONG length, PULONG resultLength) {
    RequirePassive("ZwQueryValueKey");
    auto key = kernel::KeyFromHandle(keyHandle);
    if (!key) {
        return STATUS_INVALID_HANDLE;
    }
    if ((key->access & KEY_QUERY_VALUE) == 0) {
        return STATUS_ACCESS_DENIED;
    }
    const std::wstring name = valueName ? kernel::Text(*valueName) : std::wstring();
    std::optional<kernel::RegistryValue> value = kernel::CurrentRegistry().GetValue(key->path, name);
    if (!value) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    kernel::QueryAnswer answer;
    if (!kernel::BuildAnswer(*value, keyValueInformationClass, answer)) {
        return STATUS_INVALID_PARAMETER;
    }
    const std::size_t needed = answer.variableOffset + answer.variable.size();
    if (resultLength) {
        *resultLength = static_cast<ULONG>(needed);
    }
    // With a fixed part of 12 bytes and 4 bytes of data, 16 are needed. A length of 8 writes
    // nothing, 12 to 15 writes the fixed part and returns STATUS_BUFFER_OVERFLOW, and 16 gets
    // everything. Except when the class is refused, the needed length has been reported by then.
    if (length < answer.fixed.size() || !keyValueInformation) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* out = static_cast<UCHAR*>(keyValueInformation);
    std::memcpy(out, answer.fixed.data(), answer.fixed.size());
    if (length < needed) {
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(out + answer.variableOffset, answer.variable.data(), answer.variable.size());
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data,
                       ULONG dataSize) {
    RequirePassive("ZwSetValueKey");
    auto key = kernel::KeyFromHandle(keyHandle);
    if (!key) {
        return STATUS_INVALID_HANDLE;
    }
    if ((key->access & KEY_SET_VALUE) == 0) {
        return STATUS_ACCESS_DENIED;
    }
    const std::wstring name = valueName ? kernel::Text(*valueName) : std::wstring();
    // Sizes equal to the limits are accepted. Null data is fine for an empty value but not with a
    // nonzero size.
    if (name.size() > kernel::kMaxValueNameChars || dataSize > kernel::kMaxValueBytes ||
        (dataSize && !data)) {
        return STATUS_INVALID_PARAMETER;
    }
    const auto* bytes = static_cast<const UCHAR*>(data);
    // The backend receives its own copy, so the caller may reuse its buffer as soon as the call
    // returns.
    std::vector<UCHAR> stored(bytes, bytes + dataSize);
    if (!kernel::CurrentRegistry().SetValue(key->path, name, type, std::move(stored))) {
        return STATUS_OBJECT_NAME_NOT_FOUND;  // the key went away under the handle
    }
    return STATUS_SUCCESS;
}
