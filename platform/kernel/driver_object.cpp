/*
 * Creates, stacks, counts and deletes driver, device and file objects. Opening a file registers it
 * and sends a create request to the top of its device's stack; closing it sends a close request
 * and drops the opening reference. The maps that own devices and files are guarded by
 * gObjectsMutex, the links between stacked devices by gStackMutex. A deleted device stays
 * allocated until its last reference goes, and the end of a file releases its device and its
 * related file in turn. A driver's devices must all be deleted before it is unloaded.
 */
#include "platform/kernel/driver_object.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/device_record.h"
#include "platform/kernel/irp_internal.h"
#include "platform/kernel/lock_rank.h"
#include "platform/kernel/pool.h"

namespace kernel {
namespace {

constexpr ULONG kExtensionTag = PoolTag("DevX");

RankedMutex gObjectsMutex(lock_rank::kDeviceObjects, "device and file objects");
// Owns the devices made by IoCreateDevice, keyed by the address of the object inside the record.
// Other device objects are never found here and so are never freed by reference counting.
std::map<PDEVICE_OBJECT, std::unique_ptr<DeviceRecord>> gDevices;
RankedMutex gStackMutex(lock_rank::kDeviceStacks, "device stacks");

struct FileRecord {
    FILE_OBJECT object;
    std::wstring name;
    // Starts at 1 for the opener; IoClose gives that reference back, or IoOpen itself when the
    // create request fails.
    std::atomic<LONG> references{1};
};
std::map<PFILE_OBJECT, std::unique_ptr<FileRecord>> gFiles;

void SetOwnedName(UNICODE_STRING& target, std::wstring& storage) {
    // The string points into `storage`, which must outlive it and stay unchanged. Lengths are in
    // bytes: three characters of 2 bytes give Length 6 and, with the terminator, MaximumLength 8.
    target.Buffer = storage.data();
    target.Length = static_cast<USHORT>(storage.size() * sizeof(wchar_t));
    target.MaximumLength = static_cast<USHORT>(target.Length + sizeof(wchar_t));
}

// Frees a deleted device once nothing refers to it any more.
void ReleaseDeviceIfUnused(PDEVICE_OBJECT device) {
    // Declared outside the locked block, so the record is destroyed after the mutex is released.
    std::unique_ptr<DeviceRecord> record;
    {
        std::lock_guard lock(gObjectsMutex);
        auto it = gDevices.find(device);
        // IoDeleteDevice and the last dereference both come here, and whichever finds the device
        // deleted and unreferenced takes it out. The map is searched before the device is read,
        // because another thread may already have freed it.
        if (it == gDevices.end() || !it->second->deleted ||
            std::atomic_ref<LONG>(device->ReferenceCount).load() != 0) {
            return;
        }
        record = std::move(it->second);
        gDevices.erase(it);
    }
}

FileRecord* FileRecordOf(PFILE_OBJECT file) {
    // Compares addresses without reading through `file`. The record returned is used after the
    // lock is gone, so the caller needs a reference that keeps the file alive.
    std::lock_guard lock(gObjectsMutex);
    auto it = gFiles.find(file);
    return it == gFiles.end() ? nullptr : it->second.get();
}

void DestroyFile(PFILE_OBJECT file) {
    std::unique_ptr<FileRecord> record;
    {
        std::lock_guard lock(gObjectsMutex);
        auto it = gFiles.find(file);
        if (it == gFiles.end()) {
            return;
        }
        record = std::move(it->second);
        gFiles.erase(it);
    }
    // Copied out because the record is freed before these references are dropped. Dropping the
    // related file can lead back into this function for that file, which works because no lock is
    // held by then.
    PDEVICE_OBJECT device = record->object.DeviceObject;
    PFILE_OBJECT related = record->object.RelatedFileObject;
    record.reset();
    // The count lives in the device's record, so it falls before the reference that may free that
    // record.
    AddOpenFile(device, -1);
    ObDereferenceObject(device);
    if (related) {
        ObDereferenceObject(related);
    }
}

NTSTATUS SendFileRequest(PFILE_OBJECT file, UCHAR major, const void* bytes, ULONG length,
                         KPROCESSOR_MODE requestorMode) {
    // Sent to the top of the stack, so devices attached above the file's own device see the
    // request first.
    PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
    IrpBlock& block = AllocateIrpBlock(top->StackSize);
    block.kernelOwned = true;
    PIRP irp = &block.irp;
    irp->RequestorMode = requestorMode;
    irp->Tail.Overlay.OriginalFileObject = file;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    // Create bytes travel in a pool copy that the block owns from here on. A close passes length 0
    // and gets no buffer.
    if (length) {
        void* buffer = ExAllocatePoolWithTag(NonPagedPool, length, kIrpBufferTag);
        if (!buffer) {
            // The block never reaches SendAndWait, so it is discarded here.
            DiscardUnsent(block);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memcpy(buffer, bytes, length);
        irp->AssociatedIrp.SystemBuffer = buffer;
        block.ownsSystemBuffer = true;
        next->Parameters.Create.EaLength = length;
    }
    // The request holds a reference of its own, noted in the block, so the file outlives the
    // request whatever other holders do.
    ObReferenceObject(file);
    block.referencedFile = file;
    return SendAndWait(top, irp).Status;
}

}  // namespace

void AddOpenFile(PDEVICE_OBJECT device, int delta) {
    if (device && device->Record) {
        device->Record->openFiles.fetch_add(delta);
    }
}

void AddQueuedWorkItem(PDEVICE_OBJECT device, int delta) {
    if (device && device->Record) {
        device->Record->queuedWorkItems.fetch_add(delta);
    }
}

std::int64_t LiveFiles() {
    std::lock_guard lock(gObjectsMutex);
    return static_cast<std::int64_t>(gFiles.size());
}

int OpenFiles(PDEVICE_OBJECT device) {
    return device && device->Record ? device->Record->openFiles.load() : 0;
}

NTSTATUS IoOpen(PDEVICE_OBJECT device, const std::wstring& name, PFILE_OBJECT relatedFile,
                const void* createBytes, ULONG length, KPROCESSOR_MODE requestorMode, PFILE_OBJECT* file) {
    // The name limit keeps its byte length at 0x7FFE or less, so that length and terminator fit
    // the USHORT fields filled by SetOwnedName.
    if (!device || !file || (length && !createBytes) || name.size() > 0x7FFE / sizeof(wchar_t)) {
        return STATUS_INVALID_PARAMETER;
    }
    *file = nullptr;
    auto record = std::make_unique<FileRecord>();
    PFILE_OBJECT object = &record->object;
    record->name = name;
    // The record lives on the heap, so moving its unique_ptr into the map leaves both this buffer
    // and `object` in place.
    SetOwnedName(object->FileName, record->name);
    object->DeviceObject = device;
    object->RelatedFileObject = relatedFile;
    if (relatedFile) {
        ObReferenceObject(relatedFile);
    }
    ObReferenceObject(device);
    // Counted before the request goes out, so IoDeleteDevice bug checks even while the create is
    // still under way. DestroyFile undoes this and both references above.
    AddOpenFile(device, 1);
    {
        // Registered before the request is sent, because ObReferenceObject ignores a file that is
        // not in the map and the request needs its own reference.
        std::lock_guard lock(gObjectsMutex);
        gFiles.emplace(object, std::move(record));
    }
    const NTSTATUS status = SendFileRequest(object, IRP_MJ_CREATE, createBytes, length, requestorMode);
    if (!NT_SUCCESS(status)) {
        // A refused create gets no close request. Dropping the opening reference undoes the rest,
        // and the caller's pointer stays null.
        ObDereferenceObject(object);
        return status;
    }
    *file = object;
    return status;
}

NTSTATUS IoClose(PFILE_OBJECT file) {
    if (!FileRecordOf(file)) {
        BugCheck("IoClose of something that is not an open file");
    }
    const NTSTATUS status = SendFileRequest(file, IRP_MJ_CLOSE, nullptr, 0, KernelMode);
    // Dropped whatever the close request answered, so the caller must not use the file afterwards.
    ObDereferenceObject(file);
    return status;
}

NTSTATUS LoadedDriver::Load(const std::wstring& name, PDRIVER_INITIALIZE entry,
                            std::unique_ptr<LoadedDriver>& out) {
    std::unique_ptr<LoadedDriver> driver(new LoadedDriver());
    driver->name_ = L"\\Driver\\" + name;
    driver->registryPath_ = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + name;
    SetOwnedName(driver->object_.DriverName, driver->name_);
    driver->object_.DriverExtension = &driver->extension_;
    driver->extension_.DriverObject = &driver->object_;
    UNICODE_STRING registryPath;
    SetOwnedName(registryPath, driver->registryPath_);
    // The UNICODE_STRING for the path is a local and ends with this call, though its characters
    // live as long as the driver object.
    const NTSTATUS status = entry(&driver->object_, &registryPath);
    if (NT_SUCCESS(status)) {
        out = std::move(driver);
    } else {
        // Keeps the destructor from calling the unload routine of a driver whose entry routine
        // failed.
        driver->unloaded_ = true;
    }
    return status;
}

LoadedDriver::~LoadedDriver() {
    // Where Unload bug checks on remaining devices, the destructor skips the unload routine.
    if (!unloaded_ && !object_.DeviceObject && object_.DriverUnload) {
        object_.DriverUnload(&object_);
    }
}

NTSTATUS LoadedDriver::AddDevice(PDEVICE_OBJECT physicalDevice) {
    if (!extension_.AddDevice) {
        return STATUS_NOT_SUPPORTED;
    }
    return extension_.AddDevice(&object_, physicalDevice);
}

void LoadedDriver::Unload() {
    if (unloaded_) {
        return;
    }
    if (object_.DeviceObject) {
        BugCheck("driver unloaded while it still has device objects");
    }
    // Set before the call, so that neither a repeated Unload nor the destructor runs the routine
    // again.
    unloaded_ = true;
    if (object_.DriverUnload) {
        object_.DriverUnload(&object_);
    }
}

}  // namespace kernel

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        ULONG deviceType, ULONG deviceCharacteristics, BOOLEAN,
                        PDEVICE_OBJECT* deviceObject) {
    if (!driver || !deviceObject) {
        return STATUS_INVALID_PARAMETER;
    }
    *deviceObject = nullptr;
    auto record = std::make_unique<kernel::DeviceRecord>();
    DEVICE_OBJECT& device = record->object;
    if (deviceExtensionSize) {
        device.DeviceExtension =
            ExAllocatePoolWithTag(NonPagedPool, deviceExtensionSize, kernel::kExtensionTag);
        if (!device.DeviceExtension) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memset(device.DeviceExtension, 0, deviceExtensionSize);
    }
    if (deviceName && deviceName->Buffer) {
        record->name.assign(deviceName->Buffer, deviceName->Length / sizeof(wchar_t));
    }
    device.DriverObject = driver;
    device.DeviceType = deviceType;
    device.Characteristics = deviceCharacteristics;
    // In the Windows driver model the driver clears this flag once the device is ready.
    device.Flags = DO_DEVICE_INITIALIZING;
    // One stack location for the device itself; attaching it above another device raises this.
    device.StackSize = 1;
    // Marks the device as one made here. Deletion and the open file and work item counts depend on
    // this pointer.
    device.Record = record.get();
    {
        std::lock_guard lock(kernel::gObjectsMutex);
        // Pushed to the front, so the driver's list runs from the newest device to the oldest.
        device.NextDevice = driver->DeviceObject;
        driver->DeviceObject = &device;
        kernel::gDevices.emplace(&device, std::move(record));
    }
    *deviceObject = &device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT device) {
    kernel::DeviceRecord* record = device ? device->Record : nullptr;
    if (!record || record->deleted) {
        kernel::BugCheck("IoDeleteDevice of a device that IoCreateDevice did not make or that is deleted");
    }
    if (record->openFiles.load() > 0) {
        kernel::BugCheck("IoDeleteDevice of a device with open files");
    }
    if (record->queuedWorkItems.load() > 0) {
        kernel::BugCheck("IoDeleteDevice of a device with queued work items");
    }
    {
        // The device must stand alone: whatever is above it has to be detached first, and it must
        // itself be detached from the device below.
        std::lock_guard lock(kernel::gStackMutex);
        if (device->AttachedDevice) {
            kernel::BugCheck("IoDeleteDevice of a device that has a device attached above it");
        }
        if (device->LowerDevice) {
            kernel::BugCheck("IoDeleteDevice of a device still attached to the device below it");
        }
    }
    {
        std::lock_guard lock(kernel::gObjectsMutex);
        PDRIVER_OBJECT driver = device->DriverObject;
        // Walks the links rather than the devices, so the head of the list is removed the same way
        // as any other entry.
        for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link; link = &(*link)->NextDevice) {
            if (*link == device) {
                *link = device->NextDevice;
                break;
            }
        }
        record->deleted = true;
    }
    // Freed at once, even when references keep the device object alive, so holding a reference
    // gives no right to the extension.
    if (device->DeviceExtension) {
        ExFreePoolWithTag(device->DeviceExtension, kernel::kExtensionTag);
        device->DeviceExtension = nullptr;
    }
    kernel::ReleaseDeviceIfUnused(device);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
    std::lock_guard lock(kernel::gStackMutex);
    // Whichever device of the stack is named, the new one lands above the highest. The device
    // found there is returned, and it is the one to pass to IoDetachDevice later.
    PDEVICE_OBJECT top = target;
    while (top->AttachedDevice) {
        top = top->AttachedDevice;
    }
    top->AttachedDevice = source;
    source->LowerDevice = top;
    // One location for each device from here down: over a device with StackSize 1 this gives 2,
    // and the next one above gets 3.
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

void IoDetachDevice(PDEVICE_OBJECT target) {
    std::lock_guard lock(kernel::gStackMutex);
    if (target->AttachedDevice) {
        target->AttachedDevice->LowerDevice = nullptr;
        target->AttachedDevice = nullptr;
    }
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device) {
    std::lock_guard lock(kernel::gStackMutex);
    while (device->AttachedDevice) {
        device = device->AttachedDevice;
    }
    return device;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device) {
    PDEVICE_OBJECT top = IoGetAttachedDevice(device);
    ObReferenceObject(top);
    return top;
}

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT file) {
    return IoGetAttachedDevice(file->DeviceObject);
}

void ObReferenceObject(PVOID object) {
    // The leading CSHORT tells the kinds of object apart; other types are ignored.
    const CSHORT type = *static_cast<const CSHORT*>(object);
    if (type == IO_TYPE_DEVICE) {
        std::atomic_ref<LONG>(static_cast<PDEVICE_OBJECT>(object)->ReferenceCount).fetch_add(1);
    } else if (type == IO_TYPE_FILE) {
        if (kernel::FileRecord* record = kernel::FileRecordOf(static_cast<PFILE_OBJECT>(object))) {
            record->references.fetch_add(1);
        }
    }
}

void ObDereferenceObject(PVOID object) {
    const CSHORT type = *static_cast<const CSHORT*>(object);
    if (type == IO_TYPE_DEVICE) {
        auto* device = static_cast<PDEVICE_OBJECT>(object);
        // Once the count is dropped a deleted device may be freed by another thread,
        // so nothing of it is read after the decrement.
        const bool created = device->Record != nullptr;
        // fetch_sub answers the old count, so 1 is the last valid value and 0 means one
        // dereference too many.
        if (std::atomic_ref<LONG>(device->ReferenceCount).fetch_sub(1) <= 0) {
            kernel::BugCheck("ObDereferenceObject of a device object without references");
        }
        if (created) {
            kernel::ReleaseDeviceIfUnused(device);
        }
    } else if (type == IO_TYPE_FILE) {
        auto* file = static_cast<PFILE_OBJECT>(object);
        kernel::FileRecord* record = kernel::FileRecordOf(file);
        if (!record) {
            kernel::BugCheck("ObDereferenceObject of a file object that is gone");
        }
        if (record->references.fetch_sub(1) == 1) {
            kernel::DestroyFile(file);
        }
    }
}
