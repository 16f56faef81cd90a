#pragma once
// The glue every streaming pin uses to start and stop its chip stream: the chip stream id, the queue sizes,
// the routing of a transcoder stream, the decoder's routing sent again after a power change, and the stream
// interface of the chip layer.

#include "driver/chip/stream/stream_object.h"
#include "platform/ks/ks.h"

namespace zq2avs {

struct DeviceState;
struct PinContext;

// Stream kind flags of a pin (what StreamStart sets up).
inline constexpr ULONG kStreamPreview = 0x02;
inline constexpr ULONG kStreamAudio = 0x04;
inline constexpr ULONG kStreamLargeQueue = 0x08;
inline constexpr ULONG kStreamYuy2 = 0x10;

// Refused without a pin or a parent filter.
NTSTATUS StreamStart(PinContext* pin);
NTSTATUS StreamStop(PinContext* pin);
// The same for a pin of `filter` (what the two above do once they found the pin's filter).
NTSTATUS StreamStartForFilter(PinContext* pin, PKSFILTER filter);
NTSTATUS StreamStopForFilter(PinContext* pin, PKSFILTER filter);
ULONGLONG StreamClockRead(PinContext* pin);
// Fills `routing` for the transcoder stream of `key` from the PidTables and applies it.
NTSTATUS BuildRoutingRecord(DeviceState* state, chip::StreamRouting* routing, ULONG key);
// Sends the decoder's cached routing of a channel (and its tuner's settings) to the chip again.
void DecoderReapplyChannel(DeviceState* state, ULONG channel);

// Attempts of StreamStop's close.
inline constexpr int kStreamCloseAttempts = 5;

}  // namespace zq2avs
