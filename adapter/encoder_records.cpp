/*
 * Copies encoder records between a caller's buffer and fixed integer arrays in part B. A channel
 * number is first reduced to a group, and the group picks both the array and its length, so
 * channels of one group overwrite each other's record. No buffer length is passed in, so the
 * caller must supply at least EncoderRecordSize(channel) bytes.
 */
#include "adapter/encoder_records.h"

#include <cstdint>
#include <cstring>
#include <iterator>

namespace nuvra {
namespace {

// HardwareEncoderRecord reads the integer array as this struct, so a size difference must stop the
// build.
static_assert(sizeof(NuvraEncParams) == sizeof(AdapterPartB::encHardware));

// The order is fixed: EncoderRecordSize uses these values as indexes into its size table, with
// None at 0.
enum class Group { None, Channels01, Hardware, Asf, Avi, SoftwareMpeg, Streamer };

Group GroupOf(int channel) {
    switch (channel) {
        case 0:
        case 1:
            return Group::Channels01;
        case 2:
        case 3:
        case 4:
            return Group::Hardware;
        case 64:
            return Group::Asf;
        case 65:
            return Group::Avi;
        case 66:
            return Group::SoftwareMpeg;
        case 67:
            return Group::Streamer;
        default:
            return Group::None;
    }
}

// The slot of a group and its size in ints; null for none.
template <class Part>
auto SlotOf(Part* b, Group group, std::size_t* ints) -> decltype(&b->encHardware[0]) {
    // Taking the array by reference keeps its type, so std::size still sees the element count. The
    // Part template lets one switch serve both the const and the writable part B.
    auto slot = [ints](auto& array) {
        *ints = std::size(array);
        return &array[0];
    };
    switch (group) {
        case Group::Channels01:
            return slot(b->encChannel01);
        case Group::Hardware:
            return slot(b->encHardware);
        case Group::Asf:
            return slot(b->encAsf);
        case Group::Avi:
            return slot(b->encAvi);
        case Group::SoftwareMpeg:
            return slot(b->encSwMpeg);
        case Group::Streamer:
            return slot(b->encStreamer);
        case Group::None:
            break;
    }
    *ints = 0;
    return nullptr;
}

}  // namespace

std::size_t EncoderRecordSize(int channel) {
    // Channel 3, for example, is in group Hardware with value 2, which selects kEncRecordIntsHw,
    // times four bytes.
    constexpr int kInts[] = {0,
                             kEncRecordInts01,
                             kEncRecordIntsHw,
                             kEncRecordIntsAsf,
                             kEncRecordIntsAvi,
                             kEncRecordIntsSwMpeg,
                             kEncRecordIntsStreamer};
    return static_cast<std::size_t>(kInts[static_cast<int>(GroupOf(channel))]) * sizeof(std::int32_t);
}

bool StoreEncoderRecord(AdapterPartB* b, int channel, const void* record) {
    std::size_t ints = 0;
    std::int32_t* slot = SlotOf(b, GroupOf(channel), &ints);
    // A null record is refused like an unknown channel, before anything is copied.
    if (!slot || !record) {
        return false;
    }
    std::memcpy(slot, record, ints * sizeof(std::int32_t));
    return true;
}

bool LoadEncoderRecord(const AdapterPartB* b, int channel, void* record) {
    std::size_t ints = 0;
    const std::int32_t* slot = SlotOf(b, GroupOf(channel), &ints);
    if (!slot || !record) {
        return false;
    }
    std::memcpy(record, slot, ints * sizeof(std::int32_t));
    return true;
}

const NuvraEncParams& HardwareEncoderRecord(const AdapterPartB* b) {
    // This is a view of the slot, not a copy: a later store for channel 2, 3 or 4 shows through
    // it.
    return *reinterpret_cast<const NuvraEncParams*>(b->encHardware);
}

}  // namespace nuvra
