/*
 * Builds a card and then fills its chip through one install function, which is what gives the
 * accessors' Find calls a model to dereference.
 */
#include "hardware/firmware/simulated_card.h"

#include "hardware/chip/standard_engines.h"

namespace hardware {

void InstallAllEngines(ChipModel& chip, const SimulatedCardOptions& options) {
    InstallStandardEngines(chip);
    if (chip.Find<ClockDramSequencer>() == nullptr) {
        chip.Install<ClockDramSequencer>(options.dram);
    }
    if (chip.Find<BoardModel>() == nullptr) {
        chip.Install<BoardModel>(options.stations);
    }
    chip.Install<FirmwareModel>(options.firmware);
}

SimulatedCard::SimulatedCard(const CardConfig& config, const SimulatedCardOptions& options) : card_(config) {
    SimulatedCardOptions effective = options;
    // The board description can only switch DRAM initialisation off, overriding the caller's
    // option in a local copy.
    if (DescribeBoard(config.board).dramReadyAtPowerOn) {
        effective.dram.dramNeedsInit = false;
    }
    InstallAllEngines(card_.Chip(), effective);
}

}  // namespace hardware
