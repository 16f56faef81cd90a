/*
 * Interprets each finished write transfer as a whole: first as the start of a script, then as the
 * next step of a running upload, and otherwise as a command. Scripts set the base and standard,
 * commands set the trim, divider and read register, and lock is worked out from these on demand
 * rather than stored. Uploads, tuning and resets stamp a shared change time, from which settling
 * is measured here and in the decoder that reads Reception.
 */
#include "hardware/board/firmware_tuner_model.h"

#include <algorithm>
#include <limits>

namespace hardware {

using namespace firmware_tuner;
namespace fw = tuner_fw;

// Keeps a reference to the station table, which must outlive the tuner.
FirmwareTunerModel::FirmwareTunerModel(unsigned bus, const StationTable& stations, bool hasFmSelect)
    : BoardDevice(bus, kAddress), stations_(stations), hasFmSelect_(hasFmSelect) {}

void FirmwareTunerModel::SetResetLine(bool high) {
    // Only a falling edge counts as a reset; driving an already low line low again changes
    // nothing.
    if (!high && resetHigh_) {
        ++resets_;
        LoseFirmware();
    }
    resetHigh_ = high;
}

void FirmwareTunerModel::LoseFirmware() {
    upload_.reset();
    base_.reset();
    standard_.reset();
    trimPending_ = false;
    trimCandidate_.reset();
    trim_.reset();
    tuneArmed_ = false;
    divider_.reset();
    trimCode_ = 0;
    readRegister_ = 0;
    changed_ = base::SystemClock().Now();
}

void FirmwareTunerModel::OnPowerCycle() {
    LoseFirmware();
}

bool FirmwareTunerModel::Fm() const {
    // An empty standard compares unequal, so no FM without a script. Boards with a select line
    // also need it high.
    return standard_ == fw::kFmStandard && (!hasFmSelect_ || fmSelect_);
}

std::optional<Station> FirmwareTunerModel::StationOnAir() const {
    if (!base_ || !standard_ || !divider_) {
        return std::nullopt;
    }
    // The largest divider, 65535, gives 1,023,984,375 Hz, which still fits 32 bits.
    const std::uint32_t hz = std::uint32_t{*divider_} * kStepHz;
    if (standard_ == fw::kFmStandard) {
        // With the FM script loaded but the select line low, the tuner receives nothing; it does
        // not fall back to TV.
        if (!Fm()) {
            return std::nullopt;
        }
        return stations_.Near(hz, kStepHz - 1, Broadcast::Fm);
    }
    return stations_.Near(hz, kStepHz - 1, Broadcast::Tv);
}

bool FirmwareTunerModel::Locked() const {
    return resetHigh_ && !never_ && !busy_ && StationOnAir() &&
           base::SystemClock().Now() >= changed_ + lockTime_;
}

TunerReception FirmwareTunerModel::Reception() const {
    TunerReception r;
    // The decoder counts its lock time from this same stamp, so with the default 30 and 60 ms it
    // locks 60 ms after tuning, not 90.
    r.changed = changed_;
    r.fm = Fm();
    if (Locked()) {
        r.station = StationOnAir();
    }
    return r;
}

bool FirmwareTunerModel::AcceptsStart(I2cDirection) {
    return resetHigh_;
}

bool FirmwareTunerModel::OnWrite(std::uint8_t, std::size_t index) {
    if (index >= fw::kMaxWriteBytes) {
        CountProtocolError("write longer than 64 bytes");
        return false;
    }
    return true;
}

void FirmwareTunerModel::OnWriteEnd(std::span<const std::uint8_t> bytes, bool acked) {
    // The steps below read the first byte, so an empty write must stop here.
    if (!acked || bytes.empty()) {
        return;
    }
    if (const auto id = fw::IdentityOf(bytes)) {
        if (upload_) {
            CountProtocolError("script upload abandoned for another script");
        }
        const auto script = fw::BuildScript(*id);
        // The identity record is itself the script's first write, so matching resumes at index 1.
        upload_ = Upload{*id, fw::ScriptWrites(script)};
        // The old script is dropped at the start of an upload, not its end: a failed upload leaves
        // the tuner unable to lock.
        if (id->kind == fw::ScriptKind::Base) {
            base_.reset();
            standard_.reset();
        } else {
            standard_.reset();
        }
        return;
    }
    if (upload_ && UploadStep(bytes)) {
        return;
    }
    Command(bytes);
}

// True when the write belonged to the upload under way.
bool FirmwareTunerModel::UploadStep(std::span<const std::uint8_t> bytes) {
    Upload& u = *upload_;
    const auto& expected = u.writes[u.next];
    // The counter must reach the script's full length before the number takes effect; the upload
    // is cleared last because u refers into it.
    if (std::ranges::equal(bytes, expected)) {
        if (++u.next == u.writes.size()) {
            (u.id.kind == fw::ScriptKind::Base ? base_ : standard_) = u.id.number;
            ++uploads_;
            changed_ = base::SystemClock().Now();
            upload_.reset();
        }
        return true;
    }
    // A wrong write starting 0x40 to 0x6F is consumed here, so it counts one error. Anything else
    // ends the upload but still runs as a command.
    const bool scriptData = bytes[0] >= 0x40 && bytes[0] < 0x70;
    CountProtocolError(scriptData ? "script upload differs from the script" : "script upload abandoned");
    upload_.reset();
    return scriptData;
}

void FirmwareTunerModel::Command(std::span<const std::uint8_t> b) {
    const auto is = [&](std::initializer_list<std::uint8_t> want) { return std::ranges::equal(b, want); };
    if (is({0x20, 0x00, 0x00, 0x00})) {
        trimPending_ = true;
        trimCandidate_.reset();
    } else if (b.size() == fw::kTrimRecordBytes && b[0] == fw::kTrimRecordMark) {
        const unsigned table = b[1];
        const unsigned record = b[2];
        const bool known = table >= 1 && table <= fw::kTrimTables && record < fw::kTrimRecords;
        const auto tableBytes =
            known ? fw::BuildTrimTable(table) : std::array<std::uint8_t, fw::kTrimTableBytes>{};
        // This slice is taken even for an unknown record number, so the offset is wrapped to the
        // table size; record 2 starts at byte 24.
        const auto wanted =
            std::span(tableBytes)
                .subspan(record * fw::kTrimRecordBytes % fw::kTrimTableBytes, fw::kTrimRecordBytes);
        // A rejected record leaves the sequence open and any earlier candidate in place.
        if (!trimPending_ || !known || !std::ranges::equal(b, wanted)) {
            CountProtocolError("trim record out of place or not one of the tables");
            return;
        }
        trimCandidate_.emplace();
        std::ranges::copy(b, trimCandidate_->begin());
    } else if (is({0x00, 0x8C})) {
        if (!trimPending_ || !trimCandidate_) {
            CountProtocolError("trim end without a trim record");
            return;
        }
        // The trim in use changes only here, so an unfinished sequence keeps the previous one.
        trim_ = trimCandidate_;
        trimPending_ = false;
    } else if (is({0x80, 0x02, 0x00, 0x00})) {
        tuneArmed_ = true;
    } else if (b.size() == 4 && b[0] == 0x00) {
        if (!tuneArmed_) {
            CountProtocolError("tuning word without its opening write");
            return;
        }
        // Each opening write permits one tuning word. For example, [0x00, 0x05, 0x15, 0xE0] gives
        // trim code 5 and divider 5600, or 87.5 MHz.
        tuneArmed_ = false;
        trimCode_ = b[1] & 0x0F;
        divider_ = static_cast<std::uint16_t>(b[2] << 8 | b[3]);
        changed_ = base::SystemClock().Now();
    } else if (is({0x00, 0x01}) || is({0x00, 0x02}) || is({0x00, 0x08}) || is({0x00, 0x40})) {
        readRegister_ = b[1];
    } else {
        CountProtocolError("write the tuner does not know");
    }
}

std::array<std::uint8_t, 2> FirmwareTunerModel::StatusBytes() const {
    if (readRegister_ == 0x08) {
        return {kIdentity[0], kIdentity[1]};
    }
    if (readRegister_ == 0x40) {
        // Reads 0x17 when locked, 0x10 with just a base loaded.
        return {0x00, static_cast<std::uint8_t>((base_ ? kFirmwareBit : 0) | (Locked() ? kLockBits : 0))};
    }
    if (readRegister_ == 0x02) {
        // Busy is reported only while a station is there to settle on; an empty frequency reads
        // not locked at once.
        if (busy_ || (StationOnAir() && !never_ && base::SystemClock().Now() < changed_ + lockTime_)) {
            return {0x00, kStatusBusy};
        }
        return {0x00, Locked() ? kStatusLocked : kStatusNotLocked};
    }
    std::int64_t quarterSteps = 0;
    if (divider_) {
        const std::uint32_t hz = std::uint32_t{*divider_} * kStepHz;
        if (const auto s = stations_.Near(hz, 1000000, Fm() ? Broadcast::Fm : Broadcast::Tv)) {
            // One step above the station, 15625 Hz, gives 4, sent as 04 00; one step below gives
            // -4, sent as FC FF. Without a divider or a station in the search range the offset
            // stays 0.
            quarterSteps = (std::int64_t{hz} - s->frequencyHz) * 4 / kStepHz;
        }
    }
    quarterSteps = std::clamp<std::int64_t>(quarterSteps, std::numeric_limits<std::int16_t>::min(),
                                            std::numeric_limits<std::int16_t>::max());
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(quarterSteps));
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

std::uint8_t FirmwareTunerModel::OnRead(std::size_t index) {
    // A reset or power cycle clears the selection, so a register must be requested again before
    // reading.
    if (readRegister_ != 0x01 && readRegister_ != 0x02 && readRegister_ != 0x08 && readRegister_ != 0x40) {
        CountProtocolError("read without a status or offset request");
        return 0xFF;
    }
    if (index >= 2) {
        CountProtocolError("read longer than two bytes");
        return 0xFF;
    }
    return StatusBytes()[index];
}

}  // namespace hardware
