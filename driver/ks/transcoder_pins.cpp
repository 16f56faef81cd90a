// The transcoder's buffer completions: an input frame leaves once the chip consumed all of it, an output
// frame once filled or carrying the end of the stream.

#include "driver/ks/capture_pins.h"
#include "driver/ks/pin_streaming.h"

namespace zq2avs {

void TcInputDone(chip::StrmBufferCompletion* record) {
    BufferCompletion c(record, BufferCount::Encoder);
    PKSSTREAM_POINTER sp = c.Frame();
    if (!sp || record->status != 0 || !sp->Offset) {
        return;
    }
    const ULONG remaining = sp->Offset->Remaining;
    if (record->length >= remaining) {
        c.Advance(0, remaining, true);
    } else {
        // Consumed in part: the rest is submitted by the next Process.
        c.Advance(0, record->length, false);
    }
}

void TcOutputDone(chip::StrmBufferCompletion* record) {
    BufferCompletion c(record, BufferCount::Encoder);
    PKSSTREAM_POINTER sp = c.Frame();
    const bool ended = record->endOfStream == 1;
    if (!sp || record->status != 0 || (record->length == 0 && !ended) || !sp->Offset ||
        record->length > sp->Offset->Remaining) {
        return;
    }
    if (ended) {
        sp->StreamHeader->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM;
    } else {
        sp->StreamHeader->OptionsFlags &= ~KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM;
    }
    c.Advance(record->length, 0, true);
}

}  // namespace zq2avs
