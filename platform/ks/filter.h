#pragma once
// A filter: one instance of a factory's descriptor, made by IRP_MJ_CREATE on the factory's reference string
// and closed by IRP_MJ_CLOSE. It owns the control mutex its pins share and lists its pins in creation order.

#include <vector>

#include "platform/ks/target.h"

namespace ks {

class Device;
class FilterFactory;

class Filter final : public FileTarget {
  public:
    Filter(FilterFactory& factory);

    // Makes the filter for a create request and hangs it on the request's file.
    static NTSTATUS Create(FilterFactory& factory, PIRP irp);
    static Filter* From(PKSFILTER filter) { return OwnerOf<Filter>(filter, Kind::Filter); }

    Type TargetType() const override { return Type::Filter; }
    const KSAUTOMATION_TABLE* AutomationTable() const override {
        return header_.pub.Descriptor->AutomationTable;
    }
    std::span<const KSPROPERTY_SET> FrameworkSets() const override;
    PKMUTEX ControlMutex() override { return &control_; }
    NTSTATUS CloseFile(PIRP irp) override;

    PKSFILTER Public() { return &header_.pub; }
    Device& Owner() { return device_; }
    FilterFactory& Factory() { return factory_; }

    ULONG PinDescriptorCount() const { return header_.pub.Descriptor->PinDescriptorsCount; }
    // The current descriptor of a pin id, or null past the count.
    const KSPIN_DESCRIPTOR_EX* PinDescriptor(ULONG id) const;

    // Child pins; the caller holds the control mutex.
    void AddPin(Pin* pin);
    void RemovePin(Pin* pin);
    ULONG ChildCount(ULONG id) const;
    Pin* FirstChild(ULONG id) const;
    Pin* NextSibling(const Pin* pin) const;

    ~Filter() override;

  private:
    void Destroy() noexcept override;

    ObjectHeader<KSFILTER> header_;
    Bag bag_;
    KMUTEX control_;
    FilterFactory& factory_;
    Device& device_;
    std::vector<Pin*> pins_;
    bool open_ = false;
};

}  // namespace ks
