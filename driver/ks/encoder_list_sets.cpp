// The codec-API list sets on a whole block: set all defaults, the all-settings image and the change list.

#include <cstring>

#include "driver/ks/device_state.h"
#include "driver/ks/encoder_property_table.h"

namespace zq2avs {

namespace {

// The operations the list sets need on either block type.
template <class Block>
struct BlockOps;

// Ties the shared templates below to the encoder functions. BlockOps has no general definition, so
// using the templates with a third block type fails to compile.
template <>
struct BlockOps<EncoderParams> {
    static std::span<const ParamField> Fields() { return EncoderFields(); }
    static void Defaults(const PropertyTarget& t, EncoderParams* b) {
        EncoderParamsDefaults(t.device, t.index, b);
    }
    static bool AtDefaults(const PropertyTarget& t, const EncoderParams& b) {
        return EncoderParamsAtDefaults(t.device, t.index, b);
    }
    static bool Equal(const EncoderParams& b, const EncoderParams& i) { return EncoderParamsEqual(b, i); }
    static void Copy(EncoderParams* b, const EncoderParams& i) { EncoderParamsCopy(b, i); }
    static bool Acceptable(const EncoderParams& i) { return EncoderImageAcceptable(i); }
    static void Stamp(EncoderParams* b) { EncoderParamsStamp(b); }
    static bool CheckFails(EncoderParams* i) { return EncoderParamsCheckFails(i); }
};

template <>
struct BlockOps<TranscoderParams> {
    static std::span<const ParamField> Fields() { return TranscoderFields(); }
    static void Defaults(const PropertyTarget& t, TranscoderParams* b) {
        TranscoderParamsDefaults(t.device, t.index, b);
    }
    // The target goes unused because the transcoder's defaults lie wholly in its block, while the
    // encoder's also involve the video standard kept per index in the device.
    static bool AtDefaults(const PropertyTarget&, const TranscoderParams& b) {
        return TranscoderParamsAtDefaults(b);
    }
    static bool Equal(const TranscoderParams& b, const TranscoderParams& i) {
        return TranscoderParamsEqual(b, i);
    }
    static void Copy(TranscoderParams* b, const TranscoderParams& i) { TranscoderParamsCopy(b, i); }
    static bool Acceptable(const TranscoderParams& i) { return TranscoderImageAcceptable(i); }
    static void Stamp(TranscoderParams* b) { TranscoderParamsStamp(b); }
    static bool CheckFails(TranscoderParams* i) { return TranscoderParamsCheckFails(i); }
};

// Runs before the lock is taken, because the lock itself lives in the device and is picked by the
// index.
bool BlockPresent(const PropertyTarget& t, ListBlock block) {
    if (!t.device || t.index >= kParamBlocks) {
        return false;
    }
    return block == ListBlock::kEncoder ? t.device->encoderParams != nullptr
                                        : t.device->transcoderParams != nullptr;
}

// On a running stream only what changes goes to the chip, field by field in the staging order, each stored
// once the chip took it: a field the chip cannot change while running refuses the whole request before
// anything changes, and a refusal part-way leaves stored what the chip holds.
template <class Block>
NTSTATUS PushChangedFields(const PropertyTarget& t, Block* block, const Block& wanted) {
    const std::span<const ParamField> fields = BlockOps<Block>::Fields();
    // This first pass only looks. With gopM going from 3 to 2 and bitrate from 6000000 to 8000000
    // on a running stream, gopM is marked kStopped, so the request fails here and the new bit rate
    // never reaches the chip.
    for (const ParamField& f : fields) {
        if (FieldOf(block, f) != FieldOf(&wanted, f) && f.liveness == Liveness::kStopped) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    for (const ParamField& f : fields) {
        const ULONG value = FieldOf(&wanted, f);
        if (FieldOf(block, f) == value) {
            continue;
        }
        // A field without a setter skips the chip and is just stored. For the others any nonzero
        // answer is a refusal, and the loop stops with this field still at its old value.
        if (f.setter != StreamSetter::kNone &&
            SettersOf(t.device).Set(t.device->chip, f.setter, block->streamKey, ChipValueOf(f, value)) != 0) {
            return STATUS_UNSUCCESSFUL;
        }
        FieldOf(block, f) = value;
        // Appended per field, so after a refusal part-way the change list names the fields that
        // did change.
        AppendChangeList(block, *f.set);
    }
    return STATUS_SUCCESS;
}

// A block already at its defaults is left alone, change list included. On a running stream the
// defaults are first worked out on a copy, and only the differences are sent to the chip.
template <class Block>
NTSTATUS LoadDefaults(const PropertyTarget& t, Block* block) {
    if (BlockOps<Block>::AtDefaults(t, *block)) {
        return STATUS_SUCCESS;
    }
    if (t.running) {
        Block wanted = *block;
        PropertyTarget detached = t;
        detached.device = nullptr;  // the index's standard is not touched by the trial load
        BlockOps<Block>::Defaults(detached, &wanted);
        // If the push fails, the real load below is skipped, so the block does not claim defaults
        // that the chip refused.
        if (NTSTATUS s = PushChangedFields(t, block, wanted); s != STATUS_SUCCESS) {
            return s;
        }
    }
    // On a running stream the changed fields are already stored by now; this load still matters,
    // since it acts on the real device and block and appends the full list of default sets.
    BlockOps<Block>::Defaults(t, block);
    return STATUS_SUCCESS;
}

template <class Block>
NTSTATUS GetImage(Block* block, void* data, ULONG outputLength, ULONG_PTR* returned) {
    constexpr ULONG kLength = sizeof(Block);
    // A zero length is a size query: the caller learns the needed length from `returned`, with the
    // overflow status, and calls again with a buffer.
    if (outputLength == 0) {
        *returned = kLength;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (outputLength < kLength) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Stamped just before the copy, because any field or change-list write since the last Get has
    // made the stored check value stale. The block itself is written, which is one reason for
    // holding the channel lock.
    BlockOps<Block>::Stamp(block);
    std::memcpy(data, block, kLength);
    *returned = kLength;
    return STATUS_SUCCESS;
}

// The check value guards the image handed in: an image from an earlier Get is taken back, an altered one
// refused. Every field is checked before any is copied.
template <class Block>
NTSTATUS SetImage(const PropertyTarget& t, Block* block, const void* data, ULONG outputLength) {
    // A longer buffer is accepted and its tail ignored.
    if (outputLength < sizeof(Block)) {
        return STATUS_UNSUCCESSFUL;
    }
    // Work goes on in a private copy: the check zeroes the image's check value, and the caller's
    // data is const.
    Block image;
    std::memcpy(&image, data, sizeof image);
    if (BlockOps<Block>::CheckFails(&image) || !BlockOps<Block>::Acceptable(image)) {
        return STATUS_UNSUCCESSFUL;
    }
    // An image that changes no table field succeeds without touching the chip or the change list.
    if (BlockOps<Block>::Equal(*block, image)) {
        return STATUS_SUCCESS;
    }
    if (t.running) {
        if (NTSTATUS s = PushChangedFields(t, block, image); s != STATUS_SUCCESS) {
            return s;
        }
    }
    // Only the table fields are taken over. The stream key, change list and check value inside the
    // image are not, so an old image cannot redirect the block to another stream.
    BlockOps<Block>::Copy(block, image);
    return STATUS_SUCCESS;
}

// Each entry is a 16-byte GUID, so three changed sets need 48 bytes. A size query on an empty list
// succeeds with 0 instead of reporting an overflow, and reading the list does not clear it.
template <class Block>
NTSTATUS GetChangeList(const Block& block, void* data, ULONG outputLength, ULONG_PTR* returned) {
    const ULONG bytes = ULONG{block.changeCount} * sizeof(GUID);
    if (outputLength == 0) {
        *returned = bytes;
        return bytes == 0 ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
    }
    if (outputLength < bytes) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(data, block.changeList, bytes);
    *returned = bytes;
    return STATUS_SUCCESS;
}

// Runs `work` on the request's block under its channel lock.
template <class Work>
NTSTATUS OnBlock(const PropertyTarget& t, ListBlock which, Work work) {
    if (!BlockPresent(t, which)) {
        return STATUS_UNSUCCESSFUL;
    }
    // Held until `work` returns, so comparing, sending to the chip and storing form one step for
    // other holders of this channel's lock.
    ChannelLockHold hold(t.device, t.index);
    if (which == ListBlock::kEncoder) {
        return work(&t.Encoder());
    }
    return work(&t.Transcoder());
}

}  // namespace

NTSTATUS SetAllDefaults(const PropertyTarget& t, ListBlock which) {
    // The generic lambda is compiled for both block types, and OnBlock picks one at run time; the
    // other entry points work the same way.
    return OnBlock(t, which, [&](auto* block) { return LoadDefaults(t, block); });
}

NTSTATUS AllSettingsGet(const PropertyTarget& t, ListBlock which, void* data, ULONG outputLength,
                        ULONG_PTR* returned) {
    return OnBlock(t, which, [&](auto* block) { return GetImage(block, data, outputLength, returned); });
}

NTSTATUS AllSettingsSet(const PropertyTarget& t, ListBlock which, const void* data, ULONG outputLength) {
    return OnBlock(t, which, [&](auto* block) { return SetImage(t, block, data, outputLength); });
}

NTSTATUS ChangeListGet(const PropertyTarget& t, ListBlock which, void* data, ULONG outputLength,
                       ULONG_PTR* returned) {
    return OnBlock(t, which,
                   [&](auto* block) { return GetChangeList(*block, data, outputLength, returned); });
}

NTSTATUS ChangeListClear(const PropertyTarget& t, ListBlock which) {
    return OnBlock(t, which, [&](auto* block) {
        // The old GUIDs stay in the array, but appending and reading both stop at the count, so
        // they are no longer seen.
        block->changeCount = 0;
        return STATUS_SUCCESS;
    });
}

}  // namespace zq2avs
