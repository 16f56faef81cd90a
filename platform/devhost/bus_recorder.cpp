/*
 * Merges GPIO writes and the chips' separate transfer logs into one list of lines. Each GPIO write
 * leaves a mark with the new levels and the length of every chip's log at that moment; Take later
 * uses those lengths to place the transfers before or after the write. Marks and logs are emptied
 * together, because the lengths count from the start of the logs. The chip lock is taken before
 * mutex_, both in Take and when the GPIO block calls OnLevels.
 */
#include "platform/devhost/bus_recorder.h"

#include <cstdio>

#include "hardware/board/board_model.h"
#include "hardware/chip/chip_lock.h"
#include "hardware/chip/gpio_model.h"
#include "hardware/firmware/simulated_card.h"

namespace devhost {
namespace {

std::string TransferLine(const std::string& chip, const hardware::I2cTransfer& t) {
    std::string line = chip + (t.direction == hardware::I2cDirection::Write ? " w " : " r ");
    char hex[4];
    for (std::uint8_t b : t.bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        line += hex;
    }
    return t.acked ? line : line + " nack";
}

}  // namespace

BusRecorder::BusRecorder(hardware::SimulatedCard& card) : card_(card) {
    hardware::BoardModel& board = card.Board();
    // A position the board leaves empty gives a null device and gets no entry.
    const auto name = [&](hardware::BoardDevice* device, std::string text) {
        if (device != nullptr) {
            chips_.push_back({std::move(text), device});
        }
    };
    for (unsigned i = 0; i < 2; ++i) {
        name(board.Decoder(i), "decoder" + std::to_string(i));
        name(board.FirmwareTuner(i), "tuner" + std::to_string(i));
        // Both kinds of tuner chip share the name, so a line tells the tuner's position and not
        // its kind.
        name(board.PllTunerChip(i), "tuner" + std::to_string(i));
    }
}

std::shared_ptr<BusRecorder> BusRecorder::Start(hardware::SimulatedCard& card) {
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<BusRecorder> recorder(new BusRecorder(card));
    hardware::GpioModel* gpio = card.Chip().Find<hardware::GpioModel>();
    if (gpio == nullptr) {
        return nullptr;
    }
    {
        hardware::ChipLock::Scope scope(card.Chip().Lock());
        for (Named& n : recorder->chips_) {
            n.device->ClearTransfers();
        }
    }
    // Called under the chip lock after every write of the levels: the transfers up to now came before it.
    gpio->OnLevelsChanged([recorder](std::uint32_t, std::uint32_t after) { recorder->OnLevels(after); });
    return recorder;
}

void BusRecorder::OnLevels(std::uint32_t levels) {
    std::lock_guard lock(mutex_);
    Mark mark{levels, {}};
    for (const Named& n : chips_) {
        mark.counts.push_back(n.device->Transfers().size());
    }
    marks_.push_back(std::move(mark));
}

std::vector<std::string> BusRecorder::Take() {
    hardware::ChipLock::Scope scope(card_.Chip().Lock());
    std::lock_guard lock(mutex_);
    std::vector<std::size_t> emitted(chips_.size(), 0);
    std::vector<std::string> lines;
    // Emits what each chip logged up to the given counts and has not emitted yet: with 1 already
    // out and a count of 3, the second and third transfers follow. Between two GPIO writes the
    // lines are grouped by chip.
    const auto upTo = [&](const std::vector<std::size_t>& counts) {
        for (std::size_t c = 0; c < chips_.size(); ++c) {
            const auto& transfers = chips_[c].device->Transfers();
            for (; emitted[c] < counts[c] && emitted[c] < transfers.size(); ++emitted[c]) {
                lines.push_back(TransferLine(chips_[c].name, transfers[emitted[c]]));
            }
        }
    };
    char text[32];
    for (const Mark& m : marks_) {
        upTo(m.counts);
        std::snprintf(text, sizeof text, "gpio %08x", m.levels);
        lines.push_back(text);
    }
    // Transfers after the last GPIO write belong to no mark and are emitted here.
    std::vector<std::size_t> all;
    for (const Named& n : chips_) {
        all.push_back(n.device->Transfers().size());
    }
    upTo(all);
    marks_.clear();
    for (Named& n : chips_) {
        n.device->ClearTransfers();
    }
    return lines;
}

}  // namespace devhost
