// Code 256 (chip information) and code 260 (firmware boot options).
#include <array>
#include <cstring>

#include "driver/chip/access/access_commands.h"
#include "driver/chip/core/chip_os.h"
#include "driver/chip/core/chip_registers.h"

namespace chip {
namespace {

constexpr ULONG kNoImageWord = 0xFFFFFFFF;
// Group A: its flag and six words; group B: the same from word 7.
constexpr std::size_t kBootOptionWords = 14;

// Words 1 to 6 must each be below 256, and the low four bits of word 5 must not all be zero: 0x21
// passes, 0x10 does not.
bool GroupAValid(const ULONG* p) {
    for (int k = 1; k <= 6; ++k) {
        if (p[k] >= 256) {
            return false;
        }
    }
    return (p[5] & 0xF) != 0;
}

// Words 8 to 11 and 13 take 0 or 1. Word 12 is left out of the loop because it may go up to 3.
bool GroupBValid(const ULONG* p) {
    for (int k : {8, 9, 10, 11, 13}) {
        if (p[k] > 1) {
            return false;
        }
    }
    return p[12] <= 3;
}

// `words` must point just past the group's flag. Whatever nonzero value the flag had, `present`
// becomes 1.
void StoreGroup(BootOptionGroup& group, const ULONG* words) {
    group.present = 1;
    std::memcpy(group.words.data(), words, sizeof(group.words));
}

}  // namespace

LONG HalChipInfoCommand(ChipContext* c, ULONG, HalMappingTable*, HalCommandBlock* block) {
    if (block->subOperation != kChipInfoSubOperation) {
        block->status = HAL_STATUS_UNSUPPORTED;
        return kHalFinished;
    }
    ULONG* p = HalParams(block);
    const ULONG chipId = ChipRead(c, reg::kChipId);
    p[0] = kChipPciVendorId;
    // An identifier that does not fit in six bits marks the second generation.
    p[1] = chipId > 63 ? kSecondGenerationDeviceWord : kFirstGenerationDeviceWord;
    ChipWrite(c, kChipRevisionRegister, 0);
    p[2] = ChipRead(c, kChipRevisionRegister);
    p[3] = chipId;
    p[4] = kChipInfoWord4;
    p[5] = kChipInfoWord5;
    if (!FirmwareImageIdentification(c, &p[6], &p[7])) {
        p[6] = kNoImageWord;
        p[7] = kNoImageWord;
    }
    // Words 8 to 11 are not written, so the caller finds its own values there.
    p[12] = ChipRead(c, kChipInfoRegister);
    block->status = HAL_STATUS_DONE;
    return kHalFinished;
}

LONG HalBootOptionsCommand(ChipContext* c, ULONG, HalMappingTable*, HalCommandBlock* block) {
    if (block->subOperation != kBootOptionsSubOperation) {
        block->status = HAL_STATUS_UNSUPPORTED;
        return kHalFinished;
    }
    // The caller's fourteen words are copied once, so the words checked are the words stored.
    std::array<ULONG, kBootOptionWords> words;
    std::memcpy(words.data(), HalParams(block), sizeof words);
    const ULONG* p = words.data();
    // Any nonzero flag counts. The words of an absent group are not checked, so 999 in word 1
    // passes while word 0 is 0.
    const bool groupA = p[0] != 0;
    const bool groupB = p[7] != 0;
    // Checked whole before anything is stored.
    if ((groupA && !GroupAValid(p)) || (groupB && !GroupBValid(p))) {
        block->status = HAL_STATUS_BAD_PARAM;
        return kHalFinished;
    }
    BootOptions& options = c->access.bootOptions;
    // A group that is absent from the request keeps what an earlier one stored; with both flags 0
    // the command succeeds and changes nothing.
    if (groupA) {
        StoreGroup(options.groupA, p + 1);
    }
    if (groupB) {
        StoreGroup(options.groupB, p + 8);
    }
    block->status = HAL_STATUS_DONE;
    return kHalFinished;
}

void BootOptionsClear(ChipContext* c) {
    c->access.bootOptions = {};
}

}  // namespace chip
