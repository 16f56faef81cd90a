/*
 * Puts the simulated chips of one board on a chip's I2C buses and keeps them in step with its GPIO
 * levels. Attach finds the layout by chip id, Build places the tuners and then the decoders that
 * link to them, and two hooks pass on level changes and resets. A chip id without a layout gets no
 * devices and no hooks. Afterwards the lookup methods find chips by channel or tuner index, and
 * Signal works out what a channel's decoder is receiving.
 */
#include "hardware/board/board_model.h"

#include <stdexcept>

#include "hardware/chip/chip_registers.h"
#include "hardware/chip/gpio_model.h"
#include "hardware/chip/i2c_master_model.h"

namespace hardware {

void BoardModel::Attach(ChipModel& chip) {
    chip_ = &chip;
    i2c_ = chip.Find<I2cMasterModel>();
    gpio_ = chip.Find<GpioModel>();
    if (i2c_ == nullptr || gpio_ == nullptr) {
        throw std::logic_error("the board needs the chip's I2C masters and GPIO block installed first");
    }
    layout_ = LayoutOf(chip.Config().chipId);
    if (!layout_) {
        return;
    }
    Build();
    // Registered after Build, whose closing OnLevels call has already applied the current levels.
    // Both hooks capture this, so the model must stay at its address for as long as the chip can
    // call them.
    gpio_->OnLevelsChanged([this](std::uint32_t, std::uint32_t after) { OnLevels(after); });
    chip.Registers().AddWriteHook(reg::kMipsReset, [this](const RegisterWrite& w) {
        if ((w.value & w.lanes & reg::kMipsResetBit) != 0) {
            PowerCycle();
        }
    });
}

// An unrouted chip goes straight on the bus. A routed one goes behind a mux shared by the chips at
// its address: in kDualCx both tuners are at 0xC2, so one mux holds them on pins 11 and 13.
// address8 only picks the mux; the device is constructed from args alone.
template <class Device, class... Args>
Device& BoardModel::Place(unsigned bus, int pin, std::uint8_t address8, Args&&... args) {
    if (pin == kNoPin) {
        Device& d = i2c_->AddDevice<Device>(bus, std::forward<Args>(args)...);
        devices_.push_back(&d);
        return d;
    }
    GpioRoutedMux* mux = nullptr;
    for (GpioRoutedMux* m : muxes_) {
        // Compares the 7-bit form, 0xC2 >> 1 = 0x61, and not the bus, which is enough because
        // Build puts routed chips on bus 0.
        if (m->Address() == address8 >> 1) {
            mux = m;
        }
    }
    if (mux == nullptr) {
        mux = &i2c_->AddDevice<GpioRoutedMux>(bus, *gpio_, address8);
        muxes_.push_back(mux);
    }
    Device& d = mux->Add<Device>(static_cast<unsigned>(pin), std::forward<Args>(args)...);
    devices_.push_back(&d);
    return d;
}

void BoardModel::Build() {
    const BoardLayout& l = *layout_;
    const bool routed = l.routeMask != 0;
    // Tuners first: the decoders link to them.
    std::array<const TunerLink*, 2> links{};
    for (unsigned i = 0; i < l.tuners; ++i) {
        const unsigned bus = routed ? 0 : i;
        const int pin = l.tunerPins[i];
        if (l.tuner == TunerChip::Firmware) {
            auto& t = Place<FirmwareTunerModel>(bus, pin, l.tunerAddresses[i], bus, stations_, i == 1);
            firmwareTuners_[i] = &t;
            links[i] = &t;
            continue;
        }
        const PllFamily family = l.tuner == TunerChip::PllA   ? PllFamily::A
                                 : l.tuner == TunerChip::PllB ? PllFamily::B
                                                              : PllFamily::C;
        // The tuner chip and its demodulator share this unit by reference. Held through a pointer,
        // it stays in place when pllUnits_ grows.
        auto& unit = *pllUnits_.emplace_back(std::make_unique<PllTunerUnit>(family, stations_));
        pllChips_[i] = &Place<PllTunerModel>(bus, pin, l.tunerAddresses[i], bus, l.tunerAddresses[i], unit);
        if (l.demodulatorAddresses[i] != 0) {
            demodulators_[i] = &Place<DemodulatorModel>(bus, pin, l.demodulatorAddresses[i], bus,
                                                        l.demodulatorAddresses[i], unit);
        }
        links[i] = &unit;
    }
    for (unsigned ch = 0; ch < l.decoders; ++ch) {
        const unsigned bus = routed ? 0 : ch;
        const int pin = l.decoderPins[ch];
        if (l.decoder == DecoderChip::Cx2584x) {
            decoders_[ch] = &Place<Cx2584xModel>(bus, pin, cx2584x::kAddress, bus, links[ch]);
        } else {
            decoders_[ch] = &Place<PagedDecoderModel>(bus, pin, paged_decoder::kAddress, bus, links[ch]);
        }
        if (l.noiseFilter) {
            noiseFilters_[ch] = &Place<NoiseFilterModel>(bus, kNoPin, NoiseFilterModel::kAddress, bus);
        }
    }
    OnLevels(gpio_->Levels());
}

void BoardModel::OnLevels(std::uint32_t levels) {
    const BoardLayout& l = *layout_;
    for (unsigned i = 0; i < 2; ++i) {
        const int pin = l.tunerResetPins[i];
        if (pin != kNoPin && firmwareTuners_[i] != nullptr) {
            // Pulled up: only a pin driven low holds the tuner in reset.
            const bool drivenLow = (gpio_->Pins() >> pin & 1) != 0 && (levels >> pin & 1) == 0;
            // For pin 12, a set Pins bit with level 0 passes false. With the Pins bit clear, a low
            // level still passes true.
            firmwareTuners_[i]->SetResetLine(!drivenLow);
        }
    }
    // Unlike the reset line, FM select follows the level alone and does not look at Pins.
    if (l.fmSelectPin != kNoPin && firmwareTuners_[1] != nullptr) {
        firmwareTuners_[1]->SetFmSelect((levels >> l.fmSelectPin & 1) != 0);
    }
}

// Reaches the chips in the order they were placed. Muxes and PLL units are not in devices_, so
// nothing here resets them directly.
void BoardModel::PowerCycle() {
    ++powerCycles_;
    for (BoardDevice* d : devices_) {
        d->PowerCycle();
    }
}

BoardDevice* BoardModel::Decoder(unsigned channel) const {
    return channel < decoders_.size() ? decoders_[channel] : nullptr;
}
// Null for a channel out of range and also for a decoder of the other kind, which is how Signal
// tells the two kinds apart.
Cx2584xModel* BoardModel::Cx2584x(unsigned channel) const {
    return dynamic_cast<Cx2584xModel*>(Decoder(channel));
}
PagedDecoderModel* BoardModel::PagedDecoder(unsigned channel) const {
    return dynamic_cast<PagedDecoderModel*>(Decoder(channel));
}
NoiseFilterModel* BoardModel::NoiseFilter(unsigned channel) const {
    return channel < noiseFilters_.size() ? noiseFilters_[channel] : nullptr;
}
PllTunerUnit* BoardModel::PllTuner(unsigned index) const {
    return index < pllUnits_.size() ? pllUnits_[index].get() : nullptr;
}
BoardDevice* BoardModel::PllTunerChip(unsigned index) const {
    return index < pllChips_.size() ? pllChips_[index] : nullptr;
}
BoardDevice* BoardModel::Demodulator(unsigned index) const {
    return index < demodulators_.size() ? demodulators_[index] : nullptr;
}
FirmwareTunerModel* BoardModel::FirmwareTuner(unsigned index) const {
    return index < firmwareTuners_.size() ? firmwareTuners_[index] : nullptr;
}
std::vector<BoardDevice*> BoardModel::Devices() const {
    return devices_;
}
std::vector<const GpioRoutedMux*> BoardModel::Muxes() const {
    return {muxes_.begin(), muxes_.end()};
}

ChannelSignal BoardModel::Signal(unsigned channel) const {
    ChipLock::Scope scope(chip_->Lock());
    DecoderInput input = DecoderInput::None;
    // Stays null when no decoder is found, but input then stays None, so the Tuner case never
    // dereferences it.
    const DecoderLock* lock = nullptr;
    SoundKind sound = SoundKind::Tuner;
    if (auto* cx = Cx2584x(channel)) {
        input = cx->SelectedInput();
        lock = &cx->Lock();
        sound = cx->LineInputSound() ? SoundKind::LineInput : SoundKind::Tuner;
    } else if (auto* paged = PagedDecoder(channel)) {
        input = paged->SelectedInput();
        lock = &paged->Lock();
    }
    switch (input) {
        case DecoderInput::Input2:
            return {PictureKind::Input2, std::nullopt, sound};
        case DecoderInput::Input3:
            return {PictureKind::Input3, std::nullopt, sound};
        case DecoderInput::Tuner: {
            const TunerReception r = lock->Reception();
            // An FM station gives no picture, so it ends as NoSignal like an empty channel, with
            // the sound kind still reported.
            if (r.station && !r.fm) {
                return {PictureKind::Station, r.station, sound};
            }
            break;
        }
        case DecoderInput::None:
            break;
    }
    return {PictureKind::NoSignal, std::nullopt, sound};
}

}  // namespace hardware
