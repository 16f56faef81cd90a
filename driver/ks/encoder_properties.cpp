// The property handlers of the encoder, transcoder and capture filters' encoding sets: each finds its
// request's target and hands it to the procedure of its row or list set.

#include <string>

#include "driver/ks/device_state.h"
#include "driver/ks/encoder_property_table.h"
#include "driver/ks/guids.h"
#include "driver/ks/property_handlers.h"
#include "platform/kernel/irql.h"

namespace zq2avs {

// Turns KS property requests into calls on the row and list procedures. TargetFromIrp resolves an
// IRP to a device, a parameter index, a filter bit and a running flag. The row handlers, made by
// macros or written out, find their table row by name on first use and go through RunRow; the list
// handlers go through ListTarget and add the block they act on. Null arguments are refused on both
// paths before a target is looked up.
bool TargetFromIrp(PIRP irp, PropertyTarget* target) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    DeviceState* device = filter ? DeviceStateFromDevice(KsFilterGetDevice(filter)) : nullptr;
    const LONG index = FilterIndexFromReference(filter);
    // The accessors of PropertyTarget index the parameter blocks without a check, so a bad index
    // must be stopped here.
    if (!device || index < 0 || static_cast<ULONG>(index) >= kParamBlocks) {
        return false;
    }
    // Both capture kinds share one bit, so the rows cannot tell them apart; an unlisted kind fails
    // the request.
    switch (FilterKindFromReference(filter)) {
        case kKindCapture:
        case kKindCaptureOnly:
            target->filter = kOnCapture;
            break;
        case kKindEncoder:
            target->filter = kOnEncoder;
            break;
        case kKindTranscoder:
            target->filter = kOnTranscoder;
            break;
        default:
            return false;
    }
    // Filled in only once the kind is known; after a false return the target must not be used.
    target->device = device;
    target->index = static_cast<ULONG>(index);
    // Decides later whether a Set also goes to the chip or is just stored. It is read here, before
    // RowSet takes the channel lock.
    target->running = StreamIsRunning(irp);
    return true;
}

namespace {

// A name without a row is a programming error, so it stops the system on the handler's first call
// instead of giving the caller a null row.
const ValueSetRow& Row(const char* name) {
    const ValueSetRow* row = FindRow(name);
    if (!row) {
        kernel::BugCheck(std::string("no encoder property row ") + name);
    }
    return *row;
}

enum class Verb { kGet, kSet };

// Common body of the row handlers: checks the pointers, resolves the target where the row needs
// one, then runs the table procedure, which takes the channel lock itself.
NTSTATUS RunRow(const ValueSetRow& row, Verb verb, PIRP irp, PKSIDENTIFIER request, PVOID data) {
    if (!irp || !request || !data) {
        return STATUS_UNSUCCESSFUL;
    }
    PropertyTarget target;
    // A fixed row answers from the table alone. Its target stays unfilled, which is harmless
    // because RowGet and RowSet return for such rows before they look at it.
    if (row.kind != RowKind::kFixed && !TargetFromIrp(irp, &target)) {
        return STATUS_UNSUCCESSFUL;
    }
    return verb == Verb::kGet ? RowGet(row, target, data) : RowSet(row, target, data);
}

// A list-set request's target; false for a missing argument or block.
bool ListTarget(PIRP irp, PKSIDENTIFIER request, PVOID data, PropertyTarget* target) {
    // The order of the terms matters: TargetFromIrp runs only after the three pointers have proved
    // non-null.
    return irp && request && data && TargetFromIrp(irp, target);
}

}  // namespace

// Makes one Get and one Set for a row. Each holds its own static reference, so the search by name
// runs on the first call and later calls skip it. The name must match the row's text exactly, or
// that first call ends in the bug check of Row.
#define ZQ2_ROW_HANDLERS(get, set, name)                        \
    NTSTATUS get(PIRP irp, PKSIDENTIFIER request, PVOID data) { \
        static const ValueSetRow& row = Row(name);              \
        return RunRow(row, Verb::kGet, irp, request, data);     \
    }                                                           \
    NTSTATUS set(PIRP irp, PKSIDENTIFIER request, PVOID data) { \
        static const ValueSetRow& row = Row(name);              \
        return RunRow(row, Verb::kSet, irp, request, data);     \
    }

// These three spell out their row names, while the vendor list below builds them by pasting: an
// entry Bitrate gives Zq2BitrateGet, Zq2BitrateSet and the row KSPROPSETID_Zq2Bitrate. A new
// vendor entry therefore needs a row of the matching name.
ZQ2_ROW_HANDLERS(EncApiBitrateGet, EncApiBitrateSet, "ENCAPIPARAM_BITRATE")
ZQ2_ROW_HANDLERS(EncApiPeakBitrateGet, EncApiPeakBitrateSet, "ENCAPIPARAM_PEAK_BITRATE")
ZQ2_ROW_HANDLERS(EncApiBitrateModeGet, EncApiBitrateModeSet, "ENCAPIPARAM_BITRATE_MODE")

#define ZQ2_VENDOR_ROW(name) ZQ2_ROW_HANDLERS(Zq2##name##Get, Zq2##name##Set, "KSPROPSETID_Zq2" #name)
ZQ2_VENDOR_SETS(ZQ2_VENDOR_ROW)
#undef ZQ2_VENDOR_ROW
#undef ZQ2_ROW_HANDLERS

NTSTATUS CodecApiVideoEncoderGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    // The row is a fixed one with the answer 1, so the request succeeds without a target.
    static const ValueSetRow& row = Row("CODECAPI_VIDEO_ENCODER");
    return RunRow(row, Verb::kGet, irp, request, data);
}

NTSTATUS CodecApiAudioEncoderGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    // Fixed at 1 as well; RunRow does not look up the filter or the device for it.
    static const ValueSetRow& row = Row("CODECAPI_AUDIO_ENCODER");
    return RunRow(row, Verb::kGet, irp, request, data);
}

// The encoder filters' list sets act on the audio block, the transcoder's on its encoder block.
#define ZQ2_LIST_HANDLERS(prefix, block)                                                              \
    NTSTATUS prefix##SetAllDefaultsSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {                 \
        PropertyTarget t;                                                                             \
        return ListTarget(irp, request, data, &t) ? SetAllDefaults(t, block) : STATUS_UNSUCCESSFUL;   \
    }                                                                                                 \
    NTSTATUS prefix##AllSettingsGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {                    \
        PropertyTarget t;                                                                             \
        if (!ListTarget(irp, request, data, &t)) {                                                    \
            return STATUS_UNSUCCESSFUL;                                                               \
        }                                                                                             \
        return AllSettingsGet(t, block, data, PropertyOutputLength(irp), &irp->IoStatus.Information); \
    }                                                                                                 \
    NTSTATUS prefix##AllSettingsSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {                    \
        PropertyTarget t;                                                                             \
        if (!ListTarget(irp, request, data, &t)) {                                                    \
            return STATUS_UNSUCCESSFUL;                                                               \
        }                                                                                             \
        return AllSettingsSet(t, block, data, PropertyOutputLength(irp));                             \
    }                                                                                                 \
    NTSTATUS prefix##ChangeListGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {                     \
        PropertyTarget t;                                                                             \
        if (!ListTarget(irp, request, data, &t)) {                                                    \
            return STATUS_UNSUCCESSFUL;                                                               \
        }                                                                                             \
        return ChangeListGet(t, block, data, PropertyOutputLength(irp), &irp->IoStatus.Information);  \
    }                                                                                                 \
    NTSTATUS prefix##ChangeListSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {                     \
        PropertyTarget t;                                                                             \
        return ListTarget(irp, request, data, &t) ? ChangeListClear(t, block) : STATUS_UNSUCCESSFUL;  \
    }

// ListBlock::kTranscoder is the audio block, which is why it goes with the CodecApi prefix and
// kEncoder with Tc. Each use makes five handlers. The two list Gets pass on the IRP's Information
// field for the returned byte count, and ChangeListSet clears the list without using the contents
// of data, though data must not be null.
ZQ2_LIST_HANDLERS(CodecApi, ListBlock::kTranscoder)
ZQ2_LIST_HANDLERS(Tc, ListBlock::kEncoder)
#undef ZQ2_LIST_HANDLERS

}  // namespace zq2avs
