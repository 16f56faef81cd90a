/*
 * Sends data to a driver pin through a fixed set of shared memory slots. A writer takes a free
 * slot, copies into it and starts an asynchronous request; the completion gives the slot back and
 * wakes waiting writers. One mutex guards the slot flags, the open flag and the first failure.
 * Writes succeed only between Open and Close, and a driver error met on the way is reported by a
 * later write.
 */
#include "platform/devhost/ksproxy/input_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/base/clock_threads.h"

namespace ksproxy {

// Held by shared_ptr from the stream and from each pending completion, so the mapping and mutex
// outlive an InputStream destroyed while frames are still in the driver.
struct InputStream::Shared {
    // Borrowed, not owned.
    devhost::StreamDoor* door = nullptr;
    devhost::Handle pin = 0;
    std::unique_ptr<devhost::StreamMapping> mapping;

    mutable std::mutex mutex;
    // One flag per slot, true from TakeSlot until the frame completes or is refused; the slot's
    // memory may be written only by whoever set it.
    std::vector<bool> inDriver;
    bool open = false;
    NTSTATUS failure = STATUS_SUCCESS;  // the first frame the driver refused since the last open
};

std::unique_ptr<InputStream> InputStream::Attach(devhost::StreamDoor& door, devhost::Handle pin,
                                                 std::uint32_t slots, NTSTATUS* status) {
    auto shared = std::make_shared<Shared>();
    shared->door = &door;
    shared->pin = pin;
    *status = door.attachStream(pin, slots, &shared->mapping);
    if (!NT_SUCCESS(*status)) {
        return nullptr;
    }
    // Sized by the mapping's own count, not by the number of slots asked for.
    shared->inDriver.assign(shared->mapping->Count(), false);
    return std::unique_ptr<InputStream>(new InputStream(std::move(shared)));
}

InputStream::InputStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

InputStream::~InputStream() {
    Close();
}

// Slots still in the driver stay marked; only their completions free them.
void InputStream::Open() {
    std::lock_guard guard(shared_->mutex);
    shared_->open = true;
    shared_->failure = STATUS_SUCCESS;
}

// Does not wait for frames in the driver. It wakes blocked writers, which then see the closed flag
// and return STATUS_CANCELLED.
void InputStream::Close() {
    std::lock_guard guard(shared_->mutex);
    shared_->open = false;
    base::ClockNotify();
}

std::size_t InputStream::SlotSize() const {
    return shared_->mapping->SlotSize();
}

std::uint32_t InputStream::InDriver() const {
    std::lock_guard guard(shared_->mutex);
    return static_cast<std::uint32_t>(std::ranges::count(shared_->inDriver, true));
}

// Closed is tested before failure and failure before a free slot, so a stopped stream reports a
// cancel even after an error. The conditions are tested again after each wake, since another
// writer may have taken the slot.
NTSTATUS InputStream::TakeSlot(std::uint32_t* slot, Wait wait) {
    std::unique_lock lock(shared_->mutex);
    for (;;) {
        if (!shared_->open) {
            return STATUS_CANCELLED;
        }
        if (!NT_SUCCESS(shared_->failure)) {
            return shared_->failure;
        }
        const auto free = std::ranges::find(shared_->inDriver, false);
        if (free != shared_->inDriver.end()) {
            *free = true;
            *slot = static_cast<std::uint32_t>(free - shared_->inDriver.begin());
            return STATUS_SUCCESS;
        }
        if (wait == Wait::No) {
            return STATUS_DEVICE_BUSY;
        }
        base::ClockWait(lock, base::kForever, "ksproxy input slot");
    }
}

// Takes over a slot the caller got from TakeSlot and sees that it is released on both paths, by
// the completion or by the refusal branch. Success means the frame was started, not that the
// driver has finished with it.
NTSTATUS InputStream::Send(std::uint32_t slot, const devhost::wire::StreamHeaderImage& header) {
    devhost::wire::StreamHeaderImage h = header;
    h.size = sizeof h;
    h.slot = slot;
    // Tells whether the completion already ran inside startStreamIo. If it did, the slot is free
    // and perhaps taken by another writer, and clearing its flag again would hand it out twice.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<Shared> shared = shared_;
    const NTSTATUS s = shared->door->startStreamIo(
        shared->pin, true, h, {},
        [shared, slot, ended](NTSTATUS status, const devhost::wire::StreamHeaderImage&,
                              std::span<const std::uint8_t>) {
            *ended = true;
            std::lock_guard guard(shared->mutex);
            shared->inDriver[slot] = false;
            // A frame a stop or a flush cancelled is no failure of the stream.
            if (!NT_SUCCESS(status) && status != STATUS_CANCELLED && NT_SUCCESS(shared->failure)) {
                shared->failure = status;
            }
            base::ClockNotify();
        });
    if (s != STATUS_PENDING && !*ended) {
        std::lock_guard guard(shared->mutex);
        shared->inDriver[slot] = false;  // refused before it left
        return s;
    }
    return NT_SUCCESS(s) || s == STATUS_PENDING ? STATUS_SUCCESS : s;
}

// Splits data over as many slots as it needs: with 4096-byte slots, 10000 bytes go as 4096, 4096
// and 1808. Empty data sends nothing and succeeds. An error partway leaves the earlier pieces
// sent.
NTSTATUS InputStream::Write(std::span<const std::uint8_t> data,
                            const devhost::wire::StreamHeaderImage& first) {
    devhost::wire::StreamHeaderImage header = first;
    while (!data.empty()) {
        std::uint32_t slot = 0;
        if (const NTSTATUS s = TakeSlot(&slot); !NT_SUCCESS(s)) {
            return s;
        }
        const std::span<std::uint8_t> room = shared_->mapping->Slot(slot);
        const std::size_t n = std::min(room.size(), data.size());
        std::memcpy(room.data(), data.data(), n);
        header.dataUsed = static_cast<std::uint32_t>(n);
        header.frameExtent = static_cast<std::uint32_t>(room.size());
        if (const NTSTATUS s = Send(slot, header); !NT_SUCCESS(s)) {
            return s;
        }
        data = data.subspan(n);
        header = {};  // the rest of a sample goes without its times and marks
    }
    return STATUS_SUCCESS;
}

// The end mark needs a slot of its own and may wait for one, so it starts after the data this
// thread has already written.
NTSTATUS InputStream::WriteEnd() {
    std::uint32_t slot = 0;
    if (const NTSTATUS s = TakeSlot(&slot); !NT_SUCCESS(s)) {
        return s;
    }
    devhost::wire::StreamHeaderImage header;
    header.optionsFlags = devhost::wire::kEndOfStreamFlag;
    return Send(slot, header);
}

// A record has to fit in one slot, as it is never split, and a full stream gives
// STATUS_DEVICE_BUSY at once.
NTSTATUS InputStream::WriteRecord(std::span<const std::uint8_t> record) {
    std::uint32_t slot = 0;
    if (const NTSTATUS s = TakeSlot(&slot, Wait::No); !NT_SUCCESS(s)) {
        return s;
    }
    const std::span<std::uint8_t> room = shared_->mapping->Slot(slot);
    if (record.empty() || record.size() > room.size()) {
        // Nothing was sent, so no completion will come to free the slot; it is given back here.
        std::lock_guard guard(shared_->mutex);
        shared_->inDriver[slot] = false;
        return STATUS_INVALID_PARAMETER;
    }
    std::memcpy(room.data(), record.data(), record.size());
    devhost::wire::StreamHeaderImage header;
    header.dataUsed = static_cast<std::uint32_t>(record.size());
    // The extent is the record's own size, where Write gives the whole slot.
    header.frameExtent = header.dataUsed;
    return Send(slot, header);
}

}  // namespace ksproxy
