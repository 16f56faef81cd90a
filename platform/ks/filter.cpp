/*
 * Runs a filter from create to close and answers lookups between files, filters and pins. A
 * successful create leaves the filter in the file's context, where later requests find it. Closing
 * goes in a fixed order: the pins stop streaming, they are closed, the minidriver's close runs,
 * the file forgets the filter and its reference is dropped. The control mutex guards the pin list
 * throughout. The Ks functions at the end turn public structures into framework objects and back.
 */
#include "platform/ks/filter.h"

#include <algorithm>

#include "platform/ks/device.h"
#include "platform/ks/factory.h"
#include "platform/ks/pin.h"

namespace ks {

std::span<const KSPROPERTY_SET> PinSetOfFilters();

FileTarget* FileTarget::FromFile(PFILE_OBJECT file) {
    // The context must have been stored as a FileTarget pointer: it passes through a void pointer,
    // and a derived pointer stored there need not have the same address.
    return file ? static_cast<FileTarget*>(file->FsContext) : nullptr;
}

FileTarget* FileTarget::FromIrp(PIRP irp) {
    return FromFile(IoGetCurrentIrpStackLocation(irp)->FileObject);
}

// GUID_NULL on either side is a wildcard.
bool GuidMatches(const GUID& format, const GUID& range) {
    return format == GUID_NULL || range == GUID_NULL || format == range;
}

// All three GUIDs must agree; sizes are not compared. A range with a fixed major format and
// GUID_NULL for the other two takes every format of that major format.
bool FormatMatchesRange(const KSDATAFORMAT& format, const KSDATARANGE& range) {
    return GuidMatches(format.MajorFormat, range.MajorFormat) &&
           GuidMatches(format.SubFormat, range.SubFormat) && GuidMatches(format.Specifier, range.Specifier);
}

Filter::Filter(FilterFactory& factory) : factory_(factory), device_(factory.Owner()) {
    header_.kind = Kind::Filter;
    header_.owner = this;
    header_.pub.Descriptor = factory.Public()->FilterDescriptor;
    header_.pub.Bag = bag_.Handle();
    KeInitializeMutex(&control_, 0);
    kernel::SetLockRank(&control_, kControlMutexRank);
    // Keeps the factory alive, even after the device retired it, until the destructor releases it.
    factory_.AddRef();
}

Filter::~Filter() {
    factory_.Release();
}

void Filter::Destroy() noexcept {
    PoolDelete(this, kFilterTag);
}

std::span<const KSPROPERTY_SET> Filter::FrameworkSets() const {
    return PinSetOfFilters();
}

NTSTATUS Filter::Create(FilterFactory& factory, PIRP irp) {
    Filter* filter = PoolNew<Filter>(kFilterTag, factory);
    if (!filter) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const KSFILTER_DISPATCH* dispatch = filter->header_.pub.Descriptor->Dispatch;
    NTSTATUS s = STATUS_SUCCESS;
    {
        // The minidriver's create runs with the control mutex held, as its close does in
        // CloseFile. Both the dispatch table and its entries may be null.
        MutexHold hold(&filter->control_);
        if (dispatch && dispatch->Create) {
            s = dispatch->Create(filter->Public(), irp);
        }
    }
    if (!NT_SUCCESS(s)) {
        // The file does not know the filter yet and open_ is still false, so dropping the
        // reference is the whole undo and the minidriver's close is not called.
        filter->Release();
        return s;
    }
    filter->open_ = true;
    IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = static_cast<FileTarget*>(filter);
    return STATUS_SUCCESS;
}

NTSTATUS Filter::CloseFile(PIRP irp) {
    // Processing of the pins ends first, outside the control mutex that a Process may wait for.
    std::vector<Pin*> pins;
    {
        MutexHold hold(&control_);
        // The list is copied and each pin referenced because pins may leave pins_ while the mutex
        // is free during the quiescing below.
        pins = pins_;
        for (Pin* pin : pins) {
            pin->AddRef();
        }
    }
    for (Pin* pin : pins) {
        pin->Stream().Quiesce();
        pin->Release();
    }
    NTSTATUS s = STATUS_SUCCESS;
    {
        MutexHold hold(&control_);
        // Pins whose files are still open go with their filter.
        while (!pins_.empty()) {
            // The call has to take the pin out of pins_, or this loop would not end. Working from
            // the back closes the newest pin first.
            pins_.back()->CloseWithFilter();
        }
        const KSFILTER_DISPATCH* dispatch = header_.pub.Descriptor->Dispatch;
        // open_ is set only after a successful create, so the minidriver sees a close only for a
        // filter it accepted.
        if (open_ && dispatch && dispatch->Close) {
            s = dispatch->Close(Public(), irp);
        }
        open_ = false;
    }
    IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = nullptr;
    // This may free the filter and its mutex, so the hold has ended and the file's pointer is
    // cleared before it.
    Release();
    return s;
}

const KSPIN_DESCRIPTOR_EX* Filter::PinDescriptor(ULONG id) const {
    const KSFILTER_DESCRIPTOR* d = header_.pub.Descriptor;
    if (id >= d->PinDescriptorsCount || !d->PinDescriptors) {
        return nullptr;
    }
    // A minidriver may use descriptors larger than the native one and give their size; 0 means the
    // native size. With a size of 200, id 2 lies at byte 400. The product is computed in size_t so
    // that it does not wrap at 32 bits.
    const ULONG stride = d->PinDescriptorSize ? d->PinDescriptorSize : sizeof(KSPIN_DESCRIPTOR_EX);
    return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(reinterpret_cast<const char*>(d->PinDescriptors) +
                                                        std::size_t{id} * stride);
}

void Filter::AddPin(Pin* pin) {
    // Appending keeps creation order, which FirstChild and NextSibling walk.
    pins_.push_back(pin);
}

void Filter::RemovePin(Pin* pin) {
    std::erase(pins_, pin);
}

ULONG Filter::ChildCount(ULONG id) const {
    return static_cast<ULONG>(
        std::count_if(pins_.begin(), pins_.end(), [&](Pin* p) { return p->Public()->Id == id; }));
}

Pin* Filter::FirstChild(ULONG id) const {
    for (Pin* p : pins_) {
        if (p->Public()->Id == id) {
            return p;
        }
    }
    return nullptr;
}

// Looks only behind the given pin. In a list with ids 0, 1, 0, the sibling of the first pin is the
// third, and the third has none. A pin that is not in the list also gives null.
Pin* Filter::NextSibling(const Pin* pin) const {
    auto it = std::find(pins_.begin(), pins_.end(), pin);
    if (it == pins_.end()) {
        return nullptr;
    }
    const ULONG id = (*it)->Public()->Id;
    for (++it; it != pins_.end(); ++it) {
        if ((*it)->Public()->Id == id) {
            return *it;
        }
    }
    return nullptr;
}

}  // namespace ks

PKSDEVICE KsGetDevice(PVOID Object) {
    // Every public structure carries the same header prefix, so one lookup serves all kinds. The
    // kind decides which class owner is cast to, so a constructor must set both to match.
    const ks::HeaderPrefix& header = ks::HeaderOf(Object);
    switch (header.kind) {
        case ks::Kind::Device:
            return static_cast<ks::Device*>(header.owner)->Public();
        case ks::Kind::Factory:
            return static_cast<ks::FilterFactory*>(header.owner)->Owner().Public();
        case ks::Kind::Filter:
            return static_cast<ks::Filter*>(header.owner)->Owner().Public();
        case ks::Kind::Pin:
            return static_cast<ks::Pin*>(header.owner)->Owner().Public();
    }
    return nullptr;
}

PKSFILTERFACTORY KsFilterGetParentFilterFactory(PKSFILTER Filter) {
    return ks::Filter::From(Filter)->Factory().Public();
}

void KsFilterAcquireControl(PKSFILTER Filter) {
    ks::AcquireMutex(ks::Filter::From(Filter)->ControlMutex());
}

void KsFilterReleaseControl(PKSFILTER Filter) {
    ks::ReleaseMutex(ks::Filter::From(Filter)->ControlMutex());
}

void KsPinAcquireControl(PKSPIN Pin) {
    PKMUTEX mutex = ks::Pin::From(Pin)->ControlMutex();
    // A pin can outlive its filter and then has no mutex. Returning quietly would let the caller
    // go on without the lock it asked for.
    if (!mutex) {
        kernel::BugCheck("KsPinAcquireControl on a pin whose filter closed");
    }
    ks::AcquireMutex(mutex);
}

void KsPinReleaseControl(PKSPIN Pin) {
    PKMUTEX mutex = ks::Pin::From(Pin)->ControlMutex();
    if (!mutex) {
        kernel::BugCheck("KsPinReleaseControl on a pin whose filter closed");
    }
    ks::ReleaseMutex(mutex);
}

PKSFILTER KsPinGetParentFilter(PKSPIN Pin) {
    ks::Filter* filter = ks::Pin::From(Pin)->Parent();
    return filter ? filter->Public() : nullptr;
}

ULONG KsFilterGetChildPinCount(PKSFILTER Filter, ULONG PinId) {
    return ks::Filter::From(Filter)->ChildCount(PinId);
}

PKSPIN KsFilterGetFirstChildPin(PKSFILTER Filter, ULONG PinId) {
    ks::Pin* pin = ks::Filter::From(Filter)->FirstChild(PinId);
    return pin ? pin->Public() : nullptr;
}

PKSPIN KsPinGetNextSiblingPin(PKSPIN Pin) {
    ks::Pin* pin = ks::Pin::From(Pin);
    // A pin whose filter closed has no parent, and so no siblings.
    ks::Filter* filter = pin->Parent();
    ks::Pin* next = filter ? filter->NextSibling(pin) : nullptr;
    return next ? next->Public() : nullptr;
}

PKSFILTER KsGetFilterFromIrp(PIRP Irp) {
    ks::FileTarget* target = ks::FileTarget::FromIrp(Irp);
    if (!target) {
        return nullptr;
    }
    if (target->TargetType() == ks::FileTarget::Type::Filter) {
        return static_cast<ks::Filter*>(target)->Public();
    }
    // A target that is not a filter is treated as a pin, and the answer is its parent filter, or
    // null once that has closed.
    ks::Filter* parent = static_cast<ks::Pin*>(target)->Parent();
    return parent ? parent->Public() : nullptr;
}

PKSPIN KsGetPinFromIrp(PIRP Irp) {
    ks::FileTarget* target = ks::FileTarget::FromIrp(Irp);
    if (!target || target->TargetType() != ks::FileTarget::Type::Pin) {
        return nullptr;
    }
    return static_cast<ks::Pin*>(target)->Public();
}
