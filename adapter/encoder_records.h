#pragma once
// The encoder parameter records of 1001 and 1002, one slot per channel group in part B: channels 0 and 1
// share one, 2, 3 and 4 share the hardware encoder's, 64..67 have one each. Other channels have none.

#include <cstddef>

#include "adapter/adapter_config.h"

namespace nuvra {

// The record size in bytes of a channel, 0 for a channel without one.
std::size_t EncoderRecordSize(int channel);

// Copies the record into the channel's slot; false (nothing stored) for a channel without one.
bool StoreEncoderRecord(AdapterPartB* b, int channel, const void* record);
// Copies the channel's slot out; false (nothing written) for a channel without one.
bool LoadEncoderRecord(const AdapterPartB* b, int channel, void* record);

// The hardware encoder's record as the encoder settings read it.
const NuvraEncParams& HardwareEncoderRecord(const AdapterPartB* b);

}  // namespace nuvra
