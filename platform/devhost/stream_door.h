#pragma once
// The frames of created pins through slots of memory shared between a client and the host side. The socket
// door shares a sealed memfd with the host's process; the in-process door hands a region of the same kind
// straight to the framework. Either way the driver only sees the host's view of the slot.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/devhost/door.h"
#include "platform/devhost/stream_region.h"
#include "platform/devhost/wire.h"

namespace devhost {

class StreamDoor {
  public:
    virtual ~StreamDoor() = default;

    // `done` runs once with the status and the headers a frame ended with, when its slot is the client's
    // again.
    using StreamDone = std::function<void(NTSTATUS status, const wire::StreamHeaderImage& header,
                                          std::span<const std::uint8_t> extendedHeader)>;

    // Shares memory for a created pin's frames: `slots` wanted (at most 64 given), each the pin's framing
    // frame size in whole pages (one page when it names none).
    virtual NTSTATUS attachStream(Handle pin, std::uint32_t slots,
                                  std::unique_ptr<StreamMapping>* region) = 0;
    // Hands a slot of an attached pin to the host: a read for the pin to fill, or a write of
    // `header.dataUsed` bytes already in the slot (an empty write only with the end of the stream). Answers
    // STATUS_PENDING once the slot left; a refusal answered at once may already have run `done`.
    virtual NTSTATUS startStreamIo(Handle pin, bool write, const wire::StreamHeaderImage& header,
                                   std::span<const std::uint8_t> extendedHeader, StreamDone done) = 0;
};

}  // namespace devhost
