#pragma once
// Every engine model of a complete chip, installed in one call, so end-to-end tests get the whole card:
//   hardware::Card card(hardware::BoardKind::FirstGeneration);
//   hardware::InstallStandardEngines(card.Chip());

namespace hardware {

class ChipModel;

void InstallStandardEngines(ChipModel& chip);

}  // namespace hardware
