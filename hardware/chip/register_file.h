#pragma once
// The chip's register window: 16384 32-bit words with per-register behaviour.
//
// A word is plain storage unless something claims it. Claims, all made at set-up by the core and by engine
// models (each engine claims the registers of its own block):
//  - Define: which bits a host write stores (the rest are inputs the model sets) and which bits a host write
//    of 1 clears (status registers);
//  - SetReadHook: the value the host reads is computed (counters, summaries); one per register;
//  - AddWriteHook: called after every host write, with the value written and the stored value before and
//    after (doorbells, run control, FIFOs); several may watch one register, they run in the order added;
//  - MarkInterruptSource: a change of the stored value may move the interrupt line.
// Engines change stored values with Poke/SetBits/ClearBits (no hooks, no host masks). A host access to an
// unclaimed word is one atomic load or store without the chip lock (storage has no side effects; the write
// record, when on, takes the locked path); claimed words go through a small table under the chip lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "hardware/chip/chip_lock.h"
#include "hardware/chip/chip_registers.h"
#include "hardware/chip/register_write_log.h"

namespace hardware {

// How host writes land in a register word.
struct RegisterSpec {
    std::uint32_t hostWritable = 0xFFFFFFFF;  // bits a host write stores; the others keep the model's value
    std::uint32_t writeOneToClear = 0;        // bits a host write of 1 clears; a 0 leaves them
};

// One host write as write hooks see it.
struct RegisterWrite {
    std::uint32_t offset = 0;  // aligned word offset
    std::uint32_t value = 0;   // the written bits, in their byte lanes
    std::uint32_t lanes = 0;   // the byte lanes written (0xFFFFFFFF for a 32-bit write)
    std::uint32_t before = 0;  // stored value before the write
    std::uint32_t after = 0;   // stored value after it
};

// (offset, stored value) -> the value the host reads.
using RegisterReadHook = std::function<std::uint32_t(std::uint32_t offset, std::uint32_t stored)>;
using RegisterWriteHook = std::function<void(const RegisterWrite& write)>;

class RegisterFile {
  public:
    explicit RegisterFile(ChipLock& lock);
    RegisterFile(const RegisterFile&) = delete;
    RegisterFile& operator=(const RegisterFile&) = delete;

    // Host side (the register window). Offsets are aligned word offsets inside the window.
    std::uint32_t HostRead(std::uint32_t offset);
    void HostWrite(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes = 0xFFFFFFFF,
                   int width = 4);

    // Claims; ranges are inclusive word offsets [first, last]. A bad offset throws std::out_of_range.
    void Define(std::uint32_t offset, const RegisterSpec& spec) { Define(offset, offset, spec); }
    void Define(std::uint32_t first, std::uint32_t last, const RegisterSpec& spec);
    void SetReadHook(std::uint32_t first, std::uint32_t last, RegisterReadHook hook);
    void SetReadHook(std::uint32_t offset, RegisterReadHook hook) {
        SetReadHook(offset, offset, std::move(hook));
    }
    void AddWriteHook(std::uint32_t first, std::uint32_t last, RegisterWriteHook hook);
    void AddWriteHook(std::uint32_t offset, RegisterWriteHook hook) {
        AddWriteHook(offset, offset, std::move(hook));
    }
    // A change of the register may move the interrupt line; `causes` names the causes whose rule reads it.
    void MarkInterruptSource(std::uint32_t offset, std::uint32_t causes = 0);

    // Stored values, as the model sees them.
    std::uint32_t Peek(std::uint32_t offset) const;
    void Poke(std::uint32_t offset, std::uint32_t value);
    void SetBits(std::uint32_t offset, std::uint32_t bits) { Modify(offset, 0, bits); }
    void ClearBits(std::uint32_t offset, std::uint32_t bits) { Modify(offset, bits, 0); }
    void Modify(std::uint32_t offset, std::uint32_t clear, std::uint32_t set);

    // Faults: the host reads the register with `xorMask` flipped (0 ends it); host writes are dropped (also
    // their hooks), though still recorded.
    void SetReadFault(std::uint32_t offset, std::uint32_t xorMask);
    void SetWritesIgnored(std::uint32_t offset, bool ignored);

    // The record of host writes.
    void RecordWrites(bool on);
    std::vector<RegisterWriteEntry> WriteRecord() const;
    std::vector<RegisterWriteEntry> TakeWriteRecord();
    void ClearWriteRecord();

  private:
    struct Special {
        RegisterSpec spec;
        std::uint32_t readXor = 0;
        bool ignoreWrites = false;
        bool interruptSource = false;
        std::uint32_t causes = 0;  // interrupt causes whose rule reads this register
        int readHook = -1;
        std::vector<std::uint16_t> writeHooks;
    };

    static std::uint32_t Index(std::uint32_t offset);
    Special& SpecialOf(std::uint32_t index);
    // Bits `mask` of a stored word take `bits`, atomically; answers the word before.
    std::uint32_t Exchange(std::uint32_t index, std::uint32_t mask, std::uint32_t bits);
    // Under the lock: the same, marking the line when an interrupt source changed.
    void Store(std::uint32_t index, std::uint32_t mask, std::uint32_t bits);
    std::uint32_t ReadSpecial(std::uint32_t index, std::uint16_t slot);
    void WriteSpecial(std::uint32_t index, std::uint16_t slot, std::uint32_t value, std::uint32_t lanes);

    ChipLock& lock_;
    // Atomics, so that unclaimed words need no lock; claimed words change only under the lock.
    std::array<std::atomic<std::uint32_t>, reg::kWindowWords> words_{};
    // 0: plain storage, else index + 1 into specials_; published (release) once the entry is built.
    std::array<std::atomic<std::uint16_t>, reg::kWindowWords> special_{};
    std::deque<Special> specials_;
    // Deques: a hook may add hooks while it runs without moving the running one.
    std::deque<RegisterReadHook> readHooks_;
    std::deque<RegisterWriteHook> writeHooks_;
    RegisterWriteLog log_;
    std::atomic<bool> recording_{false};
};

}  // namespace hardware
