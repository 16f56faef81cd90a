#pragma once
// A filter factory: one filter descriptor published as a device interface per category (reference string
// = its textual reference GUID), enabled while the device is started. Filters it made keep it alive.

#include <atomic>
#include <string>
#include <vector>

#include "platform/ks/bag.h"

namespace ks {

class Device;

class FilterFactory {
  public:
    FilterFactory(Device& device, const KSFILTER_DESCRIPTOR* descriptor, std::wstring reference, ULONG flags);
    ~FilterFactory();
    FilterFactory(const FilterFactory&) = delete;
    FilterFactory& operator=(const FilterFactory&) = delete;

    static FilterFactory* From(PKSFILTERFACTORY f) { return OwnerOf<FilterFactory>(f, Kind::Factory); }
    PKSFILTERFACTORY Public() { return &header_.pub; }
    Device& Owner() { return device_; }
    const std::wstring& Reference() const { return reference_; }
    bool FreeOnStop() const { return (flags_ & KSCREATE_ITEM_FREEONSTOP) != 0; }
    // Whether a create naming it may make a filter (it is still the device's).
    bool Accepting() const { return accepting_; }

    NTSTATUS RegisterInterfaces() noexcept;
    NTSTATUS SetInterfacesState(bool enable) noexcept;
    // The device lets go of it: no more filters, interfaces gone; freed when its last filter closes.
    void Retire() noexcept;

    void AddRef() noexcept { refs_.fetch_add(1); }
    void Release() noexcept;

  private:
    ObjectHeader<KSFILTERFACTORY> header_;
    Bag bag_;
    Device& device_;
    std::wstring reference_;
    ULONG flags_;
    std::vector<UNICODE_STRING> links_;
    bool enabled_ = false;
    bool accepting_ = true;
    std::atomic<int> refs_{1};
};

}  // namespace ks
