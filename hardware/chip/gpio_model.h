#pragma once
// The chip's GPIO block. Installed into a chip as an engine:
//   auto& gpio = card.Chip().Install<hardware::GpioModel>();
//
// What the model guarantees:
//  - 0x1088 (output levels) and 0x108C (pin register) are storage the host reads and writes; board models
//    watch 0x1088 with OnLevelsChanged (a bus switch, a tuner's mode line).
//  - 0x1090 reads the input levels the board drives (SetInputs); host writes do not change it.
//  - A change of input pin 0-4 latches its event bit (bits 0-4) in the peripheral status 0x1094 (write 1 to
//    clear); RaiseEvents latches bits directly. With their enable bits in 0x1098 and the peripheral group
//    enabled (0x418 bit 7) the events raise the chip interrupt.

#include <cstdint>
#include <functional>
#include <vector>

#include "hardware/chip/chip_engine.h"
#include "hardware/chip/chip_model.h"

namespace hardware {

namespace gpio {
inline constexpr std::uint32_t kLevels = 0x1088;
inline constexpr std::uint32_t kPins = 0x108C;
inline constexpr std::uint32_t kInputs = 0x1090;
inline constexpr std::uint32_t kPeripheralStatus = 0x1094;
inline constexpr std::uint32_t kEventBits = 0x1F;
}  // namespace gpio

class GpioModel final : public ChipEngine {
  public:
    using LevelsListener = std::function<void(std::uint32_t before, std::uint32_t after)>;

    void Attach(ChipModel& chip) override;

    void SetInputs(std::uint32_t levels);
    void RaiseEvents(std::uint32_t bits);
    std::uint32_t Levels() const;
    std::uint32_t Pins() const;
    // Called under the chip lock after every host write of 0x1088.
    void OnLevelsChanged(LevelsListener listener);

  private:
    ChipModel* chip_ = nullptr;
    std::vector<LevelsListener> listeners_;
};

}  // namespace hardware
