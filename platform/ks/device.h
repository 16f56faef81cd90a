#pragma once
// The framework's device: the functional device object of one card, its plug-and-play and power requests
// turned into the minidriver's device dispatch, its filter factories and its recursive device mutex.

#include <mutex>
#include <string>
#include <vector>

#include "platform/ks/bag.h"

namespace ks {

class FilterFactory;
class Pin;

class Device {
  public:
    Device(const KSDEVICE_DESCRIPTOR* descriptor, PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo,
           PDEVICE_OBJECT next);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The AddDevice routine KsInitializeDriver installs.
    static NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
    static Device* From(PKSDEVICE device) { return OwnerOf<Device>(device, Kind::Device); }
    // The device behind a functional device object made by the framework, or null.
    static Device* FromDeviceObject(PDEVICE_OBJECT fdo);

    PKSDEVICE Public() { return &header_.pub; }
    PKMUTEX Mutex() { return &mutex_; }
    const KSDEVICE_DISPATCH* Dispatch() const;

    NTSTATUS DispatchPnp(PIRP irp);
    NTSTATUS DispatchPower(PIRP irp);

    NTSTATUS CreateFactory(const KSFILTER_DESCRIPTOR* descriptor, const wchar_t* reference, ULONG flags,
                           PKSFILTERFACTORY* out) noexcept;
    // The factory whose reference string names the file (a leading backslash allowed), referenced.
    FilterFactory* FindFactory(const UNICODE_STRING& name);

    void RegisterAdapter(PDMA_ADAPTER adapter, ULONG maxMappingBytes, ULONG stride);
    // Keeps a closed pin whose last reference went with a stream pointer until the device goes.
    void Park(Pin* pin) noexcept;

  private:
    NTSTATUS Start(PIRP irp);
    NTSTATUS QueryStop(PIRP irp);
    NTSTATUS StopDevice(PIRP irp);
    NTSTATUS QueryRemove(PIRP irp);
    NTSTATUS RemoveDevice(PIRP irp);
    NTSTATUS QueryPower(PIRP irp);
    NTSTATUS SetPower(PIRP irp);
    void StopFactories();
    void DropAllFactories();
    NTSTATUS Forward(PIRP irp);
    NTSTATUS ForwardAndWait(PIRP irp);

    ObjectHeader<KSDEVICE> header_;
    Bag bag_;
    KMUTEX mutex_;
    std::vector<FilterFactory*> factories_;  // referenced; guarded by the device mutex
    bool staticFactoriesMade_ = false;
    PDMA_ADAPTER adapter_ = nullptr;
    std::mutex parkedMutex_;
    std::vector<Pin*> parked_;
};

}  // namespace ks
