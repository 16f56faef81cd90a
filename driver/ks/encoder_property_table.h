#pragma once
// The encoder property sets as one table: a row per set says which filters carry it, which field it reads
// and writes, the values it takes and how it maps them, whether an unchanged value ends the request, the
// chip setter that takes it on a running stream, and the set it appends to the change list. One Get and one
// Set procedure, driven by the row, serve every value set; the named handlers only pick their row.
//
// A Set runs its check, chip setter, store and change-list append under the channel lock of its filter
// index, so the capture and encoder filters of a channel, whose requests the framework serialises only per
// filter, never interleave on their shared block.

#include <span>

#include "driver/ks/encoder_store.h"
#include "driver/ks/param_fields.h"
#include "platform/ks/ks.h"

namespace zq2avs {

// The filters a set is declared on.
enum FilterBits : UCHAR {
    kOnCapture = 1,     // the two capture filters (and the capture-only filters)
    kOnEncoder = 2,     // the two encoder filters
    kOnTranscoder = 4,  // the transcoder filter
};

// What a request reaches: the card, the filter index, the kind of filter and whether its stream runs.
struct PropertyTarget {
    DeviceState* device = nullptr;
    ULONG index = 0;
    UCHAR filter = 0;  // one FilterBits value
    bool running = false;

    EncoderParams& Encoder() const;
    TranscoderParams& Transcoder() const;
    PidTables& Pids() const;
};

// The request's target; false when the request has no filter, the filter no card with stores, or an index
// of 8 or more.
bool TargetFromIrp(PIRP irp, PropertyTarget* target);

enum class BlockKind : UCHAR { kEncoder, kTranscoder, kPids };

enum class RowKind : UCHAR {
    kValue,          // the common Get and Set procedure on a 32-bit field
    kValue64,        // the same on a 64-bit field: no check, no setter, no change list
    kVideoStandard,  // the index's standard: the tuner and the decoder take it
    kFixed,          // Get answers fixedValue; Set answers success and keeps nothing
};

struct ValueSetRow {
    const char* name;
    const GUID* set;
    UCHAR filters;
    RowKind kind;
    BlockKind block;
    // kValue: the field; kValue64: its 64-bit field.
    ULONG* (*field)(const PropertyTarget& t);
    ULONGLONG* (*field64)(const PropertyTarget& t);
    // Checks a Set's value; gives the value stored and the one the chip setter gets. False refuses it.
    bool (*accept)(ULONG value, ULONG* stored, ULONG* chip);
    bool noChangeCheck;
    StreamSetter setter;
    Liveness liveness;
    const GUID* appends;  // null: the change list is not touched
    // The flag a Set marks (also with an unchanged value): this value wins over the decoder's at the next
    // start.
    ULONG* (*explicitFlag)(const PropertyTarget& t);
    // What a Get answers for the stored value; null: the value itself.
    ULONG (*reported)(ULONG stored);
    ULONG fixedValue;
};

// Every row, one per set and handler (the transcoder's vendor bit-rate sets use the encoder-API rows).
std::span<const ValueSetRow> EncoderPropertyRows();
// The row of a set name ("KSPROPSETID_Zq2GopN", "ENCAPIPARAM_BITRATE", ...); null for an unknown name.
const ValueSetRow* FindRow(const char* name);

// The procedures of a row on a resolved target. Data is the caller's value (4 bytes, 8 for kValue64).
NTSTATUS RowGet(const ValueSetRow& row, const PropertyTarget& target, void* data);
NTSTATUS RowSet(const ValueSetRow& row, const PropertyTarget& target, const void* data);

// The codec-API list sets on a block of a target (the encoder filters' act on the audio block, the
// transcoder's on the encoder block). outputLength is the request's data length; *returned the length
// answered.
enum class ListBlock : UCHAR { kEncoder, kTranscoder };
NTSTATUS SetAllDefaults(const PropertyTarget& target, ListBlock block);
NTSTATUS AllSettingsGet(const PropertyTarget& target, ListBlock block, void* data, ULONG outputLength,
                        ULONG_PTR* returned);
NTSTATUS AllSettingsSet(const PropertyTarget& target, ListBlock block, const void* data, ULONG outputLength);
NTSTATUS ChangeListGet(const PropertyTarget& target, ListBlock block, void* data, ULONG outputLength,
                       ULONG_PTR* returned);
NTSTATUS ChangeListClear(const PropertyTarget& target, ListBlock block);

}  // namespace zq2avs
