/*
 * Slots circle between the driver and a pump thread: Submit sends a slot out as a read, its
 * completion queues the result, and PumpLoop gives the frame to the sink and submits the slot
 * again. The state lives in Shared, which each completion holds by shared_ptr, so a read that ends
 * after the stream is destroyed still finds it. One mutex guards the slot flags, the queue and
 * `running`. A running stream needs RequestStop before Join or another Start, because the pump
 * ends only when `running` is false.
 */
#include "platform/devhost/ksproxy/output_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace ksproxy {

struct OutputStream::Shared {
    struct Done {
        std::uint32_t slot = 0;
        NTSTATUS status = STATUS_SUCCESS;
        devhost::wire::StreamHeaderImage header;
        std::vector<std::uint8_t> extended;
    };

    devhost::StreamDoor* door = nullptr;
    devhost::Handle pin = 0;
    std::unique_ptr<devhost::StreamMapping> mapping;
    std::vector<std::uint8_t> extended;  // what each read starts with

    std::mutex mutex;
    // A slot's flag is set just before its read is submitted and cleared when the read ends or is
    // refused. Start submits only slots whose flag is clear.
    std::vector<bool> inDriver;
    std::deque<Done> done;
    bool running = false;

    // Hands a slot to the driver as a read. Its end may come before this returns.
    static void Submit(const std::shared_ptr<Shared>& self, std::uint32_t slot) {
        {
            std::lock_guard guard(self->mutex);
            // The flag must be set before the call, because the completion may clear it before the
            // call returns. The lock is dropped first, since a completion on this same thread
            // takes it too.
            self->inDriver[slot] = true;
        }
        devhost::wire::StreamHeaderImage header;
        header.size = sizeof header;
        header.slot = slot;
        auto ended = std::make_shared<std::atomic<bool>>(false);
        const NTSTATUS s = self->door->startStreamIo(
            self->pin, false, header, self->extended,
            [self, slot, ended](NTSTATUS status, const devhost::wire::StreamHeaderImage& h,
                                std::span<const std::uint8_t> extended) {
                *ended = true;
                std::lock_guard guard(self->mutex);
                self->inDriver[slot] = false;
                // After a stop the result is dropped and only the slot is freed. A read left from
                // an earlier run that ends after a new Start is queued like any other.
                if (self->running) {
                    self->done.push_back({slot, status, h, {extended.begin(), extended.end()}});
                }
                base::ClockNotify();
            });
        // If the completion has already run, it has cleared the flag, and the pump may have
        // submitted the slot again; clearing it here would then mark a slot free while the driver
        // has it.
        if (s != STATUS_PENDING && !*ended) {
            std::lock_guard guard(self->mutex);
            self->inDriver[slot] = false;  // refused before it left
        }
    }
};

std::unique_ptr<OutputStream> OutputStream::Attach(devhost::StreamDoor& door, devhost::Handle pin,
                                                   std::uint32_t slots, std::uint32_t extendedBytes,
                                                   NTSTATUS* status) {
    auto shared = std::make_shared<Shared>();
    shared->door = &door;
    shared->pin = pin;
    *status = door.attachStream(pin, slots, &shared->mapping);
    if (!NT_SUCCESS(*status)) {
        return nullptr;
    }
    shared->inDriver.assign(shared->mapping->Count(), false);
    shared->extended.assign(extendedBytes, 0);
    // The first word carries the size: 64 bytes start with the value 64 and the rest stay zero.
    // Fewer than four bytes can't hold it and go out as zeros.
    if (extendedBytes >= sizeof(std::uint32_t)) {
        std::memcpy(shared->extended.data(), &extendedBytes, sizeof extendedBytes);
    }
    return std::unique_ptr<OutputStream>(new OutputStream(std::move(shared)));
}

OutputStream::OutputStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

OutputStream::~OutputStream() {
    RequestStop();
    Join();
}

std::size_t OutputStream::SlotSize() const {
    return shared_->mapping->SlotSize();
}

std::uint32_t OutputStream::InDriver() const {
    std::lock_guard guard(shared_->mutex);
    return static_cast<std::uint32_t>(std::ranges::count(shared_->inDriver, true));
}

void OutputStream::Start(FrameSink& sink) {
    // The old pump may still hold a frame or submit its slot, so it must have ended before the
    // free slots are gathered.
    Join();
    std::vector<std::uint32_t> free;
    {
        std::lock_guard guard(shared_->mutex);
        // Set before the pump and the reads start: otherwise the pump would return at once and
        // early completions would be dropped.
        shared_->running = true;
        shared_->done.clear();
        for (std::uint32_t slot = 0; slot < shared_->inDriver.size(); ++slot) {
            if (!shared_->inDriver[slot]) {
                free.push_back(slot);
            }
        }
    }
    // The pump keeps a reference to `sink`, which must therefore live until Join has returned.
    pump_ = std::make_unique<base::ClockThread>("ksproxy pump", [this, &sink] { PumpLoop(sink); });
    for (std::uint32_t slot : free) {
        Shared::Submit(shared_, slot);
    }
}

void OutputStream::RequestStop() {
    std::lock_guard guard(shared_->mutex);
    shared_->running = false;
    shared_->done.clear();
    base::ClockNotify();
}

void OutputStream::Join() {
    pump_.reset();
}

void OutputStream::PumpLoop(FrameSink& sink) {
    for (;;) {
        Shared::Done frame;
        {
            std::unique_lock lock(shared_->mutex);
            while (shared_->running && shared_->done.empty()) {
                base::ClockWait(lock, base::kForever, "ksproxy pump");
            }
            if (!shared_->running) {
                return;
            }
            frame = std::move(shared_->done.front());
            shared_->done.pop_front();
        }
        if (!NT_SUCCESS(frame.status)) {
            continue;  // a refused or cancelled read; the slot waits for the next start
        }
        const std::span<const std::uint8_t> slot = shared_->mapping->Slot(frame.slot);
        // The driver's count is held to the slot's size: 5000 bytes reported in a 4096-byte slot
        // give the sink 4096. The sink runs without the lock, and a frame taken before a stop
        // still reaches it.
        const std::size_t used = std::min<std::size_t>(frame.header.dataUsed, slot.size());
        sink.Frame(slot.first(used), frame.header, frame.extended);
        bool again = false;
        {
            std::lock_guard guard(shared_->mutex);
            again = shared_->running;
        }
        // A stop may come between this check and Submit. The read then ends on its own, its result
        // is dropped and its slot is free for the next Start.
        if (again) {
            Shared::Submit(shared_, frame.slot);
        }
    }
}

}  // namespace ksproxy
