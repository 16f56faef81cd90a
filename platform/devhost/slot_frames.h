#pragma once
// The host's side of a stream hand-over, shared by every door: the slot size a pin's framing asks for, and a
// client's slot sent to the pin as one frame whose end gives the slot back and reports its headers.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

#include "platform/devhost/request_server.h"
#include "platform/devhost/stream_region.h"
#include "platform/devhost/wire.h"

namespace devhost {

// The slot size for a pin's frames: its framing's largest frame in whole pages (one page when it names none);
// 0 when that is over the slot limit.
std::size_t SlotSizeOfPin(Connection& connection, Handle pin);

using SlotDone = std::function<void(NTSTATUS status, const wire::StreamHeaderImage& header,
                                    std::span<const std::uint8_t> extendedHeader)>;

// Checks the client's header against the region (slot in range, a write inside the frame's extent, an empty
// write only with the end of the stream, the slot the client's) and sends the slot to the pin's file.
// STATUS_PENDING once sent: `done` then runs once (a refused frame before this returns). Any other answer
// is a refusal before anything was sent, and `done` does not run.
NTSTATUS SendSlot(PFILE_OBJECT pin, const std::shared_ptr<StreamRegion>& region, bool write,
                  const wire::StreamHeaderImage& image, std::span<const std::uint8_t> extendedHeader,
                  SlotDone done);

}  // namespace devhost
