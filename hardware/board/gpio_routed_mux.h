#pragma once
// Several board chips at one address on one bus, each reached only while the GPIO pin that routes the bus to
// it is an enabled output (0x108C) driven high and the other pins routing this address are low. Pins that
// route chips at other addresses do not matter: a decoder left routed does not silence a tuner. The master
// model takes one device per address, so the mux is that device: it samples the pins at every START and
// passes the transfer to the chip selected, or NACKs when the pins select none or several.

#include <cstdint>
#include <memory>
#include <vector>

#include "hardware/board/board_device.h"
#include "hardware/chip/gpio_model.h"
#include "hardware/chip/i2c_device.h"

namespace hardware {

class GpioRoutedMux final : public I2cDevice {
  public:
    GpioRoutedMux(const GpioModel& gpio, std::uint8_t address8) : gpio_(gpio), address8_(address8) {}

    // Adds a chip reached through `pin` (a pin of the mask); the mux owns it.
    template <class Device, class... Args>
    Device& Add(unsigned pin, Args&&... args) {
        auto device = std::make_unique<Device>(std::forward<Args>(args)...);
        Device& ref = *device;
        routes_.push_back({pin, std::move(device)});
        mask_ |= 1u << pin;
        return ref;
    }

    std::uint8_t Address() const override { return static_cast<std::uint8_t>(address8_ >> 1); }
    bool Start(I2cDirection direction) override;
    bool Write(std::uint8_t byte) override;
    std::uint8_t Read() override;
    void Stop() override;

    // The chip the pins select now, or null.
    BoardDevice* Selected() const;
    // STARTs NACKed because the pins selected no chip or several.
    unsigned Refusals() const { return refusals_; }

  private:
    struct Route {
        unsigned pin;
        std::unique_ptr<BoardDevice> device;
    };

    const GpioModel& gpio_;
    std::uint8_t address8_;
    std::uint32_t mask_ = 0;  // the pins of this address's chips
    std::vector<Route> routes_;
    BoardDevice* target_ = nullptr;
    unsigned refusals_ = 0;
};

}  // namespace hardware
