#pragma once
// The parameter fields of the encoder and audio blocks as data: where each lives, the chip setter that takes
// it and whether that setter works on a running stream, the rule of the values the setter accepts, the
// default and the property set a change of it appends. Defaults, the all-settings comparison, copy and
// checks, staging and the running push of a whole block all walk these tables.

#include <span>

#include "driver/ks/encoder_store.h"
#include "driver/ks/stream_setter_port.h"

namespace zq2avs {

enum class Liveness : UCHAR {
    kRunning,  // the setter also changes a running stream
    kStopped,  // the setter refuses while the stream runs
    kStored,   // no setter: the value is only kept
};

struct ParamField {
    const char* name;
    ULONG offset;  // of the 32-bit field in its block
    StreamSetter setter;
    Liveness liveness;
    bool (*valid)(ULONG value);     // values the setter takes
    ULONG (*toChip)(ULONG stored);  // the setter's argument; null: the value itself
    ULONG defaultValue;
    const GUID* set;  // appended when the field is stored
};

// The 18 all-settings fields of an EncoderParams, in the chip's staging order; encoder option B, which has
// no setter, last.
std::span<const ParamField> EncoderFields();
// The five all-settings fields of a TranscoderParams, in staging order.
std::span<const ParamField> TranscoderFields();

inline ULONG& FieldOf(void* block, const ParamField& f) {
    return *reinterpret_cast<ULONG*>(static_cast<UCHAR*>(block) + f.offset);
}
inline ULONG FieldOf(const void* block, const ParamField& f) {
    return *reinterpret_cast<const ULONG*>(static_cast<const UCHAR*>(block) + f.offset);
}
inline ULONG ChipValueOf(const ParamField& f, ULONG stored) {
    return f.toChip ? f.toChip(stored) : stored;
}

// Value rules shared with the property sets.
bool AnyValue(ULONG);
bool UpTo2(ULONG v);
bool UpTo3(ULONG v);
bool UpTo4(ULONG v);
bool FrameRateCodeValid(ULONG v);
bool GopNValid(ULONG v);
bool WidthValid(ULONG v);
bool HeightValid(ULONG v);
bool PsFormatValid(ULONG v);
bool StoredBitrateModeValid(ULONG v);
bool AudioFormatValid(ULONG v);

}  // namespace zq2avs
