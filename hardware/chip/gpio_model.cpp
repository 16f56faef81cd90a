/*
 * Connects board-side pin activity to the chip's registers. Writes of the output levels reach the
 * listeners as before and after values, while input changes from the board are stored and latched
 * as event bits. Attach must run first, since the other methods use the chip pointer it sets.
 */
#include "hardware/chip/gpio_model.h"

namespace hardware {

using namespace gpio;

void GpioModel::Attach(ChipModel& chip) {
    chip_ = &chip;
    RegisterFile& regs = chip.Registers();
    regs.Define(kInputs, RegisterSpec{.hostWritable = 0});
    regs.AddWriteHook(kLevels, [this](const RegisterWrite& w) {
        for (auto& listener : listeners_) {
            listener(w.before, w.after);
        }
    });
}

void GpioModel::SetInputs(std::uint32_t levels) {
    ChipLock::Scope scope(chip_->Lock());
    RegisterFile& regs = chip_->Registers();
    // Taken before the new levels are stored. Going from 0x05 to 0x06 gives 0x03, so pins 0 and 1
    // latch, one falling and one rising; repeating the same levels latches nothing.
    const std::uint32_t changed = regs.Peek(kInputs) ^ levels;
    regs.Poke(kInputs, levels);
    if (changed & kEventBits) {
        regs.SetBits(kPeripheralStatus, changed & kEventBits);
    }
}

void GpioModel::RaiseEvents(std::uint32_t bits) {
    ChipLock::Scope scope(chip_->Lock());
    if (bits & kEventBits) {
        chip_->Registers().SetBits(kPeripheralStatus, bits & kEventBits);
    }
}

std::uint32_t GpioModel::Levels() const {
    return chip_->Registers().Peek(kLevels);
}

std::uint32_t GpioModel::Pins() const {
    return chip_->Registers().Peek(kPins);
}

void GpioModel::OnLevelsChanged(LevelsListener listener) {
    ChipLock::Scope scope(chip_->Lock());
    listeners_.push_back(std::move(listener));
}

}  // namespace hardware
