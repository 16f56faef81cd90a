#pragma once
// A pin: made by IRP_MJ_CREATE relative to its filter's file with a KSPIN_CONNECT and data format, stepped
// through its states one at a time, closed by IRP_MJ_CLOSE (or with its filter).

#include "platform/ks/clock.h"
#include "platform/ks/pin_stream.h"
#include "platform/ks/target.h"

namespace ks {

class Device;
class Filter;

class Pin final : public FileTarget {
  public:
    Pin(Filter& filter, ULONG id, const KSPIN_DESCRIPTOR_EX* descriptor);

    static NTSTATUS Create(Filter& filter, PIRP irp);
    static Pin* From(PKSPIN pin) { return OwnerOf<Pin>(pin, Kind::Pin); }

    Type TargetType() const override { return Type::Pin; }
    const KSAUTOMATION_TABLE* AutomationTable() const override {
        return header_.pub.Descriptor->AutomationTable;
    }
    std::span<const KSPROPERTY_SET> FrameworkSets() const override;
    PKMUTEX ControlMutex() override;
    NTSTATUS CloseFile(PIRP irp) override;

    PKSPIN Public() { return &header_.pub; }
    // The parent filter; null once it closed.
    Filter* Parent() const { return filter_; }
    Device& Owner() { return device_; }

    // Steps to the state one state at a time; the caller holds the control mutex.
    NTSTATUS SetState(KSSTATE target);
    // A new connection format; the caller holds the control mutex.
    NTSTATUS ChangeFormat(const KSDATAFORMAT* format, ULONG length);
    // The filter closes: step down, close, and stop taking requests.
    void CloseWithFilter();
    // Reset begin or end from a stream-state request; the caller holds the control mutex.
    NTSTATUS Reset(KSRESET reset);

    PinStream& Stream() { return stream_; }
    PinClocks& Clocks() { return clocks_; }
    // Gives back a reference a stream pointer held. The last one parks the pin with its device, so a late
    // completion that goes on to name the pin (KsPinAttemptProcessing) still finds it; the device frees it.
    void ReleaseFromStream() noexcept;
    // Frees a parked pin (the device, when it goes).
    void Free() noexcept;

    ~Pin() override;

  private:
    void Destroy() noexcept override;
    void CloseLocked(PIRP irp);

    ObjectHeader<KSPIN> header_;
    Bag bag_;
    PinStream stream_;
    PinClocks clocks_;
    Filter* filter_;
    Device& device_;
    bool open_ = false;
};

}  // namespace ks
