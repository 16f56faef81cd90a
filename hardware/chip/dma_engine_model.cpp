/*
 * Simulates a descriptor-driven copy engine between host and chip memory, with an optional XOR
 * keystream taken from a key table. Register write hooks turn a list or a single immediate
 * descriptor into a Transfer; Start accepts or refuses it and sets a timer, and Finish moves the
 * data and reports the result in the status registers. At most one transfer is held in current_,
 * and it may exist without a timer_, in which case it stays busy until a reset. Attach must run
 * before the public calls, which lock through chip_.
 */
#include "hardware/chip/dma_engine_model.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/dma.h"

namespace hardware {

namespace {

// Assembled byte by byte, so the value does not depend on the byte order or alignment rules of the
// machine running the model.
std::uint32_t LoadLe32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void StoreLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

void DmaEngineModel::Attach(ChipModel& chip) {
    chip_ = &chip;
    RegisterFile& regs = chip.Registers();
    regs.Define(dma::kBusy, RegisterSpec{.hostWritable = 0});
    regs.Define(dma::kError, RegisterSpec{.hostWritable = 0});
    regs.Define(dma::kKeyIndex, RegisterSpec{.hostWritable = ~dma::kKeyWritten});
    regs.AddWriteHook(dma::kBlockControl, [this](const RegisterWrite& w) { OnBlockControl(w); });
    regs.AddWriteHook(dma::kKick, [this](const RegisterWrite& w) { OnKick(w.after); });
    // Word 0 or word 2 can start a descriptor, while a write to word 1 starts nothing.
    // StartImmediate reads all three back from the registers, so word 1 has to be in place before
    // the write that triggers.
    for (std::uint32_t base : {dma::kImmediateToChip, dma::kImmediateFromChip}) {
        regs.AddWriteHook(base, [this, base](const RegisterWrite&) { OnImmediateWord0(base); });
        regs.AddWriteHook(base + 4, [](const RegisterWrite&) {});
        regs.AddWriteHook(base + 8,
                          [this, base](const RegisterWrite& w) { OnImmediateControl(base, w.after); });
    }
    regs.AddWriteHook(dma::kKeyIndex, [this](const RegisterWrite& w) { OnKeyIndex(w.value); });
}

DmaEngineStats DmaEngineModel::Stats() const {
    ChipLock::Scope scope(chip_->Lock());
    return stats_;
}

DmaKeyEntry DmaEngineModel::Key(std::uint32_t index) const {
    ChipLock::Scope scope(chip_->Lock());
    return keys_.at(index);
}

bool DmaEngineModel::Busy() const {
    ChipLock::Scope scope(chip_->Lock());
    return current_.has_value();
}

std::array<std::uint8_t, dma::kKeystreamBytes> DmaEngineModel::KeystreamOf(std::uint32_t keyWord) const {
    ChipLock::Scope scope(chip_->Lock());
    std::array<std::uint8_t, dma::kKeystreamBytes> out{};
    // Masking each index to 0..63 keeps the second group, 64 higher, inside the 128 entries. A key
    // word of 0x00030201 picks entries 1, 2, 3, 65, 66 and 67, eight bytes each.
    const std::uint32_t low[3] = {keyWord & 0x3F, (keyWord >> 8) & 0x3F, (keyWord >> 16) & 0x3F};
    for (int k = 0; k < 6; ++k) {
        const DmaKeyEntry& e = keys_[low[k % 3] + (k < 3 ? 0 : 64)];
        StoreLe32(&out[8 * k], e.first);
        StoreLe32(&out[8 * k + 4], e.second);
    }
    return out;
}

void DmaEngineModel::SetPortSource(std::uint32_t address, std::function<std::uint32_t()> next) {
    ChipLock::Scope scope(chip_->Lock());
    ports_[address] = std::move(next);
}

// The count replaces any earlier one. Start uses it up only for transfers it accepts, so a start
// refused for reset or busy does not consume one.
void DmaEngineModel::LoseCompletions(int count) {
    ChipLock::Scope scope(chip_->Lock());
    loseCompletions_ = count;
}

void DmaEngineModel::SetKeyTableStuck(bool stuck) {
    ChipLock::Scope scope(chip_->Lock());
    keyStuck_ = stuck;
}

// Both flags act on immediate descriptors alone and stay in force until set again.
void DmaEngineModel::SetSelfTestFault(bool error, bool busy) {
    ChipLock::Scope scope(chip_->Lock());
    selfTestError_ = error;
    selfTestBusy_ = busy;
}

bool DmaEngineModel::InReset() const {
    return (chip_->Registers().Peek(dma::kBlockControl) & dma::kEngineReset) == dma::kEngineReset;
}

void DmaEngineModel::OnBlockControl(const RegisterWrite& w) {
    const bool was = (w.before & dma::kEngineReset) == dma::kEngineReset;
    const bool now = (w.after & dma::kEngineReset) == dma::kEngineReset;
    // Only the step into reset clears state; further writes with both bits set do nothing here.
    // The key table is left alone, and a key load already scheduled still lands.
    if (now && !was) {
        // The timer and the transfer are tested separately because a transfer whose completion is
        // lost has no timer.
        if (timer_) {
            chip_->CancelTimer(*timer_);
            timer_.reset();
        }
        if (current_) {
            ++stats_.dropped;
            current_.reset();
        }
        RegisterFile& regs = chip_->Registers();
        regs.Poke(dma::kBusy, 0);
        regs.Poke(dma::kError, 0);
        for (std::uint32_t base : {dma::kImmediateToChip, dma::kImmediateFromChip}) {
            for (std::uint32_t word = 0; word < 12; word += 4) {
                regs.Poke(base + word, 0);
            }
        }
    }
}

void DmaEngineModel::OnKick(std::uint32_t listOffset) {
    Transfer t;
    const ChipMemory& memory = chip_->Memory();
    // The list is read in blocks of descriptors; only whole descriptors inside the memory count, and the first
    // one past it is a fault.
    constexpr std::size_t kBlock = 32;
    std::array<std::uint8_t, 16 * kBlock> raw{};
    bool ended = false;
    for (std::size_t first = 0; first < dma::kMaxListDescriptors && !ended; first += kBlock) {
        // Computed in 64 bits so that an offset near the top of the 32-bit range runs past the
        // memory instead of wrapping to its start.
        const std::uint64_t address = std::uint64_t(listOffset) + 16 * first;
        // Rounds down to whole descriptors: with 40 bytes left, 40 / 16 gives 2, and the short
        // block then ends the loop. With no memory available, or an address past its end, nothing
        // is read.
        const std::size_t inside =
            memory.Available() && address < memory.Size()
                ? static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, (memory.Size() - address) / 16))
                : 0;
        memory.Read(address, std::span(raw.data(), 16 * inside));
        for (std::size_t k = 0; k < inside && !ended; ++k) {
            const std::uint8_t* w = &raw[16 * k];
            const Descriptor d{LoadLe32(w), LoadLe32(w + 4), LoadLe32(w + 8), LoadLe32(w + 12)};
            t.descriptors.push_back(d);
            ended = (d.control & dma::kLast) != 0;
        }
        if (inside < kBlock) {
            break;
        }
    }
    if (!ended) {
        // The fault is only recorded here. The transfer still starts and takes its time, and
        // Finish then reports the fault without moving any of the descriptors collected.
        t.listFault = true;
    }
    Start(std::move(t));
}

void DmaEngineModel::OnImmediateWord0(std::uint32_t base) {
    if (chip_->Registers().Peek(base + 8) & dma::kImmediateArmed) {
        StartImmediate(base);
    }
}

void DmaEngineModel::OnImmediateControl(std::uint32_t base, std::uint32_t control) {
    if (control & dma::kLast) {
        StartImmediate(base);
    }
}

void DmaEngineModel::StartImmediate(std::uint32_t base) {
    RegisterFile& regs = chip_->Registers();
    // The two start bits are stripped and stored back before Start, so a later write to word 0
    // does not start the descriptor again unless it is armed anew. This happens even when Start
    // refuses the transfer.
    const std::uint32_t control = regs.Peek(base + 8) & ~(dma::kImmediateArmed | dma::kLast);
    regs.Poke(base + 8, control);
    ++stats_.immediates;
    if (selfTestError_) {
        regs.SetBits(dma::kError, dma::kErrorBit);
    }
    Transfer t;
    t.immediate = true;
    // There is no register for word 3, so the key word is 0 and a ciphered immediate draws on
    // entries 0 and 64.
    t.descriptors.push_back(Descriptor{regs.Peek(base), regs.Peek(base + 4), control, 0});
    Start(std::move(t));
    // Without its timer the transfer stays current, so Busy holds and later starts are refused
    // until a reset.
    if (selfTestBusy_ && current_ && timer_) {
        chip_->CancelTimer(*timer_);
        timer_.reset();
    }
}

// A refused transfer is discarded, not queued: it sets the error bit but raises no completion
// status. Nothing in this class clears that bit except entering reset.
void DmaEngineModel::Start(Transfer t) {
    RegisterFile& regs = chip_->Registers();
    if (InReset()) {
        ++stats_.startsInReset;
        regs.SetBits(dma::kError, dma::kErrorBit);
        return;
    }
    if (current_) {
        ++stats_.startsWhileBusy;
        regs.SetBits(dma::kError, dma::kErrorBit);
        return;
    }
    std::uint64_t bytes = 0;
    for (const Descriptor& d : t.descriptors) {
        bytes += d.control & dma::kLengthMask;
    }
    // At least 1 is shown, so a list in which no descriptor could be read still appears busy until
    // Finish.
    regs.Poke(dma::kBusy,
              static_cast<std::uint32_t>(std::max<std::size_t>(1, t.descriptors.size())) & 0xFFFF);
    current_ = std::move(t);
    if (loseCompletions_ > 0) {
        --loseCompletions_;
        return;  // stays busy until a reset
    }
    // Multiplying before dividing keeps the nanoseconds: 4096 bytes at the default rate take 10240
    // ns, plus the 2 us start latency. The largest list, 512 lengths of 13 bits, stays well within
    // 64 bits.
    const auto transferTime = std::chrono::nanoseconds(bytes * 1'000'000'000ull / config_.bytesPerSecond);
    timer_ = chip_->ScheduleAfter(config_.startLatency + transferTime, [this] { Finish(); });
}

bool DmaEngineModel::ReadSource(const Descriptor& d, std::uint32_t length, std::vector<std::uint8_t>& out) {
    out.resize(length);
    if (!(d.control & dma::kSourceChip)) {
        return kernel::DmaBus::Read(d.source, out.data(), length);
    }
    ChipMemory& memory = chip_->Memory();
    if (!(d.control & dma::kSourceFixed)) {
        return memory.Read(d.source, out);
    }
    auto port = ports_.find(d.source);
    // A registered port may have any address; without one, the whole word must lie inside the
    // memory.
    if (port == ports_.end() && std::uint64_t(d.source) + 4 > memory.Size()) {
        return false;
    }
    // Each step takes a full word from the port even if fewer bytes are needed: a length of 6
    // calls it twice and drops the last two bytes.
    for (std::uint32_t k = 0; k < length; k += 4) {
        const std::uint32_t word = port != ports_.end() ? port->second() : memory.ReadWord(d.source);
        std::uint8_t bytes[4];
        StoreLe32(bytes, word);
        std::memcpy(&out[k], bytes, std::min<std::uint32_t>(4, length - k));
    }
    return true;
}

bool DmaEngineModel::MoveDirect(const Descriptor& d, std::uint32_t length, std::uint64_t& position) {
    ChipMemory& memory = chip_->Memory();
    if (d.control & dma::kDestinationChip) {
        const std::span<std::uint8_t> host = kernel::DmaBus::Translate(d.source, length);
        if (host.empty()) {
            return false;
        }
        position += length;
        stats_.bytes += length;
        return memory.Write(d.destination, host);
    }
    position += length;
    stats_.bytes += length;
    const std::span<std::uint8_t> host = kernel::DmaBus::Translate(d.destination, length);
    return !host.empty() && memory.Read(d.source, host);
}

bool DmaEngineModel::CanMoveDirect(const Descriptor& d, std::uint32_t length, bool cipher) const {
    if (cipher || (d.control & dma::kSourceFixed)) {
        return false;
    }
    const bool toChip = (d.control & dma::kDestinationChip) != 0;
    const bool fromChip = (d.control & dma::kSourceChip) != 0;
    // Chip to chip and host to host both go through scratch_, because MoveDirect handles one host
    // side and one chip side.
    if (toChip == fromChip) {
        return false;
    }
    // A read from the chip that would fail goes the long way, so the host buffer keeps its bytes.
    const ChipMemory& memory = chip_->Memory();
    return toChip || (memory.Available() && std::uint64_t(d.source) + length <= memory.Size());
}

bool DmaEngineModel::Run(const Descriptor& d, std::uint64_t& position, bool cipher) {
    const std::uint32_t length = d.control & dma::kLengthMask;
    // The 13-bit length field can hold up to 8191, so values above the limit do reach this test.
    if (length > dma::kMaxLength) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    // Plain moves between host and chip memory copy once, straight from one to the other.
    if (CanMoveDirect(d, length, cipher)) {
        return MoveDirect(d, length, position);
    }
    if (!ReadSource(d, length, scratch_)) {
        return false;
    }
    if (cipher) {
        const auto stream = KeystreamOf(d.keys);
        // The position carries over from one descriptor to the next, while the key word is each
        // descriptor's own. After a first descriptor of 100 bytes, the second starts at keystream
        // byte 100 % 48 = 4.
        for (std::uint32_t k = 0; k < length; ++k) {
            scratch_[k] ^= stream[(position + k) % stream.size()];
        }
    }
    position += length;
    stats_.bytes += length;
    if (d.control & dma::kDestinationChip) {
        return chip_->Memory().Write(d.destination, scratch_);
    }
    return kernel::DmaBus::Write(d.destination, scratch_.data(), length);
}

void DmaEngineModel::Finish() {
    timer_.reset();
    if (!current_) {
        return;
    }
    // The transfer is taken out of current_ before it runs, but the busy register is cleared and
    // the status raised only after the data has moved, so a host that sees completion also finds
    // the data.
    Transfer t = std::move(*current_);
    current_.reset();
    RegisterFile& regs = chip_->Registers();
    bool fault = t.listFault;
    // Either keyed bit is enough together with the cipher bit, and the first descriptor decides
    // for the whole list.
    const bool cipher = !t.descriptors.empty() && (t.descriptors.front().control & dma::kKeyed) &&
                        (t.descriptors.front().control & dma::kCipher);
    std::uint64_t position = 0;
    for (const Descriptor& d : t.descriptors) {
        // The first failure ends the list; what earlier descriptors moved stays in place.
        if (fault) {
            break;
        }
        ++stats_.descriptors;
        fault = !Run(d, position, cipher);
    }
    ++stats_.transfers;
    stats_.ciphered += cipher ? 1 : 0;
    regs.Poke(dma::kBusy, 0);
    // A fault raises status whether or not the interrupt bit was asked for. A good transfer raises
    // it only if its last descriptor has that bit, and otherwise ends with just the busy register
    // going to 0.
    if (fault) {
        ++stats_.faults;
        regs.SetBits(dma::kError, dma::kErrorBit);
        regs.SetBits(dma::kStatus, dma::kStatusDone | dma::kStatusFault);
        return;
    }
    if (!t.descriptors.empty() && (t.descriptors.back().control & dma::kInterrupt)) {
        regs.SetBits(dma::kStatus, dma::kStatusDone | (t.immediate ? dma::kStatusImmediate : 0));
    }
}

void DmaEngineModel::OnKeyIndex(std::uint32_t value) {
    RegisterFile& regs = chip_->Registers();
    const std::uint32_t index = value & (dma::kKeyEntries - 1);
    // Storing the bare index clears the written bit until the load is done. When the table is
    // stuck, the bit stays clear and the entry keeps its old words.
    regs.Poke(dma::kKeyIndex, index);
    if (keyStuck_) {
        return;
    }
    // Both words are copied now, so the host may refill the data registers for another entry while
    // this load is pending.
    const DmaKeyEntry entry{regs.Peek(dma::kKeyData0), regs.Peek(dma::kKeyData1)};
    chip_->ScheduleAfter(config_.keyLatency, [this, index, entry] {
        keys_[index] = entry;
        ++stats_.keysWritten;
        RegisterFile& r = chip_->Registers();
        // Loads can overlap, so the bit is raised only if the register still names this entry. If
        // 5 and then 6 are written within the latency, entry 5 is stored without a report and the
        // bit rises once 6 lands.
        if ((r.Peek(dma::kKeyIndex) & (dma::kKeyEntries - 1)) == index) {
            r.SetBits(dma::kKeyIndex, dma::kKeyWritten);
        }
    });
}

}  // namespace hardware
