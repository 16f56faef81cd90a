/*
 * Keeps one 16-bit pointer_ for both directions: OnWrite builds it from the page and register
 * bytes, a third byte goes through Store, and reads take Load's answer and move the pointer on.
 * Load computes the status registers when they are read, from the selected input and lock_, so
 * stored values at those addresses are not what a read returns. Store is also where lock_ learns
 * of a new input.
 */
#include "hardware/board/paged_decoder_model.h"

namespace hardware {

using namespace paged_decoder;

PagedDecoderModel::PagedDecoderModel(unsigned bus, const TunerLink* tuner) : BoardDevice(bus, kAddress) {
    lock_.SetTuner(tuner);
}

void PagedDecoderModel::OnPowerCycle() {
    regs_.fill(0);
    pointer_ = 0;
    lock_.InputChanged();
}

DecoderInput PagedDecoderModel::SelectedInput() const {
    switch (regs_[kInput]) {
        case 0x83:
            return DecoderInput::Tuner;
        case 0x88:
            return DecoderInput::Input2;
        case 0x80:
            return DecoderInput::Input3;
        default:
            return DecoderInput::None;
    }
}

bool PagedDecoderModel::OnWrite(std::uint8_t byte, std::size_t index) {
    switch (index) {
        case 0:
            if (byte >= kPages) {
                CountProtocolError("page past the register space");
                return false;
            }
            // The page byte clears the low half and the next byte fills it, so 0x05 then 0x80
            // gives 0x0580. Refusing pages from 6 up keeps the pointer below kRegisters, which
            // indexing regs_ relies on.
            pointer_ = static_cast<std::uint16_t>(byte << 8);
            return true;
        case 1:
            pointer_ = static_cast<std::uint16_t>(pointer_ | byte);
            return true;
        case 2:
            Store(pointer_, byte);
            return true;
        default:
            CountProtocolError("more than one value in a write");
            return false;
    }
}

void PagedDecoderModel::Store(std::uint16_t address, std::uint8_t value) {
    if ((address >> 8) == 4 && busyReads_ > 0) {
        ++writesWhileBusy_;
    }
    // The decoded input is compared, not the raw byte, so rewriting the same value or going from
    // one unknown value to another leaves the lock undisturbed.
    const DecoderInput before = SelectedInput();
    regs_[address] = value;
    if (SelectedInput() != before) {
        lock_.InputChanged();
    }
}

std::uint8_t PagedDecoderModel::OnRead(std::size_t index) {
    if (index >= kMaxReadBytes) {
        CountProtocolError("read longer than four bytes");
        return 0xFF;
    }
    const std::uint8_t value = Load(pointer_);
    // The step from 0x05FF gives 0x0600, which wraps to 0.
    pointer_ = static_cast<std::uint16_t>((pointer_ + 1) % kRegisters);
    return value;
}

std::uint8_t PagedDecoderModel::Load(std::uint16_t address) {
    const DecoderInput input = SelectedInput();
    switch (address) {
        case kStatus:
            return lock_.Locked(input) ? 0 : kNoLockBit;
        case kLines: {
            const auto standard = lock_.PictureStandard(input);
            if (!standard) {
                return 0;
            }
            return standard::Is525(*standard) ? 1 : 2;
        }
        case kAudioReady:
            // Reading has a side effect here: a count of 3 answers 0 three times and then 1, also
            // when a longer read merely passes over this address.
            if (busyReads_ > 0) {
                --busyReads_;
                return 0;
            }
            return 1;
        case kAudioCarrier:
            return input == DecoderInput::Tuner && lock_.PictureStandard(input) ? 0x20 : 0;
        default:
            return regs_[address];
    }
}

}  // namespace hardware
