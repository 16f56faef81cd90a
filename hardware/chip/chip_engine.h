#pragma once
// An engine model of the chip (I2C masters, GPIO, DMA engines, firmware, the clock and DRAM sequencer, card
// reader, serial port): one class in its own files, installed into a chip with ChipModel::Install, which owns
// it from then on.
//
// In Attach the engine claims what it models, through the chip's parts:
//   chip.Registers()  Define / SetReadHook / AddWriteHook on its own register block, Poke/SetBits to set
//                     status and input bits;
//   chip.Interrupts() DeclareCause for its bit of 0x414 (or Raise/Clear a latched cause);
//   chip.Memory()     chip DRAM;  chip.Ports()  the port range;
//   kernel::DmaBus    host memory at the bus addresses the driver programmed (bus-master engines);
//   chip.ScheduleAfter(delay, action)  work that completes later on the clock (a transfer's end);
// and keeps a reference to the chip. Hooks, timer actions and Attach itself run under the chip lock; an
// engine needs no lock of its own for state it only touches from them. Hooks never wait (no busy wait, no
// stall): work that takes time completes in a ScheduleAfter action.
//
//   class DoorbellModel final : public hardware::ChipEngine {
//     public:
//       void Attach(hardware::ChipModel& chip) override {
//           chip_ = &chip;
//           chip.Registers().Define(kStatus, {.hostWritable = 0});  // an input of the host
//           chip.Registers().AddWriteHook(kKick, [this](const RegisterWrite& w) { Kick(w.after); });
//       }
//       ...
//   };
//   auto& model = card.Chip().Install<DoorbellModel>();
// A complete one: ClockDramSequencer (clock_dram_sequencer.h); a small one in tests/chip_engine_test.cpp.

namespace hardware {

class ChipModel;

class ChipEngine {
  public:
    virtual ~ChipEngine() = default;
    virtual void Attach(ChipModel& chip) = 0;
};

}  // namespace hardware
