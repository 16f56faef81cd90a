/*
 * Opens, creates and queries registry keys for the KS layer, turning every failing status into 0
 * or a null handle. The device's own key is kept in the DeviceState, from which the board modules
 * copy the handle, so it has to be opened before they are created. Other keys belong to whoever
 * asked for them. String reads go through a size probe, a temporary pool buffer and a conversion
 * to ASCII, and touch the caller's buffer only once the result is known to fit.
 */
#include "driver/ks/device_registry.h"

#include <cstring>
#include <string>

#include "driver/ks/decoder_module.h"
#include "driver/ks/device_state.h"
#include "platform/kernel/registry.h"

namespace zq2avs {

HANDLE RegOpenDeviceKey(DeviceState* state) {
    HANDLE key = nullptr;
    // On failure softwareKey keeps its earlier value; on success it is overwritten, so an open key
    // must be closed before this is called again.
    PDEVICE_OBJECT pdo = state->device ? state->device->PhysicalDeviceObject : nullptr;
    if (!pdo ||
        !NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER,
                                            KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key))) {
        return nullptr;
    }
    state->softwareKey = key;
    return key;
}

void RegCloseDeviceKey(DeviceState* state) {
    // Clearing the handle makes a second close do nothing, which repeated teardown relies on.
    if (state->softwareKey) {
        ZwClose(state->softwareKey);
        state->softwareKey = nullptr;
    }
}

HANDLE RegCreateSubkey(HANDLE parent, const wchar_t* name, ACCESS_MASK access, ULONG* created) {
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    OBJECT_ATTRIBUTES attributes;
    // The name is resolved relative to the parent, and the kernel handle stays valid in whatever
    // process context later uses or closes it.
    InitializeObjectAttributes(&attributes, &text, OBJ_KERNEL_HANDLE, parent, nullptr);
    HANDLE key = nullptr;
    ULONG disposition = 0;
    if (!NT_SUCCESS(
            ZwCreateKey(&key, access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition))) {
        return nullptr;
    }
    if (created) {
        *created = disposition == REG_CREATED_NEW_KEY ? 1 : 0;
    }
    return key;
}

// The buffer must have room for the KEY_VALUE_PARTIAL_INFORMATION header as well as the data; one
// that is too short answers 0.
ULONG RegQueryValue(HANDLE key, const wchar_t* name, PVOID buffer, ULONG length) {
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    ULONG result = 0;
    return NT_SUCCESS(ZwQueryValueKey(key, &text, KeyValuePartialInformation, buffer, length, &result)) ? 1
                                                                                                        : 0;
}

namespace {

// The value's text as ANSI: characters outside ASCII become '?', as the system's conversion does for text
// its code page cannot hold; the text ends at its first terminator.
std::string AnsiOf(const wchar_t* text, std::size_t chars) {
    std::string out;
    for (std::size_t i = 0; i < chars && text[i] != 0; ++i) {
        out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    }
    return out;
}

}  // namespace

ULONG RegReadString(HANDLE key, const char* valueName, char* buffer, ULONG capacity, ULONG* length,
                    const char* defaultText) {
    if (length) {
        *length = 0;
    }
    if (!buffer || capacity == 0 || !valueName) {
        return 0;
    }
    if (defaultText) {
        const std::size_t n = std::strlen(defaultText);
        // The terminator counts: a capacity of 8 takes a default of at most 7 characters.
        if (n + 1 > capacity) {
            return 0;
        }
        std::memcpy(buffer, defaultText, n + 1);
        if (length) {
            *length = static_cast<ULONG>(n);
        }
    }
    std::wstring wideName(valueName, valueName + std::strlen(valueName));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, wideName.c_str());
    ULONG needed = 0;
    // A query without a buffer is meant to fail with a size; any other status means there is
    // nothing to read, and the default stays.
    const NTSTATUS probe = ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed);
    if ((probe != STATUS_BUFFER_TOO_SMALL && probe != STATUS_BUFFER_OVERFLOW) || needed == 0) {
        return 0;
    }
    // The spare bytes let a value that grows slightly between the two queries still fit.
    const ULONG bytes = needed + 16;
    auto* info = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(
        ExAllocatePoolWithTag(NonPagedPool, bytes, kTagBoardBuffer));
    if (!info) {
        return 0;
    }
    ULONG answer = 0;
    ULONG result = 0;
    if (NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, bytes, &result)) &&
        (info->Type == REG_SZ || info->Type == REG_EXPAND_SZ) && info->DataLength >= sizeof(wchar_t)) {
        const std::string text =
            AnsiOf(reinterpret_cast<const wchar_t*>(info->Data), info->DataLength / sizeof(wchar_t));
        // Checking before copying means a text that is too long leaves the default whole instead
        // of cutting the text short.
        if (text.size() + 1 <= capacity) {
            std::memcpy(buffer, text.c_str(), text.size() + 1);
            if (length) {
                *length = static_cast<ULONG>(text.size());
            }
            answer = 1;
        }
    }
    ExFreePoolWithTag(info, kTagBoardBuffer);
    return answer;
}

}  // namespace zq2avs
