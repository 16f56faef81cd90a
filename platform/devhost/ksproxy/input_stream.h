#pragma once
// The frames of one input pin of the driver, through the door's shared slots. Each write copies the bytes
// into free slots (a slot's worth a frame) and hands them to the driver; a writer waits while every slot is
// in the driver. Closing (a stop, a flush) refuses writes and frees a waiting writer; frames still in the
// driver come back on their own.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/devhost/stream_door.h"

namespace ksproxy {

class InputStream {
  public:
    // Shares `slots` slots of the driver's pin; null with the door's status when it cannot.
    static std::unique_ptr<InputStream> Attach(devhost::StreamDoor& door, devhost::Handle pin,
                                               std::uint32_t slots, NTSTATUS* status);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Lets writes through (a start, the end of a flush) and forgets an earlier frame's failure.
    void Open();
    // Refuses writes from now on; a writer waiting for a slot returns STATUS_CANCELLED.
    void Close();

    // Writes `data`; the first frame carries `first`'s times and flags. STATUS_CANCELLED when closed, the
    // driver's status when it refused an earlier frame of this stream.
    NTSTATUS Write(std::span<const std::uint8_t> data, const devhost::wire::StreamHeaderImage& first);
    // The empty frame that ends the stream.
    NTSTATUS WriteEnd();
    // One frame exactly as long as `record`, when a slot is free now (STATUS_DEVICE_BUSY when none is).
    NTSTATUS WriteRecord(std::span<const std::uint8_t> record);

    std::size_t SlotSize() const;
    // Frames in the driver now.
    std::uint32_t InDriver() const;

    struct Shared;

  private:
    explicit InputStream(std::shared_ptr<Shared> shared);
    // Waits for a free slot (or not) and takes it.
    enum class Wait { ForSlot, No };
    NTSTATUS TakeSlot(std::uint32_t* slot, Wait wait = Wait::ForSlot);
    NTSTATUS Send(std::uint32_t slot, const devhost::wire::StreamHeaderImage& header);

    std::shared_ptr<Shared> shared_;
};

}  // namespace ksproxy
