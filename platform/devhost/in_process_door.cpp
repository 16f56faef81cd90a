/*
 * Passes a client's calls on to one Connection and turns its callback replies into results in the
 * caller's own buffers. The blocking device control is built on the asynchronous one, which wraps
 * the caller's buffer and callback in a reply handler. Frames take another path: a stream is first
 * attached to a pin, which creates a region of slots and records it under the pin's handle, and
 * each later frame looks that region up, so attaching has to come first. The map of regions is the
 * state the stream calls share, under its own mutex.
 */
#include "platform/devhost/in_process_door.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/devhost/completion.h"
#include "platform/devhost/slot_frames.h"

namespace devhost {

InProcessDoor::InProcessDoor(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

InProcessDoor::~InProcessDoor() = default;

NTSTATUS InProcessDoor::enumerateNodes(std::vector<NodeInfo>& nodes) {
    return connection_->EnumerateNodes(nodes);
}

NTSTATUS InProcessDoor::enumerateInterfaces(const GUID& category, std::vector<InterfaceInfo>& interfaces) {
    return connection_->EnumerateInterfaces(category, interfaces);
}

std::string InProcessDoor::categoryName(const GUID& guid) {
    return connection_->CategoryName(guid);
}

NTSTATUS InProcessDoor::open(const std::string& link, Handle* filter) {
    return connection_->Open(link, filter);
}

NTSTATUS InProcessDoor::createPin(Handle filter, std::span<const std::uint8_t> connect, Handle* pin) {
    return connection_->CreatePin(filter, connect, pin);
}

IoctlResult InProcessDoor::ioctl(Handle handle, ULONG code, std::span<const std::uint8_t> in,
                                 std::span<std::uint8_t> out) {
    struct Wait {
        Completion completion;
        IoctlResult result;
    };
    // Shared with the callback, because after a failed wait this function returns while the
    // callback may still hold the state.
    auto wait = std::make_shared<Wait>();
    RequestId id = 0;
    startIoctl(
        handle, code, in, out,
        [wait](IoctlResult result) {
            wait->result = result;
            wait->completion.Signal();
        },
        &id);
    if (!wait->completion.Wait()) {
        // Never completed: the caller's buffer must not be written after this returns.
        connection_->Cancel(id);
        return {STATUS_IO_TIMEOUT, 0};
    }
    return wait->result;
}

// `out` has to stay valid until `done` has run, since the reply is copied into it from the
// callback.
NTSTATUS InProcessDoor::startIoctl(Handle handle, ULONG code, std::span<const std::uint8_t> in,
                                   std::span<std::uint8_t> out, std::function<void(IoctlResult)> done,
                                   RequestId* id) {
    // Tells whether the reply handler has run by the time Ioctl returns. A request refused without
    // a reply gets its `done` below, with the status and 0 bytes; one answered during the call is
    // not reported twice.
    auto replied = std::make_shared<std::atomic<bool>>(false);
    const NTSTATUS s = connection_->Ioctl(
        handle, code, in, out,
        [out, done, replied](IoctlResult result, std::span<const std::uint8_t> bytes) {
            // A reply longer than the buffer is clipped: 100 bytes into a buffer of 64 copies 64,
            // while `result` goes on unchanged.
            std::ranges::copy(bytes.first(std::min(bytes.size(), out.size())), out.begin());
            *replied = true;
            done(result);
        },
        id);
    if (s != STATUS_PENDING && !*replied) {
        done({s, 0});
    }
    return s;
}

NTSTATUS InProcessDoor::cancel(RequestId id) {
    return connection_->Cancel(id);
}

NTSTATUS InProcessDoor::close(Handle handle) {
    return connection_->Close(handle);
}

NTSTATUS InProcessDoor::clock(Handle pin, std::uint32_t query, std::int64_t* first, std::int64_t* second) {
    return connection_->Clock(pin, query, first, second);
}

void InProcessDoor::setRemovalNotice(std::function<void(DevInst)> notice) {
    connection_->SetRemovalNotice(std::move(notice));
}

std::shared_ptr<StreamRegion> InProcessDoor::RegionOf(Handle pin) {
    std::lock_guard lock(regionsMutex_);
    // Closing a pin does not touch the map, so entries of pins the connection no longer knows are
    // dropped at each lookup.
    std::erase_if(regions_, [&](const auto& entry) { return !connection_->IsPin(entry.first); });
    const auto it = regions_.find(pin);
    return it == regions_.end() ? nullptr : it->second;
}

NTSTATUS InProcessDoor::attachStream(Handle pin, std::uint32_t slots,
                                     std::unique_ptr<StreamMapping>* region) {
    if (!connection_->IsPin(pin)) {
        return STATUS_INVALID_HANDLE;
    }
    if (slots == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if (RegionOf(pin)) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    const std::size_t slotSize = SlotSizeOfPin(*connection_, pin);
    if (slotSize == 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The count is capped at kMaxSlots, so the caller may get fewer slots than asked for and
    // should go by the mapping.
    std::shared_ptr<StreamRegion> shared = StreamRegion::Create(slotSize, std::min(slots, kMaxSlots));
    // The mapping gets a duplicate, so the region keeps its own descriptor. A failed Create gives
    // -1 and ends in the same check as a failed dup or Map.
    const int fd = shared ? ::dup(shared->Fd()) : -1;
    auto mapping = fd >= 0 ? StreamMapping::Map(fd, shared->SlotSize(), shared->Count()) : nullptr;
    if (!mapping) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::lock_guard lock(regionsMutex_);
    // The mutex was free since the RegionOf check, so two threads may both get here for one pin;
    // emplace lets the first win and the second is refused.
    if (!regions_.emplace(pin, std::move(shared)).second) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    *region = std::move(mapping);
    return STATUS_SUCCESS;
}

NTSTATUS InProcessDoor::startStreamIo(Handle pin, bool write, const wire::StreamHeaderImage& header,
                                      std::span<const std::uint8_t> extendedHeader, StreamDone done) {
    PFILE_OBJECT file = connection_->PinFile(pin);
    if (!file) {
        return STATUS_INVALID_HANDLE;
    }
    // This reference keeps the region alive through the call even if another thread's lookup drops
    // the map entry.
    const std::shared_ptr<StreamRegion> region = RegionOf(pin);
    if (!region) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    return SendSlot(file, region, write, header, extendedHeader, std::move(done));
}

}  // namespace devhost
