#pragma once
// The capture filters' slots and create/close, and the standard push of stream start.

#include "platform/ks/ks.h"

namespace zq2avs {

struct PinContext;

// Pool tag of a capture filter's own descriptor copy, which points at its card's automation table.
inline constexpr ULONG kTagCaptureDescriptor = PoolTag("CapD");

// Writes the stream key's channel into the channel's filter slot and sends the channel's standard to the
// chip stream.
NTSTATUS StreamPushStandard(PinContext* pin);

}  // namespace zq2avs
