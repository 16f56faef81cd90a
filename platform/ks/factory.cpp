/*
 * Publishes one filter descriptor as device interfaces and frees itself when nobody needs it any
 * more. Registration gives one symbolic link per category, and the links are then switched on and
 * off together. The object is born with the device's reference, which Retire gives up; each filter
 * adds its own, so whichever goes last frees the factory.
 */
#include "platform/ks/factory.h"

#include "platform/base/guid.h"
#include "platform/ks/device.h"

namespace ks {

FilterFactory::FilterFactory(Device& device, const KSFILTER_DESCRIPTOR* descriptor, std::wstring reference,
                             ULONG flags)
    : device_(device), reference_(std::move(reference)), flags_(flags) {
    header_.kind = Kind::Factory;
    header_.owner = this;
    header_.pub.FilterDescriptor = descriptor;
    header_.pub.Bag = bag_.Handle();
}

FilterFactory::~FilterFactory() {
    // IoRegisterDeviceInterface allocated these strings and left them to the caller to free.
    for (UNICODE_STRING& link : links_) {
        RtlFreeUnicodeString(&link);
    }
}

NTSTATUS FilterFactory::RegisterInterfaces() noexcept {
    const KSFILTER_DESCRIPTOR* descriptor = header_.pub.FilterDescriptor;
    PDEVICE_OBJECT pdo = device_.Public()->PhysicalDeviceObject;
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, reference_.c_str());
    for (ULONG i = 0; i < descriptor->CategoriesCount; ++i) {
        UNICODE_STRING link;
        NTSTATUS s = IoRegisterDeviceInterface(pdo, &descriptor->Categories[i], &reference, &link);
        if (!NT_SUCCESS(s)) {
            return s;
        }
        // A link is kept only after its registration succeeded, so the destructor frees valid
        // strings only. If the second of three categories fails, the first link stays in the list.
        links_.push_back(link);
    }
    return STATUS_SUCCESS;
}

NTSTATUS FilterFactory::SetInterfacesState(bool enable) noexcept {
    if (enabled_ == enable) {
        return STATUS_SUCCESS;
    }
    for (UNICODE_STRING& link : links_) {
        NTSTATUS s = IoSetDeviceInterfaceState(&link, enable ? TRUE : FALSE);
        // Enabling an interface that is already enabled answers STATUS_OBJECT_NAME_EXISTS, which
        // counts as done. An enable that failed halfway can therefore be repeated over all links.
        if (!NT_SUCCESS(s) && s != STATUS_OBJECT_NAME_EXISTS) {
            return s;
        }
    }
    enabled_ = enable;
    return STATUS_SUCCESS;
}

void FilterFactory::Retire() noexcept {
    accepting_ = false;
    SetInterfacesState(false);
    // This comes last because it may free the object.
    Release();
}

void FilterFactory::Release() noexcept {
    // fetch_sub answers the count before the subtraction, so 1 means this was the last reference.
    if (refs_.fetch_sub(1) == 1) {
        PoolDelete(this, kDeviceTag);
    }
}

// The reference string a factory publishes: its own, else its descriptor's reference GUID as text.
std::wstring ReferenceStringFor(const KSFILTER_DESCRIPTOR* descriptor, const wchar_t* reference) {
    if (reference) {
        return reference;
    }
    if (!descriptor->ReferenceGuid) {
        return {};
    }
    const std::string text = base::FormatGuid(*descriptor->ReferenceGuid);
    // The GUID text is plain ASCII, so widening it character by character is enough.
    return std::wstring(text.begin(), text.end());
}

}  // namespace ks

NTSTATUS KsFilterFactoryUpdateCacheData(PKSFILTERFACTORY FilterFactory, const KSFILTER_DESCRIPTOR*) {
    ks::FilterFactory::From(FilterFactory);
    return STATUS_SUCCESS;
}

NTSTATUS KsFilterFactorySetDeviceClassesState(PKSFILTERFACTORY FilterFactory, BOOLEAN NewState) {
    return ks::FilterFactory::From(FilterFactory)->SetInterfacesState(NewState != FALSE);
}
