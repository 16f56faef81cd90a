#pragma once
// The chips on the card's board, installed into the chip as one engine after the I2C masters and GPIO (the
// simulated card does this for its board kind): the decoders, noise filter and tuners that the board code
// names (board_layout.h), behind GPIO-routed muxes where the board shares bus 0, with the tuners' reset and
// FM lines on their GPIO pins. A chip reboot (the MIPS reset every boot performs) power-cycles them all.
//
// It also says what each capture channel shows: the station its tuner is on when the decoder has the tuner
// input selected (no signal without one), or the fixed picture of another input.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "hardware/board/board_device.h"
#include "hardware/board/board_layout.h"
#include "hardware/board/channel_signal.h"
#include "hardware/board/cx2584x_model.h"
#include "hardware/board/firmware_tuner_model.h"
#include "hardware/board/gpio_routed_mux.h"
#include "hardware/board/noise_filter_model.h"
#include "hardware/board/paged_decoder_model.h"
#include "hardware/board/pll_tuner_model.h"
#include "hardware/board/stations.h"
#include "hardware/chip/chip_engine.h"
#include "hardware/chip/chip_model.h"

namespace hardware {

class GpioModel;
class I2cMasterModel;

class BoardModel final : public ChipEngine {
  public:
    explicit BoardModel(StationTable stations = StationTable::Default()) : stations_(std::move(stations)) {}

    // Throws std::logic_error when the chip lacks its I2C masters or GPIO block.
    void Attach(ChipModel& chip) override;

    const std::optional<BoardLayout>& Layout() const { return layout_; }
    StationTable& Stations() { return stations_; }

    // The chips, by channel or tuner index; null where the board has none.
    BoardDevice* Decoder(unsigned channel) const;
    Cx2584xModel* Cx2584x(unsigned channel) const;
    PagedDecoderModel* PagedDecoder(unsigned channel) const;
    NoiseFilterModel* NoiseFilter(unsigned channel) const;
    PllTunerUnit* PllTuner(unsigned index) const;
    BoardDevice* PllTunerChip(unsigned index) const;
    BoardDevice* Demodulator(unsigned index) const;
    FirmwareTunerModel* FirmwareTuner(unsigned index) const;
    std::vector<BoardDevice*> Devices() const;
    std::vector<const GpioRoutedMux*> Muxes() const;

    // What capture channel `channel` shows now.
    ChannelSignal Signal(unsigned channel) const;
    unsigned PowerCycles() const { return powerCycles_; }

  private:
    void Build();
    void OnLevels(std::uint32_t levels);
    void PowerCycle();
    template <class Device, class... Args>
    Device& Place(unsigned bus, int pin, std::uint8_t address8, Args&&... args);

    ChipModel* chip_ = nullptr;
    I2cMasterModel* i2c_ = nullptr;
    GpioModel* gpio_ = nullptr;
    StationTable stations_;
    std::optional<BoardLayout> layout_;
    std::vector<GpioRoutedMux*> muxes_;
    std::vector<BoardDevice*> devices_;
    std::vector<std::unique_ptr<PllTunerUnit>> pllUnits_;
    std::array<BoardDevice*, 2> decoders_{};
    std::array<NoiseFilterModel*, 2> noiseFilters_{};
    std::array<BoardDevice*, 2> pllChips_{};
    std::array<BoardDevice*, 2> demodulators_{};
    std::array<FirmwareTunerModel*, 2> firmwareTuners_{};
    unsigned powerCycles_ = 0;
};

}  // namespace hardware
