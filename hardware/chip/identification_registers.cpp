/*
 * Makes the information word read-only for the host and fills it when the engine is attached.
 */
#include "hardware/chip/identification_registers.h"

namespace hardware {

void IdentificationRegisters::Attach(ChipModel& chip) {
    chip.Registers().Define(identification::kInfoWord, RegisterSpec{.hostWritable = 0});
    chip.Registers().Poke(identification::kInfoWord, infoWord_);
}

}  // namespace hardware
