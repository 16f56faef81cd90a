#include "hardware/board/gpio_routed_mux.h"

namespace hardware {

BoardDevice* GpioRoutedMux::Selected() const {
    const std::uint32_t levels = gpio_.Levels() & mask_;
    const std::uint32_t outputs = gpio_.Pins();
    BoardDevice* hit = nullptr;
    for (const Route& r : routes_) {
        const std::uint32_t bit = 1u << r.pin;
        if ((outputs & bit) != 0 && levels == bit) {
            if (hit != nullptr) {
                return nullptr;  // two chips on one pin would both drive the bus
            }
            hit = r.device.get();
        }
    }
    return hit;
}

bool GpioRoutedMux::Start(I2cDirection direction) {
    if (target_ != nullptr) {
        target_->Stop();  // a repeated START may reach another chip: the old transfer ends here
    }
    target_ = Selected();
    if (target_ == nullptr) {
        ++refusals_;
        return false;
    }
    if (!target_->Start(direction)) {
        target_ = nullptr;
        return false;
    }
    return true;
}

bool GpioRoutedMux::Write(std::uint8_t byte) {
    return target_ != nullptr && target_->Write(byte);
}

std::uint8_t GpioRoutedMux::Read() {
    return target_ != nullptr ? target_->Read() : 0xFF;
}

void GpioRoutedMux::Stop() {
    if (target_ != nullptr) {
        target_->Stop();
        target_ = nullptr;
    }
}

}  // namespace hardware
