/*
 * Answers I2C transfers to the decoder from an array of registers, a few of which are computed or
 * have side effects. A write transfer sets the register pointer with its first two bytes and hands
 * a third to Store; a later read starts from that pointer through Load. Store restarts the lock
 * timer when the selected input changes, and Load combines stored bits with what the lock and the
 * linked tuner report at that moment.
 */
#include "hardware/board/cx2584x_model.h"

namespace hardware {

using namespace cx2584x;

Cx2584xModel::Cx2584xModel(unsigned bus, const TunerLink* tuner) : BoardDevice(bus, kAddress) {
    lock_.SetTuner(tuner);
}

// The linked tuner and the lock's fault settings survive; the lock time starts again.
void Cx2584xModel::OnPowerCycle() {
    regs_.fill(0);
    pointer_ = 0;
    downloadAddress_ = 0;
    image_.clear();
    lock_.InputChanged();
}

DecoderInput Cx2584xModel::SelectedInput() const {
    const std::uint8_t control = regs_[kInputControl];
    const bool third = (regs_[kInputMode] & 0x02) != 0;
    // Both registers must agree: 0xC2 with bit 1 clear, or 0xD1 with it set, selects nothing.
    if (control == 0xC2 && third) {
        return DecoderInput::Input3;
    }
    if (!third && control == 0xD1) {
        return DecoderInput::Tuner;
    }
    if (!third && control == 0xF0) {
        return DecoderInput::Input2;
    }
    return DecoderInput::None;
}

bool Cx2584xModel::OnWrite(std::uint8_t byte, std::size_t index) {
    switch (index) {
        case 0:
            // Refusing high bytes from 0x10 up keeps the pointer at or below 0x0FFF, so Store and
            // Load can index without a check.
            if (byte >= (kRegisters >> 8)) {
                CountProtocolError("register address past the register space");
                return false;
            }
            pointer_ = static_cast<std::uint16_t>(byte << 8);
            return true;
        case 1:
            pointer_ = static_cast<std::uint16_t>(pointer_ | byte);
            return true;
        case 2:
            Store(pointer_, byte);
            return true;
        default:
            CountProtocolError("more than one data byte in a write");
            return false;
    }
}

void Cx2584xModel::Store(std::uint16_t address, std::uint8_t value) {
    const DecoderInput before = SelectedInput();
    switch (address) {
        case kDownloadData:
            // Returns before the register store, so 0x0802 itself keeps its old byte. With 0x34 in
            // 0x0800 and 0x12 in 0x0801, two data bytes land at 0x1234 and 0x1235.
            image_[downloadAddress_] = value;
            ++downloadAddress_;
            return;
        case kDownloadLow:
            downloadAddress_ = static_cast<std::uint16_t>((downloadAddress_ & 0xFF00) | value);
            break;
        case kDownloadHigh:
            downloadAddress_ = static_cast<std::uint16_t>((downloadAddress_ & 0x00FF) | value << 8);
            break;
        default:
            break;
    }
    regs_[address] = value;
    // Compares the decoded input, not the register, so rewriting the same value does not disturb a
    // held lock.
    if (SelectedInput() != before) {
        lock_.InputChanged();
    }
}

std::uint8_t Cx2584xModel::OnRead(std::size_t index) {
    if (index >= kMaxReadBytes) {
        CountProtocolError("read longer than four bytes");
        return 0xFF;
    }
    const std::uint8_t value = Load(pointer_);
    pointer_ = static_cast<std::uint16_t>((pointer_ + 1) % kRegisters);
    return value;
}

std::uint8_t Cx2584xModel::Format() const {
    const auto standard = lock_.PictureStandard(SelectedInput());
    if (!standard) {
        return 0;
    }
    switch (*standard) {
        case standard::kNtscM:
            return 1;
        case standard::kNtscMJ:
            return 2;
        case standard::kNtsc443:
            return 3;
        case standard::kPalM:
            return 5;
        case standard::kPalN:
            return 6;
        case standard::kPalNCombination:
            return 7;
        case standard::kPal60:
            return 8;
        default:
            return *standard >= standard::kSecamB && *standard <= standard::kSecamL1 ? 12 : 4;
    }
}

std::uint8_t Cx2584xModel::Load(std::uint16_t address) const {
    const DecoderInput input = SelectedInput();
    switch (address) {
        case kFormat:
            return static_cast<std::uint8_t>((regs_[address] & 0xF0) | Format());
        case kStatus:
            return static_cast<std::uint8_t>((regs_[address] & ~0x30) | (lock_.Locked(input) ? 0x30 : 0));
        case kAudioStatus: {
            // Needs the picture but not the decoder's own lock, so the carrier can show before the
            // lock bits do.
            const bool carrier =
                !image_.empty() && input == DecoderInput::Tuner && lock_.PictureStandard(input);
            return carrier ? 0x10 : 0x00;
        }
        case kFmDetector: {
            const TunerReception r = lock_.Reception();
            return r.fm && r.station ? kFmOnStation : 0;
        }
        default:
            return regs_[address];
    }
}

}  // namespace hardware
