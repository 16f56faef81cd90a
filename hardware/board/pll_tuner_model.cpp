/*
 * Two bus chips act as front ends to one PllTunerUnit, which holds the divider, the demodulator
 * set-up and the time of the last change. OnWrite judges bytes as they arrive, and OnWriteEnd acts
 * on the complete write. Frequency, station, offset and lock are worked out from that state and
 * the clock when asked for, so nothing has to be refreshed. Because the intermediate frequency
 * depends on the demodulator set-up, a family B set-up can shift the tuned frequency without a new
 * divider.
 */
#include "hardware/board/pll_tuner_model.h"

#include <cstdlib>

namespace hardware {

using namespace pll_tuner;

std::uint8_t pll_tuner::ControlByte(PllFamily family) {
    return family == PllFamily::B ? 0xCE : 0x8E;
}

// Limits belong to the lower band: for family A, 160 MHz gives 0x41, 442 MHz gives 0x42 and
// anything above gives 0x44. Family B has the same low bits without 0x40.
std::uint8_t pll_tuner::BandByte(PllFamily family, std::uint32_t hz) {
    const bool b = family == PllFamily::B;
    const std::uint32_t firstLimit = b ? 158000000 : 160000000;
    const std::uint8_t base = b ? 0x00 : 0x40;
    if (hz <= firstLimit) {
        return base | 0x01;
    }
    return hz <= 442000000 ? base | 0x02 : base | 0x04;
}

// Up to 31250 Hz either way counts as on frequency. Beyond that, +62500 gives 2 and +187500 gives
// 6, while -62500 gives 13 and -187500 gives 9; exactly 125000 Hz still gets the nearer code.
std::uint8_t pll_tuner::AfcCode(std::int64_t offsetHz) {
    constexpr std::int64_t kFine = kStepHz / 2;
    constexpr std::int64_t kCoarse = 2 * kStepHz;
    if (std::llabs(offsetHz) <= kFine) {
        return 0;
    }
    if (offsetHz > 0) {
        return offsetHz <= kCoarse ? 2 : 6;
    }
    return offsetHz >= -kCoarse ? 13 : 9;
}

std::uint32_t PllTunerUnit::IntermediateFrequency() const {
    if (family_ != PllFamily::B) {
        return kIfAC;
    }
    return demodulator_ == kSecamL1Setup ? kIfBSecamL1 : kIfB;
}

// A divider of 1616 puts the oscillator at 101 MHz, which for family A is 55.25 MHz. An oscillator
// at or below the intermediate frequency yields none, as the unsigned subtraction would otherwise
// give zero or wrap.
std::optional<std::uint32_t> PllTunerUnit::Frequency() const {
    if (!divider_) {
        return std::nullopt;
    }
    const std::uint64_t oscillator = std::uint64_t{*divider_} * kStepHz;
    if (oscillator <= IntermediateFrequency()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(oscillator - IntermediateFrequency());
}

std::optional<Station> PllTunerUnit::NearestStation() const {
    const auto f = Frequency();
    if (!f) {
        return std::nullopt;
    }
    return stations_.Near(*f, kCaptureRangeHz, Broadcast::Tv);
}

std::optional<std::int64_t> PllTunerUnit::OffsetFromStation() const {
    const auto station = NearestStation();
    if (!station) {
        return std::nullopt;
    }
    // Frequency() has a value here, since NearestStation() answers none without one. Both sides
    // are widened to signed so that tuning below the station gives a negative offset.
    return std::int64_t{*Frequency()} - std::int64_t{station->frequencyHz};
}

bool PllTunerUnit::Locked() const {
    return !never_ && demodulator_ && NearestStation() && base::SystemClock().Now() >= changed_ + lockTime_;
}

TunerReception PllTunerUnit::Reception() const {
    TunerReception r;
    // The time of the last change is reported even without lock; the station is filled in only
    // once locked.
    r.changed = changed_;
    if (Locked()) {
        r.station = NearestStation();
    }
    return r;
}

void PllTunerUnit::PowerCycle() {
    divider_.reset();
    auxiliary_.reset();
    demodulator_.reset();
    changed_ = base::SystemClock().Now();
}

bool PllTunerModel::OnWrite(std::uint8_t, std::size_t index) {
    if (index >= 4) {
        CountProtocolError("more than four bytes to the tuner");
        return false;
    }
    return true;
}

void PllTunerModel::OnWriteEnd(std::span<const std::uint8_t> bytes, bool acked) {
    if (!acked) {
        return;
    }
    // The top bit of the first byte separates a control pair from a divider, which leaves 15 bits
    // for the divider.
    if (bytes.size() == 2 && (bytes[0] & 0x80) != 0) {
        unit_.SetAuxiliary(bytes[0], bytes[1]);
        return;
    }
    if (bytes.size() != 4 || (bytes[0] & 0x80) != 0) {
        CountProtocolError("a tuner write is four divider bytes or two control bytes");
        return;
    }
    const auto divider = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    const std::uint64_t oscillator = std::uint64_t{divider} * kStepHz;
    // A divider that does not reach the intermediate frequency is checked as 0 Hz, so it needs the
    // lowest band's byte; once tuned, Frequency() answers none for it.
    const std::uint32_t f = oscillator > unit_.IntermediateFrequency()
                                ? static_cast<std::uint32_t>(oscillator - unit_.IntermediateFrequency())
                                : 0;
    // A refused write keeps the earlier tuning and does not restart the lock time. For family B
    // the expected band follows the current demodulator set-up, so the order of the two writes can
    // matter.
    if (bytes[2] != ControlByte(unit_.Family()) || bytes[3] != BandByte(unit_.Family(), f)) {
        CountProtocolError("control or band byte does not fit the frequency");
        return;
    }
    unit_.Tune(divider);
}

std::uint8_t PllTunerModel::OnRead(std::size_t index) {
    if (index >= 1) {
        CountProtocolError("tuner status is one byte");
        return 0xFF;
    }
    return unit_.Locked() ? 0x40 : 0x00;
}

bool DemodulatorModel::OnWrite(std::uint8_t byte, std::size_t index) {
    if (index == 0 && byte != 0) {
        CountProtocolError("demodulator sub-address past its registers");
        return false;
    }
    if (index >= 4) {
        CountProtocolError("more than four bytes to the demodulator");
        return false;
    }
    return true;
}

void DemodulatorModel::OnWriteEnd(std::span<const std::uint8_t> bytes, bool acked) {
    if (!acked || bytes.empty()) {
        return;
    }
    if (bytes.size() != 4) {
        CountProtocolError("demodulator set-up is four bytes");
        return;
    }
    // OnWrite has already refused a nonzero first byte, so only the three values after the
    // sub-address are passed on.
    unit_.SetDemodulator({bytes[1], bytes[2], bytes[3]});
}

std::uint8_t DemodulatorModel::OnRead(std::size_t index) {
    if (index >= 1) {
        CountProtocolError("demodulator status is one byte");
        return 0xFF;
    }
    const auto offset = unit_.OffsetFromStation();
    // The code is reported before lock as well, and no station in range reads the same as no
    // offset. Locked and 62500 Hz high gives 0x20 | 2 << 1, or 0x24.
    const std::uint8_t afc = offset ? AfcCode(*offset) : 0;
    return static_cast<std::uint8_t>((unit_.Locked() ? 0x20 : 0) | afc << 1);
}

}  // namespace hardware
