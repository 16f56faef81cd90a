/*
 * Carries a pin from connect request to close: it checks the request, builds the pin, steps its
 * state, swaps its format and takes it down. Create works under the filter's control mutex and
 * marks the pin open only after the driver has agreed. The public KSPIN record is the state shared
 * with the driver's callbacks, while the stream and clock members are told of changes in a fixed
 * order. A close may come from the file or from the filter, and both ways meet in CloseLocked.
 */
#include "platform/ks/pin.h"

#include <cstring>

#include "platform/ks/device.h"
#include "platform/ks/filter.h"

namespace ks {

std::span<const KSPROPERTY_SET> ConnectionSetOfPins();

namespace {

bool IsStandardMedium(const KSPIN_MEDIUM& medium) {
    return medium.Set == KSMEDIUMSETID_Standard && medium.Id == KSMEDIUM_TYPE_ANYINSTANCE;
}

// The standard medium passes even when the pin lists other mediums or none. Otherwise set and id
// must both equal a listed entry; the medium's flags are not compared.
bool MediumAccepted(const KSPIN_DESCRIPTOR& pin, const KSPIN_MEDIUM& medium) {
    if (IsStandardMedium(medium)) {
        return true;
    }
    for (ULONG i = 0; i < pin.MediumsCount; ++i) {
        const KSPIN_MEDIUM& own = pin.Mediums[i];
        if (own.Set == medium.Set && own.Id == medium.Id) {
            return true;
        }
    }
    return false;
}

// The first of the pin's ranges that accepts the format, or null.
const KSDATARANGE* AcceptingRange(const KSPIN_DESCRIPTOR& pin, const KSDATAFORMAT& format) {
    for (ULONG i = 0; i < pin.DataRangesCount; ++i) {
        const KSDATARANGE* range = pin.DataRanges[i];
        if (range && FormatMatchesRange(format, *range)) {
            return range;
        }
    }
    return nullptr;
}

// Copies FormatSize bytes as the format itself states them, so callers must first check that size
// against the buffer. Answers null when pool runs out; the copy goes back through FreeFormat,
// which uses the same tag.
PKSDATAFORMAT CopyFormat(const KSDATAFORMAT* format) {
    auto* copy = static_cast<PKSDATAFORMAT>(ExAllocatePoolWithTag(NonPagedPool, format->FormatSize, kPinTag));
    if (copy) {
        std::memcpy(copy, format, format->FormatSize);
    }
    return copy;
}

void FreeFormat(PKSDATAFORMAT format) {
    if (format) {
        ExFreePoolWithTag(format, kPinTag);
    }
}

// The connect request and its format, checked in order: pin id, peer handle, medium, format size, range,
// instances. Answers the accepting range through `range`.
NTSTATUS CheckConnect(Filter& filter, const UCHAR* bytes, ULONG length, const KSDATARANGE** range) {
    if (!bytes || length < sizeof(KSPIN_CONNECT)) {
        return STATUS_INVALID_PARAMETER;
    }
    KSPIN_CONNECT connect;
    // Works on a local copy of the fixed part; the format stays in the request buffer right behind
    // it.
    std::memcpy(&connect, bytes, sizeof connect);
    const KSPIN_DESCRIPTOR_EX* descriptor = filter.PinDescriptor(connect.PinId);
    if (!descriptor) {
        return STATUS_INVALID_PARAMETER;
    }
    if (connect.PinToHandle != 0) {
        return STATUS_NOT_SUPPORTED;
    }
    if (!MediumAccepted(descriptor->PinDescriptor, connect.Medium)) {
        return STATUS_NO_MATCH;
    }
    // Cannot wrap, because the length was checked against the connect record above.
    const ULONG formatRoom = length - sizeof(KSPIN_CONNECT);
    const auto* format = reinterpret_cast<const KSDATAFORMAT*>(bytes + sizeof(KSPIN_CONNECT));
    // The room is tested first, so FormatSize is read only when a whole header is there. With 152
    // bytes of room a FormatSize of 152 passes, 60 is too small and 160 runs past the end.
    if (formatRoom < sizeof(KSDATAFORMAT) || format->FormatSize < sizeof(KSDATAFORMAT) ||
        format->FormatSize > formatRoom) {
        return STATUS_INVALID_PARAMETER;
    }
    *range = AcceptingRange(descriptor->PinDescriptor, *format);
    if (!*range) {
        return STATUS_NO_MATCH;
    }
    // The count is read under the control mutex that Create holds, and the new pin is not yet
    // added. With one instance possible, a count of 0 passes and 1 is refused.
    if (filter.ChildCount(connect.PinId) >= descriptor->InstancesPossible) {
        return STATUS_TOO_MANY_OPENED_FILES;
    }
    return STATUS_SUCCESS;
}

}  // namespace

Pin::Pin(Filter& filter, ULONG id, const KSPIN_DESCRIPTOR_EX* descriptor)
    : stream_(*this), clocks_(*this), filter_(&filter), device_(filter.Owner()) {
    header_.kind = Kind::Pin;
    header_.owner = this;
    KSPIN& pub = header_.pub;
    pub.Descriptor = descriptor;
    pub.Bag = bag_.Handle();
    pub.Id = id;
    pub.Communication = descriptor->PinDescriptor.Communication;
    pub.ConnectionIsExternal = TRUE;
    pub.DataFlow = descriptor->PinDescriptor.DataFlow;
    pub.DeviceState = KSSTATE_STOP;
    pub.ClientState = KSSTATE_STOP;
    pub.ResetState = KSRESET_END;
    // The pin keeps its filter alive; the destructor gives this reference back.
    filter.AddRef();
}

Pin::~Pin() {
    FreeFormat(header_.pub.ConnectionFormat);
    if (filter_) {
        filter_->Release();
    }
}

void Pin::Destroy() noexcept {
    PoolDelete(this, kPinTag);
}

std::span<const KSPROPERTY_SET> Pin::FrameworkSets() const {
    return ConnectionSetOfPins();
}

PKMUTEX Pin::ControlMutex() {
    // Null before Create has finished and again once CloseLocked has run, so callers must be ready
    // for no mutex.
    return open_ && filter_ ? filter_->ControlMutex() : nullptr;
}

NTSTATUS Pin::Create(Filter& filter, PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    const auto* bytes = static_cast<const UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    const ULONG length = location->Parameters.Create.EaLength;
    MutexHold hold(filter.ControlMutex());
    const KSDATARANGE* range = nullptr;
    if (NTSTATUS s = CheckConnect(filter, bytes, length, &range); !NT_SUCCESS(s)) {
        return s;
    }
    KSPIN_CONNECT connect;
    std::memcpy(&connect, bytes, sizeof connect);
    const KSPIN_DESCRIPTOR_EX* descriptor = filter.PinDescriptor(connect.PinId);
    Pin* pin = PoolNew<Pin>(kPinTag, filter, connect.PinId, descriptor);
    if (!pin) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KSPIN& pub = pin->header_.pub;
    pub.ConnectionFormat = CopyFormat(reinterpret_cast<const KSDATAFORMAT*>(bytes + sizeof(KSPIN_CONNECT)));
    if (!pub.ConnectionFormat ||
        !NT_SUCCESS(pin->stream_.Prepare(filter.Owner().Public()->FunctionalDeviceObject))) {
        // The pin has not been added to the filter yet, so dropping the reference is enough; the
        // destructor accepts a null format.
        pin->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pub.ConnectionInterface = connect.Interface;
    pub.ConnectionMedium = connect.Medium;
    pub.ConnectionPriority = connect.Priority;
    // The pin joins the filter before the driver's callbacks run, so a refusal below has to remove
    // it again.
    filter.AddPin(pin);
    const KSPIN_DISPATCH* dispatch = descriptor->Dispatch;
    NTSTATUS s = STATUS_SUCCESS;
    if (dispatch && dispatch->Create) {
        s = dispatch->Create(&pub, irp);
    }
    if (NT_SUCCESS(s) && dispatch && dispatch->SetDataFormat) {
        // The null old format tells the driver that this is the first format of the connection,
        // not a change. ChangeFormat passes the previous one.
        s = dispatch->SetDataFormat(&pub, nullptr, nullptr, range, nullptr);
        if (!NT_SUCCESS(s) && pub.Descriptor->Dispatch && pub.Descriptor->Dispatch->Close) {
            // The driver's Create step has passed by now, so its Close must run to undo it. When
            // Create itself fails, Close is not called.
            pub.Descriptor->Dispatch->Close(&pub, irp);
        }
    }
    if (!NT_SUCCESS(s)) {
        filter.RemovePin(pin);
        pin->Release();
        return s;
    }
    pin->open_ = true;
    pin->clocks_.Open();
    // The cast matters because FsContext is an untyped pointer: code that reads it back as
    // FileTarget must get the address of that base, which can differ from the address of the pin.
    // It is set last, so a failed create leaves no pointer behind.
    location->FileObject->FsContext = static_cast<FileTarget*>(pin);
    return STATUS_SUCCESS;
}

// Moves one state at a time, since the driver must see each step: from STOP to RUN it is called
// for ACQUIRE, PAUSE and RUN in turn. On a refusal DeviceState keeps the last state reached, while
// ClientState already holds the target.
NTSTATUS Pin::SetState(KSSTATE target) {
    KSPIN& pub = header_.pub;
    pub.ClientState = target;
    while (pub.DeviceState != target) {
        const KSSTATE from = pub.DeviceState;
        const KSSTATE to = static_cast<KSSTATE>(from < target ? from + 1 : from - 1);
        const KSPIN_DISPATCH* dispatch = pub.Descriptor->Dispatch;
        if (dispatch && dispatch->SetDeviceState) {
            if (NTSTATUS s = dispatch->SetDeviceState(&pub, to, from); !NT_SUCCESS(s)) {
                return s;
            }
        }
        pub.DeviceState = to;
        // After the driver's own step, so its stop wait runs before the unlocked frames are cancelled.
        stream_.Entered(to);
    }
    return STATUS_SUCCESS;
}

NTSTATUS Pin::Reset(KSRESET reset) {
    KSPIN& pub = header_.pub;
    if (reset == KSRESET_BEGIN) {
        pub.ResetState = KSRESET_BEGIN;
        // The stream enters the reset before the driver hears of it. The driver's Reset is called
        // for the begin only, not for the end.
        stream_.BeginReset();
        const KSPIN_DISPATCH* dispatch = pub.Descriptor->Dispatch;
        if (dispatch && dispatch->Reset) {
            dispatch->Reset(&pub);
        }
    } else {
        pub.ResetState = KSRESET_END;
        stream_.EndReset();
    }
    return STATUS_SUCCESS;
}

// A pin whose last reference goes here is parked with the device instead of deleted at once. The
// stream is a member of the pin, so deleting on the spot would destroy it too.
void Pin::ReleaseFromStream() noexcept {
    if (DropReference()) {
        device_.Park(this);
    }
}

void Pin::Free() noexcept {
    PoolDelete(this, kPinTag);
}

NTSTATUS Pin::ChangeFormat(const KSDATAFORMAT* format, ULONG length) {
    KSPIN& pub = header_.pub;
    if (length < sizeof(KSDATAFORMAT) || format->FormatSize < sizeof(KSDATAFORMAT) ||
        format->FormatSize > length) {
        return STATUS_INVALID_PARAMETER;
    }
    if (pub.Descriptor->Flags & KSPIN_FLAG_FIXED_FORMAT) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const KSDATARANGE* range = AcceptingRange(pub.Descriptor->PinDescriptor, *format);
    if (!range) {
        return STATUS_NO_MATCH;
    }
    PKSDATAFORMAT copy = CopyFormat(format);
    if (!copy) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PKSDATAFORMAT old = pub.ConnectionFormat;
    // The new format is in place before the driver is asked, so its callback finds the new one in
    // the pin and the old one in its argument. The old copy is freed only after the driver agrees,
    // which lets a refusal restore it.
    pub.ConnectionFormat = copy;
    const KSPIN_DISPATCH* dispatch = pub.Descriptor->Dispatch;
    if (dispatch && dispatch->SetDataFormat) {
        if (NTSTATUS s = dispatch->SetDataFormat(&pub, old, nullptr, range, nullptr); !NT_SUCCESS(s)) {
            pub.ConnectionFormat = old;
            FreeFormat(copy);
            return s;
        }
    }
    FreeFormat(old);
    return STATUS_SUCCESS;
}

// Expects the control mutex to be held and the pin to be open. The stream is quiesced first, so
// processing has ended before the state steps and the driver's Close.
void Pin::CloseLocked(PIRP irp) {
    // Down to STOP one step at a time; a step the driver refuses does not keep the pin open.
    KSPIN& pub = header_.pub;
    const KSPIN_DISPATCH* dispatch = pub.Descriptor->Dispatch;
    stream_.Quiesce();
    while (pub.DeviceState != KSSTATE_STOP) {
        const KSSTATE from = pub.DeviceState;
        const KSSTATE to = static_cast<KSSTATE>(from - 1);
        if (dispatch && dispatch->SetDeviceState) {
            dispatch->SetDeviceState(&pub, to, from);
        }
        pub.DeviceState = to;
        stream_.Entered(to);
    }
    pub.ClientState = KSSTATE_STOP;
    clocks_.Close();  // before the driver's close frees what its clock reads
    if (dispatch && dispatch->Close) {
        dispatch->Close(&header_.pub, irp);
    }
    open_ = false;
    filter_->RemovePin(this);
}

// Takes no mutex itself and has no request to pass on, so the driver's Close receives a null IRP
// on this path.
void Pin::CloseWithFilter() {
    CloseLocked(nullptr);
}

NTSTATUS Pin::CloseFile(PIRP irp) {
    // Processing ends before the control mutex is taken: a Process may itself wait for that mutex.
    stream_.Quiesce();
    if (open_ && filter_) {
        MutexHold hold(filter_->ControlMutex());
        // Tested again under the mutex, because the filter may have closed the pin while this
        // thread waited. Without the second test the driver's Close could run twice.
        if (open_) {
            CloseLocked(irp);
        }
    }
    // The file lets go of the pin before the reference is dropped, since Release may destroy it.
    // The mutex hold has ended by then too, as the pin's destructor gives up its reference to the
    // filter that supplied the mutex.
    IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = nullptr;
    Release();
    return STATUS_SUCCESS;
}

}  // namespace ks
