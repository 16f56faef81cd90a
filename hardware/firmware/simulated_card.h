#pragma once
// A simulated card with every engine model installed: the standard engines of the chip, the clock and DRAM
// sequencer, the board's chips for its board kind (hardware/board) and the MIPS firmware. The firmware model
// sits above the chip model, so the chip's own InstallStandardEngines cannot install it; end-to-end tests
// build their card here:
//   hardware::SimulatedCard sim(hardware::BoardKind::DualCx2584x);
//   ChipContextCreate(fdo, &resources = sim.Card().TranslatedResources(), ...);
//   sim.Firmware().RaiseEvent(14, payload);

#include "hardware/board/board_model.h"
#include "hardware/chip/card.h"
#include "hardware/chip/clock_dram_sequencer.h"
#include "hardware/firmware/firmware_model.h"

namespace hardware {

struct SimulatedCardOptions {
    ClockDramConfig dram;
    FirmwareModelConfig firmware;
    StationTable stations = StationTable::Default();
};

// Installs the firmware model and, unless already there, the clock and DRAM sequencer and the board's
// chips, after the standard engines of the chip.
void InstallAllEngines(ChipModel& chip, const SimulatedCardOptions& options = {});

class SimulatedCard {
  public:
    explicit SimulatedCard(const CardConfig& config, const SimulatedCardOptions& options = {});
    explicit SimulatedCard(BoardKind kind, const SimulatedCardOptions& options = {})
        : SimulatedCard(CardConfig::ForBoard(kind), options) {}
    SimulatedCard(const SimulatedCard&) = delete;
    SimulatedCard& operator=(const SimulatedCard&) = delete;

    hardware::Card& Card() { return card_; }
    ChipModel& Chip() { return card_.Chip(); }
    FirmwareModel& Firmware() { return *card_.Chip().Find<FirmwareModel>(); }
    ClockDramSequencer& Dram() { return *card_.Chip().Find<ClockDramSequencer>(); }
    BoardModel& Board() { return *card_.Chip().Find<BoardModel>(); }

  private:
    hardware::Card card_;
};

}  // namespace hardware
